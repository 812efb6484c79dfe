// norvale-cli tcp-server and udp-server as processes, talked to over 127.0.0.1.
#include <ostream>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <poll.h>
#include <thread>

#include "cli/CliProcess.h"
#include "cli/DisplayText.h"
#include "net/SystemError.h"
#include "support/LoopbackDatagrams.h"
#include "support/LoopbackSockets.h"

using namespace testing_support;

namespace {

// The datagram that arrives for `s` within `ms`, or "".
std::string AwaitDatagram(const Socket &s, int *fromPort = nullptr, int ms = 3000)
{
    std::string got;
    // Waits in slices of 10 ms, so the bound is ms / 10 turns: 50 gives 5 turns, the default 3000
    // gives 300. A turn in which poll reports data but takeDatagram takes nothing is used up as
    // well. A caller can't tell an empty datagram from a timeout, since both give "".
    for (int i = 0; i < ms / 10; ++i) {
        pollfd p{s.fd(), POLLIN, 0};
        if (::poll(&p, 1, 10) == 1 && takeDatagram(s, got, fromPort))
            return got;
    }
    return {};
}

}  // namespace

// Walks one session through its five log lines: listen, connect, data, disconnect, stop. Each step
// waits for its line before the next one starts, which fixes the order that the indexes at the end
// rely on.
TEST(CliTcpServer, EchoSessionPrintsEveryEventAndSigtermGivesTheSummary)
{
    const ReservedPort reserved;  // the server binds it with SO_REUSEADDR
    const int port = reserved.port();
    CliProcess cli({"tcp-server", "--host", "127.0.0.1", "-p", std::to_string(port), "--echo"});
    ASSERT_TRUE(cli.started());
    const std::string where = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(cli.WaitForLineContaining("TCP开始侦听" + where + " 等待客户端连接")) << cli.out() << cli.err();

    Socket client = connectClient(port);
    ASSERT_TRUE(client.isValid());
    const std::string peer = peerText(client);
    ASSERT_TRUE(cli.WaitForLineContaining(peer + "连接到本机"));
    // 14 bytes: two words of 5, the line break of 2, the tab and the exclamation mark. The echo
    // must return them unchanged, while the display line shows the line break as one ↵ and the tab
    // as a space.
    ASSERT_EQ(client.send("hello\r\nworld\t!"), 14);
    EXPECT_EQ(readBytes(client, 14), "hello\r\nworld\t!");
    ASSERT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peer + " hello↵world !"; })) << cli.out();
    client.close();
    // The disconnect has to be logged before the signal is sent, or the stop could overtake it and
    // the count of lines below would not hold.
    ASSERT_TRUE(cli.WaitForLineContaining(peer + "断开与服务器的连接"));

    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    // The echo doubles the traffic: 14 bytes came in and the same 14 went out.
    EXPECT_EQ(cli.err(), "RX:14 TX:14\n");
    const std::vector<std::string> lines = cli.Lines();
    ASSERT_EQ(lines.size(), 5u) << cli.out();
    // Log lines begin with the time text: "yyyy-mm-dd hh:mm:ss ".
    EXPECT_EQ(lines[0].size(), 20 + std::string("TCP开始侦听" + where + " 等待客户端连接").size());
    // The time text is 19 characters, so index 4 is the dash after the year, index 19 the space
    // that ends the prefix, and the message itself starts at index 20.
    EXPECT_EQ(lines[0][4], '-');
    EXPECT_EQ(lines[0][19], ' ');
    EXPECT_EQ(lines[4].substr(20), "TCP停止侦听" + where);
}

