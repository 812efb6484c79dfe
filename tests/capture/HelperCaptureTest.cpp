// Capture through norvale-capture: the set-up's answers to each way the helper can fail (stand-in
// helpers that behave so), a live capture through the real helper on lo (root), a stream that
// goes bad in the middle, and the helper ending when the program is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <mutex>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "OwnNetwork.h"
#include "PacketBytes.h"
#include "StandInStream.h"
#include "capture/CaptureEngine.h"
#include "capture/CaptureSource.h"
#include "capture/HelperCapture.h"
#include "capture/LinkHeader.h"
#include "res/CaptureHelperStrings.h"
#include "support/Descriptors.h"
#include "support/LoopbackDatagrams.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// Gathers what an engine hands out and lets a test wait for it. The mutex guards both vectors and
// the condition variable tells of changes to either. The two sinks keep a pointer to this object,
// so it has to outlive the engine: the tests declare it first, and it is destroyed last.
struct Collector {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<PacketRow> rows;
    std::vector<std::string> failures;

    CaptureEngine::BatchSink sink()
    {
        return [this](std::vector<PacketRow> &&batch) {
            std::lock_guard l(lock);
            for (auto &row : batch)
                rows.push_back(std::move(row));
            changed.notify_all();
        };
    }
    CaptureEngine::LogSink log()
    {
        return [this](CaptureEngine::Event event, const std::string &line) {
            std::lock_guard l(lock);
            // Other events are not kept. They still wake the waiters, who test their condition
            // again and go on waiting.
            if (event == CaptureEngine::Event::SourceFailed)
                failures.push_back(line);
            changed.notify_all();
        };
    }
    bool waitFor(size_t count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock l(lock);
        // The condition is tested before the first wait, so rows that came earlier count too. The
        // result is false on a timeout. More rows than asked for also satisfy it, which is why
        // tests compare the exact size afterwards.
        return changed.wait_for(l, limit, [&] { return rows.size() >= count; });
    }
    bool waitForFailure(std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock l(lock);
        return changed.wait_for(l, limit, [&] { return !failures.empty(); });
    }
};

// The bytes of a pcap file header (Ethernet, snap length 65535).
Bytes PcapHeader()
{
    // Little-endian throughout, 24 bytes in all: the magic number, version 2.4, two zero words,
    // the snap length ff ff 00 00 (65535) and link type 1.
    return {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 0, 0};
}

class StandIn : public testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the X's.
        char pattern[] = "/tmp/norvale-helper-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A stand-in helper: a shell script with this body.
    std::string helper(const std::string &body)
    {
        // The counter gives each helper of one test its own file: helper0, helper1 and so on.
        const std::string path = (dir_ / ("helper" + std::to_string(count_++))).string();
        // The temporary stream is closed at the end of this statement, so the script is complete
        // and no longer open for writing when it is run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    fs::path dir_;
    int count_ = 0;
};

