/*
 * Writes raw IP packets to a pcap file through libpcap's dumper. Open pairs a dead handle, which
 * supplies link type and snap length for the file header, with a dumper on its own stream. Write
 * has no result, so errors surface in Flush, and Close releases both handles.
 */
#include "capture/PcapWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pcap/pcap.h>

#include "net/SystemError.h"

PcapWriter::~PcapWriter()
{
    Close();
}

bool PcapWriter::Open(const std::string &path, std::string *error)
{
    // Lets one writer be opened again without leaking the previous file.
    Close();
    dead_ = pcap_open_dead(DLT_RAW, kSnapLength);
    if (!dead_) {
        if (error)
            *error = SystemErrorText(ENOMEM);
        return false;
    }
    // Opened here rather than by libpcap, whose words name the path again and are English: the
    // caller names the file, the reason is the system's own, in Chinese.
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "wbe");
    dumper_ = file ? pcap_dump_fopen(dead_, file) : nullptr;
    if (!dumper_) {
        // Taken before the cleanup calls can change errno; EIO stands in when none was set.
        const int e = errno ? errno : EIO;
        if (file)
            std::fclose(file);
        if (error)
            *error = SystemErrorText(e);
        pcap_close(dead_);
        dead_ = nullptr;
        return false;
    }
    return true;
}

void PcapWriter::Write(std::span<const uint8_t> packet, const timeval &time)
{
    if (!dumper_)
        return;
    pcap_pkthdr header{};
    header.ts = time;
    header.len = bpf_u_int32(std::min<size_t>(packet.size(), UINT32_MAX));
    // A packet of 70000 bytes is stored with len 70000 and caplen 65535, and pcap_dump reads
    // caplen bytes.
    header.caplen = bpf_u_int32(std::min<size_t>(packet.size(), size_t(kSnapLength)));
    pcap_dump(reinterpret_cast<u_char *>(dumper_), &header, packet.data());
}

bool PcapWriter::Flush(std::string *error)
{
    if (!dumper_)
        return false;
    errno = 0;
    // ferror also catches an earlier failed write, which a flush with nothing left to push would
    // miss.
    if (pcap_dump_flush(dumper_) == 0 && !std::ferror(pcap_dump_file(dumper_)))
        return true;
    if (error)
        *error = SystemErrorText(errno ? errno : EIO);
    Close();
    return false;
}

void PcapWriter::Close()
{
    if (dumper_) {
        pcap_dump_close(dumper_);
        dumper_ = nullptr;
    }
    if (dead_) {
        pcap_close(dead_);
        dead_ = nullptr;
    }
}
