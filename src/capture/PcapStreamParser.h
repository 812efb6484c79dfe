// The records of a pcap stream that arrives in pieces of any size (the capture helper's shared
// ring): the bytes stay where they are, and whole records are taken from the start of what has
// arrived as soon as they are there, whatever the split (inside the file header, a record header
// or a packet). Nothing here waits or reads: bytes not yet whole are just a record still to come.
// The bytes come from another process and are checked before they are used; each field is read
// once, so bytes that change under the reader can make a record wrong, never make it reach past
// the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/time.h>

struct PcapRecord {
    timeval stamp{};                 // the capture time the stream carries
    const uint8_t *bytes = nullptr;  // inside the bytes given to Next
    uint32_t capturedLength = 0;
    uint32_t length = 0;  // on the wire
};

class PcapStreamParser {
public:
    // The longest record taken: libpcap's largest snap length.
    static constexpr uint32_t kMaxRecordBytes = 262144;
    static constexpr size_t kFileHeaderBytes = 24;
    static constexpr size_t kRecordHeaderBytes = 16;

    // Reads the file header from the `have` bytes at `bytes` once it is whole: the bytes it
    // took, 0 while it is not whole or when the stream is not a pcap stream (failed()).
    size_t TakeHeader(const uint8_t *bytes, size_t have);

    // The record at the start of the `have` bytes at `bytes`, once it is whole: true with the
    // record and, in `used`, the bytes it takes up. False when it is not whole yet, or when it
    // is impossible (then failed() is true and error() says why; the stream is of no further
    // use). The header comes first.
    bool Next(const uint8_t *bytes, size_t have, PcapRecord &record, size_t &used);

    // Whether Next would give a record from these bytes (so a reader need not wait for more).
    bool RecordReady(const uint8_t *bytes, size_t have) const;

    bool headerSeen() const { return headerSeen_; }
    int linkType() const { return linkType_; }
    uint32_t snapLength() const { return snapLength_; }
    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }

private:
    uint32_t field(const uint8_t *p) const;

    bool headerSeen_ = false;
    bool swapped_ = false;
    bool nanoseconds_ = false;
    int linkType_ = -1;
    uint32_t snapLength_ = 0;
    std::string error_;
};
