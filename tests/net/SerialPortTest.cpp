// The serial engine on pseudo-terminal pairs: the slave is the device under test, the master the
// far end of the line, which sees the line settings and every byte.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <random>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "net/SerialPort.h"
#include "support/ChildRun.h"
#include "support/PtyPair.h"

using testing_support::LineState;
using testing_support::PtyPair;

namespace {

constexpr int kWaitMs = 20000;  // bound on any one wait for bytes; loaded machines are slow

// Reads exactly `count` bytes from `fd` (poll-bounded), or fewer when the wait runs out.
std::string readExactly(int fd, size_t count)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    char buffer[65536];
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// Everything the port reads until `count` bytes came, it reports Gone or the wait runs out.
std::string readPort(SerialPort &port, size_t count)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    uint8_t buffer[SerialPort::kReadSize];
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{port.fd(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        size_t n = 0;
        const SerialRead read = port.Read(buffer, sizeof buffer, n);
        if (read == SerialRead::Gone)
            break;
        got.append(reinterpret_cast<const char *>(buffer), n);
    }
    return got;
}

// Sends through the port's out-queue until all went out, flushing as the line takes more.
bool sendAll(SerialPort &port, const std::string &bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    size_t offset = 0;
    constexpr size_t kChunk = 256 * 1024;
    while ((offset < bytes.size() || port.HasPending()) && std::chrono::steady_clock::now() < deadline) {
        port.FlushPending();
        if (offset < bytes.size() && port.PendingBytes() < kChunk) {
            const std::string_view part = std::string_view(bytes).substr(offset, kChunk);
            const SendOutcome outcome = port.Send(part);
            if (outcome.refused || outcome.taken + outcome.queued != part.size())
                return false;
            offset += part.size();
            continue;
        }
        pollfd p{port.fd(), POLLOUT, 0};
        ::poll(&p, 1, 200);
    }
    return offset == bytes.size() && !port.HasPending();
}

std::string allByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(char(i));
    return bytes;
}

std::string randomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char &c : bytes)
        c = char(random());
    return bytes;
}

// The exit code of `body` run in a forked child, or -1 when it did not end within 30 s.
int inChild(const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
        ::_exit(body());
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
        ::usleep(50000);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct LineCase {
    const char *name;
    SerialSettings settings;
    unsigned size;    // CS5..CS8
    unsigned parity;  // the parity bits expected of PARENB | PARODD | CMSPAR
    bool twoStop, rtsCts, xonXoff;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

const LineCase kLineCases[] = {
    {"B9600_8N1", {9600, 8, SerialParity::None, 1, SerialFlow::None}, CS8, 0, false, false, false},
    {"B115200_7E1", {115200, 7, SerialParity::Even, 1, SerialFlow::None}, CS7, PARENB, false, false, false},
    {"B300_5O2", {300, 5, SerialParity::Odd, 2, SerialFlow::None}, CS5, PARENB | PARODD, true, false, false},
    {"B921600_6M1",
     {921600, 6, SerialParity::Mark, 1, SerialFlow::None},
     CS6,
     PARENB | PARODD | CMSPAR,
     false,
     false,
     false},
    {"B4000000_8S2", {4000000, 8, SerialParity::Space, 2, SerialFlow::None}, CS8, PARENB | CMSPAR, true, false, false},
    {"B57600_8N1_RtsCts", {57600, 8, SerialParity::None, 1, SerialFlow::RtsCts}, CS8, 0, false, true, false},
    {"B19200_8N1_XonXoff", {19200, 8, SerialParity::None, 1, SerialFlow::XonXoff}, CS8, 0, false, false, true},
    {"Typed123457_8N1", {123457, 8, SerialParity::None, 1, SerialFlow::None}, CS8, 0, false, false, false},
    {"Typed250000_7O2", {250000, 7, SerialParity::Odd, 2, SerialFlow::None}, CS7, PARENB | PARODD, true, false, false},
};

// Recent kernels keep a pty at 8 bits without parity whatever is asked (a pty carries bytes, not
// frames); where this one does, the frame's size and parity bits cannot be seen at the far end.
bool ptyShowsFrame()
{
    static const bool shows = [] {
        PtyPair pty;
        SerialPort port;
        return pty.ok() && port.Open(pty.slavePath(), {9600, 7, SerialParity::Even, 1, SerialFlow::None}).ok() && [&] {
            LineState line;
            return pty.lineState(line) && (line.cflag & CSIZE) == CS7;
        }();
    }();
    return shows;
}

class SerialLineTest : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        const SerialOpenResult opened = port.Open(pty.slavePath(), GetParam().settings);
        ASSERT_TRUE(opened.ok()) << SerialOpenMessage(pty.slavePath(), opened);
    }
    PtyPair pty;
    SerialPort port;
};