// The reply is given in hex with mixed case, "4F 4b", and both clients must read it as "OK". What
// they send differs in length and content, so a line credited to the wrong client would show.
TEST(CliTcpServer, HexDisplayAndAFixedReplyToEachOfTwoClients)
{
    const ReservedPort reserved;  // the server binds it with SO_REUSEADDR
    const int port = reserved.port();
    CliProcess cli(
        {"tcp-server", "--host", "127.0.0.1", "--port", std::to_string(port), "--hex", "--reply-hex", "4F 4b"});
    ASSERT_TRUE(cli.WaitForLineContaining("TCP开始侦听")) << cli.err();
    Socket a = connectClient(port), b = connectClient(port);
    ASSERT_TRUE(a.isValid() && b.isValid());
    ASSERT_TRUE(cli.WaitForLineContaining(peerText(b) + "连接到本机"));
    // The length is passed because the literal begins with a zero byte; without it the string
    // would end there and be empty.
    a.send(std::string("\x00\xFF", 2));
    EXPECT_EQ(readBytes(a, 2), "OK");
    b.send("A");
    EXPECT_EQ(readBytes(b, 2), "OK");
    // In hex display a byte is two digits and a space, the last byte included, hence the space at
    // the end of the expected line.
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peerText(a) + " 00 FF "; })) << cli.out();
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peerText(b) + " 41 "; })) << cli.out();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.WaitExit(), 0);
    // Received 2 + 1 bytes, sent two replies of 2 bytes.
    EXPECT_EQ(cli.err(), "RX:3 TX:4\n");
}

// Bytes that waited in the socket are shown as the page's successive 1536-byte reads of them
// would show them (the server reads larger blocks and cuts them): the same lines, the same
// counts, in text, hex and JSON, and the close that came after them comes after their lines.
TEST(CliTcpServer, BytesThatWaitedGiveTheLinesOfThePagesReads)
{
    // The multiplier alone would repeat every 256 bytes. Adding i / 300 shifts the pattern as it
    // goes: byte 256 is 0 like byte 0, but byte 512 is 1. A block that is lost, doubled or moved
    // therefore changes the comparison.
    std::string stream;
    for (int i = 0; i < 30000; ++i)
        stream += char((i * 7 + i / 300) & 0xFF);
    // The empty mode is the plain text display, so the same stream runs through the three formats,
    // with a server process and a port of its own for each.
    const std::vector<std::string> modes[] = {{}, {"--hex"}, {"--json"}};
    for (const std::vector<std::string> &mode : modes) {
        SCOPED_TRACE(mode.empty() ? "text" : mode.front());
        const bool hex = !mode.empty() && mode.front() == "--hex";
        const bool json = !mode.empty() && mode.front() == "--json";
        const ReservedPort port;
        std::vector<std::string> args = {"tcp-server",  "--host", "127.0.0.1", "-p", std::to_string(port.port()),
                                         "--code-page", "GBK"};
        args.insert(args.end(), mode.begin(), mode.end());
        CliProcess cli(args);
        ASSERT_TRUE(cli.WaitForLineContaining("127.0.0.1:" + std::to_string(port.port()))) << cli.err();
        Socket client = connectClient(port.port());
        ASSERT_TRUE(client.isValid());
        const std::string peer = peerText(client);
        ASSERT_TRUE(cli.WaitForLineContaining(peer));
        // The listen and connect lines are already there, so this count is also the index of the
        // first data line.
        const size_t before = cli.Lines().size();
        // Stopped, the server reads nothing: the whole stream waits for it in the socket.
        cli.Signal(SIGSTOP);
        // Nobody reads while the server is stopped, so the stream has to fit in the socket buffers
        // for this send to return. A much longer stream could block here, before SIGCONT is
        // reached.
        ASSERT_EQ(client.send(stream), ssize_t(stream.size()));
        client.close();
        cli.Signal(SIGCONT);
        // Rounded up: 30000 bytes are 19 full pieces of 1536 (29184 bytes) and one of 816, so 20
        // lines.
        const size_t reads = (stream.size() + 1535) / 1536;
        ASSERT_TRUE(cli.WaitForLineContaining(json ? "\"close\"" : peer + "断开与服务器的连接")) << cli.out();
        cli.Signal(SIGTERM);
        EXPECT_EQ(cli.WaitExit(), 0);
        EXPECT_EQ(cli.err(), "RX:" + std::to_string(stream.size()) + " TX:0\n");
        const std::vector<std::string> lines = cli.Lines();
        // The data lines and the close line after them. It is an assertion because the code below
        // indexes up to before + reads.
        ASSERT_GE(lines.size(), before + reads + 1);
        EXPECT_NE(lines[before + reads].find(json ? "\"close\"" : "断开与服务器的连接"), std::string::npos)
            << lines[before + reads];
        for (size_t i = 0; i < reads; ++i) {
            // substr stops at the end of the stream, so the last piece comes out as 816 bytes
            // without a special case.
            const std::string piece = stream.substr(i * 1536, 1536);
            const std::string &line = lines[before + i];
            if (json) {
                const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
                EXPECT_EQ(o["bytes"].toInt(), int(piece.size())) << i;
                // The JSON field is upper case digits without spaces, unlike the --hex lines;
                // toHex gives lower case, hence toUpper.
                EXPECT_EQ(o["hex"].toString().toStdString(),
                          QByteArray::fromStdString(piece).toHex().toUpper().toStdString())
                    << i;
            } else if (hex) {
                // Built by hand rather than with the program's own formatter, so a mistake there
                // can't hide in the expected text. The byte is unsigned, so the shift gives an
                // index from 0 to 15: 0xC4 becomes "C4 ".
                std::string hex = peer + ' ';
                for (unsigned char c : piece) {
                    hex += "0123456789ABCDEF"[c >> 4];
                    hex += "0123456789ABCDEF"[c & 15];
                    hex += ' ';
                }
                EXPECT_EQ(line, hex) << i;
            } else {
                // The piece is decoded by itself with a new codec. A two-byte GBK character cut at
                // a 1536 boundary is thus expected as two separate halves, one at the end of a
                // line and one at the start of the next.
                std::string text = peer + ' ';
                AppendDisplayText(text, TextCodec("GBK"), piece);
                EXPECT_EQ(line, text) << i;
            }
        }
    }
}

