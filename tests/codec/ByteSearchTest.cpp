#include "codec/ByteSearch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The vector scan tries 32 places at a time and moves its last block back: a needle at every
// place of haystacks around those edges, found or one byte off, must answer as memmem does.
TEST(ContainsBytes, AnswersAsMemmemAtEveryPlace)
{
    for (const size_t size : {0u, 1u, 31u, 32u, 33u, 40u, 63u, 64u, 65u, 97u, 130u}) {
        for (const size_t length : {1u, 2u, 3u, 6u, 32u, 33u, 40u}) {
            if (length > size + 1)
                continue;
            std::string needle(length, 'n');
            needle.front() = 'F';
            needle.back() = 'L';
            for (size_t at = 0; at + length <= size; ++at) {
                for (const bool spoilt : {false, true}) {
                    std::string haystack(size, 'n');  // full of the needle's middle bytes
                    haystack.replace(at, length, needle);
                    if (spoilt && length > 2)
                        haystack[at + length / 2] = 'x';
                    else if (spoilt)
                        haystack[at] = 'x';
                    EXPECT_EQ(ContainsBytes(haystack, needle), ContainsBytesPlain(haystack, needle))
                        << size << " bytes, needle of " << length << " at " << at << (spoilt ? " spoilt" : "");
                }
            }
        }
    }
    EXPECT_TRUE(ContainsBytes("abc", ""));
    EXPECT_FALSE(ContainsBytes("ab", "abc"));
    EXPECT_FALSE(ContainsBytesPlain(std::string_view(), "a"));  // no bytes at all, not even a pointer
    EXPECT_TRUE(ContainsBytesPlain(std::string_view(), ""));
}

// A message whose every place agrees with the needle's ends makes the scan compare in full at
// each; past its bound memmem takes the rest, which must still find the needle at the very end
// and nothing where it is absent.
TEST(ContainsBytes, ManyAgreeingPlacesStillAnswerRight)
{
    const std::string needle = "E" + std::string(2000, 'F') + "E";
    std::string haystack(64 * 1024, 'E');
    EXPECT_FALSE(ContainsBytes(haystack, needle));
    haystack.replace(haystack.size() - needle.size(), needle.size(), needle);
    EXPECT_TRUE(ContainsBytes(haystack, needle));
    const std::string lines(64 * 1024, '\r');
    EXPECT_FALSE(ContainsBytes(lines, "\r\n\r"));
    EXPECT_TRUE(ContainsBytes(lines + "\n\r", "\r\n\r"));
}

// One pass for several needles: two sharing their first two bytes, one byte alone, one longer
// than most haystacks, at every place of haystacks around the 32-place edges, each on its own
// and with the others present, must answer as memmem does for each.
TEST(NeedleScan, FindsWhatMemmemFindsForEachNeedle)
{
    const std::vector<std::string> needles = {"ERROR1", "ERROR2", "Q", "EX", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"};
    const NeedleScan scan(needles);
    const auto plain = [&](std::string_view haystack) {
        uint64_t found = 0;
        for (size_t i = 0; i < needles.size(); ++i)
            if (ContainsBytesPlain(haystack, needles[i]))
                found |= uint64_t{1} << i;
        return found;
    };
    for (const size_t size : {0u, 2u, 32u, 33u, 34u, 40u, 64u, 65u, 66u, 100u, 131u}) {
        // Full of near misses: "ERROR" without its digit, "E" before anything but X.
        std::string base(size, 'E');
        for (size_t i = 0; i < size; ++i)
            base[i] = "ERRORxEEAB"[i % 10];
        EXPECT_EQ(scan.Found(base), plain(base)) << size;
        for (const std::string &needle : needles) {
            for (size_t at = 0; at + needle.size() <= size; ++at) {
                std::string haystack = base;
                haystack.replace(at, needle.size(), needle);
                ASSERT_EQ(scan.Found(haystack), plain(haystack)) << needle << " at " << at << " of " << size;
            }
        }
    }
    // Places that agree everywhere: past the bound each needle is looked for on its own.
    const NeedleScan lead({"E" + std::string(3000, 'F'), "EE" + std::string(2000, 'G'), "EEx"});
    std::string hostile(64 * 1024, 'E');
    EXPECT_EQ(lead.Found(hostile), 0u);
    hostile += "EEx";
    EXPECT_EQ(lead.Found(hostile), 4u);
    EXPECT_EQ(NeedleScan().Found(hostile), 0u);
}

}  // namespace
