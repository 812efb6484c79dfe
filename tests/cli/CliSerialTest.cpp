// norvale-cli serial as a process, against a pty pair of the test's own: the command opens the
// slave as its device, the test is the device on the master side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#include "cli/CliProcess.h"
#include "support/PtyPair.h"

using testing_support::LineState;
using testing_support::PtyPair;
namespace fs = std::filesystem;

namespace {

// What the device side reads within the bound, until `count` bytes came.
std::string readFar(int fd, size_t count, int ms = 10000)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// The rows go out in order, as the line settings asked; what the device says back is a line.
TEST(CliSerial, SendsRowsAndShowsWhatTheDeviceSends)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string device = pty.slavePath();
    CliProcess cli({"serial", "--device", device, "--baud", "230400", "--stop", "2", "--flow", "rtscts", "--send", "AT",
                    "--send-hex", "0D 0A", "--duration", "20"});
    ASSERT_TRUE(cli.WaitForLineContaining("打开串口 " + device + " (230400 8N2 RTS/CTS)", 10000)) << cli.err();
    EXPECT_EQ(readFar(pty.master(), 4), "AT\r\n");
    LineState line;
    ASSERT_TRUE(pty.lineState(line));
    EXPECT_EQ(line.ospeed, 230400u);
    ASSERT_EQ(::write(pty.master(), "OK", 2), 2);
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == device + " OK"; }, 10000)) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    EXPECT_NE(cli.err().find("RX:2 TX:4"), std::string::npos) << cli.err();
}

// --echo sends back every byte value; the JSON lines carry the device as the peer.
TEST(CliSerial, EchoesEveryByteValueWithJsonLines)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    CliProcess cli({"serial", "--device", pty.slavePath(), "--echo", "--json", "--hex", "--duration", "20"});
    ASSERT_TRUE(cli.WaitForLineContaining("\"event\":\"open\"", 10000)) << cli.err();
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    ASSERT_EQ(::write(pty.master(), all.data(), all.size()), 256);
    EXPECT_EQ(readFar(pty.master(), 256), all);
    EXPECT_TRUE(cli.WaitForLineContaining("\"peer\":\"" + pty.slavePath() + "\"", 10000)) << cli.out();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.WaitExit(), 0);
}

// The device going away ends the run with 1 and says so; --count ends a run with 0 after its sends.
TEST(CliSerial, ExitCodesOfTheRunsEnd)
{
    {
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        CliProcess cli({"serial", "--device", pty.slavePath(), "--duration", "20"});
        ASSERT_TRUE(cli.WaitForLineContaining("打开串口", 10000)) << cli.err();
        pty.closeMaster();
        EXPECT_EQ(cli.WaitExit(), 1);
        EXPECT_NE(cli.out().find("已断开"), std::string::npos) << cli.out();
    }
    {
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        CliProcess cli({"serial", "--device", pty.slavePath(), "--send", "x", "--count", "3", "--duration", "20"});
        EXPECT_EQ(cli.WaitExit(), 0) << cli.err();
        EXPECT_EQ(readFar(pty.master(), 3), "xxx");
    }
}

struct OpenFailure {
    const char *name;
    const char *device;
    const char *message;
};

void PrintTo(const OpenFailure &c, std::ostream *os)
{
    *os << c.name;
}

class CliSerialOpenFailure : public testing::TestWithParam<OpenFailure> {};

TEST_P(CliSerialOpenFailure, ExitsWithOneAndSaysWhy)
{
    CliProcess cli({"serial", "--device", GetParam().device});
    EXPECT_EQ(cli.WaitExit(), 1);
    EXPECT_NE(cli.err().find(GetParam().message), std::string::npos) << cli.err();
    EXPECT_EQ(cli.out(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliSerialOpenFailure,
                         testing::Values(OpenFailure{"NotATerminal", "/dev/null", "不是串口设备"},
                                         OpenFailure{"Missing", "/dev/ttyUSB-nv34-none", "不存在"}),
                         [](const auto &info) { return std::string(info.param.name); });

// --record writes logserial.txt's form: the time, the header with device and settings, then the
// lines both ways.
TEST(CliSerial, RecordsInTheSerialFormat)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    char pattern[] = "/tmp/nv34-cliXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/logserial.txt";
    {
        CliProcess cli({"serial", "--device", pty.slavePath(), "--baud", "9600", "--parity", "even", "--bits", "7",
                        "--send", "hi", "--record", file, "--duration", "20"});
        ASSERT_TRUE(cli.WaitForLineContaining("打开串口", 10000)) << cli.err();
        EXPECT_EQ(readFar(pty.master(), 2), "hi");
        ASSERT_EQ(::write(pty.master(), "ok", 2), 2);
        ASSERT_TRUE(cli.WaitForLineContaining(" ok", 10000));
        cli.Signal(SIGTERM);
        EXPECT_EQ(cli.WaitExit(), 0);
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string recorded = text.str();
    const std::string header = "\r\n*---SERIAL " + pty.slavePath() + " 9600 7E1---*\r\nPC->SERIAL  hi\r\n" +
                               "SERIAL->PC  " + pty.slavePath() + " ok\r\n";
    EXPECT_NE(recorded.find(header), std::string::npos) << recorded;
    fs::remove_all(pattern);
}

// --frame joins what the device sends across reads into its messages, each one line, and --echo
// answers each message whole.
TEST(CliSerial, FramesMessagesAndEchoesEachWhole)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string device = pty.slavePath();
    CliProcess cli({"serial", "--device", device, "--frame", "delimiter:0D0A", "--echo", "--duration", "20"});
    ASSERT_TRUE(cli.WaitForLineContaining("打开串口", 10000)) << cli.err();
    ASSERT_EQ(::write(pty.master(), "+CSQ: 2", 7), 7);
    cli.Pump(200);
    ASSERT_EQ(::write(pty.master(), "1\r\nOK\r\n", 7), 7);
    EXPECT_EQ(readFar(pty.master(), 14), "+CSQ: 21\r\nOK\r\n");
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l.rfind(device + " +CSQ: 21", 0) == 0; }, 10000))
        << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
}

}  // namespace
