// The records of a pcap stream that arrives in pieces of any size (the capture helper's pipe): the
// bytes read are appended as they come, and whole records are taken out as soon as they are
// there, whatever the split (inside the file header, a record header or a packet). Nothing here
// waits or reads: a quiet pipe is just a stream with no new record yet. The bytes come from another
// process and are checked before they are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/time.h>
#include <vector>

struct PcapRecord {
    timeval stamp{};                 // the capture time the stream carries
    const uint8_t *bytes = nullptr;  // valid until the next Space()
    uint32_t capturedLength = 0;
    uint32_t length = 0;  // on the wire
};

class PcapStreamParser {
public:
    // The longest record taken: libpcap's largest snap length.
    static constexpr uint32_t kMaxRecordBytes = 262144;

    // Room for at least `want` more bytes at the end of what is buffered; Commit says how many
    // were put there.
    uint8_t *Space(size_t want);
    void Commit(size_t n) { end_ += n; }
    void Append(const uint8_t *bytes, size_t n);

    // The next whole record, if one is buffered. False when none is, or when the stream is not
    // a pcap stream or a record is impossible (then failed() is true and error() says why; the
    // stream is of no further use).
    bool Next(PcapRecord &record);

    // Reads the file header once it is whole; true from then on.
    bool TakeHeader() { return headerSeen_ || (error_.empty() && readHeader()); }
    bool headerSeen() const { return headerSeen_; }
    int linkType() const { return linkType_; }
    uint32_t snapLength() const { return snapLength_; }
    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }
    // Bytes of a header or record not yet whole: at the stream's end, it was cut.
    bool partial() const { return end_ > begin_; }
    // Whether Next would give a record now (so a reader need not wait for more bytes).
    bool recordReady() const;

private:
    bool readHeader();
    uint32_t field(const uint8_t *p) const;

    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0;
    bool headerSeen_ = false;
    bool swapped_ = false;
    bool nanoseconds_ = false;
    int linkType_ = -1;
    uint32_t snapLength_ = 0;
    std::string error_;
};
