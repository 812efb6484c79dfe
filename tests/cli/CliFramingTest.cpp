// norvale-cli tcp-server with --frame, --check, --checksum, --rules and --escapes, as a process
// talked to over 127.0.0.1: framed messages are its units of output and of answers.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <poll.h>

#include "cli/CliProcess.h"
#include "codec/Checksum.h"
#include "support/LoopbackDatagrams.h"
#include "support/LoopbackSockets.h"

using namespace testing_support;
using namespace std::string_literals;

namespace {

std::string WriteFile(const QTemporaryDir &dir, const char *name, const std::string &text)
{
    const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(CliFraming, LinesAreMessagesAndRulesAnswerBeforeTheFixedReply)
{
    QTemporaryDir dir;
    const std::string rules = WriteFile(
        dir, "replyrules.ini", "[TCP]\r\ncount=1\r\n[TCP.1]\r\nmatch=exact\r\npattern=PING\r\nreply=PONG\\r\\n\r\n");
    const ReservedPort reserved;  // the server binds it with SO_REUSEADDR
    const int port = reserved.port();
    CliProcess cli({"tcp-server", "--host", "127.0.0.1", "-p", std::to_string(port), "--frame", "delimiter:0D0A:strip",
                    "--rules", rules, "--escapes", "--reply", "?\\n"});
    ASSERT_TRUE(cli.WaitForLineContaining("TCP开始侦听")) << cli.err();
    Socket client = connectClient(port);
    ASSERT_TRUE(client.isValid());
    const std::string peer = peerText(client);
    ASSERT_TRUE(cli.WaitForLineContaining(peer + "连接到本机"));
    client.send("PING\r\nHEL");
    EXPECT_EQ(readBytes(client, 6), "PONG\r\n");
    client.send("LO\r\n");
    EXPECT_EQ(readBytes(client, 2), "?\n");
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peer + " PING"; })) << cli.out();
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peer + " HELLO"; })) << cli.out();
    client.send("tail");
    client.close();
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peer + "[不完整] tail"; })) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    EXPECT_EQ(cli.err(), "RX:17 TX:8\n");
}

TEST(CliFraming, LengthFieldFramesWithACheckErrorMarked)
{
    const ReservedPort reserved;  // the server binds it with SO_REUSEADDR
    const int port = reserved.port();
    CliProcess cli({"tcp-server", "--host", "127.0.0.1", "-p", std::to_string(port), "--hex", "--frame",
                    "length:1:1:be:payload:2", "--check", "crc16-modbus"});
    ASSERT_TRUE(cli.WaitForLineContaining("TCP开始侦听")) << cli.err();
    Socket client = connectClient(port);
    const std::string peer = peerText(client);
    ASSERT_TRUE(cli.WaitForLineContaining(peer + "连接到本机"));
    const ChecksumSetting modbus{ChecksumKind::Crc16Modbus, ByteOrder::Little};
    const std::string good = AppendChecksum(modbus, "\x7E\x02\x01\x02"s);
    std::string bad = good;
    bad[2] = '\x09';
    client.send(good + bad);
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l.starts_with(peer + " 7E 02 01 02 "); }))
        << cli.out();
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l.starts_with(peer + "[校验错误] 7E 02 09 02 "); }))
        << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
}

// The client's rows with escapes and the check appended; the server's answer framed into lines.
TEST(CliFraming, ClientRowsTakeEscapesAndTheCheckAndRepliesAreFramed)
{
    Socket listener = Socket::createTcp();
    sockaddr_in address = loopbackAddress(0);
    ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd(), 1), 0);
    CliProcess cli({"client", "--tcp", "127.0.0.1", std::to_string(localPort(listener)), "--send", "A\\r\\nB\\r\\n",
                    "--escapes", "--checksum", "xor8", "--frame", "delimiter:0D0A", "--hex", "--duration", "3"});
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    Socket server(::accept(listener.fd(), nullptr, nullptr));
    EXPECT_EQ(readBytes(server, 7), "A\r\nB\r\n\x03");  // 41 ^ 42 = 03: the line ends cancel out
    server.send("OK\r");
    server.send("\nNO\r\n");
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l.ends_with(" 4F 4B 0D 0A "); })) << cli.out();
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l.ends_with(" 4E 4F 0D 0A "); })) << cli.out();
    server.close();
    EXPECT_EQ(cli.WaitExit(), 0);
}

// udp-server: each datagram one message, checked, and answered by the rules before the echo.
TEST(CliFraming, DatagramsAreCheckedAndAnsweredByRuleFirst)
{
    QTemporaryDir dir;
    const std::string rules = WriteFile(
        dir, "replyrules.ini", "[UDP]\r\ncount=1\r\n[UDP.1]\r\nmatch=prefix\r\npattern=PING\r\nreply=PONG\r\n");
    Socket probe = udpPeer();
    const int port = localPort(probe);
    probe.close();
    CliProcess cli({"udp-server", "--host", "127.0.0.1", "-p", std::to_string(port), "--rules", rules, "--check",
                    "xor8", "--echo"});
    ASSERT_TRUE(cli.WaitForLineContaining("UDP")) << cli.err();
    Socket peer = udpPeer();
    const ChecksumSetting xor8{ChecksumKind::Xor8, ByteOrder::Big};
    std::string got;
    auto answer = [&](const std::string &datagram) {
        got.clear();
        EXPECT_TRUE(sendDatagramTo(peer, port, datagram));
        for (int i = 0; i < 100 && !takeDatagram(peer, got); ++i)
            ::poll(nullptr, 0, 10);
        return got;
    };
    EXPECT_EQ(answer(AppendChecksum(xor8, "PING")), "PONG");
    const std::string hi = AppendChecksum(xor8, "HI");
    EXPECT_EQ(answer(hi), hi);
    EXPECT_EQ(answer("HI?"), "");
    EXPECT_TRUE(cli.WaitForLine([](const std::string &l) { return l.ends_with("[校验错误] HI?"); })) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
}

TEST(CliFraming, BadOptionsAreUsageErrorsWithTheirReason)
{
    QTemporaryDir dir;
    const std::string rules =
        WriteFile(dir, "bad.ini", "[TCP]\r\ncount=1\r\n[TCP.1]\r\nmatch=regex\r\npattern=(open\r\n");
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    };
    for (const Case &c :
         {Case{{"--frame", "sliced"}, "unknown framing mode"}, Case{{"--frame", "length:0:3"}, "长度字段宽度"},
          Case{{"--frame", "fixed:x"}, "bad arguments"}, Case{{"--check", "md5"}, "bad checksum"},
          Case{{"--rules", rules}, "rule 1: 正则表达式错误: missing )"},
          Case{{"--rules", dir.filePath("none.ini").toStdString()}, "cannot read"}}) {
        std::vector<std::string> args = {"tcp-server", "--host", "127.0.0.1", "-p", std::to_string(freePort())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliProcess cli(args);
        EXPECT_EQ(cli.WaitExit(), 2) << c.reason;
        EXPECT_NE(cli.err().find(c.reason), std::string::npos) << cli.err();
    }
}

}  // namespace
