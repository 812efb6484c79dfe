// Conversion between the program's UTF-8 strings and the bytes of the configured code page
// (GBK unless the setting text/codepage names another). Every text/byte boundary goes through
// here: row text to payload, payload to display, datacmd.ini, recording and export files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class GbkTable;

// No byte at or above 0x80: text that every code page decodes to itself (decode returns it as
// it is), so a caller may read such bytes in place of their decoding.
bool IsAsciiBytes(std::string_view bytes);

class TextCodec {
public:
    explicit TextCodec(std::string codePage = "GBK");

    const std::string &codePage() const { return codePage_; }
    bool isValid() const { return valid_; }

    // UTF-8 to code-page bytes. A character the code page lacks becomes '?'.
    std::string encode(std::string_view utf8) const;
    // Where encode would put its first '?': the byte offset of the first character the code
    // page lacks (or of broken UTF-8); nothing when the whole text encodes.
    std::optional<size_t> firstUnencodable(std::string_view utf8) const;
    // The length of the UTF-8 character at the start of utf8 (1 for a broken one, 0 when empty).
    static size_t utf8Length(std::string_view utf8);
    // Code-page bytes to UTF-8. A byte that starts no valid sequence becomes U+FFFD, so outside
    // bytes never make the conversion fail or read past the end.
    std::string decode(std::string_view bytes) const;
    // decode, appended to `out`.
    void appendDecoded(std::string &out, std::string_view bytes) const;
    // decode as iconv gives it on every call; decode keeps to it byte for byte (tests hold the two
    // side by side).
    std::string decodeThroughIconv(std::string_view bytes) const;
    // The table decode uses for this code page (GBK), or nullptr when decode goes through iconv.
    const GbkTable *gbkTable() const;

    // The process-wide codec. Set once at start-up, before any thread but the UI thread runs.
    static const TextCodec &current();
    static void setCurrent(const std::string &codePage);

private:
    std::string codePage_;
    bool valid_ = false;
};
