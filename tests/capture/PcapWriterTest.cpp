// The capture file writer and libpcap filter expressions on a source: what is written reads back
// with libpcap as the same packets, lengths and times, and a filter decides what a source hands on.
#include <gtest/gtest.h>

#include <filesystem>
#include <pcap/pcap.h>

#include "capture/CaptureSource.h"
#include "capture/PacketBytes.h"
#include "capture/PcapWriter.h"
#include "net/SystemError.h"

namespace fs = std::filesystem;

namespace {

// What libpcap finds in a file; linkType stays -1 if the file could not be opened.
struct ReadBack {
    int linkType = -1;
    std::vector<pcap_pkthdr> headers;
    std::vector<Bytes> packets;
};

ReadBack ReadPcapFile(const std::string &path)
{
    ReadBack out;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t *p = pcap_open_offline(path.c_str(), errbuf);
    // gtest's ASSERT macros return without a value and cannot be used in a function with a result,
    // hence EXPECT and a separate return.
    EXPECT_NE(p, nullptr) << errbuf;
    if (!p)
        return out;
    out.linkType = pcap_datalink(p);
    pcap_pkthdr *header = nullptr;
    const u_char *bytes = nullptr;
    for (int i = 0; i < 1000 && pcap_next_ex(p, &header, &bytes) == 1; ++i) {
        // Header and bytes point into storage that libpcap reuses at the next call, so both are
        // copied here.
        out.headers.push_back(*header);
        // caplen is the number of bytes stored in the file; len, kept in the header copy, is the
        // packet's length before any cut.
        out.packets.emplace_back(bytes, bytes + header->caplen);
    }
    pcap_close(p);
    return out;
}

// Builds an IPv4 packet of the given protocol. A nonzero total sets its whole length, which the
// 70000-byte test relies on.
Bytes Packet(uint8_t protocol, size_t total = 0)
{
    Ipv4Fields s;
    s.protocol = protocol;
    s.totalLength = total;
    return Ipv4Packet(s);
}

void CollectFrame(void *context, const uint8_t *frame, size_t length, const timeval &)
{
    static_cast<std::vector<Bytes> *>(context)->emplace_back(frame, frame + length);
}

// Gives each test an empty directory that is removed afterwards; path() names files in it.
class PcapFiles : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/norvale-pcap-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char *name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

}  // namespace

TEST_F(PcapFiles, PacketsReadBackAsRawIpWithTheirTimesAndLengths)
{
    const std::vector<Bytes> packets = {Packet(6), Packet(17, 60), Packet(1, 28)};
    PcapWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path("out.pcap"), &error)) << error;
    // Each packet gets a time of its own, so a mixed-up order or a lost fraction shows: packet 2
    // is stamped two seconds after the first, at 51000 microseconds.
    for (size_t i = 0; i < packets.size(); ++i)
        writer.Write(packets[i], timeval{1336381384 + time_t(i), suseconds_t(17000 * (i + 1))});
    ASSERT_TRUE(writer.Flush(&error)) << error;
    // Flushed: the file is complete while the writer is still open.
    const ReadBack back = ReadPcapFile(path("out.pcap"));
    // DLT_RAW means that each record starts at the IP header, with no link layer before it.
    EXPECT_EQ(back.linkType, DLT_RAW);
    ASSERT_EQ(back.packets, packets);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(back.headers[i].ts.tv_sec, 1336381384 + time_t(i));
        EXPECT_EQ(back.headers[i].ts.tv_usec, suseconds_t(17000 * (i + 1)));
        EXPECT_EQ(back.headers[i].len, packets[i].size());
    }
}

TEST_F(PcapFiles, APacketOverTheSnapLengthKeepsItsFirstBytesAndItsWholeLength)
{
    Bytes big = Packet(17, 70000);
    PcapWriter writer;
    ASSERT_TRUE(writer.Open(path("big.pcap"), nullptr));
    writer.Write(big, timeval{1, 0});
    // The file is read only after Close, when nothing is left in the writer's buffers.
    writer.Close();
    const ReadBack back = ReadPcapFile(path("big.pcap"));
    ASSERT_EQ(back.headers.size(), 1u);
    // The two lengths differ on purpose: caplen is cut to the snap length while len still tells
    // the 70000 bytes of the whole packet.
    EXPECT_EQ(back.headers[0].caplen, uint32_t(PcapWriter::kSnapLength));
    EXPECT_EQ(back.headers[0].len, 70000u);
    // Cutting the original to the same size shows that the stored part is its beginning.
    big.resize(PcapWriter::kSnapLength);
    EXPECT_EQ(back.packets[0], big);
}

TEST_F(PcapFiles, FailuresAreReportedAndTheWriterCloses)
{
    PcapWriter writer;
    std::string error;
    EXPECT_FALSE(writer.Open(path("no/such/dir/x.pcap"), &error));
    // The system's reason alone, in Chinese: the caller names the file once.
    EXPECT_EQ(error, SystemErrorText(ENOENT));
    EXPECT_FALSE(writer.IsOpen());

    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "skipped: no /dev/full";
    ASSERT_TRUE(writer.Open("/dev/full", &error)) << error;
    writer.Write(Packet(6), timeval{1, 0});
    error.clear();
    EXPECT_FALSE(writer.Flush(&error));
    EXPECT_EQ(error, SystemErrorText(ENOSPC));
    EXPECT_FALSE(writer.IsOpen());
}

TEST_F(PcapFiles, AFilterExpressionDecidesWhatTheSourceHandsOn)
{
    const std::vector<Bytes> packets = {Packet(6), Packet(17), Packet(1), Packet(17, 40)};
    {
        // The inner scope ends the writer, and with it the file, before the source opens it.
        PcapWriter writer;
        ASSERT_TRUE(writer.Open(path("mixed.pcap"), nullptr));
        for (const Bytes &p : packets)
            writer.Write(p, timeval{1, 0});
    }
    std::string error;
    auto source = CaptureSource::OpenOffline(path("mixed.pcap"), &error);
    ASSERT_TRUE(source) << error;
    // A filter that does not compile is refused with a reason, and the same source still accepts a
    // correct one afterwards.
    EXPECT_FALSE(source->SetFilter("udp and and", &error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(source->SetFilter("udp", &error)) << error;
    std::vector<Bytes> got;
    // Dispatch is repeated until the source reports its end; the limit on rounds keeps the test
    // finite if it never does.
    for (int round = 0; round < 10 && !source->ended(); ++round)
        source->Dispatch(100, CollectFrame, &got);
    // Packets 1 and 3 are the ones with protocol 17, and they arrive in file order.
    EXPECT_EQ(got, (std::vector<Bytes>{packets[1], packets[3]}));
}
