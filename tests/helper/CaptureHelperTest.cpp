// norvale-capture: its argument checks (a table, also through the real binary), and, as root,
// what it does once it captures: the stream's header, no capability left, and its three ends.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "CaptureArgs.h"
#include "ChildProcess.h"
#include "capture/CaptureRing.h"

#include <sys/mman.h>
#include <sys/socket.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// One command line without the program's name. The same row serves the parser and the real binary,
// so error must match the parser's text and, after the program's prefix, the first line the binary
// writes.
struct ArgsCase {
    const char *name;
    std::vector<std::string> args;
    const char *error;  // "" when accepted
};

void PrintTo(const ArgsCase &c, std::ostream *os)
{
    *os << c.name;
}

// The rows replace values by position: 1 is the adapter, 3 the snap length and 5 the promiscuous
// flag. Reordering this list would put their values under the wrong options.
const std::vector<std::string> kGood = {"--interface", "lo", "--snaplen", "65535", "--promiscuous", "1"};

// Works on its own copy, so kGood stays as it is for the next row. The index is not checked and
// must lie within the list.
std::vector<std::string> With(std::vector<std::string> args, size_t at, std::string value)
{
    args[at] = std::move(value);
    return args;
}

class HelperArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(HelperArguments, AreCheckedBeforeAnythingIsOpened)
{
    const ArgsCase &c = GetParam();
    // The pointers borrow from the row's strings, which outlive the call because c refers to the
    // stored parameter.
    std::vector<const char *> argv{"norvale-capture"};
    for (const std::string &a : c.args)
        argv.push_back(a.c_str());
    CaptureArgs parsed;
    std::string error;
    // Only lo and eth9 exist here.
    const bool ok = ParseCaptureArgs(
        int(argv.size()), argv.data(), [](const std::string &n) { return n == "lo" || n == "eth9"; }, parsed, error);
    // The result and the message must agree: success leaves error empty, and a refusal always has
    // words.
    EXPECT_EQ(ok, *c.error == '\0') << error;
    EXPECT_EQ(error, c.error);
}

// The binary refuses the same lines with the same words, code 2, nothing on standard output.
TEST_P(HelperArguments, BinaryRefusesWithCodeTwo)
{
    const ArgsCase &c = GetParam();
    // Here "any" is an adapter and eth9 is not: those rows hold for the table's own adapters only.
    const std::string error = c.error;
    if (error.empty() || error.find("eth9") != std::string::npos || error.find(" any") != std::string::npos)
        GTEST_SKIP() << "accepted here, or depends on this machine's adapters";
    // The rows left here are refused while the arguments are checked, so they need no root and no
    // capability.
    std::vector<std::string> args{NORVALE_CAPTURE_HELPER};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child;
    ASSERT_TRUE(child.Start(args));
    const std::string out = Child::ReadAll(child.out);
    const std::string err = Child::ReadAll(child.err);
    EXPECT_EQ(child.Wait(5s), 2);
    EXPECT_TRUE(out.empty()) << out.size() << " bytes on standard output";
    // Only the first line is compared, since the usage text follows it.
    EXPECT_EQ(err.substr(0, err.find('\n')), std::string("norvale-capture: ") + c.error);
    EXPECT_NE(err.find("usage: norvale-capture --interface NAME"), std::string::npos);
}

