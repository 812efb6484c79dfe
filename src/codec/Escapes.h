// Escapes in a text row, when the page's 转义字符 switch is on: \r \n \t \0 \\ and \xHH stand
// for those bytes. They are taken from the row's UTF-8 text before it goes through the code page,
// because a GBK character's second byte may be a backslash; so the result comes in runs of text
// still to encode and runs of bytes that go out as they are. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct EscapedRun {
    bool raw = false;  // bytes from escapes; otherwise UTF-8 text for the code page
    std::string bytes;
};

struct EscapedText {
    std::vector<EscapedRun> runs;
    // The position (in characters, from 0) of the first backslash that starts no escape: an
    // unknown letter, \x without two hex digits, a backslash at the end. npos when all is well;
    // runs are then the whole text.
    size_t errorAt = std::string_view::npos;
    bool ok() const { return errorAt == std::string_view::npos; }
};

EscapedText ParseEscapes(std::string_view utf8);

// The bytes of a parsed text, each text run through `encode` (UTF-8 to code-page bytes).
template <class Encode>
std::string JoinEscaped(const EscapedText &text, Encode &&encode)
{
    std::string out;
    for (const EscapedRun &run : text.runs)
        out += run.raw ? run.bytes : encode(run.bytes);
    return out;
}

// Hex digits as typed in a rule or an option: blanks (space, tab) between or inside pairs are
// dropped, then every pair is a byte; nothing when a digit is not hex or one is left over. Unlike
// a send row's hex mode there is no length bound: the caller bounds the text.
std::optional<std::string> ParseHexBytes(std::string_view digits);
