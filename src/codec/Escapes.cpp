#include "codec/Escapes.h"

#include "codec/PayloadCodec.h"

namespace {

void appendTo(EscapedText &out, bool raw, std::string_view bytes)
{
    if (out.runs.empty() || out.runs.back().raw != raw)
        out.runs.push_back({raw, {}});
    out.runs.back().bytes += bytes;
}

// A UTF-8 lead byte starts a character; continuation bytes (10xxxxxx) do not.
bool startsCharacter(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

}  // namespace

EscapedText ParseEscapes(std::string_view utf8)
{
    EscapedText out;
    size_t character = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        const size_t backslash = utf8.find('\\', i);
        const std::string_view text = utf8.substr(i, backslash - i);
        for (char c : text)
            character += startsCharacter(c) ? 1 : 0;
        if (!text.empty())
            appendTo(out, false, text);
        if (backslash == std::string_view::npos)
            break;
        const char next = backslash + 1 < utf8.size() ? utf8[backslash + 1] : '\0';
        size_t length = 2;
        char byte = 0;
        switch (next) {
        case 'r': byte = '\r'; break;
        case 'n': byte = '\n'; break;
        case 't': byte = '\t'; break;
        case '0': byte = '\0'; break;
        case '\\': byte = '\\'; break;
        case 'x': {
            const std::optional<uint8_t> value =
                backslash + 3 < utf8.size() ? ParseHexPair(utf8[backslash + 2], utf8[backslash + 3]) : std::nullopt;
            if (!value) {
                out.errorAt = character;
                return out;
            }
            byte = static_cast<char>(*value);
            length = 4;
            break;
        }
        default: out.errorAt = character; return out;
        }
        appendTo(out, true, std::string_view(&byte, 1));
        character += length;
        i = backslash + length;
    }
    return out;
}

std::optional<std::string> ParseHexBytes(std::string_view digits)
{
    std::string compact;
    compact.reserve(digits.size());
    for (char c : digits)
        if (c != ' ' && c != '\t')
            compact += c;
    if (compact.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(compact.size() / 2);
    for (size_t i = 0; i < compact.size(); i += 2) {
        const std::optional<uint8_t> byte = ParseHexPair(compact[i], compact[i + 1]);
        if (!byte)
            return std::nullopt;
        out += static_cast<char>(*byte);
    }
    return out;
}