// Limits are tested on both sides: 262144 passes and 262145 does not, and a filter of
// kMaxFilterBytes passes while one byte more does not. Twice, FilterTwice and UnknownOption also
// lack required options, so a fault met while reading the words is reported before a missing
// option. The 16-letter adapter name is one too long, as Linux allows 15 and a closing NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, HelperArguments,
    ::testing::Values(
        ArgsCase{"Accepted", kGood, ""},
        ArgsCase{"AcceptedInAnyOrder", {"--promiscuous", "0", "--snaplen", "1", "--interface", "eth9"}, ""},
        ArgsCase{"LargestSnapLength", With(kGood, 3, "262144"), ""},
        ArgsCase{"AnyIsNotAnAdapterHere", With(kGood, 1, "any"), "no adapter named any"},
        ArgsCase{"Nothing", {}, "missing --interface"},
        ArgsCase{"NoSnapLength", {"--interface", "lo", "--promiscuous", "1"}, "missing --snaplen"},
        ArgsCase{"NoPromiscuous", {"--interface", "lo", "--snaplen", "9"}, "missing --promiscuous"},
        ArgsCase{"UnknownOption", {"--interface", "lo", "-w", "/tmp/x"}, "unknown argument: -w"},
        ArgsCase{"PositionalWord", {"lo"}, "unknown argument: lo"},
        ArgsCase{"Twice", {"--interface", "lo", "--interface", "lo"}, "--interface given twice"},
        ArgsCase{"ValueMissing", {"--snaplen", "9", "--promiscuous", "1", "--interface"}, "--interface needs a value"},
        ArgsCase{"MissingAdapter", With(kGood, 1, "nosuchif0"), "no adapter named nosuchif0"},
        ArgsCase{"AdapterNameTooLong", With(kGood, 1, "abcdefghijklmnop"), "not an adapter name: abcdefghijklmnop"},
        ArgsCase{"AdapterNameWithSlash", With(kGood, 1, "../lo"), "not an adapter name: ../lo"},
        ArgsCase{"AdapterNameEmpty", With(kGood, 1, ""), "not an adapter name: "},
        ArgsCase{"AdapterNameWithBlank", With(kGood, 1, "l o"), "not an adapter name: l o"},
        ArgsCase{"SnapZero", With(kGood, 3, "0"), "--snaplen must be a number from 1 to 262144: 0"},
        ArgsCase{"SnapTooLarge", With(kGood, 3, "262145"), "--snaplen must be a number from 1 to 262144: 262145"},
        ArgsCase{"SnapHuge", With(kGood, 3, "99999999999999999999"),
                 "--snaplen must be a number from 1 to 262144: 99999999999999999999"},
        ArgsCase{"SnapNegative", With(kGood, 3, "-1"), "--snaplen must be a number from 1 to 262144: -1"},
        ArgsCase{"SnapLeadingZero", With(kGood, 3, "0100"), "--snaplen must be a number from 1 to 262144: 0100"},
        ArgsCase{"SnapWithSign", With(kGood, 3, "+100"), "--snaplen must be a number from 1 to 262144: +100"},
        ArgsCase{"SnapHex", With(kGood, 3, "0x10"), "--snaplen must be a number from 1 to 262144: 0x10"},
        ArgsCase{"SnapTrailingBlank", With(kGood, 3, "100 "), "--snaplen must be a number from 1 to 262144: 100 "},
        ArgsCase{"PromiscuousWord", With(kGood, 5, "yes"), "--promiscuous must be 0 or 1: yes"},
        ArgsCase{"PromiscuousTwo", With(kGood, 5, "2"), "--promiscuous must be 0 or 1: 2"},
        ArgsCase{"WithAFilter",
                 {"--interface", "lo", "--filter", "udp port 53", "--snaplen", "9", "--promiscuous", "1"},
                 ""},
        ArgsCase{"LongestFilter",
                 {"--interface", "lo", "--snaplen", "9", "--promiscuous", "1", "--filter",
                  std::string(kMaxFilterBytes, 'u')},
                 ""},
        ArgsCase{"FilterTooLong",
                 {"--interface", "lo", "--snaplen", "9", "--promiscuous", "1", "--filter",
                  std::string(kMaxFilterBytes + 1, 'u')},
                 "--filter is longer than 4096 bytes"},
        ArgsCase{"FilterTwice", {"--filter", "udp", "--filter", "tcp"}, "--filter given twice"}),
    [](const auto &info) { return std::string(info.param.name); });

