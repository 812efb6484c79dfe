// The serial reader thread on a pty pair: chunks in order and whole, the end of the line said
// once, and the pause that bounds what waits for a window too slow to take it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

#include "pages/SerialReader.h"
#include "support/PtyPair.h"

using testing_support::PtyPair;

namespace {

struct Received {
    std::mutex lock;
    std::string bytes;
    std::atomic<size_t> count{0};
    std::atomic<int> gone{0};
};

bool waitUntil(const std::function<bool()> &pred, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pred();
}

class SerialReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(port.Open(pty.slavePath(), {}).ok());
        ASSERT_TRUE(reader.Start(
            port,
            [this](std::vector<std::string> chunks) {
                std::lock_guard guard(got.lock);
                for (const std::string &chunk : chunks) {
                    EXPECT_FALSE(chunk.empty());
                    got.bytes += chunk;
                    got.count += chunk.size();
                }
            },
            [this] { ++got.gone; }));
    }
    PtyPair pty;
    SerialPort port;
    Received got;
    SerialReader reader;  // stops before the port it reads closes
};

TEST_F(SerialReaderTest, ChunksArriveInOrderAndTheEndOnce)
{
    std::string sent;
    std::mt19937 random(34);
    for (int i = 0; i < 300000; ++i)
        sent.push_back(char(random()));
    std::thread writer([&] {
        for (size_t at = 0; at < sent.size();) {
            const ssize_t n = ::write(pty.master(), sent.data() + at, sent.size() - at);
            if (n <= 0)
                return;
            at += size_t(n);
        }
    });
    EXPECT_TRUE(waitUntil([&] { return got.count.load() >= sent.size(); }));
    writer.join();
    reader.Taken(got.count);
    {
        std::lock_guard guard(got.lock);
        EXPECT_TRUE(got.bytes == sent);
    }
    pty.closeMaster();
    EXPECT_TRUE(waitUntil([&] { return got.gone.load() == 1; }));
    reader.Stop();
    EXPECT_EQ(got.gone.load(), 1);
}

// Nothing taken: the reader stops near its bound and the writer waits; taken, it goes on.
TEST_F(SerialReaderTest, PausesAtItsBoundUntilTaken)
{
    const size_t total = SerialReader::kMaxQueuedBytes + (4u << 20);
    std::atomic<size_t> written{0};
    std::thread writer([&] {
        const std::string block(65536, 'b');
        while (written < total) {
            const ssize_t n = ::write(pty.master(), block.data(), std::min(block.size(), total - written));
            if (n <= 0)
                return;
            written += size_t(n);
        }
    });
    ASSERT_TRUE(waitUntil([&] { return got.count.load() >= SerialReader::kMaxQueuedBytes; }));
    // Give it time to go past the bound if it would.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t held = got.count.load();
    EXPECT_LT(held, SerialReader::kMaxQueuedBytes + SerialReader::kReadsPerWake * SerialPort::kReadSize);
    EXPECT_LT(written.load(), total) << "the writer waits on the full line";
    reader.Taken(held);
    EXPECT_TRUE(waitUntil([&] { return got.count.load() == total; }));
    writer.join();
}

}  // namespace
