// norvale-cli tcp-server with --frame, --check, --checksum, --rules and --escapes, as a process
// talked to over 127.0.0.1: framed messages are its units of output and of answers.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// A rule's reply waits for the rule's delay and the command goes on meanwhile: the echo of a
// message that came after it goes out first, over TCP and UDP alike.
TEST(CliFraming, ARuleReplyWaitsForItsDelayWhileLaterMessagesAreAnswered)
{
    QTemporaryDir dir;
    const auto rulesFor = [&](const std::string &section) {
        return WriteFile(dir, (section + ".ini").c_str(),
                         "[" + section + "]\r\ncount=1\r\n[" + section +
                             ".1]\r\nmatch=prefix\r\npattern=PING\r\nreply=PONG\r\ndelay=400\r\n");
    };
    {
        const ReservedPort reserved;
        CliProcess cli({"tcp-server", "--host", "127.0.0.1", "-p", std::to_string(reserved.port()), "--frame",
                        "delimiter:0A", "--rules", rulesFor("TCP"), "--echo"});
        ASSERT_TRUE(cli.WaitForLineContaining("TCP开始侦听")) << cli.err();
        Socket client = connectClient(reserved.port());
        ASSERT_TRUE(client.isValid());
        ASSERT_TRUE(cli.WaitForLineContaining(peerText(client) + "连接到本机"));
        client.send("PING\n");
        client.send("HI\n");
        EXPECT_EQ(readBytes(client, 7), "HI\nPONG");
        cli.Signal(SIGTERM);
        EXPECT_EQ(cli.WaitExit(), 0);
        EXPECT_EQ(cli.err(), "RX:8 TX:7\n");
    }
    {
        CliProcess cli({"udp-server", "--host", "127.0.0.1", "-p", "0", "--rules", rulesFor("UDP"), "--echo"});
        ASSERT_TRUE(cli.WaitForLineContaining("UDP开始侦听")) << cli.err();
        const std::string listen = cli.Lines().front();
        const int port = std::stoi(listen.substr(listen.rfind(':') + 1));
        Socket peer = udpPeer();
        ASSERT_TRUE(sendDatagramTo(peer, port, "PING"));
        ASSERT_TRUE(sendDatagramTo(peer, port, "HI"));
        std::vector<std::string> got;
        for (int i = 0; i < 300 && got.size() < 2; ++i) {
            std::string datagram;
            if (takeDatagram(peer, datagram))
                got.push_back(datagram);
            else
                ::poll(nullptr, 0, 10);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"HI", "PONG"}));
        cli.Signal(SIGTERM);
        EXPECT_EQ(cli.WaitExit(), 0);
    }
}

// In JSON a framed message's marks are a field of their own: "peer" stays the peer.
TEST(CliFraming, JsonMarksAreAFieldBesideThePeer)
{
    const ReservedPort reserved;
    CliProcess cli({"tcp-server", "--host", "127.0.0.1", "-p", std::to_string(reserved.port()), "--json", "--frame",
                    "delimiter:0A:strip", "--check", "xor8"});
    ASSERT_TRUE(cli.WaitForLineContaining("\"listen\"")) << cli.err();
    Socket client = connectClient(reserved.port());
    ASSERT_TRUE(client.isValid());
    const std::string peer = peerText(client);
    ASSERT_TRUE(cli.WaitForLineContaining("\"accept\""));
    const ChecksumSetting xor8{ChecksumKind::Xor8, ByteOrder::Big};
    client.send(AppendChecksum(xor8, "GOOD") + "\nBAD?\ntail");
    ASSERT_TRUE(cli.WaitForLineContaining("BAD?"));
    client.close();
    ASSERT_TRUE(cli.WaitForLineContaining("\"close\""));
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    std::vector<std::string> marks;
    for (const std::string &line : cli.Lines()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o["event"].toString() != "data")
            continue;
        EXPECT_EQ(o["peer"].toString().toStdString(), peer);
        std::string names;
        for (const QJsonValue &mark : o["marks"].toArray())
            names += (names.empty() ? "" : ",") + mark.toString().toStdString();
        marks.push_back(names);
    }
    // GOOD carries its check byte; BAD? fails the check; the tail never ended (and is not checked).
    EXPECT_EQ(marks, (std::vector<std::string>{"", "check-failed", "incomplete"}));
}

// The client over UDP: each datagram of its server one message, checked and answered by rule.
TEST(CliFraming, AUdpClientChecksAndAnswersEachDatagramByRule)
{
    QTemporaryDir dir;
    const std::string rules = WriteFile(
        dir, "replyrules.ini", "[CLIENT]\r\ncount=1\r\n[CLIENT.1]\r\nmatch=prefix\r\npattern=PING\r\nreply=PONG\r\n");
    Socket server = udpPeer();
    CliProcess cli({"client", "--udp", "127.0.0.1", std::to_string(localPort(server)), "--send", "hello", "--count",
                    "1", "--rules", rules, "--check", "xor8", "--wait", "5"});
    std::string got;
    int clientPort = 0;
    for (int i = 0; i < 300 && !takeDatagram(server, got, &clientPort); ++i)
        ::poll(nullptr, 0, 10);
    ASSERT_EQ(got, "hello") << cli.err();
    const ChecksumSetting xor8{ChecksumKind::Xor8, ByteOrder::Big};
    ASSERT_TRUE(sendDatagramTo(server, clientPort, "PING?"));  // fails the check: no answer
    ASSERT_TRUE(sendDatagramTo(server, clientPort, AppendChecksum(xor8, "PING")));
    got.clear();
    for (int i = 0; i < 300 && !takeDatagram(server, got); ++i)
        ::poll(nullptr, 0, 10);
    EXPECT_EQ(got, "PONG");
    EXPECT_TRUE(cli.WaitForLine([](const std::string &l) { return l.ends_with("[校验错误] PING?"); })) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    EXPECT_EQ(cli.err(), "RX:10 TX:9\n");
    CliProcess framed({"client", "--udp", "127.0.0.1", "7", "--frame", "delimiter:0A"});
    EXPECT_EQ(framed.WaitExit(), 2);
    EXPECT_NE(framed.err().find("--frame is for TCP"), std::string::npos) << framed.err();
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
