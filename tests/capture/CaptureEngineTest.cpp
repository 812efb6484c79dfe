// The capture thread over a played-back .pcap file and, with CAP_NET_RAW, live on lo.
#include <ostream>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "OwnNetwork.h"
#include "PacketBytes.h"
#include "capture/CaptureEngine.h"
#include "capture/CaptureSource.h"
#include "support/LoopbackDatagrams.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kEn10mb = 1;

// Collects what the thread hands over, as a page would, and lets the test wait for a count.
struct Collector {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<PacketRow> rows;
    std::vector<size_t> batchSizes;
    std::vector<std::string> logs;

    CaptureEngine::BatchSink sink()
    {
        return [this](std::vector<PacketRow> &&batch) {
            std::lock_guard l(lock);
            batchSizes.push_back(batch.size());
            for (auto &row : batch)
                rows.push_back(std::move(row));
            changed.notify_all();
        };
    }
    CaptureEngine::LogSink log()
    {
        return [this](CaptureEngine::Event event, const std::string &line) {
            std::lock_guard l(lock);
            if (event == CaptureEngine::Event::RecordingStopped)
                logs.push_back(line);
        };
    }
    bool waitFor(size_t count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock l(lock);
        return changed.wait_for(l, limit, [&] { return rows.size() >= count; });
    }
};

class Offline : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/norvale-engine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<CaptureSource> Play(const std::vector<Bytes> &frames)
    {
        const std::string path = (dir_ / "in.pcap").string();
        EXPECT_TRUE(WritePcap(path, kEn10mb, frames));
        std::string error;
        auto source = CaptureSource::OpenOffline(path, &error);
        EXPECT_TRUE(source) << error;
        return source;
    }

    static Bytes Frame(uint8_t protocol, int sourcePort, size_t total = 0)
    {
        Ipv4Fields s;
        s.protocol = protocol;
        s.sourcePort = sourcePort;
        s.totalLength = total;
        return Concat(EthernetHeader({0x0800}), Ipv4Packet(s));
    }

    fs::path dir_;
};

TEST_F(Offline, ListsTheIpv4PacketsInOrderAndRecordsEachOnce)
{
    std::vector<Bytes> frames = {Frame(6, 1),  EthernetHeader({0x0806, 0x0001}),
                                 Frame(17, 2), Concat(EthernetHeader({0x0800}), Bytes(10, 0x45)),
                                 Frame(1, 3),  Concat(EthernetHeader({0x8100, 0x0064, 0x0800}), Ipv4Packet({}))};
    Collector got;
    CaptureEngine engine(got.sink(), got.log());
    auto recorder = std::make_unique<PacketRecorder>();
    const std::string path = (dir_ / "ippacket.txt").string();
    ASSERT_TRUE(recorder->Prepare(path, "T", "H", nullptr));
    ASSERT_TRUE(engine.Start(Play(frames), std::move(recorder)));
    ASSERT_TRUE(got.waitFor(4));
    engine.Stop();

    ASSERT_EQ(got.rows.size(), 4u);
    EXPECT_EQ(got.rows[0].sourcePort.view(), "1");
    EXPECT_EQ(got.rows[1].sourcePort.view(), "2");
    EXPECT_EQ(got.rows[2].protocolName, "ICMP");
    EXPECT_EQ(got.rows[3].sourcePort.view(), "1042");  // the tagged frame
    EXPECT_EQ(got.rows[0].bytes.size(), 28u);          // link header gone
    EXPECT_EQ(engine.LastStats().frames, frames.size());

    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string expected = "T\r\nH\r\n";
    for (const PacketRow &row : got.rows)
        AppendRecordLine(expected, row);
    EXPECT_EQ(text.str(), expected);
}

TEST_F(Offline, RulesPublishedBeforeStartDecideWhatIsListed)
{
    Collector got;
    CaptureEngine engine(got.sink(), got.log());
    FilterSnapshot rules;
    rules.port = FilterSnapshot::Port::Source;
    rules.sourcePort = 80;
    engine.PublishFilter(rules);
    ASSERT_TRUE(engine.Start(Play({Frame(6, 80), Frame(6, 81), Frame(17, 80), Frame(2, 0)}), nullptr));
    ASSERT_TRUE(got.waitFor(3));
    engine.Stop();
    ASSERT_EQ(got.rows.size(), 3u);
    EXPECT_EQ(got.rows[2].protocolName, "IGMP");
}

