/*
 * Turns a decoded packet into list texts, a recording line and the slices of the detail view.
 * MakePacketRow settles the texts once, so ColumnText can hand out views without formatting again,
 * and AppendRecordLine builds its line from those same views, which keeps list and recording
 * alike. PacketClock carries the broken-down second from one call to the next.
 */
#include "capture/PacketRow.h"

#include <algorithm>
#include <cstdio>
#include <sys/time.h>

std::string_view ColumnText(const PacketRow &row, int column)
{
    switch (column) {
    case kColTime: return row.time.view();
    case kColSource: return row.sourceAddress.view();
    case kColSourcePort: return row.sourcePort.view();
    case kColDestination: return row.destinationAddress.view();
    case kColDestinationPort: return row.destinationPort.view();
    case kColProtocol: return row.protocolName;
    case kColSizes: return row.sizes.view();
    default: return {};
    }
}

std::string SizesText(int headerLength, size_t length)
{
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%02d/%02d", headerLength, int(length));
    return std::string(buffer, size_t(std::clamp(n, 0, int(sizeof buffer) - 1)));
}

std::string PacketTimeText(const std::tm &local, int milliseconds)
{
    char buffer[64];
    // snprintf returns the length it wanted, not what it wrote, so the clamp keeps the count
    // inside the buffer. %02d is a minimum width: 2012 keeps its four digits.
    const int n =
        std::snprintf(buffer, sizeof buffer, "%02d-%02d-%02d %02d:%02d:%02d %03d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return std::string(buffer, size_t(std::clamp(n, 0, int(sizeof buffer) - 1)));
}

// Leaves `stamp` at zero; SavePacketsToPcap writes that field, so it has to be set separately.
PacketRow MakePacketRow(const DecodedPacket &decoded, std::span<const uint8_t> bytes, std::string_view timeText)
{
    PacketRow row;
    row.time.assign(timeText);
    row.sourceAddress = decoded.sourceAddress;
    row.destinationAddress = decoded.destinationAddress;
    row.sourcePort = decoded.sourcePort;
    row.destinationPort = decoded.destinationPort;
    row.protocolName = decoded.protocolName;
    row.sizes.assign(SizesText(decoded.headerLength, bytes.size()));
    row.headerLength = decoded.headerLength;
    row.protocol = decoded.protocol;
    row.bytes.assign(bytes.begin(), bytes.end());
    return row;
}

void AppendRecordLine(std::string &out, const PacketRow &row)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The slash follows the last column too, parting it from the bytes.
    for (int column = 0; column < kColumnCount; ++column) {
        out.append(ColumnText(row, column));
        out.push_back('/');
    }
    // Grown once and filled in place: two bytes take 2 * 3 + 2 = 8 characters, "45 00 " and the
    // line end.
    const size_t at = out.size();
    out.resize(at + row.bytes.size() * 3 + 2);
    char *p = out.data() + at;
    for (uint8_t b : row.bytes) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 15];
        *p++ = ' ';
    }
    *p++ = '\r';
    *p = '\n';
}

SmallText<24> PacketClock::Now(timeval *stamp)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    if (stamp)
        *stamp = now;
    return Format(now);
}

SmallText<24> PacketClock::Format(const timeval &stamp)
{
    // Tests for a different second, not a later one, so a clock set back is also worked out anew.
    if (stamp.tv_sec != second_) {
        second_ = stamp.tv_sec;
        localtime_r(&second_, &local_);
    }
    SmallText<24> text;
    text.assign(PacketTimeText(local_, int(std::clamp<suseconds_t>(stamp.tv_usec, 0, 999999) / 1000)));
    return text;
}

std::span<const uint8_t> DetailPart(std::span<const uint8_t> bytes, int headerLength, int mode)
{
    // Clamped at both ends: a header length of 60 on 40 bytes gives 40, so mode 2 is empty.
    const size_t header = std::min(bytes.size(), size_t(std::max(headerLength, 0)));
    switch (mode) {
    case 1: return bytes.first(header);
    case 2: return bytes.subspan(header);
    default: return bytes;
    }
}
