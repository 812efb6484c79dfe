// Link-layer headers of the capture adapters, stripped so that every packet handed on begins
// with its IPv4 header. Pure and bounds-checked: the bytes come from the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The largest IPv4 packet (its total length is a 16-bit field); anything longer is handled as
// its first this-many bytes.
inline constexpr size_t kMaxIpPacket = 65535;
// The longest link header read below: Linux cooked v2 (20 bytes) with four VLAN tags.
inline constexpr size_t kMaxLinkHeader = 20 + 4 * 4;
// What a live capture takes of each frame: the snap length counts the link header too, so the
// largest IP packet still arrives whole behind the longest header.
inline constexpr size_t kSnapLength = kMaxLinkHeader + kMaxIpPacket;

// The IPv4 packet inside one captured frame of the given link type (a pcap DLT_ value), or an
// empty span when the frame carries something else or the link type is not one we read:
// Ethernet (with 802.1Q / 802.1ad tags), Linux cooked v1 and v2 (the "any" device), raw IP
// and IPv4, BSD null and loop. The span never reaches past `length` nor past kMaxIpPacket bytes,
// and a padded frame gives its packet only (the IP total length, when that is at least 20).
std::span<const uint8_t> StripLinkHeader(int linkType, const uint8_t *frame, size_t length);