// Two clients flooding at once: each one's lines, taken together, are exactly its stream in
// order, however the reads of the two fall into the batches of the formatting threads, and no
// line is longer than the page's read.
TEST(CliTcpServer, TwoFloodingClientsEachGetTheirOwnBytesInOrder)
{
    const ReservedPort port;
    CliProcess cli({"tcp-server", "--host", "127.0.0.1", "-p", std::to_string(port.port()), "--hex"});
    ASSERT_TRUE(cli.WaitForLineContaining("TCP开始侦听")) << cli.err();
    // 614400 bytes per client, 400 full pieces of 1536, so the two streams have long to overlap.
    constexpr size_t kBytes = 600 * 1024;
    struct Flood {
        Socket socket;
        std::string peer, stream;
    };
    Flood floods[2];
    for (int f = 0; f < 2; ++f) {
        floods[f].socket = connectClient(port.port());
        ASSERT_TRUE(floods[f].socket.isValid());
        floods[f].peer = peerText(floods[f].socket);
        // The two clients use different multipliers, 7 and 13, so bytes credited to the wrong
        // client break the comparison; i / 1000 keeps the 256-byte pattern from repeating exactly.
        for (size_t i = 0; i < kBytes; ++i)
            floods[f].stream += char((i * (f ? 13 : 7) + i / 1000) & 0xFF);
    }
    // One client sends from a second thread so that both streams are under way together; sent one
    // after the other from here, they would hardly mix. The join comes before the close because
    // the thread still uses its socket until then.
    std::thread second([&] { floods[1].socket.send(floods[1].stream); });
    floods[0].socket.send(floods[0].stream);
    second.join();
    for (Flood &f : floods)
        f.socket.close();
    // The predicate ignores the line it is handed and searches the whole output, because the two
    // disconnects may come in either order and both are needed.
    ASSERT_TRUE(cli.WaitForLine(
        [&](const std::string &) {
            const std::string &out = cli.out();
            return out.find(floods[0].peer + "断开") != std::string::npos &&
                   out.find(floods[1].peer + "断开") != std::string::npos;
        },
        20000))
        << cli.err();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    // The total of both clients, 1228800 bytes; nothing is sent back without --echo or a reply.
    EXPECT_EQ(cli.err(), "RX:" + std::to_string(2 * kBytes) + " TX:0\n");
    // Rebuilds each client's stream by turning its hex lines back into bytes. Connect and
    // disconnect lines don't match the prefix, as they start with the time, and the space after
    // the peer keeps port 5000 from matching port 50001.
    std::string got[2];
    for (const std::string &line : cli.Lines())
        for (int f = 0; f < 2; ++f)
            if (line.starts_with(floods[f].peer + ' ')) {
                const std::string hex = line.substr(floods[f].peer.size() + 1);
                // Three characters per byte, so a line of one full read is 4608 characters.
                ASSERT_LE(hex.size(), 3u * 1536);
                // Steps over two digits and a space at a time: "41 00 " is read at 0 and 3, and
                // the loop stops at 6.
                for (size_t i = 0; i + 2 <= hex.size(); i += 3)
                    got[f] += char(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
    // Compared as a truth value with the size printed, so a failure doesn't dump two strings of
    // 600 KiB.
    for (int f = 0; f < 2; ++f)
        EXPECT_TRUE(got[f] == floods[f].stream) << "client " << f << ": " << got[f].size() << " bytes";
}

// Each cause of a failed bind says what was given and why, in the system's words in Chinese.
TEST(CliServerBind, EachFailureSaysWhatWasGivenAndWhy)
{
    // Holds a TCP port until the test ends. Listening matters: on Linux a port that is merely
    // bound can be bound again when both sockets set SO_REUSEADDR, but a listening one gives
    // EADDRINUSE.
    Socket taken = Socket::createTcp();
    sockaddr_in address = loopbackAddress(0);
    ASSERT_EQ(bind(taken.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken.fd(), 1), 0);
    const std::string inUse = std::to_string(localPort(taken));
    Socket takenUdp = udpPeer();
    const std::string inUseUdp = std::to_string(localPort(takenUdp));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Where the system refuses the address, the message names address and port; where the
    // interface doesn't exist, it names the address as given, without the port.
    const std::vector<Case> cases = {
        {{"tcp-server", "--host", "127.0.0.1", "-p", inUse},
         "绑定失败 127.0.0.1:" + inUse + ": " + SystemErrorText(EADDRINUSE)},
        {{"udp-server", "--host", "127.0.0.1", "-p", inUseUdp},
         "绑定失败 127.0.0.1:" + inUseUdp + ": " + SystemErrorText(EADDRINUSE)},
        // Documentation's address block: never a local address, and a bind sends nothing.
        {{"tcp-server", "--host", "192.0.2.1", "-p", "29001"},
         "绑定失败 192.0.2.1:29001: " + SystemErrorText(EADDRNOTAVAIL)},
        {{"udp-server", "--host", "fe80::1%nv29none", "-p", "29001"},
         "绑定失败 fe80::1%nv29none: 网卡 nv29none 不存在"},
        {{"udp-server", "--multicast", "239.29.0.1%nv29none", "-p", "29001"},
         "绑定失败 239.29.0.1%nv29none: 网卡 nv29none 不存在"},
    };
    for (const Case &c : cases) {
        CliProcess cli(c.args);
        EXPECT_EQ(cli.WaitExit(), 1) << c.message;
        // The whole of standard error is compared, so a run that never got its socket must print
        // no RX/TX summary either.
        EXPECT_EQ(cli.err(), "norvale-cli: " + c.message + "\n");
        EXPECT_EQ(cli.out(), "");
    }
}

// A host name is resolved as the client resolves it, and port 0 takes a free port, which the
// listen line names.
TEST(CliServerBind, LocalhostAndPortZeroListenOnAFreePortOfItsAddress)
{
    for (const char *command : {"tcp-server", "udp-server"}) {
        CliProcess cli({command, "--host", "localhost", "-p", "0", "--json", "--duration", "20"});
        ASSERT_TRUE(cli.WaitForLineContaining("\"listen\"")) << cli.err();
        QJsonParseError error{};
        const QJsonObject listen =
            QJsonDocument::fromJson(QByteArray::fromStdString(cli.Lines().front()), &error).object();
        // A missing or non-numeric field reads as 0, so the assertion below catches that as well
        // as a port that was not filled in.
        const int port = listen["localPort"].toInt();
        ASSERT_GT(port, 0) << cli.Lines().front();
        // Just the end is compared, because localhost may resolve to an IPv4 or an IPv6 address.
        EXPECT_TRUE(listen["local"].toString().endsWith(":" + QString::number(port))) << cli.Lines().front();
        // The std::string makes this a comparison of the text; two const char pointers would be
        // compared by address.
        const bool tcp = command == std::string("tcp-server");
        if (tcp) {
            Socket client = connectClient(port);
            EXPECT_TRUE(client.isValid()) << command;
        } else {
            Socket peer = udpPeer();
            ASSERT_TRUE(sendDatagramTo(peer, port, "x"));
        }
        // Proves that the port in the listen line is the one really bound: the server itself
        // reports the connection or the datagram.
        EXPECT_TRUE(cli.WaitForLineContaining(tcp ? "\"accept\"" : "\"data\"")) << cli.out();
        cli.Signal(SIGTERM);
        EXPECT_EQ(cli.WaitExit(), 0);
    }
}

TEST(CliUdpServer, RepliesToEachSenderAndRefusesALongerDatagram)
{
    const int port = freePort();
    CliProcess cli({"udp-server", "--host", "127.0.0.1", "--port", std::to_string(port), "--reply", ""});
    ASSERT_TRUE(cli.WaitForLineContaining("UDP开始侦听127.0.0.1:" + std::to_string(port) + " 等待客户端连接"))
        << cli.err();
    Socket peer = udpPeer();
    ASSERT_TRUE(sendDatagramTo(peer, port, "ping"));
    // An empty --reply answers with the page's own text: its 22 GBK bytes.
    EXPECT_EQ(AwaitDatagram(peer),
              "\xB7\xFE\xCE\xF1\xC6\xF7\xD7\xD4\xB6\xAF\xBD\xF8\xD0\xD0\xCA\xFD\xBE\xDD\xBB\xD8\xB8\xB4");
    // One byte over the default bound of 128. The datagram is refused whole, not cut: it gets an
    // error line and is left out of the counts below.
    ASSERT_TRUE(sendDatagramTo(peer, port, std::string(129, 'x')));
    ASSERT_TRUE(cli.WaitForLine([](const std::string &l) { return l == "接收数据失败！"; })) << cli.out();
    // Exactly at the bound, so it is taken. It also shows that the server goes on after a refusal.
    ASSERT_TRUE(sendDatagramTo(peer, port, std::string(128, 'y')));
    ASSERT_TRUE(
        cli.WaitForLine([&](const std::string &l) { return l == peerText(peer) + ' ' + std::string(128, 'y'); }));
    EXPECT_TRUE(cli.Lines().size() >= 2 && cli.Lines()[1] == peerText(peer) + " ping") << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    // Received 4 + 128 bytes; the refused 129 don't count. Sent two replies of 22 bytes, to the
    // two datagrams that were taken.
    EXPECT_EQ(cli.err(), "RX:132 TX:44\n");
}

// The arguments also try the joined spellings: --host=VALUE, -p with the port attached, and two
// short options in one word.
TEST(CliUdpServer, MaxRaisesTheBoundAndEchoSendsTheDatagramBack)
{
    const int port = freePort();
    CliProcess cli({"udp-server", "--host=127.0.0.1", "-p" + std::to_string(port), "--max", "1000", "--echo", "-qk"});
    Socket peer = udpPeer();
    const std::string big(1000, 'z');
    std::string back;
    // --quiet prints nothing, so the test sends until the server is up (bounded).
    for (int i = 0; i < 100 && back.empty(); ++i) {
        sendDatagramTo(peer, port, big);
        // A short wait of 50 ms, as a datagram sent before the server has bound is simply lost;
        // 100 rounds give it about 5 s.
        back = AwaitDatagram(peer, nullptr, 50);
    }
    EXPECT_EQ(back, big);
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    EXPECT_EQ(cli.out(), "");
    EXPECT_NE(cli.err().find("TX:1000"), std::string::npos) << cli.err();
}

TEST(CliJson, EveryLineIsAnObjectWithTheBytesAsHexAndText)
{
    const int port = freePort();
    // The name holds quotes, so it must be escaped in the output to come back unchanged from the
    // parser below.
    CliProcess cli({"udp-server", "--host", "127.0.0.1", "--port", std::to_string(port), "--json", "--duration", "30",
                    "--name", "bench \"7\""});
    ASSERT_TRUE(cli.WaitForLineContaining("\"listen\"")) << cli.err();
    Socket peer = udpPeer();
    // A quote, a backslash, a line break, a zero byte and two GBK characters (你好).
    const std::string bytes("a\"b\\c\nd\0e\xC4\xE3\xBA\xC3", 13);
    ASSERT_TRUE(sendDatagramTo(peer, port, bytes));
    ASSERT_TRUE(cli.WaitForLineContaining("\"data\""));
    cli.Signal(SIGTERM);
    ASSERT_EQ(cli.WaitExit(), 0);

    std::vector<QJsonObject> objects;
    for (const std::string &line : cli.Lines()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        ASSERT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    // In order: listen, data, stop, summary. The indexes used below depend on it.
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0]["event"].toString(), "listen");
    EXPECT_EQ(objects[2]["event"].toString(), "stop");
    // Every event says who wrote it, where, and when in UTC to the microsecond; the summary is
    // an event too.
    const QRegularExpression utc("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$");
    for (const QJsonObject &o : objects) {
        EXPECT_TRUE(utc.match(o["time"].toString()).hasMatch()) << o["time"].toString().toStdString();
        EXPECT_EQ(o["name"].toString(), "bench \"7\"");
        EXPECT_EQ(o["local"].toString().toStdString(), "127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(o["localPort"].toInt(), port);
    }
    EXPECT_EQ(objects[3]["event"].toString(), "summary");
    EXPECT_EQ(objects[3]["rx"].toInt(), 13);
    EXPECT_EQ(objects[3]["tx"].toInt(), 0);
    EXPECT_GT(objects[3]["seconds"].toDouble(), 0.0);
    const QJsonObject &data = objects[1];
    EXPECT_EQ(data["event"].toString(), "data");
    EXPECT_EQ(data["peer"].toString().toStdString(), peerText(peer));
    EXPECT_EQ(data["peerPort"].toInt(), localPort(peer));
    EXPECT_EQ(data["bytes"].toInt(), 13);
    EXPECT_EQ(data["hex"].toString(), "6122625C630A640065C4E3BAC3");
    // 15 bytes of UTF-8 for the 13 received: the 9 single characters stay and the two Chinese ones
    // grow from 2 to 3 bytes each. The length again carries the text past its zero byte.
    EXPECT_EQ(data["text"].toString(), QString::fromUtf8("a\"b\\c\nd\0e你好", 15));
}

// The code page decides the bytes of a --reply TEXT and how received bytes read as text.
struct CodePageCase {
    // Also becomes the end of the test's name, where GoogleTest takes letters, digits and
    // underscores but no dash, so "Utf8" and not "UTF-8".
    const char *name;
    const char *codePage;
    std::string helloBytes;  // 你好 in that code page
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const CodePageCase &row, std::ostream *os)
{
    *os << row.name;
}

class CliCodePage : public testing::TestWithParam<CodePageCase> {};

// The argument is UTF-8 as written in this source. The server must turn it into the code page when
// it replies, and turn received bytes back for display, so the line reads the same in both rows
// while the bytes on the wire differ.
TEST_P(CliCodePage, RepliesAndDisplayLinesUseTheCodePage)
{
    const int port = freePort();
    CliProcess cli({"udp-server", "--host", "127.0.0.1", "--port", std::to_string(port), "--code-page",
                    GetParam().codePage, "--reply", "你好"});
    ASSERT_TRUE(cli.WaitForLineContaining("UDP开始侦听")) << cli.err();
    Socket peer = udpPeer();
    ASSERT_TRUE(sendDatagramTo(peer, port, GetParam().helloBytes));
    EXPECT_EQ(AwaitDatagram(peer), GetParam().helloBytes);
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peerText(peer) + " 你好"; })) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
}