// The far end sees the rate (standard or typed), the frame and the flow control, in raw mode.
TEST_P(SerialLineTest, FarEndSeesTheSettings)
{
    const LineCase &c = GetParam();
    LineState line;
    ASSERT_TRUE(pty.lineState(line));
    EXPECT_EQ(line.ospeed, c.settings.baud);
    EXPECT_EQ(line.ispeed, c.settings.baud);
    if (ptyShowsFrame()) {
        EXPECT_EQ(line.cflag & CSIZE, c.size);
        EXPECT_EQ(line.cflag & (PARENB | PARODD), c.parity & (PARENB | PARODD));
    } else {
        EXPECT_EQ(line.cflag & (CSIZE | PARENB), unsigned(CS8)) << "this kernel's fixed pty frame";
    }
    EXPECT_EQ(line.cflag & CMSPAR, c.parity & CMSPAR);
    EXPECT_EQ(bool(line.cflag & CSTOPB), c.twoStop);
    EXPECT_EQ(bool(line.cflag & CRTSCTS), c.rtsCts);
    EXPECT_EQ(bool(line.iflag & IXON) && bool(line.iflag & IXOFF), c.xonXoff);
    EXPECT_TRUE(line.cflag & CREAD);
    EXPECT_TRUE(line.cflag & CLOCAL);
    // Raw: no echo, no line editing, no signals, no CR/LF translation either way.
    EXPECT_EQ(line.lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.oflag & OPOST, 0u);
    EXPECT_EQ(line.iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
}

// Every byte value both ways, as sent. With XON/XOFF the two flow-control bytes that arrive are
// the line's own, not data: that is what the setting means.
TEST_P(SerialLineTest, EveryByteValueBothWays)
{
    std::string toPort = allByteValues();
    if (GetParam().settings.flow == SerialFlow::XonXoff)
        std::erase_if(toPort, [](char c) { return c == 0x11 || c == 0x13; });
    ASSERT_EQ(::write(pty.master(), toPort.data(), toPort.size()), ssize_t(toPort.size()));
    EXPECT_EQ(readPort(port, toPort.size()), toPort);

    const std::string fromPort = allByteValues();
    ASSERT_TRUE(sendAll(port, fromPort));
    EXPECT_EQ(readExactly(pty.master(), fromPort.size()), fromPort);
}

INSTANTIATE_TEST_SUITE_P(Settings, SerialLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SerialPortTest, SettingsChangeOnTheOpenPort)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.slavePath(), {}).ok());
    const SerialSettings next{38400, 7, SerialParity::Even, 2, SerialFlow::None};
    ASSERT_TRUE(port.Apply(next));
    LineState line;
    ASSERT_TRUE(pty.lineState(line));
    EXPECT_EQ(line.ospeed, 38400u);
    EXPECT_TRUE(line.cflag & CSTOPB);
    EXPECT_EQ(port.settings(), next);
    // Values no line has leave the port as it was.
    int error = 0;
    EXPECT_FALSE(port.Apply({9600, 9, SerialParity::None, 1, SerialFlow::None}, &error));
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(port.settings(), next);
}

