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

}  // namespace
