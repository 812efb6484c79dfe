#include "capture/PcapStreamParser.h"

#include <cstring>

#include "res/CaptureHelperStrings.h"

namespace {

constexpr size_t kFileHeaderBytes = 24;
constexpr size_t kRecordHeaderBytes = 16;
constexpr uint32_t kMagicMicro = 0xa1b2c3d4;
constexpr uint32_t kMagicNano = 0xa1b23c4d;

uint32_t Swap(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

}  // namespace

uint8_t *PcapStreamParser::Space(size_t want)
{
    if (begin_ == end_)
        begin_ = end_ = 0;
    if (buffer_.size() - end_ < want && begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < want)
        buffer_.resize(end_ + want);
    return buffer_.data() + end_;
}

void PcapStreamParser::Append(const uint8_t *bytes, size_t n)
{
    std::memcpy(Space(n), bytes, n);
    Commit(n);
}

uint32_t PcapStreamParser::field(const uint8_t *p) const
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return swapped_ ? Swap(v) : v;
}

bool PcapStreamParser::readHeader()
{
    if (end_ - begin_ < kFileHeaderBytes)
        return false;
    const uint8_t *p = buffer_.data() + begin_;
    uint32_t magic = 0;
    std::memcpy(&magic, p, 4);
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
        return false;
    }
    nanoseconds_ = magic == kMagicNano;
    snapLength_ = field(p + 16);
    linkType_ = int(field(p + 20) & 0x0fffffff);  // the upper bits carry FCS flags
    begin_ += kFileHeaderBytes;
    headerSeen_ = true;
    return true;
}

bool PcapStreamParser::recordReady() const
{
    if (!error_.empty())
        return false;
    const size_t have = end_ - begin_;
    if (!headerSeen_)
        return have >= kFileHeaderBytes;  // Next reads the header, then tells
    if (have < kRecordHeaderBytes)
        return false;
    const uint32_t captured = field(buffer_.data() + begin_ + 8);
    return captured > kMaxRecordBytes || have >= kRecordHeaderBytes + captured;
}

bool PcapStreamParser::Next(PcapRecord &record)
{
    if (!error_.empty() || (!headerSeen_ && !readHeader()))
        return false;
    if (end_ - begin_ < kRecordHeaderBytes)
        return false;
    const uint8_t *p = buffer_.data() + begin_;
    const uint32_t captured = field(p + 8);
    const uint32_t length = field(p + 12);
    const uint32_t fraction = field(p + 4);
    if (captured > kMaxRecordBytes || fraction >= (nanoseconds_ ? 1000000000u : 1000000u)) {
        error_ = str::kHelperStreamInvalid;
        return false;
    }
    if (end_ - begin_ < kRecordHeaderBytes + captured)
        return false;
    record.stamp.tv_sec = time_t(field(p));
    record.stamp.tv_usec = suseconds_t(nanoseconds_ ? fraction / 1000 : fraction);
    record.bytes = p + kRecordHeaderBytes;
    record.capturedLength = captured;
    record.length = length;
    begin_ += kRecordHeaderBytes + captured;
    return true;
}
