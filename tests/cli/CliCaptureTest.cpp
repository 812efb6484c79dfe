// norvale-cli capture live on lo (needs CAP_NET_RAW: skipped without it).
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <pcap/pcap.h>
#include <sstream>

#include "capture/PacketBytes.h"
#include "cli/CliNamespaces.h"
#include "cli/CliProcess.h"
#include "support/LoopbackDatagrams.h"
#include "support/LoopbackSockets.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Returns -1 if the file cannot be opened, which keeps that apart from a valid file with no
// packets; linkType is then left as it was.
int CountPcapPackets(const std::string &path, int &linkType)
{
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t *p = pcap_open_offline(path.c_str(), errbuf);
    if (!p)
        return -1;
    linkType = pcap_datalink(p);
    pcap_pkthdr *header = nullptr;
    const u_char *bytes = nullptr;
    int n = 0;
    while (n < 100000 && pcap_next_ex(p, &header, &bytes) == 1)
        ++n;
    pcap_close(p);
    return n;
}

// Cuts text at each separator and keeps empty parts, also the last one, which getline alone would
// drop: "a\nb\n" gives "a", "b" and "". Empty text gives no parts.
std::vector<std::string> Split(const std::string &text, char by)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        parts.push_back(part);
    if (!text.empty() && text.back() == by)
        parts.push_back("");
    return parts;
}

}  // namespace

TEST(CliCapture, TenListedPacketsOnLoopbackThenTheEnd)
{
    // Capturing needs a privilege, so without it the test counts as skipped and not as failed.
    if (!HaveRawCapture())
        GTEST_SKIP() << "skipped: no CAP_NET_RAW (run as root to capture on lo)";
    char pattern[] = "/tmp/norvale-cli-cap-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path record = dir / "ippacket.txt", pcapFile = dir / "out.pcap";

    // The receiver is never read; it only holds the port that the rule names.
    Socket receiver = udpPeer();
    const int port = localPort(receiver);
    CliProcess cli({"capture", "--interface", "lo", "--protocol", "udp", "--port-rule", "dst", std::to_string(port),
                    "--count", "10", "--record", record.string(), "--pcap", pcapFile.string()});
    // Sending must wait for this line, because datagrams that pass before the capture is open are
    // not seen.
    ASSERT_TRUE(cli.WaitForLineContaining("创建原始套接字成功,网卡置于混杂模式")) << cli.err();
    // Datagrams to another port are not listed; send until the run ends.
    Socket other = udpPeer();
    Socket sender = udpPeer();
    // Each round sends one datagram the rule must drop and one it must list. Eleven lines are the
    // start line and ten packets; the 300 rounds bound the test if the run does not end.
    for (int i = 0; i < 300; ++i) {
        sendDatagramTo(sender, localPort(other), "other");
        sendDatagramTo(sender, port, "n" + std::to_string(i));
        cli.Pump(5);  // paces the sender; the run ends on its own after ten
        if (cli.Lines().size() >= 11)
            break;
    }
    EXPECT_EQ(cli.WaitExit(), 0) << cli.err();
    const std::vector<std::string> lines = cli.Lines();
    ASSERT_EQ(lines.size(), 11u) << cli.out();
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> columns = Split(lines[i], '\t');
        ASSERT_EQ(columns.size(), 7u) << lines[i];
        // The columns are separated by tabs: 1 is the source address, 3 and 4 are the destination
        // address and port, 5 is the protocol and 6 the sizes.
        EXPECT_EQ(columns[1], "127.0.0.1");
        EXPECT_EQ(columns[3], "127.0.0.1");
        EXPECT_EQ(columns[4], std::to_string(port));
        EXPECT_EQ(columns[5], "UDP");
        // Only the header length is compared, because the whole length grows with the text sent:
        // "n9" makes 30 bytes, "n10" makes 31.
        EXPECT_EQ(columns[6].substr(0, 3), "20/");
    }
    // The counters come first; a line about kernel drops may follow (lo carries the whole
    // machine's loopback traffic, which the kernel hands over before the rules look at it).
    EXPECT_EQ(cli.err().substr(0, cli.err().find('\n') + 1), "全部:10 TCP:0 UDP:10 ICMP:0 IGMP:0\n") << cli.err();

    std::ifstream in(record, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> recorded = Split(text.str(), '\n');
    ASSERT_EQ(recorded.size(), 13u);  // time, header, ten packets, and nothing after the last line end
    EXPECT_EQ(recorded[12], "");
    // The search starts at the destination address, as the time and the sender's port differ from
    // run to run.
    EXPECT_NE(recorded[2].find("/127.0.0.1/" + std::to_string(port) + "/UDP /20/"), std::string::npos) << recorded[2];
    int linkType = 0;
    // The file holds the ten listed packets only, without the datagrams for the other port and
    // without a link-layer header.
    EXPECT_EQ(CountPcapPackets(pcapFile.string(), linkType), 10);
    EXPECT_EQ(linkType, DLT_RAW);
    fs::remove_all(dir);
}

