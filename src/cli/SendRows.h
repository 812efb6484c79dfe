// The send rows of the commands that send (client, serial): --send and --send-hex rows in
// command-line order, and --every and --count, read as the pages' send rows and timed send take
// them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/CliArgs.h"
#include "codec/TextCodec.h"

struct SendRow {
    std::string bytes;       // the payload
    std::string recordText;  // what a recording shows: the text, or the hex digits sent
};

struct SendRows {
    static constexpr int kRowPauseMs = 25;      // after each row of a rotation, as the page pauses
    static constexpr int kMinIntervalMs = 100;  // the page's shortest timed-send interval

    std::vector<SendRow> rows;
    std::optional<int> everyMs;
    std::optional<long long> count;
};

inline constexpr KnownOption kSendRowOptions[] = {
    {"send", true, false, 0, true},
    {"send-hex", true, false, 0, true},
    {"every", true},
    {"count", true},
};

// A bad row or value gives the message to show (the window's own text where it has one). The
// command line has no bound on a row's length (the page stops hex rows at 127 bytes).
std::optional<std::string> ReadSendRows(const ParsedArgs &args, const TextCodec &codec, SendRows &out);

// Hexadecimal bytes, blanks ignored, of any length. A bad value gives the message to show.
std::optional<std::string> DecodeHexBytes(std::string_view hex, std::string &bytes);
