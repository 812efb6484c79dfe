/*
 * Names capture files, writes the listed packets to one and picks the adapters worth offering.
 * Saving runs the store's rows through a PcapWriter, from Open to Flush to Close. Listing takes
 * libpcap's devices and filters them by the hardware type the kernel publishes under
 * /sys/class/net.
 */
#include "capture/PcapSave.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pcap/pcap.h>

#include "capture/PacketStore.h"
#include "capture/PcapWriter.h"

std::string ExpandTimePattern(std::string_view pattern, const std::tm &local)
{
    std::string out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A lone % at the end has no letter to look at and is copied.
        if (c != '%' || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        int value = -1, width = 2;
        switch (pattern[i + 1]) {
        case 'Y':
            value = local.tm_year + 1900;
            width = 4;
            break;
        case 'm': value = local.tm_mon + 1; break;
        case 'd': value = local.tm_mday; break;
        case 'H': value = local.tm_hour; break;
        case 'M': value = local.tm_min; break;
        case 'S': value = local.tm_sec; break;
        case '%':
            out += '%';
            ++i;
            continue;
        // Copies just the %; the next round copies the character after it, so "%x" comes out
        // unchanged.
        default: out += c; continue;
        }
        char field[16];
        std::snprintf(field, sizeof field, "%0*d", width, value);
        out += field;
        // Steps over the letter, the loop over the %: for 7 May 2012 "%Y%m%d" becomes "20120507".
        ++i;
    }
    return out;
}

bool SavePacketsToPcap(const PacketStore &store, const std::string &path, std::string *error)
{
    PcapWriter writer;
    if (!writer.Open(path, error))
        return false;
    for (int row = 0; row < store.rowCount(); ++row) {
        const PacketRow &packet = store.at(row).row;
        // Write reports nothing; a failed write shows up in the Flush after the loop, which must
        // therefore come before success is returned.
        writer.Write(packet.bytes, packet.stamp);
    }
    if (!writer.Flush(error))
        return false;
    writer.Close();
    return true;
}

bool CarriesIpv4Frames(int hardwareType)
{
    switch (hardwareType) {
    case 1:      // ARPHRD_ETHER: Ethernet, also bridges, bonds, veth, VLAN and Wi-Fi in station mode
    case 512:    // ARPHRD_PPP: libpcap reads it cooked
    case 519:    // ARPHRD_RAWIP
    case 768:    // ARPHRD_TUNNEL (ipip): raw IP
    case 772:    // ARPHRD_LOOPBACK
    case 65534:  // ARPHRD_NONE: tun and WireGuard, raw IP
        return true;
    default: return false;
    }
}

namespace {

// The interface's hardware type, -1 when it is no network interface.
int HardwareType(const char *name)
{
    // Keeps the path below inside /sys/class/net, since the name becomes one component of it.
    if (std::strchr(name, '/') || std::strcmp(name, "..") == 0)
        return -1;
    std::FILE *f = std::fopen((std::string("/sys/class/net/") + name + "/type").c_str(), "re");
    int type = -1;
    if (f) {
        // An unreadable type ends as -1, which CarriesIpv4Frames rejects.
        if (std::fscanf(f, "%d", &type) != 1)
            type = -1;
        std::fclose(f);
    }
    return type;
}

}  // namespace

std::vector<std::string> ListCaptureAdapters(std::string *error)
{
    std::vector<std::string> names;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_if_t *devices = nullptr;
    if (pcap_findalldevs(&devices, errbuf) != 0) {
        if (error)
            *error = errbuf;
    } else {
        // "any" is matched by name first because it has no entry in /sys/class/net. The names are
        // copied, as pcap_freealldevs frees the originals.
        for (pcap_if_t *d = devices; d; d = d->next)
            if (d->name && (std::string_view(d->name) == "any" || CarriesIpv4Frames(HardwareType(d->name))))
                names.emplace_back(d->name);
        pcap_freealldevs(devices);
    }
    // "any" is Linux's pseudo-adapter of every interface; libpcap lists it, but not always.
    if (std::find(names.begin(), names.end(), "any") == names.end())
        names.emplace_back("any");
    return names;
}