// The same two characters take 4 bytes in GBK and 6 in UTF-8, so a server that ignored --code-page
// would fail at least one row.
INSTANTIATE_TEST_SUITE_P(Pages, CliCodePage,
                         testing::Values(CodePageCase{"Gbk", "GBK", "\xC4\xE3\xBA\xC3"},
                                         CodePageCase{"Utf8", "UTF-8", "\xE4\xBD\xA0\xE5\xA5\xBD"}),
                         [](const auto &info) { return std::string(info.param.name); });

// On Linux /dev/full can be opened but fails writes with ENOSPC, which gives a write error without
// filling a disk.
TEST(CliOutput, AFailedWriteToStandardOutputEndsTheRunAsAFailure)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "skipped: no /dev/full";
    const int port = freePort();
    // The listen line cannot be written: the run ends at once, saying why, with its summary.
    CliProcess cli({"udp-server", "--host", "127.0.0.1", "--port", std::to_string(port)}, "/dev/full");
    EXPECT_EQ(cli.WaitExit(), 1);
    EXPECT_EQ(cli.err(), "norvale-cli: standard output: No space left on device\nRX:0 TX:0\n");
}

// However the run ends, the sockets close and the summary comes on standard error.
struct EndCase {
    const char *name;
    int signal;  // 0: --duration ends a --quiet run
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const EndCase &row, std::ostream *os)
{
    *os << row.name;
}

