/*
 * Cuts a pcap stream into records without copying packet bytes. TakeHeader must succeed first: it
 * settles byte order, time unit and link type, which Next and RecordReady then rely on. The caller
 * moves on by the byte counts returned; once an error is set, all three refuse further input.
 */
#include "capture/PcapStreamParser.h"

#include <cstring>

#include "res/CaptureHelperStrings.h"

namespace {

constexpr uint32_t kMagicMicro = 0xa1b2c3d4;
constexpr uint32_t kMagicNano = 0xa1b23c4d;

uint32_t Swap(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

}  // namespace

uint32_t PcapStreamParser::field(const uint8_t *p) const
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return swapped_ ? Swap(v) : v;
}

size_t PcapStreamParser::TakeHeader(const uint8_t *p, size_t have)
{
    if (headerSeen_ || !error_.empty() || have < kFileHeaderBytes)
        return 0;
    uint32_t magic = 0;
    std::memcpy(&magic, p, 4);
    // The magic is read in host order, so a stream of the other order shows it reversed:
    // 0xd4c3b2a1 swaps to 0xa1b2c3d4.
    if (magic == Swap(kMagicMicro) || magic == Swap(kMagicNano)) {
        swapped_ = true;
        magic = Swap(magic);
    }
    uint16_t major = 0;
    std::memcpy(&major, p + 4, 2);
    if (swapped_)
        major = uint16_t((major >> 8) | (major << 8));
    if ((magic != kMagicMicro && magic != kMagicNano) || major != 2) {
        error_ = str::kHelperStreamNotStarted;
        return 0;
    }
    nanoseconds_ = magic == kMagicNano;
    snapLength_ = field(p + 16);
    linkType_ = int(field(p + 20) & 0x0fffffff);  // the upper bits carry FCS flags
    headerSeen_ = true;
    return kFileHeaderBytes;
}

bool PcapStreamParser::RecordReady(const uint8_t *p, size_t have) const
{
    if (!error_.empty() || !headerSeen_ || have < kRecordHeaderBytes)
        return false;
    const uint32_t captured = field(p + 8);
    // An oversized record counts as ready, so that the reader calls Next and gets the error
    // instead of waiting for more.
    return captured > kMaxRecordBytes || have >= kRecordHeaderBytes + captured;  // Next tells
}

bool PcapStreamParser::Next(const uint8_t *p, size_t have, PcapRecord &record, size_t &used)
{
    if (!error_.empty() || !headerSeen_ || have < kRecordHeaderBytes)
        return false;
    // Held in a local, so the length checked is the length used.
    const uint32_t captured = field(p + 8);
    const uint32_t length = field(p + 12);
    const uint32_t fraction = field(p + 4);
    // Checked before completeness: an impossible length would otherwise look like a record still
    // arriving.
    if (captured > kMaxRecordBytes || fraction >= (nanoseconds_ ? 1000000000u : 1000000u)) {
        error_ = str::kHelperStreamInvalid;
        return false;
    }
    if (have < kRecordHeaderBytes + captured)
        return false;
    record.stamp.tv_sec = time_t(field(p));
    // Nanoseconds are cut to microseconds: 999999999 becomes 999999, still a valid tv_usec.
    record.stamp.tv_usec = suseconds_t(nanoseconds_ ? fraction / 1000 : fraction);
    record.bytes = p + kRecordHeaderBytes;
    record.capturedLength = captured;
    record.length = length;
    used = kRecordHeaderBytes + captured;
    return true;
}
