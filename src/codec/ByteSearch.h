// Finding a byte string inside a message, for the reply rules' "contains" kind, which is tried on
// every message a page receives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whether `needle` occurs in `haystack` (an empty needle occurs everywhere). Where the processor
// has AVX2, 32 places at a time are tried on the needle's first and last bytes and only those
// that agree are compared in full; a message that makes many places agree (a hostile peer's
// "EEEE...") is handed to memmem, whose time is linear, once the comparisons pass a bound that
// grows with the message. Elsewhere memmem does it all.
bool ContainsBytes(std::string_view haystack, std::string_view needle);

// The same answer by memmem alone: the reference the vector scan is held to.
bool ContainsBytesPlain(std::string_view haystack, std::string_view needle);

// Several needles looked for in one pass over a message, as a table of "contains" rules needs:
// 32 places at a time are tried on each needle's first two bytes (needles that share them share
// the test), and only places that agree are compared in full. The same bound on comparisons as
// ContainsBytes keeps the work linear. At most 64 needles; none empty.
class NeedleScan {
public:
    static constexpr size_t kMaxNeedles = 64;

    NeedleScan() = default;
    explicit NeedleScan(std::vector<std::string> needles);

    size_t size() const { return needles_.size(); }
    // Bit i is set when needles[i] occurs in the haystack.
    uint64_t Found(std::string_view haystack) const;

private:
    struct Lead {
        char first = 0, second = 0;
        uint64_t needles = 0;  // the bits of the needles that begin with these two bytes
    };
    uint64_t foundOneByOne(std::string_view haystack, uint64_t wanted) const;
    uint64_t foundVector(std::string_view haystack) const;

    std::vector<std::string> needles_;
    std::vector<Lead> leads_;
    uint64_t singles_ = 0;  // one-byte needles, found by memchr
};