class CliEnd : public testing::TestWithParam<EndCase> {};

// The three signals and the time limit must lead to the same end: exit code 0, the summary, and
// the client's connection closed.
TEST_P(CliEnd, TheRunEndsCleanlyWithTheSummary)
{
    const ReservedPort reserved;  // the server binds it with SO_REUSEADDR
    const int port = reserved.port();
    const bool bySignal = GetParam().signal != 0;
    std::vector<std::string> args = {"tcp-server", "--host", "127.0.0.1", "--port", std::to_string(port)};
    if (!bySignal) {
        args.insert(args.end(), {"--quiet", "--duration", "1.5"});
    }
    CliProcess cli(args);
    Socket client;
    // Connects again and again instead of waiting for the listen line, which a --quiet run doesn't
    // print. 200 turns of 10 ms allow about 2 s.
    for (int i = 0; i < 200 && !client.isValid(); ++i) {
        client = connectClient(port);
        if (!client.isValid())
            ::poll(nullptr, 0, 10);  // not listening yet
    }
    ASSERT_TRUE(client.isValid());
    ASSERT_EQ(client.send("12345"), 5);
    // Seeing the data line first makes sure the 5 bytes were read before the signal. The --quiet
    // run has no line to wait for, so there the 1.5 s have to cover connecting and reading.
    if (bySignal) {
        ASSERT_TRUE(cli.WaitForLineContaining(" 12345")) << cli.out();
        cli.Signal(GetParam().signal);
    }
    EXPECT_EQ(cli.WaitExit(), 0);
    if (bySignal)
        EXPECT_NE(cli.out().find("TCP停止侦听127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos);
    else
        EXPECT_EQ(cli.out(), "");
    EXPECT_EQ(cli.err(), "RX:5 TX:0\n");
    // The server's end closed the connection.
    char byte = 0;
    // The poll bounds the wait, as recv alone would block if the connection stayed open. A result
    // of 0 is an orderly end; a reset would give -1.
    pollfd p{client.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    EXPECT_EQ(::recv(client.fd(), &byte, 1, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, CliEnd,
                         testing::Values(EndCase{"Sigterm", SIGTERM}, EndCase{"Sigint", SIGINT},
                                         EndCase{"Sighup", SIGHUP}, EndCase{"Duration", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// On "::" a server takes senders of both families; each echo goes back to its own sender, and
// the peer texts are the real ones ("[::1]:port", "127.0.0.1:port").
TEST(CliUdpServer, OnAllAddressesEachFamilysSenderGetsItsOwnEcho)
{
    // Made by hand because this sender needs an IPv6 address. Its bind to ::1 with port 0 also
    // serves as the check whether the machine has an IPv6 loopback at all.
    Socket v6(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (!v6.isValid() || ::bind(v6.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    // Writes the port chosen by the system back into address. It is saved next, because address is
    // then reused as the destination: same ::1, but with the server's port.
    ASSERT_EQ(::getsockname(v6.fd(), reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int v6Port = ntohs(address.sin6_port);
    const int port = freePort();
    CliProcess cli({"udp-server", "--host", "::", "-p", std::to_string(port), "--echo"});
    ASSERT_TRUE(cli.WaitForLineContaining("UDP开始侦听[::]:" + std::to_string(port))) << cli.out() << cli.err();

    address.sin6_port = htons(uint16_t(port));
    ASSERT_EQ(::sendto(v6.fd(), "ping6", 5, 0, reinterpret_cast<sockaddr *>(&address), sizeof address), 5);
    Socket v4 = udpPeer();
    ASSERT_TRUE(sendDatagramTo(v4, port, "ping4"));
    // The order of the two waits doesn't matter, since each sender has its own socket and an echo
    // stays queued there until it is taken.
    EXPECT_EQ(AwaitDatagram(v4), "ping4");
    EXPECT_EQ(AwaitDatagram(v6), "ping6");
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) {
        return l == "[::1]:" + std::to_string(v6Port) + " ping6";
    })) << cli.out();
    EXPECT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peerText(v4) + " ping4"; })) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    // Two datagrams of 5 bytes, each echoed once.
    EXPECT_EQ(cli.err(), "RX:10 TX:10\n");
}