TEST(CliCapture, JsonLinesCarryTheColumnsAndTheBytesAFilterExpressionGoesFirst)
{
    if (!HaveRawCapture())
        GTEST_SKIP() << "skipped: no CAP_NET_RAW (run as root to capture on lo)";
    Socket receiver = udpPeer(), other = udpPeer(), sender = udpPeer();
    const int port = localPort(receiver);
    CliProcess cli({"capture", "--interface", "lo", "--filter", "udp and dst port " + std::to_string(port), "--json",
                    "--count", "3"});
    ASSERT_TRUE(cli.WaitForLineContaining("\"capture\"")) << cli.err();
    for (int i = 0; i < 300 && cli.Lines().size() < 4; ++i) {
        sendDatagramTo(sender, localPort(other), "not this one");
        sendDatagramTo(sender, port, "AB");
        cli.Pump(5);
    }
    EXPECT_EQ(cli.WaitExit(), 0) << cli.err();
    const std::vector<std::string> lines = cli.Lines();
    ASSERT_EQ(lines.size(), 5u) << cli.out();  // the start, three packets and the summary
    EXPECT_NE(lines[4].find("\"event\":\"summary\","), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find("\"packets\":3,"), std::string::npos) << lines[4];
    for (size_t i = 1; i < 4; ++i) {
        QJsonParseError error{};
        const QJsonObject packet = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i]), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i];
        EXPECT_EQ(packet["event"].toString(), "packet");
        EXPECT_EQ(packet["time"].toString().size(), 27);      // UTC with microseconds, as every event
        EXPECT_EQ(packet["listTime"].toString().size(), 23);  // with the milliseconds, as the list shows it
        EXPECT_EQ(packet["source"].toString(), "127.0.0.1");
        EXPECT_EQ(packet["sourcePort"].toInt(), localPort(sender));
        EXPECT_EQ(packet["destinationPort"].toInt(), port);
        EXPECT_EQ(packet["protocol"].toString(), "UDP");
        EXPECT_EQ(packet["sizes"].toString(), "20/30");
        EXPECT_EQ(packet["header"].toInt(), 20);
        EXPECT_EQ(packet["bytes"].toInt(), 30);
        EXPECT_TRUE(packet["hex"].toString().startsWith("45")) << lines[i];
        EXPECT_TRUE(packet["hex"].toString().endsWith("4142")) << lines[i];
    }
}

// Every output is opened before anything is written to any: a capture file that cannot be made
// leaves no half-written recording, and the error names the path once. An unknown adapter is
// named as such. Neither needs capture rights: nothing is captured.
TEST(CliCapture, AFailedOutputOrAdapterStartsNothingAndSaysWhy)
{
    char pattern[] = "/tmp/nv29-capfail-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::string record = (dir / "ippacket.txt").string();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"capture", "--record", record, "--pcap", "/nonexistent/nv29/x.pcap", "-c", "1"},
         "norvale-cli: /nonexistent/nv29/x.pcap: "},
        {{"capture", "--pcap", (dir / "x.pcap").string(), "--record", "/nonexistent/nv29/r.txt", "-c", "1"},
         "norvale-cli: /nonexistent/nv29/r.txt: "},
        {{"capture", "-i", "nv29nope", "--record", record, "-c", "1"}, "norvale-cli: 网卡 nv29nope 不存在\n"},
    };
    for (const Case &c : cases) {
        CliProcess cli(c.args);
        EXPECT_EQ(cli.WaitExit(), 1) << c.error;
        EXPECT_EQ(cli.err().rfind(c.error, 0), 0u) << cli.err();
        EXPECT_EQ(cli.err().find("/nonexistent", cli.err().find("/nonexistent") + 1), std::string::npos) << cli.err();
        EXPECT_FALSE(fs::exists(record)) << "a recording was begun: " << c.error;
        EXPECT_FALSE(fs::exists(dir / "x.pcap")) << c.error;
        EXPECT_EQ(cli.out(), "");
    }
    fs::remove_all(dir);
}