TEST_F(Offline, ManyPacketsComeInBatchesNotOneByOne)
{
    std::vector<Bytes> frames(10000, Frame(17, 7));
    Collector got;
    CaptureEngine engine(got.sink(), got.log());
    ASSERT_TRUE(engine.Start(Play(frames), nullptr));
    ASSERT_TRUE(got.waitFor(frames.size()));
    engine.Stop();
    EXPECT_EQ(got.rows.size(), frames.size());
    EXPECT_LT(got.batchSizes.size(), 10u);
}

TEST_F(Offline, RecordingOfARemovedFileStopsAndTheCaptureGoesOn)
{
    // A file that vanishes before the first check: the check reopens without creating, fails,
    // says so once, and the packets are still listed.
    Collector got;
    CaptureEngine engine(got.sink(), got.log());
    auto recorder = std::make_unique<PacketRecorder>();
    const std::string path = (dir_ / "ippacket.txt").string();
    ASSERT_TRUE(recorder->Prepare(path, "T", "H", nullptr));
    fs::remove(path);
    ASSERT_TRUE(engine.Start(Play({Frame(6, 1)}), std::move(recorder)));
    // The round's lines are written, or given up, before its rows are handed over.
    ASSERT_TRUE(got.waitFor(1));
    engine.Stop();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(got.logs.size(), 1u);
    EXPECT_EQ(got.rows.size(), 1u);
}

// A recording that cannot grow any more stops with one log line and the file ending at a whole
// line, and every packet is still listed: a file-size limit (EFBIG, SIGXFSZ ignored as the
// program does), the setting's bound, and a file system about to be full (a small tmpfs of a
// mount namespace of its own). Each runs in a child, which the limit or the namespace needs.
struct BoundCase {
    const char *name;
    enum Kind { kFileSizeLimit, kMaxRecordBytes, kFreeSpace } kind;
    const char *reason;  // a part of the log line
};