// 10 MB each way, random bytes, through the port's own read and out-queue.
TEST(SerialPortTest, TenMegabyteBurstsArriveWhole)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.slavePath(), {921600, 8, SerialParity::None, 1, SerialFlow::None}).ok());
    constexpr size_t kBurst = 10u << 20;

    const std::string in = randomBytes(kBurst, 34);
    std::thread writer([&] {
        size_t at = 0;
        while (at < in.size()) {
            const ssize_t n = ::write(pty.master(), in.data() + at, in.size() - at);
            if (n <= 0)
                return;
            at += size_t(n);
        }
    });
    const std::string got = readPort(port, kBurst);
    writer.join();
    EXPECT_TRUE(got == in) << "received " << got.size() << " of " << kBurst;

    const std::string out = randomBytes(kBurst, 43);
    std::string far;
    std::thread reader([&] { far = readExactly(pty.master(), kBurst); });
    EXPECT_TRUE(sendAll(port, out));
    reader.join();
    EXPECT_TRUE(far == out) << "far end got " << far.size() << " of " << kBurst;
}

// The far end goes away while the port is open (a USB adapter pulled): the read says so, sends
// take nothing, and closing is clean.
TEST(SerialPortTest, FarEndDisappearingIsGone)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.slavePath(), {}).ok());
    ASSERT_EQ(::write(pty.master(), "ab", 2), 2);
    EXPECT_EQ(readPort(port, 2), "ab");
    pty.closeMaster();
    EXPECT_NE(::access(pty.slavePath().c_str(), F_OK), 0) << "the pty's entry is gone";
    pollfd p{port.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);
    uint8_t buffer[16];
    size_t n = 0;
    EXPECT_EQ(port.Read(buffer, sizeof buffer, n), SerialRead::Gone);
    const SendOutcome outcome = port.Send("x");
    EXPECT_EQ(outcome.taken + outcome.queued, 0u);
    EXPECT_FALSE(outcome.refused);
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Read(buffer, sizeof buffer, n), SerialRead::Gone);
}

// A second program cannot open a port held open by the first. Root passes the exclusive lock,
// so the second open runs in a child without capabilities, as an ordinary user's program would.
TEST(SerialPortTest, PortHeldExclusivelyIsInUse)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort holder;
    ASSERT_TRUE(holder.Open(pty.slavePath(), {}).ok());
    const std::string path = pty.slavePath();
    const int code = inChild([&] {
        if (::geteuid() == 0 && !testing_support::DropCapabilities(true))
            return 10;
        SerialPort second;
        const SerialOpenResult result = second.Open(path, {});
        if (result.error != SerialOpenError::InUse)
            return 20 + int(result.error);
        const std::string message = SerialOpenMessage(path, result);
        return message.find(path) != std::string::npos && message.find("占用") != std::string::npos ? 0 : 30;
    });
    EXPECT_EQ(code, 0);
    // Once the holder lets go, the port opens again.
    holder.Close();
    SerialPort again;
    EXPECT_TRUE(again.Open(path, {}).ok());
}

// An ordinary user outside the device's group: the box names the fix.
TEST(SerialPortTest, NoPermissionNamesTheFix)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0600), 0);
    const std::string path = pty.slavePath();
    const int code = inChild([&] {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 10;  // now nobody, outside the pty's owner and group
        } else if (::chmod(path.c_str(), 0) != 0) {
            return 11;  // the owner itself shut out
        }
        SerialPort port;
        const SerialOpenResult result = port.Open(path, {});
        if (result.error != SerialOpenError::NoPermission)
            return 20 + int(result.error);
        const std::string message = SerialOpenMessage(path, result);
        return message.find("sudo usermod -aG dialout $USER") != std::string::npos &&
                       message.find("重新登录") != std::string::npos
                   ? 0
                   : 30;
    });
    EXPECT_EQ(code, 0);
}

struct OpenFailureCase {
    const char *name;
    const char *path;
    SerialOpenError error;
    const char *inMessage;
};

