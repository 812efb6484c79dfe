// One listed packet as the capture thread hands it to the page: the texts of its row, already
// formatted, and its own copy of the bytes. Also the recording line and the detail parts.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <vector>

#include "capture/PacketDecode.h"
#include "capture/RowBytes.h"

struct PacketRow {
    SmallText<24> time;  // "%02d-%02d-%02d %02d:%02d:%02d %03d"
    SmallText<16> sourceAddress, destinationAddress;
    SmallText<8> sourcePort, destinationPort;
    std::string_view protocolName;
    SmallText<16> sizes;  // "%02d/%02d" of header length and length
    int headerLength = 0;
    uint8_t protocol = 0;
    timeval stamp{};  // when the kernel took the packet, as a capture file gives it
    RowBytes bytes;   // pooled when large: see RowBytes.h
};

// The list's columns, in order.
enum PacketColumn {
    kColTime,
    kColSource,
    kColSourcePort,
    kColDestination,
    kColDestinationPort,
    kColProtocol,
    kColSizes,
    kColumnCount
};
std::string_view ColumnText(const PacketRow &row, int column);

std::string SizesText(int headerLength, size_t length);
// year-month-day hour:minute:second milliseconds, e.g. "2012-05-07 09:03:04 017".
std::string PacketTimeText(const std::tm &local, int milliseconds);

PacketRow MakePacketRow(const DecodedPacket &decoded, std::span<const uint8_t> bytes, std::string_view timeText);

// The packet's line of ippacket.txt, "\r\n" included, appended to `out`: the row's texts with
// "/" between them, then every byte as "%02X ".
void AppendRecordLine(std::string &out, const PacketRow &row);

// The local time for packet rows. The calendar fields are worked out once per second, so a
// flood costs one clock read per packet. One per thread.
class PacketClock {
public:
    // The row text of now; `stamp`, when given, receives the same moment.
    SmallText<24> Now(timeval *stamp = nullptr);
    // The row text of a given moment (a packet's capture time).
    SmallText<24> Format(const timeval &stamp);

private:
    time_t second_ = -1;
    std::tm local_{};
};

// What the detail view shows of a packet: 0 the whole packet, 1 its header (the header length
// as listed, but never past the bytes), 2 what follows the header (nothing when the header is
// not shorter than the packet).
std::span<const uint8_t> DetailPart(std::span<const uint8_t> bytes, int headerLength, int mode);