// --no-promiscuous leaves the adapter out of promiscuous mode; without it the capture puts it in,
// as the page does. In a network namespace of its own, so no other capture's mode is counted.
TEST(CliCapture, NoPromiscuousLeavesTheAdapterAsItIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: a network namespace of its own needs root";
    const std::string ns = OwnNamespace("cap");
    ASSERT_EQ(std::system(("ip netns add " + ns + " && ip -n " + ns + " link set lo up").c_str()), 0);
    char pattern[] = "/tmp/nv29-promisc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    for (const bool promiscuous : {true, false}) {
        // The highest promiscuity lo shows while a two-second capture runs on it.
        const std::string script = (dir / "promisc.sh").string();
        std::ofstream(script) << "ip netns exec " << ns << " " << NORVALE_CLI << " capture -i lo --duration 2"
                              << (promiscuous ? "" : " --no-promiscuous") << " >/dev/null 2>&1 &\n"
                              << "max=0\nfor i in $(seq 40); do\n"
                              << "  p=$(ip -n " << ns
                              << " -d link show lo | grep -o 'promiscuity [0-9]*' | cut -d' ' -f2)\n"
                              << "  [ \"${p:-0}\" -gt $max ] && max=$p\n  sleep 0.05\ndone\nwait\necho $max\n";
        FILE *pipe = ::popen(("timeout 20 bash " + script).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char text[32] = {};
        const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
        ::pclose(pipe);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::atoi(text) > 0, promiscuous) << "promiscuity " << text;
    }
    std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
    fs::remove_all(dir);
}

// An ordinary user in the group norvale-capture captures through the helper, as the window does:
// norvale-cli and the helper installed side by side in a folder of the test's (the helper
// root-owned, of the group, mode 0750, with its two capabilities), the user without any of its
// own, in a network namespace of the test's where datagrams are sent to lo.
TEST(CliCapture, AnOrdinaryUserInTheGroupCapturesThroughTheHelper)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: making a user and giving the helper capabilities needs root";
    if (std::system("command -v setcap >/dev/null && command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "skipped: setcap or setpriv missing";
    // The user and the group, made once on this machine (test processes may ask at the same time).
    ASSERT_EQ(std::system("flock /tmp/nv29-user.lock sh -c 'getent group norvale-capture >/dev/null || groupadd "
                          "--system norvale-capture; id nv29cap >/dev/null 2>&1 || useradd --system --no-create-home "
                          "--shell /usr/sbin/nologin --groups norvale-capture nv29cap'"),
              0);
    char pattern[] = "/tmp/nv29-user-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    fs::permissions(dir, fs::perms(0755));
    fs::copy_file(NORVALE_CLI, dir / "norvale-cli");
    fs::copy_file(NORVALE_CAPTURE_HELPER, dir / "norvale-capture");
    const std::string helper = (dir / "norvale-capture").string();
    if (std::system(("chown root:norvale-capture " + helper + " && chmod 0750 " + helper +
                     " && setcap cap_net_raw,cap_net_admin=eip " + helper)
                        .c_str()) != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "skipped: setcap failed (a file system without capabilities?)";
    }
    const std::string ns = OwnNamespace("user");
    ASSERT_EQ(std::system(("ip netns add " + ns + " && ip -n " + ns + " link set dev lo up").c_str()), 0);
    const std::string out = (dir / "out.json").string(), err = (dir / "err.txt").string();
    // The capture as the user; datagrams to lo until it has taken three (at most 10 s).
    const std::string script = "ip netns exec " + ns + " setpriv --reuid=nv29cap --regid=nv29cap --init-groups -- " +
                               (dir / "norvale-cli").string() +
                               " capture -i lo --filter 'udp and dst port 29555' -c 3 --json --duration 20 >" + out +
                               " 2>" + err + " & cli=$!\n" +
                               "for i in $(seq 100); do kill -0 $cli 2>/dev/null || break; grep -q '\"capture\"' " +
                               out + " && ip netns exec " + ns +
                               " bash -c 'echo -n nv29 >/dev/udp/127.0.0.1/29555'; sleep 0.1; done\n" + "wait $cli\n";
    const int status = std::system(("timeout 30 bash -c \"$(cat <<'EOF'\n" + script + "EOF\n)\"").c_str());
    std::ifstream outIn(out), errIn(err);
    const std::string lines(std::istreambuf_iterator<char>(outIn), {}), said(std::istreambuf_iterator<char>(errIn), {});
    EXPECT_EQ(WEXITSTATUS(status), 0) << said << lines;
    int packets = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o["event"].toString() == "packet") {
            ++packets;
            EXPECT_EQ(o["destinationPort"].toInt(), 29555) << line;
        }
    }
    EXPECT_EQ(packets, 3) << said << lines;
    std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
    fs::remove_all(dir);
}