void PrintTo(const BoundCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecordingBound : public Offline, public testing::WithParamInterface<BoundCase> {};

TEST_P(RecordingBound, StopsTheRecordingOnceAndTheCaptureGoesOn)
{
    const BoundCase &c = GetParam();
    if (c.kind == BoundCase::kFreeSpace && geteuid() != 0)
        GTEST_SKIP() << "skipped: a small file system of its own needs root";
    std::vector<Bytes> frames;
    for (int i = 0; i < 20000; ++i)
        frames.push_back(Frame(17, i % 60000, 28 + size_t(i % 200)));
    auto source = Play(frames);
    fs::path folder = dir_;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string out;
        [&] {
            if (c.kind == BoundCase::kFreeSpace) {
                folder = dir_ / "small";
                fs::create_directory(folder);
                if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("nv27", folder.c_str(), "tmpfs", 0, "size=65m") != 0) {
                    out = "mount failed";
                    return;
                }
            }
            if (c.kind == BoundCase::kFileSizeLimit) {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{200000, 200000};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            Collector got;
            CaptureEngine engine(got.sink(), got.log());
            auto recorder = std::make_unique<PacketRecorder>();
            if (c.kind == BoundCase::kMaxRecordBytes)
                recorder->SetMaxBytes(300000);
            const std::string path = (folder / "ippacket.txt").string();
            if (!recorder->Prepare(path, "T", "H", nullptr) || !engine.Start(std::move(source), std::move(recorder))) {
                out = "no start";
                return;
            }
            got.waitFor(frames.size(), 30s);
            engine.Stop();
            std::ifstream in(path, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            out = std::to_string(got.rows.size()) + "|" + std::to_string(got.logs.size()) + "|" +
                  std::to_string(text.size()) + "|" +
                  (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n" ? "whole" : "cut") + "|" +
                  (got.logs.empty() ? "" : got.logs[0]);
        }();
        _exit(write(report[1], out.data(), out.size()) == ssize_t(out.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(report[0]);
    waitpid(child, nullptr, 0);
    std::vector<std::string> parts;
    std::stringstream split(text);
    for (std::string part; std::getline(split, part, '|');)
        parts.push_back(part);
    ASSERT_EQ(parts.size(), 5u) << text;
    EXPECT_EQ(parts[0], std::to_string(frames.size()));
    EXPECT_EQ(parts[1], "1");
    EXPECT_EQ(parts[3], "whole");
    EXPECT_NE(parts[4].find(c.reason), std::string::npos) << parts[4];
    if (c.kind == BoundCase::kMaxRecordBytes) {
        EXPECT_LE(std::stol(parts[2]), 300000);
        EXPECT_GT(std::stol(parts[2]), 300000 - 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordingBound,
                         testing::Values(BoundCase{"FileSizeLimit", BoundCase::kFileSizeLimit, "write: "},
                                         BoundCase{"MaxRecordBytes", BoundCase::kMaxRecordBytes, "maxRecordBytes"},
                                         BoundCase{"FreeSpace", BoundCase::kFreeSpace, "64 MiB"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The name is checked before every round's lines are written. The batch sink runs on the capture
// thread between two rounds, so renaming or removing the file there lands exactly between them.
struct IdentityCase {
    const char *name;
    bool replaced;  // renamed away and a new file made under the name; else removed
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const IdentityCase &row, std::ostream *os)
{
    *os << row.name;
}

class RecordingBetweenRounds : public Offline, public testing::WithParamInterface<IdentityCase> {};

TEST_P(RecordingBetweenRounds, EachRecordGoesToTheFileOfItsName)
{
    const IdentityCase &c = GetParam();
    const std::string path = (dir_ / "ippacket.txt").string();
    const std::string old = (dir_ / "old.txt").string();
    Collector got;
    bool first = true;
    CaptureEngine engine(
        [&](std::vector<PacketRow> &&batch) {
            if (std::exchange(first, false)) {
                fs::rename(path, old);
                if (c.replaced)
                    std::ofstream(path, std::ios::binary) << "new\r\n";
            }
            got.sink()(std::move(batch));
        },
        got.log());
    auto recorder = std::make_unique<PacketRecorder>();
    ASSERT_TRUE(recorder->Prepare(path, "T", "H", nullptr));
    std::vector<Bytes> frames(CaptureEngine::kFramesPerRound, Frame(17, 1));
    frames.push_back(Frame(17, 2));
    frames.push_back(Frame(17, 3));
    ASSERT_TRUE(engine.Start(Play(frames), std::move(recorder)));
    ASSERT_TRUE(got.waitFor(frames.size()));
    engine.Stop();
    ASSERT_EQ(got.rows.size(), frames.size());

    auto contents = [](const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    std::string firstRound = "T\r\nH\r\n", secondRound;
    for (size_t i = 0; i < got.rows.size(); ++i)
        AppendRecordLine(i < size_t(CaptureEngine::kFramesPerRound) ? firstRound : secondRound, got.rows[i]);
    EXPECT_EQ(contents(old), firstRound);  // nothing written after it lost its name
    if (c.replaced) {
        EXPECT_EQ(contents(path), "new\r\n" + secondRound);
        EXPECT_TRUE(got.logs.empty());
    } else {
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(got.logs.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RecordingBetweenRounds,
                         testing::Values(IdentityCase{"Renamed", false}, IdentityCase{"Replaced", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Drops are said as they happen, but at most once a second, and none is lost in between.
TEST(DropReports, AtMostOnceASecondAndNoneLost)
{
    struct Step {
        uint64_t droppedTotal;
        int64_t nowMs;
        uint64_t due;
        int waitMs;  // after the step
    };
    const Step steps[] = {
        {0, 0, 0, -1},                         // nothing dropped: nothing to say, nothing to wait for
        {5, 100, 5, -1},                       // the first drops are said at once
        {7, 600, 0, 500},                      // within the second: kept, and the thread wakes when they may go
        {9, 1099, 0, 1},    {9, 1100, 4, -1},  // a second after the last line: all since it
        {9, 5000, 0, -1},                      // no new drops: no line
        {10, 5000, 1, -1},                     // a long quiet: at once again
        {11, 5001, 0, 999},
    };
    DropReporter reporter;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.nowMs);
        EXPECT_EQ(reporter.Due(s.droppedTotal, s.nowMs), s.due);
        EXPECT_EQ(reporter.WaitMs(s.droppedTotal, s.nowMs), s.waitMs);
    }
}

// A live capture on lo, started before each test, that lists only the UDP datagrams sent to one
// receiver, whatever else lo carries meanwhile (a TCP port of the same number included). As root
// it runs on the lo of a network namespace of its own: suites flooding the machine's lo beside it
// would otherwise fill its ring and have the kernel drop the datagrams it waits for. Without root
// (a capture binary given CAP_NET_RAW alone) it captures the machine's lo.
class Live : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveRawCapture())
            GTEST_SKIP() << "skipped: no CAP_NET_RAW";
        ASSERT_TRUE(receiver_.isValid());
        ASSERT_TRUE(sender_.isValid());
        port_ = localPort(receiver_);
        CaptureSetUp setUp = SetUpCaptureSocket("lo");
        ASSERT_EQ(setUp.failedStep, 0) << setUp.detail;
        FilterSnapshot rules;
        rules.protocol = FilterSnapshot::Protocol::Udp;
        rules.port = FilterSnapshot::Port::Destination;
        rules.destinationPort = port_;
        engine_.PublishFilter(rules);
        ASSERT_TRUE(engine_.Start(std::move(setUp.source), nullptr));
    }

    bool send(std::string_view bytes) { return sendDatagramTo(sender_, port_, bytes); }

    const OwnNetwork network_;  // first: the sockets and the capture are made inside it
    const Socket receiver_ = udpPeer();
    const Socket sender_ = udpPeer();
    int port_ = 0;
    Collector got_;
    CaptureEngine engine_{got_.sink(), got_.log()};  // after got_: stopped before it goes
};

TEST_F(Live, StopEndsTheThreadWithoutTraffic)
{
    std::this_thread::sleep_for(20ms);
    auto stopped = std::async(std::launch::async, [&] { engine_.Stop(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(engine_.Running());
}

// The largest UDP datagram makes the largest IP packet; behind lo's 14-byte header it must
// still arrive whole, in the row and in the recording line.
TEST_F(Live, TheLargestDatagramIsCapturedWhole)
{
    ASSERT_TRUE(send(std::string(65507, 'x')));
    const bool listed = got_.waitFor(1, 10s);
    engine_.Stop();
    ASSERT_TRUE(listed);
    ASSERT_EQ(got_.rows.size(), 1u);
    EXPECT_EQ(got_.rows[0].sizes.view(), "20/65535");
    ASSERT_EQ(got_.rows[0].bytes.size(), 65535u);
    EXPECT_EQ(got_.rows[0].bytes.back(), 'x');
    std::string line;
    AppendRecordLine(line, got_.rows[0]);
    EXPECT_EQ(line.substr(line.size() - 5), "78 \r\n");
}

TEST_F(Live, HundredUdpDatagramsToLoopbackAreAllListed)
{
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(send("0123456789"));
    const bool all = got_.waitFor(100, 10s);
    engine_.Stop();
    ASSERT_TRUE(all) << got_.rows.size();
    EXPECT_EQ(got_.rows.size(), 100u);
    for (const PacketRow &row : got_.rows) {
        EXPECT_EQ(row.destinationPort.view(), std::to_string(port_));
        EXPECT_EQ(row.protocolName, "UDP ");
        EXPECT_EQ(row.sizes.view(), "20/38");
    }
}

// A ring block is handed over when full or after its timeout: packets that came just before the
// stop are still in the block being filled, and are listed all the same.
TEST_F(Live, PacketsJustBeforeTheStopAreListed)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(send("last"));
    std::string taken;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(takeDatagram(receiver_, taken));  // through lo, so past the capture too
    engine_.Stop();
    EXPECT_EQ(got_.rows.size(), 3u);
}

// A burst on lo as fast as one socket sends: the ring holds it all. (lo shows each datagram twice,
// going out and coming in; a ring of fixed frames held 256 of them.) Drops of lo's other traffic
// on a busy machine are not this test's business: only that every datagram of ours is listed.
TEST_F(Live, ABurstOnLoopbackIsListedWhole)
{
    constexpr size_t kBurst = 5000;
    size_t sent = 0;
    for (size_t i = 0; i < kBurst; ++i)
        sent += send("0123456789") ? 1 : 0;
    const bool all = got_.waitFor(sent, 20s);
    engine_.Stop();
    EXPECT_EQ(sent, kBurst);
    EXPECT_TRUE(all) << got_.rows.size() << " of " << sent;
    EXPECT_EQ(got_.rows.size(), sent) << "kernel dropped " << engine_.LastStats().kernelDropped;
}

}  // namespace
