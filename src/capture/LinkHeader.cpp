#include "capture/LinkHeader.h"

#include <algorithm>

namespace {

// pcap's DLT_ numbers, spelled out so this file needs no pcap header.
constexpr int kNull = 0;
constexpr int kEthernet = 1;
constexpr int kRaw = 12;
constexpr int kLinktypeRaw = 101;  // how capture files name raw IP
constexpr int kLoop = 108;
constexpr int kLinuxSll = 113;
constexpr int kIpv4 = 228;
constexpr int kLinuxSll2 = 276;

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherVlan = 0x8100;
constexpr uint16_t kEtherQinQ = 0x88A8;
constexpr uint16_t kEtherQinQOld = 0x9100;
constexpr int kMaxTags = 4;  // more stacked tags than any real network uses: not ours to read
static_assert(kMaxLinkHeader >= 20 + kMaxTags * 4, "the snap length leaves room for every header we read");

uint16_t Be16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// `type` is the EtherType found at offset `at - 2`; walks VLAN tags and returns the offset of
// the IPv4 header, or 0 when the frame does not carry IPv4.
size_t SkipTags(const uint8_t *frame, size_t length, uint16_t type, size_t at)
{
    for (int tags = 0; type == kEtherVlan || type == kEtherQinQ || type == kEtherQinQOld; ++tags) {
        if (tags == kMaxTags || at + 4 > length)
            return 0;
        type = Be16(frame + at + 2);
        at += 4;
    }
    return type == kEtherIpv4 ? at : 0;
}

size_t IpOffset(int linkType, const uint8_t *frame, size_t length)
{
    switch (linkType) {
    case kEthernet: return length < 14 ? 0 : SkipTags(frame, length, Be16(frame + 12), 14);
    case kLinuxSll: return length < 16 ? 0 : SkipTags(frame, length, Be16(frame + 14), 16);
    case kLinuxSll2: return length < 20 ? 0 : SkipTags(frame, length, Be16(frame), 20);
    case kNull: {
        // Host byte order of the machine that captured: accept AF_INET (2) either way round.
        if (length < 4)
            return 0;
        const uint32_t le =
            uint32_t(frame[0]) | uint32_t(frame[1]) << 8 | uint32_t(frame[2]) << 16 | uint32_t(frame[3]) << 24;
        const uint32_t be =
            uint32_t(frame[3]) | uint32_t(frame[2]) << 8 | uint32_t(frame[1]) << 16 | uint32_t(frame[0]) << 24;
        return (le == 2 || be == 2) ? 4 : 0;
    }
    case kLoop: return length >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 2 ? 4 : 0;
    default: return 0;
    }
}

}  // namespace

std::span<const uint8_t> StripLinkHeader(int linkType, const uint8_t *frame, size_t length)
{
    if (frame == nullptr)
        return {};
    size_t at = 0;
    if (linkType != kRaw && linkType != kLinktypeRaw && linkType != kIpv4) {
        at = IpOffset(linkType, frame, length);
        if (at == 0)
            return {};
    }
    if (at >= length || (frame[at] >> 4) != 4)
        return {};
    size_t size = std::min(length - at, kMaxIpPacket);
    // A frame longer than its packet is padded (Ethernet pads every frame to 60 bytes): the
    // packet is its total length. A total length below the smallest header is no length at all
    // (segmentation offload leaves 0 there), so then the frame's bytes are all we know.
    if (size >= 4) {
        const size_t total = Be16(frame + at + 2);
        if (total >= 20 && total < size)
            size = total;
    }
    return {frame + at, size};
}