struct RefusalCase {
    const char *name;
    std::string body;
    int step;
    int error;
    const char *detail;  // what the log's reason starts with
    const char *hint;    // a part of the log's fix
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of the
// struct's raw bytes.
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class HelperRefusal : public StandIn, public testing::WithParamInterface<RefusalCase> {};

TEST_P(HelperRefusal, KeepsTheStepsMessagesAndSaysWhy)
{
    const RefusalCase &c = GetParam();
    const std::string path = helper(c.body);
    // The adapter is lo, which exists, so the set-up gets past its adapter check and the failure
    // comes from the helper.
    const CaptureSetUp setUp = SetUpCaptureWithHelper(path, "lo");
    EXPECT_EQ(setUp.failedStep, c.step) << setUp.detail;
    EXPECT_EQ(setUp.error, c.error);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(setUp.detail.rfind(c.detail, 0), 0u) << setUp.detail;
    std::string hint = c.hint;
    if (const size_t at = hint.find("HELPER"); at != std::string::npos)
        hint.replace(at, 6, path);
    EXPECT_NE(setUp.hint.find(hint), std::string::npos) << setUp.hint;
    EXPECT_FALSE(setUp.source);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HelperRefusal,
    testing::Values(
        RefusalCase{"Refused",
                    "echo 'norvale-capture: no adapter named lo' >&2; echo 'usage: norvale-capture x' >&2; exit 2",
                    CaptureSetUp::kOptions, EINVAL, "norvale-capture: no adapter named lo", "拒绝"},
        RefusalCase{"NoCapabilities", "echo 'norvale-capture: lo: permission denied' >&2; exit 3",
                    CaptureSetUp::kSocket, EPERM, "norvale-capture: lo: permission denied",
                    "sudo setcap cap_net_raw,cap_net_admin=eip HELPER"},
        RefusalCase{"AdapterGone", "echo 'norvale-capture: lo: No such device' >&2; exit 4", CaptureSetUp::kMode,
                    ENODEV, "norvale-capture: lo: No such device", "网卡 lo 不存在"},
        RefusalCase{"CannotOpen", "echo 'norvale-capture: lo: went wrong' >&2; exit 5", CaptureSetUp::kMode, EPROTO,
                    "norvale-capture: lo: went wrong", "HELPER"},
        RefusalCase{"SilentEnd", "exit 0", CaptureSetUp::kMode, EPROTO, str::kHelperStreamNotStarted, "HELPER"},
        RefusalCase{"NotAPcapStream",
                    FedToRing("printf 'HTTP/1.1 200 OK\\r\\n\\r\\n0123456789abcdef'") + "; cat >/dev/null",
                    CaptureSetUp::kMode, EPROTO, str::kHelperStreamNotStarted, "HELPER"},
        RefusalCase{"FilterRefused", "echo 'norvale-capture: filter: syntax error' >&2; exit 2", CaptureSetUp::kFilter,
                    EINVAL, "syntax error", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StandIn, MissingAdapterIsRefusedBeforeTheHelperRuns)
{
    // The script's only trace is the file it creates, so the file's absence at the end shows that
    // it was never started.
    const std::string path = helper("touch " + (dir_ / "ran").string() + "; exit 0");
    const CaptureSetUp setUp = SetUpCaptureWithHelper(path, "nosuchif0");
    EXPECT_EQ(setUp.failedStep, CaptureSetUp::kMode);
    EXPECT_EQ(setUp.error, ENODEV);
    EXPECT_NE(setUp.hint.find("nosuchif0"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(StandIn, HelperThatCannotBeRunSaysSo)
{
    const std::string path = helper("exit 0");
    chmod(path.c_str(), 0644);  // root may still not run a file without any execute bit
    const CaptureSetUp setUp = SetUpCaptureWithHelper(path, "lo");
    EXPECT_EQ(setUp.failedStep, CaptureSetUp::kSocket);
    EXPECT_EQ(setUp.error, EACCES);
    EXPECT_NE(setUp.detail.find(path), std::string::npos);
}

// A helper of a group we are not in: the fix is to join the group (a child that is nobody).
TEST_F(StandIn, HelperOfAnotherGroupAsksToJoinIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root to become another user";
    const std::string path = helper("exit 0");
    // mkdtemp makes the directory with mode 0700. Without this the child could not even reach the
    // script, and the refusal would come from the directory and not from the script's group.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    // Owner and group root may run it, others may do nothing.
    ASSERT_EQ(chmod(path.c_str(), 0750), 0);
    // The child's answer comes back as text through this pipe, because a failed expectation in a
    // forked child would not count in the parent.
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(result[0]);
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // Emptying the supplementary groups also removes root's own, which would otherwise let the
        // child run the script.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const CaptureSetUp setUp = SetUpCaptureWithHelper(path, "lo");
        const std::string text =
            std::to_string(setUp.failedStep) + " " + std::to_string(setUp.error) + " " + setUp.hint;
        // _exit leaves without running exit handlers or flushing the output buffers copied from
        // the parent. Status 3 means the change of user failed, 4 a short write.
        _exit(write(result[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 4);
    }
    // With the parent's copy of the write end closed, the read ends even if the child dies without
    // writing.
    close(result[1]);
    char buffer[1024] = "";
    const ssize_t n = read(result[0], buffer, sizeof buffer - 1);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A failed read gives -1, taken here as an empty text. The leading 1 is the number of the
    // failed step.
    EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(n, 0))),
              "1 " + std::to_string(EACCES) + " 用户不在 root 组中: sudo usermod -aG root $USER, 然后重新登录");
}

// The helper gets nothing from our environment and only its three options.
TEST_F(StandIn, HelperIsRunWithItsOptionsAndAnEmptyEnvironment)
{
    const std::string seen = (dir_ / "seen").string();
    const std::string path = helper("{ echo \"$@\"; env | grep -v '^PWD=' | sort; } > " + seen + "; " +
                                    FedToRing("printf '" + OctalEscapes(PcapHeader()) + "'") + "; cat >/dev/null");
    setenv("NORVALE_SECRET", "x", 1);
    CaptureSetUp setUp = SetUpCaptureWithHelper(path, "lo");
    unsetenv("NORVALE_SECRET");
    ASSERT_EQ(setUp.failedStep, CaptureSetUp::kDone) << setUp.detail;
    std::ifstream in(seen);
    std::string args, rest;
    std::getline(in, args);
    std::getline(in, rest, '\0');
    // The snap length counts the link header too: room for it beside the largest IP packet.
    // The records come in the shared ring (standard output), the wake-ups on standard input.
    EXPECT_EQ(args, "--ring --interface lo --snaplen " + std::to_string(kSnapLength) + " --promiscuous 1");
    EXPECT_EQ(rest.find("NORVALE_SECRET"), std::string::npos) << rest;

    // A filter expression goes along as one argument, for the helper to apply in the kernel.
    setUp = SetUpCaptureWithHelper(path, "lo", "udp and port 9");
    ASSERT_EQ(setUp.failedStep, CaptureSetUp::kDone) << setUp.detail;
    EXPECT_EQ(setUp.source->filter(), "udp and port 9");
    std::ifstream again(seen);
    std::getline(again, args);
    EXPECT_EQ(args, "--ring --interface lo --snaplen " + std::to_string(kSnapLength) +
                        " --promiscuous 1 --filter udp and port 9");
}

// A stream that goes bad ends the capture with a log line after the record before it; nothing
// is read past it: a record header claiming 4 GiB, or a writer whose position in the shared ring
// runs more than a ring ahead of the reader.
struct BadWriterCase {
    const char *name;
    Bytes after;          // after the good record
    const char *options;  // of the feeder
    const char *error;
};

void PrintTo(const BadWriterCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadWriter : public StandIn, public testing::WithParamInterface<BadWriterCase> {};

TEST_P(BadWriter, EndsTheCaptureWithAReason)
{
    const BadWriterCase &c = GetParam();
    Ipv4Fields f;
    f.protocol = 17;
    const Bytes frame = Concat(EthernetHeader({0x0800}), Ipv4Packet(f));
    const Bytes record =
        Concat(Bytes{1, 0, 0, 0, 0, 0, 0, 0, uint8_t(frame.size()), 0, 0, 0, uint8_t(frame.size()), 0, 0, 0}, frame);
    const Bytes stream = Concat(Concat(PcapHeader(), record), c.after);
    const std::string path = helper(FedToRing("printf '" + OctalEscapes(stream) + "'", c.options) + "; cat >/dev/null");
    CaptureSetUp setUp = SetUpCaptureWithHelper(path, "lo");
    ASSERT_EQ(setUp.failedStep, CaptureSetUp::kDone) << setUp.detail;
    Collector got;
    CaptureEngine engine(got.sink(), got.log());
    ASSERT_TRUE(engine.Start(std::move(setUp.source), nullptr));
    ASSERT_TRUE(got.waitForFailure());
    EXPECT_TRUE(got.waitFor(1, 1s));
    auto stopped = std::async(std::launch::async, [&] { engine.Stop(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(got.rows.size(), 1u);
    ASSERT_EQ(got.failures.size(), 1u);
    EXPECT_EQ(got.failures[0], c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadWriter,
    testing::Values(BadWriterCase{"RecordOfFourGibibytes",
                                  {1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                                  "",
                                  str::kHelperStreamInvalid},
                    BadWriterCase{"PositionMoreThanARingAhead", {}, "--then-overrun", str::kHelperRingInvalid}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StandIn, HelperThatEndsDuringTheCaptureIsReported)
{
    const std::string path = helper(FedToRing("printf '" + OctalEscapes(PcapHeader()) + "'") +
                                    "; sleep 0.2; echo 'norvale-capture: lo: adapter went down' >&2; exit 1");
    CaptureSetUp setUp = SetUpCaptureWithHelper(path, "lo");
    ASSERT_EQ(setUp.failedStep, CaptureSetUp::kDone) << setUp.detail;
    Collector got;
    CaptureEngine engine(got.sink(), got.log());
    ASSERT_TRUE(engine.Start(std::move(setUp.source), nullptr));
    ASSERT_TRUE(got.waitForFailure());
    engine.Stop();
    EXPECT_EQ(got.failures[0], std::string(str::kHelperEnded) + ": norvale-capture: lo: adapter went down");
}

// A quiet pipe is a quiet adapter, also in the middle of a record; only the pipe's end inside a
// record is a cut stream.
struct PauseCase {
    const char *name;
    size_t whole;  // records sent whole before the pause
    size_t part;   // and this many bytes of the next
    bool resumes;  // the rest comes after the pause; else the helper ends there
};

void PrintTo(const PauseCase &c, std::ostream *os)
{
    *os << c.name;
}

class StreamPause : public StandIn, public testing::WithParamInterface<PauseCase> {};

TEST_P(StreamPause, OnlyTheEndOfThePipeCutsARecord)
{
    const PauseCase &c = GetParam();
    Ipv4Fields f;
    f.protocol = 17;
    const Bytes frame = Concat(EthernetHeader({0x0800}), Ipv4Packet(f));
    Bytes record = {1, 0, 0, 0, 7, 0, 0, 0, uint8_t(frame.size()), 0, 0, 0, uint8_t(frame.size()), 0, 0, 0};
    record = Concat(record, frame);
    const Bytes records = Concat(record, record);
    const ptrdiff_t first = ptrdiff_t(c.whole * record.size() + c.part);
    const Bytes before(records.begin(), records.begin() + first);
    const Bytes after(records.begin() + first, records.end());
    // Longer than any patience a reader might have had with a quiet pipe.
    const std::string path =
        helper(FedToRing("printf '" + OctalEscapes(Concat(PcapHeader(), before)) + "'" +
                         (c.resumes ? "; sleep 2.5; printf '" + OctalEscapes(after) + "'" : std::string())) +
               (c.resumes ? "; cat >/dev/null" : "; exit 0"));
    CaptureSetUp setUp = SetUpCaptureWithHelper(path, "lo");
    ASSERT_EQ(setUp.failedStep, CaptureSetUp::kDone) << setUp.detail;
    Collector got;
    CaptureEngine engine(got.sink(), got.log());
    ASSERT_TRUE(engine.Start(std::move(setUp.source), nullptr));
    if (c.resumes) {
        EXPECT_TRUE(got.waitFor(2, 10s));
    } else {
        ASSERT_TRUE(got.waitForFailure());
        EXPECT_EQ(got.failures[0], str::kHelperStreamCut);
    }
    auto stopped = std::async(std::launch::async, [&] { engine.Stop(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    std::lock_guard l(got.lock);
    EXPECT_EQ(got.rows.size(), c.resumes ? 2u : c.whole);
    if (c.resumes) {
        EXPECT_TRUE(got.failures.empty()) << got.failures[0];
    }
    for (const PacketRow &row : got.rows)
        EXPECT_EQ(row.stamp.tv_sec * 1000000 + row.stamp.tv_usec, 1000007);  // the stream's own time
}

INSTANTIATE_TEST_SUITE_P(Table, StreamPause,
                         testing::Values(PauseCase{"QuietInsideARecordHeader", 0, 7, true},
                                         PauseCase{"QuietInsideAPacket", 0, 16 + 10, true},
                                         PauseCase{"QuietAfterARecord", 1, 0, true},
                                         PauseCase{"EndInsideARecordHeader", 0, 7, false},
                                         PauseCase{"EndInsideAPacketAfterARecord", 1, 16 + 3, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// More than a pipe's worth of records, handed over in odd-sized pieces that end inside the file
// header, record headers and packets: every packet is listed whole, with the time it carries.
TEST_F(StandIn, AStreamInOddPiecesIsListedWhole)
{
    Bytes stream = PcapHeader();
    std::vector<Bytes> packets;
    for (int i = 0; i < 2000; ++i) {
        Ipv4Fields f;
        f.totalLength = 20 + 8 + size_t(i * 7 % 1400);
        f.sourcePort = 1000 + i;
        packets.push_back(Ipv4Packet(f));
        const Bytes frame = Concat(EthernetHeader({0x0800}), packets.back());
        Bytes record(16, 0);
        const uint32_t fields[4] = {uint32_t(1700000000 + i), uint32_t(i * 997 % 1000000), uint32_t(frame.size()),
                                    uint32_t(frame.size())};
        std::memcpy(record.data(), fields, 16);
        stream = Concat(Concat(stream, record), frame);
    }
    ASSERT_GT(stream.size(), size_t(1) << 20);
    const size_t sizes[] = {1, 7, 13, 1021, 4093, 16381, 65521, 3};
    std::string script;
    size_t at = 0;
    for (int n = 0; at < stream.size(); ++n) {
        const size_t size = std::min(sizes[n % 8], stream.size() - at);
        const fs::path piece = dir_ / ("piece" + std::to_string(1000 + n));
        std::ofstream(piece, std::ios::binary)
            .write(reinterpret_cast<const char *>(stream.data() + at), std::streamsize(size));
        at += size;
        script += "cat " + piece.string() + (n % 8 == 7 ? "; sleep 0.01\n" : "\n");
    }
    const std::string path = helper(FedToRing(script) + "; cat >/dev/null");
    CaptureSetUp setUp = SetUpCaptureWithHelper(path, "lo");
    ASSERT_EQ(setUp.failedStep, CaptureSetUp::kDone) << setUp.detail;
    Collector got;
    CaptureEngine engine(got.sink(), got.log());
    ASSERT_TRUE(engine.Start(std::move(setUp.source), nullptr));
    const bool all = got.waitFor(packets.size(), 30s);
    engine.Stop();
    ASSERT_TRUE(all) << got.rows.size();
    ASSERT_EQ(got.rows.size(), packets.size());
    EXPECT_TRUE(got.failures.empty()) << got.failures[0];
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(Bytes(got.rows[i].bytes.begin(), got.rows[i].bytes.end()), packets[i]) << i;
        EXPECT_EQ(got.rows[i].stamp.tv_sec, time_t(1700000000 + i));
        EXPECT_EQ(got.rows[i].stamp.tv_usec, suseconds_t(i * 997 % 1000000));
    }
}

bool IsRoot()
{
    return geteuid() == 0;
}

// A capture through the helper on lo that lists the UDP datagrams to the receiver's port.
struct LoopbackCapture {
    const Socket receiver = udpPeer();
    // Initialised from the receiver, so it must be declared after it. Port 0 means there is no
    // receiver, which StartOnLoopback checks first.
    const int port = receiver.isValid() ? localPort(receiver) : 0;
    Collector got;
    // Declared last, so it is destroyed before the collector that its sinks write to.
    CaptureEngine engine{got.sink(), got.log()};
};

// Returns a result with a message and not a plain bool, so that ASSERT_TRUE in the caller shows
// which step failed and why.
testing::AssertionResult StartOnLoopback(LoopbackCapture &capture)
{
    if (capture.port == 0)
        return testing::AssertionFailure() << "no receiver on 127.0.0.1";
    const int port = capture.port;
    CaptureSetUp setUp = SetUpCaptureWithHelper(NORVALE_CAPTURE_HELPER, "lo");
    if (setUp.failedStep != CaptureSetUp::kDone)
        return testing::AssertionFailure() << "step " << setUp.failedStep << ": " << setUp.detail;
    FilterSnapshot rules;
    rules.protocol = FilterSnapshot::Protocol::Udp;  // a TCP port of the same number is not ours
    rules.port = FilterSnapshot::Port::Destination;
    rules.destinationPort = port;
    // Published before Start, so that no packet is judged without these rules. Other traffic on lo
    // would upset the exact counts.
    capture.engine.PublishFilter(rules);
    if (!capture.engine.Start(std::move(setUp.source), nullptr))
        return testing::AssertionFailure() << "the engine did not start";
    return testing::AssertionSuccess();
}

TEST(ThroughHelper, HundredUdpDatagramsToLoopbackAreAllListed)
{
    if (!IsRoot())
        GTEST_SKIP() << "skipped: the helper needs CAP_NET_RAW (run as root)";
    LoopbackCapture capture;
    ASSERT_TRUE(StartOnLoopback(capture));
    const int port = capture.port;
    Collector &got = capture.got;
    CaptureEngine &engine = capture.engine;

    const Socket sender = udpPeer();
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(sendDatagramTo(sender, port, "0123456789"));
    // The outcome is kept and checked only after the stop, so the rows are no longer changing when
    // they are counted.
    const bool all = got.waitFor(100, 10s);
    auto stopped = std::async(std::launch::async, [&] { engine.Stop(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(all) << got.rows.size();
    // Exactly 100, so a datagram listed twice, once leaving and once arriving on lo, would fail
    // here.
    EXPECT_EQ(got.rows.size(), 100u);
    for (const PacketRow &row : got.rows) {
        EXPECT_EQ(row.destinationPort.view(), std::to_string(port));
        EXPECT_EQ(row.protocolName, "UDP ");
        // The IPv4 header of 20 bytes, then the whole packet: 20 + 8 for UDP + 10 of payload = 38.
        EXPECT_EQ(row.sizes.view(), "20/38");
    }
    EXPECT_TRUE(got.failures.empty());
}

// On lo each packet passes the capture leaving and arriving; the kernel drops the leaving copy
// itself, through the helper as in a capture of our own: its count is one per datagram listed
// (it was two, half the ring spent on copies libpcap throws away).
TEST(ThroughHelper, LoopbackPacketsReachTheRingOnce)
{
    if (!IsRoot())
        GTEST_SKIP() << "skipped: capturing needs CAP_NET_RAW (run as root)";
    const OwnNetwork network;
    ASSERT_TRUE(network.entered) << std::strerror(errno);
    for (const bool throughHelper : {true, false}) {
        SCOPED_TRACE(throughHelper ? "through the helper" : "in-process");
        const Socket receiver = udpPeer();
        const int port = localPort(receiver);
        const std::string filter = "udp and dst port " + std::to_string(port);
        CaptureSetUp setUp = throughHelper ? SetUpCaptureWithHelper(NORVALE_CAPTURE_HELPER, "lo", filter)
                                           : SetUpCaptureSocket("lo", filter);
        ASSERT_EQ(setUp.failedStep, CaptureSetUp::kDone) << setUp.detail;
        ASSERT_EQ(setUp.source->filter(), filter);
        Collector got;
        CaptureEngine engine(got.sink(), got.log());
        ASSERT_TRUE(engine.Start(std::move(setUp.source), nullptr));
        const Socket sender = udpPeer();
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(sendDatagramTo(sender, port, "0123456789"));
        EXPECT_TRUE(got.waitFor(200, 10s));
        engine.Stop();
        const CaptureEngine::Stats stats = engine.LastStats();
        ASSERT_TRUE(stats.kernelCounted);
        EXPECT_EQ(stats.kernelReceived, 200u);
        EXPECT_EQ(stats.kernelDropped, 0u);
        EXPECT_EQ(got.rows.size(), 200u);
    }
}

// The filter is applied in the helper: a packet it rejects in the middle of the capture neither
// ends nor holds up the capture.
TEST(ThroughHelper, AFilteredOutPacketInTheMiddleChangesNothing)
{
    if (!IsRoot())
        GTEST_SKIP() << "skipped: the helper needs CAP_NET_RAW (run as root)";
    const Socket receiver = udpPeer();
    const Socket other = udpPeer();
    ASSERT_TRUE(receiver.isValid() && other.isValid());
    const int port = localPort(receiver);
    CaptureSetUp setUp =
        SetUpCaptureWithHelper(NORVALE_CAPTURE_HELPER, "lo", "udp and dst port " + std::to_string(port));
    ASSERT_EQ(setUp.failedStep, CaptureSetUp::kDone) << setUp.detail;
    Collector got;
    CaptureEngine engine(got.sink(), got.log());
    ASSERT_TRUE(engine.Start(std::move(setUp.source), nullptr));
    const Socket sender = udpPeer();
    std::string taken;
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(sendDatagramTo(sender, port, "before"));
    ASSERT_TRUE(got.waitFor(50));
    ASSERT_TRUE(sendDatagramTo(sender, localPort(other), "rejected"));
    ASSERT_TRUE(takeDatagram(other, taken));
    // Longer than any patience a reader might have with a quiet pipe.
    std::this_thread::sleep_for(2500ms);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(sendDatagramTo(sender, port, "after"));
    const bool all = got.waitFor(100);
    engine.Stop();
    EXPECT_TRUE(all) << got.rows.size();
    EXPECT_EQ(got.rows.size(), 100u);
    EXPECT_TRUE(got.failures.empty()) << got.failures[0];
}

// The helper's ring hands a block over only when it is full or its timeout has passed: the
// datagrams sent just before 停止 are in the block being filled, and are listed all the same.
TEST(ThroughHelper, DatagramsJustBeforeTheStopAreListed)
{
    if (!IsRoot())
        GTEST_SKIP() << "skipped: the helper needs CAP_NET_RAW (run as root)";
    LoopbackCapture capture;
    ASSERT_TRUE(StartOnLoopback(capture));
    const int port = capture.port;
    Collector &got = capture.got;
    CaptureEngine &engine = capture.engine;
    const Socket &receiver = capture.receiver;

    const Socket sender = udpPeer();
    std::string taken;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sendDatagramTo(sender, port, "last"));
        ASSERT_TRUE(takeDatagram(receiver, taken));  // through lo, so past the capture too
    }
    // There is no wait for rows before or after this call, so Stop itself must deliver what is
    // still in the block.
    engine.Stop();
    EXPECT_EQ(got.rows.size(), 3u);
}

// The helpers that `parent` has started, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent)
{
    // The kernel lists here the children started by the process's main thread. If the file cannot
    // be opened the result is empty.
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::vector<pid_t> pids;
    for (pid_t pid = 0; in >> pid;)
        pids.push_back(pid);
    return pids;
}

bool Gone(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    // No readable entry means the process has been reaped. Z and X mean it has ended and only its
    // entry remains. Splitting at spaces relies on a program name without any.
    return !(in >> id >> name >> state) || state == "Z" || state == "X";
}

TEST(ThroughHelper, HelperEndsWithinASecondOfTheProgramBeingKilled)
{
    if (!IsRoot())
        GTEST_SKIP() << "skipped: the helper needs CAP_NET_RAW (run as root)";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        close(ready[0]);
        CaptureSetUp setUp = SetUpCaptureWithHelper(NORVALE_CAPTURE_HELPER, "lo");
        const char answer = setUp.failedStep == CaptureSetUp::kDone ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1)
            _exit(3);
        // At most 30 seconds (300 times 0.1), so the child does not linger if the test dies first.
        // The set-up stays in scope meanwhile and holds the capture open.
        for (int i = 0; i < 300; ++i)  // the test kills us long before
            usleep(100000);
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    const bool told = read(ready[0], &answer, 1) == 1;
    close(ready[0]);
    // Read before the kill, because an orphaned helper gets another parent and leaves this list.
    const std::vector<pid_t> helpers = ChildrenOf(program);
    // SIGKILL cannot be caught, so no destructor or Stop runs in the program and the helper has to
    // notice the end by itself.
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    // The checks wait until the program has been killed and reaped, so that a failed one does not
    // leave it running.
    ASSERT_TRUE(told);
    ASSERT_EQ(answer, 'y');
    ASSERT_EQ(helpers.size(), 1u);
    // Orphaned, it is reaped by init (or the nearest subreaper) once it has ended.
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (!Gone(helpers[0]) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Gone(helpers[0]));
}

}  // namespace

// Each stop closes the helper's standard input, which is what tells it to end, and every
// descriptor of the run goes with it: a helper that ignores SIGTERM and ends only when its input
// ends has ended each time the capture is gone, and the process holds no more descriptors after
// a few runs than before them.
TEST_F(StandIn, EachStopEndsTheHelperAndLeavesNoDescriptorOpen)
{
    constexpr int kRuns = 5;
    const int before = testing_support::OpenDescriptors();
    ASSERT_GT(before, 0);
    for (int run = 0; run < kRuns; ++run) {
        const fs::path ended = dir_ / ("ended" + std::to_string(run));
        const std::string path = helper("trap '' TERM; " + FedToRing("printf '" + OctalEscapes(PcapHeader()) + "'") +
                                        "; cat >/dev/null; touch '" + ended.string() + "'");
        CaptureSetUp setUp = SetUpCaptureWithHelper(path, "lo");
        ASSERT_EQ(setUp.failedStep, CaptureSetUp::kDone) << setUp.detail;
        {
            Collector got;
            CaptureEngine engine(got.sink(), got.log());
            ASSERT_TRUE(engine.Start(std::move(setUp.source), nullptr));
            engine.Stop();
        }
        EXPECT_TRUE(fs::exists(ended)) << "run " << run << ": the helper was still waiting for its input to end";
    }
    EXPECT_LT(testing_support::OpenDescriptors(), before + kRuns);  // one left open per run fails
}
