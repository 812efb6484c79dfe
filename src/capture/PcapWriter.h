// A capture file (.pcap) of listed packets, written through libpcap's dumper: each packet as
// it was handed on, from its IPv4 header (link type raw IP), with its capture time, so that
// tcpdump and Wireshark read what the list showed. Qt-free.
//
// Threads: one thread at a time (whichever writes the packets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/time.h>

struct pcap;
struct pcap_dumper;

class PcapWriter {
public:
    // Longer packets keep their first bytes; the file records the whole length.
    static constexpr int kSnapLength = 65535;

    PcapWriter() = default;
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    // Creates `path`, replacing a file of that name, and writes the file header. False, with
    // the reason, when it cannot be created.
    bool Open(const std::string &path, std::string *error);
    bool IsOpen() const { return dumper_ != nullptr; }

    // One packet that starts with its IPv4 header.
    void Write(std::span<const uint8_t> packet, const timeval &time);
    // Pushes what libpcap buffers to the file, so the file is complete up to here. False, with
    // the reason and the file closed, when the write fails (disk full, device gone).
    bool Flush(std::string *error);
    // Flushes and closes; safe when not open.
    void Close();

private:
    pcap *dead_ = nullptr;
    pcap_dumper *dumper_ = nullptr;
};