bool IsRoot()
{
    // Looks at the effective user only, not at capabilities, so a user who was given CAP_NET_RAW
    // is skipped too.
    return geteuid() == 0;
}

// The capture set of a running process, from /proc: CapEff and CapPrm.
std::string Capabilities(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, found;
    // Lines are kept in the order the kernel writes them, CapPrm before CapEff, and the caller
    // compares the text in that order. If the process is gone, the file does not open and the
    // result is empty, which cannot pass for a set of zeros.
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0 || line.rfind("CapPrm:", 0) == 0)
            found += line + "\n";
    return found;
}

// Starts a fresh helper on lo for each test and waits for the stream's header, so a test body
// begins with a capture that is already running. A skip or a failed assertion in SetUp keeps the
// body from running.
class RunningHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!IsRoot())
            GTEST_SKIP() << "skipped: the helper needs CAP_NET_RAW (run as root)";
        // Descriptors left open by a careless parent, at numbers the helper would not use itself.
        for (int fd : kInherited)
            ASSERT_EQ(dup2(STDERR_FILENO, fd), fd);
        // The result is kept and checked only after the extra descriptors are closed, so a failed
        // start does not leave them open in the test process. dup2 makes them without
        // close-on-exec, so they do pass into a child that does not close them.
        const bool started =
            helper_.Start({NORVALE_CAPTURE_HELPER, "--interface", "lo", "--snaplen", "65535", "--promiscuous", "0"});
        for (int fd : kInherited)
            close(fd);
        ASSERT_TRUE(started);
        // The stream's header says the adapter is open and the capabilities are gone.
        header_ = Child::ReadAtLeast(helper_.out, 24, 5s);
        // 24 bytes is the size of a pcap file header. The check must come first, because
        // substr(24) throws on a shorter string.
        ASSERT_GE(header_.size(), 24u) << Child::ReadAll(helper_.err, 100ms);
        // lo may be busy: records can follow at once.
        early_ = header_.substr(24);
        header_.resize(24);
    }

    static constexpr int kInherited[] = {10, 251};
    Child helper_;
    // early_ holds record bytes that arrived together with the header. A test that walks the
    // records has to put them in front of what it reads later.
    std::string header_, early_;
};

TEST_F(RunningHelper, WritesAPcapHeaderAndHoldsNoCapabilityNorAnInheritedDescriptor)
{
    // The fields are read in this machine's byte order, which is the one the helper writes in. The
    // magic number is at offset 0, the snap length at 16 and the link type at 20.
    uint32_t magic = 0, snap = 0, link = 0;
    std::memcpy(&magic, header_.data(), 4);
    std::memcpy(&snap, header_.data() + 16, 4);
    std::memcpy(&link, header_.data() + 20, 4);
    EXPECT_EQ(magic, 0xa1b2c3d4u);
    EXPECT_EQ(snap, 65535u);
    EXPECT_EQ(link, 1u);  // lo is Ethernet to libpcap
    EXPECT_EQ(Capabilities(helper_.pid), "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n");
    // A process that has ended would have no such entries either, but then the capability
    // comparison above fails.
    for (int fd : kInherited)
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(helper_.pid) + "/fd/" + std::to_string(fd)))
            << fd;
}

TEST_F(RunningHelper, StopsAtTheEndOfItsInput)
{
    close(helper_.in);
    // Marks the descriptor as closed, since its number may be given to another file.
    helper_.in = -1;
    EXPECT_EQ(helper_.Wait(1s), 0);
}

TEST_F(RunningHelper, StopsWhenItsOutputIsClosed)
{
    // Nothing here sends traffic on lo, so the helper must notice the closed pipe within a second
    // even with no record to write, and still end with code 0.
    close(helper_.out);
    helper_.out = -1;
    EXPECT_EQ(helper_.Wait(1s), 0);
}

