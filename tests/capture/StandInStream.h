// What a stand-in helper script writes: bytes as printf escapes, and the shell that puts a
// script's output into the program's shared ring the way the helper would (RingFeeder.cpp).
#pragma once

#include <cstdio>
#include <string>

#include "PacketBytes.h"

// `bytes` as printf octal escapes.
inline std::string OctalEscapes(const Bytes &bytes)
{
    std::string out;
    char part[8];
    for (uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "\\%03o", b);
        out += part;
    }
    return out;
}

// Shell that runs `producer` and feeds what it writes into the ring, piece by piece as it comes;
// the script's standard input (the socket the wake-ups go on) stays its own.
inline std::string FedToRing(const std::string &producer, const std::string &options = {})
{
    return "exec 3<&0; { " + producer + "\n} | '" NORVALE_RING_FEEDER "' " + options;
}
