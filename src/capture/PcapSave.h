// Capture files of the packet page: the name of the file a capture records into, the adapters a
// capture can use, and the listed packets saved at once. Qt-free.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class PacketStore;

// `pattern` with %Y %m %d %H %M %S replaced by the fields of `local` (four digits for the year,
// two for the others) and %% by %; any other % stays as written, so a path never gains text
// the user did not ask for.
std::string ExpandTimePattern(std::string_view pattern, const std::tm &local);

// Every packet of the store, in row order, as a capture file at `path` (replaced when it
// exists). False, with the reason, when it cannot be created or written completely.
bool SavePacketsToPcap(const PacketStore &store, const std::string &path, std::string *error);

// The adapters libpcap can capture on whose frames the page can read (see CarriesIpv4Frames), in
// its order, with "any" among them. Listing needs no capture permission. Empty, with libpcap's
// words, when it fails.
std::vector<std::string> ListCaptureAdapters(std::string *error);

// Whether a network interface of this kernel hardware type (ARPHRD_*, /sys/class/net/NAME/type)
// gives libpcap frames of a link type the page strips (Ethernet, loopback, raw IP, cooked): not
// so libpcap's other sources (bluetooth-monitor, nflog, nfqueue, dbus-*, usbmon), which are no
// network interfaces, nor CAN, netlink monitors or radio monitors.
bool CarriesIpv4Frames(int hardwareType);