// SIGTERM is an ordinary end: the stream ends with a whole record, and the last counts follow.
TEST_F(RunningHelper, StopsOnSigtermAtARecordsEndWithItsCounts)
{
    kill(helper_.pid, SIGTERM);
    // All of it, however busy lo is: the helper's buffer and the pipe may hold tens of MiB.
    const std::string rest = early_ + Child::ReadAll(helper_.out, 10s, size_t(1) << 30);
    // Both pipes are read before the wait, because a helper blocked on a full pipe could not exit.
    const std::string err = Child::ReadAll(helper_.err);
    EXPECT_EQ(helper_.Wait(5s), 0);
    size_t at = 0;
    // A record is a 16-byte header, with the captured length at offset 8, and then that many
    // bytes. One record of 60 bytes moves at to 76, the size of the text. If its last 10 bytes
    // were missing, the size would be 66 and at would still be 76; a cut header would leave at
    // below the size. Either way the comparison after the loop fails.
    while (at + 16 <= rest.size()) {
        uint32_t captured = 0;
        std::memcpy(&captured, rest.data() + at + 8, 4);
        at += 16 + captured;
    }
    EXPECT_EQ(at, rest.size());
    ASSERT_FALSE(err.empty());
    // The search starts before the closing newline, so it finds the one that ends the line before.
    // For "a\nbc\n" it finds index 1 and last is "bc\n". With a single line nothing is found, and
    // npos + 1 is 0, which takes the whole text.
    const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
    unsigned received = 0, dropped = 0;
    EXPECT_TRUE(ParseHelperCountsLine(last.substr(0, last.size() - 1), received, dropped)) << err;
}

TEST_F(RunningHelper, SendsItsCountsWhileItRuns)
{
    std::string err;
    // Gathers output in steps of 100 ms, up to 50 of them, until a whole line is there, as a line
    // may arrive in pieces.
    for (int i = 0; i < 50 && err.find('\n') == std::string::npos; ++i)
        err += Child::ReadAll(helper_.err, 100ms);
    unsigned received = 0, dropped = 0;
    EXPECT_TRUE(ParseHelperCountsLine(err.substr(0, err.find('\n')), received, dropped)) << err;
}

// An expression libpcap refuses ends the helper before the stream with code 2 and libpcap's words.
TEST(HelperFilter, RefusedWithLibpcapsWords)
{
    // Root is needed although the expression is bad: the argument checks limit only a filter's
    // length, as the row with 4096 letters shows, so this one is refused at a later step.
    if (!IsRoot())
        GTEST_SKIP() << "skipped: the helper needs CAP_NET_RAW (run as root)";
    Child child;
    ASSERT_TRUE(child.Start({NORVALE_CAPTURE_HELPER, "--interface", "lo", "--snaplen", "100", "--promiscuous", "0",
                             "--filter", "udp and and"}));
    const std::string out = Child::ReadAll(child.out);
    const std::string err = Child::ReadAll(child.err);
    EXPECT_EQ(child.Wait(5s), 2);
    EXPECT_TRUE(out.empty());
    // rfind with position 0 tests only the start of the text, so the prefix must be the first
    // thing written.
    EXPECT_EQ(err.rfind(kHelperFilterPrefix, 0), 0u) << err;
    EXPECT_NE(err.find("syntax error"), std::string::npos) << err;
}