void PrintTo(const OpenFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class SerialOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(SerialOpenFailureTest, SaysWhy)
{
    const OpenFailureCase &c = GetParam();
    SerialPort port;
    const SerialOpenResult result = port.Open(c.path, {});
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(port.IsOpen());
    const std::string message = SerialOpenMessage(c.path, result);
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SerialOpenFailureTest,
    ::testing::Values(OpenFailureCase{"NotATerminal", "/dev/null", SerialOpenError::NotATty, "不是串口设备"},
                      OpenFailureCase{"Directory", "/tmp", SerialOpenError::Other, "无法打开串口"},
                      OpenFailureCase{"Missing", "/dev/ttyUSB-nv34-missing", SerialOpenError::NoDevice, "不存在"}),
    [](const auto &info) { return std::string(info.param.name); });

// A break holds the line for its time and leaves the port working. A pty cannot show the
// condition itself; the far end still gets the bytes sent after it.
TEST(SerialPortTest, BreakLastsItsTimeAndThePortGoesOn)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.slavePath(), {}).ok());
    const auto start = std::chrono::steady_clock::now();
    int error = 0;
    EXPECT_TRUE(port.SendBreak(SerialPort::kBreakMs, &error)) << error;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(SerialPort::kBreakMs));
    ASSERT_TRUE(sendAll(port, "after"));
    EXPECT_EQ(readExactly(pty.master(), 5), "after");
    port.Close();
    EXPECT_FALSE(port.BeginBreak(&error));
    EXPECT_EQ(error, EBADF);
}

// A pty has no modem lines: DTR and RTS say so with the system's reason, and nothing breaks.
TEST(SerialPortTest, ModemLinesOnAPtyReportTheirAbsence)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.slavePath(), {}).ok());
    for (const bool on : {false, true}) {
        int error = 0;
        EXPECT_FALSE(port.SetDtr(on, &error));
        EXPECT_EQ(error, ENOTTY);
        error = 0;
        EXPECT_FALSE(port.SetRts(on, &error));
        EXPECT_EQ(error, ENOTTY);
    }
    ASSERT_EQ(::write(pty.master(), "ok", 2), 2);
    EXPECT_EQ(readPort(port, 2), "ok");
}

// Past its bound the out-queue refuses a send whole; what it holds still goes out in order.
TEST(SerialPortTest, OutQueueRefusesPastItsBound)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.slavePath(), {}).ok());
    const std::string big(SerialPort::kMaxPendingBytes, 'q');
    const SendOutcome first = port.Send(big);
    ASSERT_FALSE(first.refused);
    const SendOutcome second = port.Send(big);
    EXPECT_TRUE(second.refused);
    EXPECT_EQ(second.taken + second.queued, 0u);
}

struct TextCase {
    SerialSettings settings;
    const char *text;
};

TEST(SerialSettingsTest, TextsAndWords)
{
    const TextCase cases[] = {
        {{115200, 8, SerialParity::None, 1, SerialFlow::None}, "115200 8N1"},
        {{9600, 7, SerialParity::Even, 2, SerialFlow::RtsCts}, "9600 7E2 RTS/CTS"},
        {{300, 5, SerialParity::Mark, 1, SerialFlow::XonXoff}, "300 5M1 XON/XOFF"},
        {{123457, 6, SerialParity::Space, 2, SerialFlow::None}, "123457 6S2"},
        {{4000000, 8, SerialParity::Odd, 1, SerialFlow::None}, "4000000 8O1"},
    };
    for (const TextCase &c : cases) {
        EXPECT_EQ(SerialSettingsText(c.settings), c.text);
        EXPECT_EQ(ParseSerialParity(SerialParityWord(c.settings.parity)), c.settings.parity);
        EXPECT_EQ(ParseSerialFlow(SerialFlowWord(c.settings.flow)), c.settings.flow);
    }
    for (const char *bad : {"", "None", "rts", "odd ", "xon"}) {
        EXPECT_FALSE(ParseSerialParity(bad)) << bad;
        EXPECT_FALSE(ParseSerialFlow(bad)) << bad;
    }
}

TEST(SerialSettingsTest, TypedBaudRates)
{
    const std::pair<const char *, std::optional<unsigned>> cases[] = {
        {"115200", 115200u},
        {"1", 1u},
        {"4000000", 4000000u},
        {"123457", 123457u},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"4000001", std::nullopt},
        {"9600 ", std::nullopt},
        {"-9600", std::nullopt},
        {"96k", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ParseSerialBaud(text), expected) << '"' << text << '"';
}

}  // namespace
