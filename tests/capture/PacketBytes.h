// Packets and frames built byte by byte for the capture tests, and a small .pcap writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Whether this process may capture (CAP_NET_RAW): the live tests skip without it.
inline bool HaveRawCapture()
{
    const int fd = ::socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

struct Ipv4Fields {
    uint8_t protocol = 17;
    uint8_t src[4] = {192, 168, 1, 5};
    uint8_t dst[4] = {192, 168, 1, 1};
    int ihl = 5;            // header length in 32-bit words, as written into byte 0
    int headerBytes = -1;   // bytes of header actually laid out; -1: ihl * 4
    int sourcePort = 1042;  // written after the header for TCP and UDP (when >= 0)
    int destinationPort = 80;
    size_t totalLength = 0;  // 0: header + 8 bytes after it
    uint8_t version = 4;
    uint16_t fragment = 0;  // bytes 6-7: the flags (0x2000 more fragments) and the offset
};

inline Bytes Ipv4Packet(const Ipv4Fields &s)
{
    const size_t header = s.headerBytes >= 0 ? size_t(s.headerBytes) : size_t(s.ihl * 4);
    const size_t total = s.totalLength ? s.totalLength : header + 8;
    Bytes b(total, 0);
    auto put = [&](size_t at, uint8_t v) {
        if (at < b.size())
            b[at] = v;
    };
    put(0, uint8_t(s.version << 4 | (s.ihl & 15)));
    put(2, uint8_t(total >> 8));
    put(3, uint8_t(total));
    put(6, uint8_t(s.fragment >> 8));
    put(7, uint8_t(s.fragment));
    put(8, 64);
    put(9, s.protocol);
    for (int i = 0; i < 4; ++i) {
        put(12 + i, s.src[i]);
        put(16 + i, s.dst[i]);
    }
    if (s.protocol == 6 || s.protocol == 17) {
        if (s.sourcePort >= 0) {
            put(header, uint8_t(s.sourcePort >> 8));
            put(header + 1, uint8_t(s.sourcePort));
        }
        if (s.destinationPort >= 0) {
            put(header + 2, uint8_t(s.destinationPort >> 8));
            put(header + 3, uint8_t(s.destinationPort));
        }
    }
    for (size_t i = header + 4; i < total; ++i)
        b[i] = uint8_t(i);
    return b;
}

inline Bytes Concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Ethernet: two zero MAC addresses, then the given tag words and EtherTypes.
inline Bytes EthernetHeader(std::vector<uint16_t> typesAndTags)
{
    Bytes b(12, 0);
    for (uint16_t v : typesAndTags) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    return b;
}

// A .pcap file (microsecond timestamps, little endian) of the given frames.
inline bool WritePcap(const std::string &path, int linkType, const std::vector<Bytes> &frames)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    u32(0xa1b2c3d4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(uint32_t(linkType));
    uint32_t second = 1336381384;
    for (const Bytes &frame : frames) {
        u32(second++);
        u32(17000);
        u32(uint32_t(frame.size()));
        u32(uint32_t(frame.size()));
        std::fwrite(frame.data(), 1, frame.size(), f);
    }
    return std::fclose(f) == 0;
}