TEST(HelperOutput, RefusesATerminal)
{
    // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal. Valid
    // arguments are used and root is not asked for, so the refusal must come from the terminal
    // alone and before any capability is needed.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    const int secondary = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(secondary, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(secondary, 1);
        char *env[] = {nullptr};
        // The variadic list must end with a null of pointer type, hence the cast; the environment
        // follows it and is empty here.
        execle(NORVALE_CAPTURE_HELPER, NORVALE_CAPTURE_HELPER, "--interface", "lo", "--snaplen", "100", "--promiscuous",
               "0", static_cast<char *>(nullptr), env);
        // Reached only if the exec fails. _exit leaves the test's copied buffers and exit handlers
        // alone, and 127 cannot be taken for the expected 2.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(secondary);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// With --ring, standard output must be the program's sealed ring and standard input a socket;
// anything else is refused with code 2 before an adapter is opened (so also without capabilities).
struct RingCase {
    const char *name;
    int output;  // 0: a pipe, 1: an unsealed memfd, 2: a ring of a wrong size, 3: a foreign head, 4: a ring
    // True gives the helper one end of a socket pair, false the reading end of a pipe.
    bool socketInput;
    const char *error;
};

void PrintTo(const RingCase &c, std::ostream *os)
{
    *os << c.name;
}

class HelperRing : public ::testing::TestWithParam<RingCase> {};

// A memfd for standard output as the case wants it.
int RingOutput(int kind, CaptureRing &ring)
{
    // Both kinds start from a ring made by CaptureRing itself, so size and seals are right and the
    // changed magic is the only fault of kind 3.
    if (kind == 4 || kind == 3) {
        const int fd = ring.Create(kCaptureRingMinBytes);
        if (fd >= 0 && kind == 3) {
            // The mapping is shared so that the new magic reaches the memfd the helper will look
            // at; a private one would change only this process's copy.
            void *page = mmap(nullptr, kCaptureRingHeadBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            static_cast<CaptureRingHead *>(page)->magic = 0x12345678;
            munmap(page, kCaptureRingHeadBytes);
        }
        return fd;
    }
    const int fd = memfd_create("nv27-ring-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Three times the smallest ring can never be a power of two. Kinds 1 and 2 share this size and
    // differ only in the seals, so the row for kind 1 also shows that seals are checked before the
    // size.
    if (ftruncate(fd, off_t(kCaptureRingHeadBytes + 3 * kCaptureRingMinBytes)) != 0)
        return -1;
    if (kind == 2)
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    return fd;
}

TEST_P(HelperRing, WhatIsNotARingIsRefused)
{
    const RingCase &c = GetParam();
    CaptureRing ring;
    // -1 marks an end that the case does not create, and the closing loop skips it.
    int out[2] = {-1, -1}, in[2] = {-1, -1}, err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    if (c.output == 0)
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    else
        ASSERT_GE(out[1] = RingOutput(c.output, ring), 0);
    ASSERT_EQ(c.socketInput ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) : pipe2(in, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 stay open across the exec, while the originals carry
        // close-on-exec and vanish, so the helper sees them only as 0, 1 and 2.
        dup2(c.socketInput ? in[1] : in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        char *env[] = {nullptr};
        execle(NORVALE_CAPTURE_HELPER, NORVALE_CAPTURE_HELPER, "--ring", "--interface", "lo", "--snaplen", "100",
               "--promiscuous", "0", static_cast<char *>(nullptr), env);
        _exit(127);
    }
    // The parent's writing end must go before the read: while it is open, the pipe never reports
    // its end.
    close(err[1]);
    const std::string said = Child::ReadAll(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {out[0], out[1], in[0], in[1], err[0]})
        if (fd >= 0)
            close(fd);
    // Comes after the closing loop, so a failure here leaves no descriptor open.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(said.substr(0, said.find('\n')), std::string("norvale-capture: ") + c.error);
}

// The first four rows have a proper socket as input, so the output is the only fault; the last has
// a proper ring and a wrong input.
INSTANTIATE_TEST_SUITE_P(
    Table, HelperRing,
    ::testing::Values(RingCase{"APipe", 0, true, "standard output is not a sealed shared ring"},
                      RingCase{"AnUnsealedMemfd", 1, true, "standard output is not a sealed shared ring"},
                      RingCase{"ThreeMebibytes", 2, true,
                               "the shared ring's size is not a power of two from 1 MiB to 1 GiB"},
                      RingCase{"AForeignHead", 3, true, "the shared ring's head is not one this helper knows"},
                      RingCase{"APipeForTheWakeUps", 4, false, "--ring needs a socket on standard input"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
