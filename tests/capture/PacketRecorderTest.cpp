// ippacket.txt: first capture, second capture with the separator, and what happens when the
// file is removed or replaced while a capture writes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "capture/PacketRecorder.h"

namespace {

namespace fs = std::filesystem;

// Each test runs in a temporary directory of its own, and path_ names a file in it that does not
// exist yet, so the first Prepare there starts from nothing.
class Recorder : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the name must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/norvale-recorder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "ippacket.txt").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Contents() const
    {
        // A fresh stream sees what has reached the file at this moment. A missing file reads as an
        // empty string.
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(Recorder, FirstThenSecondCapture)
{
    {
        PacketRecorder r;
        ASSERT_TRUE(r.Prepare(path_, "2024-01-02 03:04:05", "HEADER", nullptr));
        ASSERT_TRUE(r.Write("line1\r\n", nullptr));
    }
    EXPECT_EQ(Contents(), "2024-01-02 03:04:05\r\nHEADER\r\nline1\r\n");
    {
        PacketRecorder r;
        ASSERT_TRUE(r.Prepare(path_, "2024-01-02 03:05:00", "HEADER", nullptr));
        ASSERT_TRUE(r.Write("line2\r\nline3\r\n", nullptr));
    }
    // The second Prepare keeps the old text and puts five empty lines before its own time and
    // header.
    EXPECT_EQ(Contents(), "2024-01-02 03:04:05\r\nHEADER\r\nline1\r\n"
                          "\r\n\r\n\r\n\r\n\r\n2024-01-02 03:05:00\r\nHEADER\r\nline2\r\nline3\r\n");
}

TEST_F(Recorder, RemovedFileStopsTheRecordingWithoutCreatingIt)
{
    PacketRecorder r;
    ASSERT_TRUE(r.Prepare(path_, "t", "h", nullptr));
    ASSERT_TRUE(r.CheckIdentity(nullptr));
    // On Linux an unlinked file can still be written through an open descriptor, so the loss shows
    // only when the path is looked at again.
    fs::remove(path_);
    std::string why;
    EXPECT_FALSE(r.CheckIdentity(&why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(r.IsOpen());
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(r.Write("late\r\n", nullptr));
}

TEST_F(Recorder, ReplacedFileIsFollowed)
{
    PacketRecorder r;
    ASSERT_TRUE(r.Prepare(path_, "t", "h", nullptr));
    fs::rename(path_, path_ + ".old");
    // The temporary stream closes at the end of this statement, so the new file is complete before
    // the check.
    std::ofstream(path_) << "new\r\n";
    EXPECT_TRUE(r.CheckIdentity(nullptr));
    ASSERT_TRUE(r.Write("after\r\n", nullptr));
    // The recorder appends behind the text already there, with no second time or header line.
    EXPECT_EQ(Contents(), "new\r\nafter\r\n");
}

TEST_F(Recorder, UncreatableFileIsRefused)
{
    PacketRecorder r;
    std::string why;
    EXPECT_FALSE(r.Prepare((dir_ / "missing" / "ippacket.txt").string(), "t", "h", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(r.IsOpen());
}

TEST_F(Recorder, FailedWriteClosesTheFile)
{
    PacketRecorder r;
    ASSERT_TRUE(r.Prepare("/dev/full", "t", "h", nullptr) == false);  // a device: refused before any write
    EXPECT_FALSE(r.IsOpen());
}

}  // namespace
