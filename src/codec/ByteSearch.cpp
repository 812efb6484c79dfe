#include "codec/ByteSearch.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

bool ContainsBytesPlain(std::string_view haystack, std::string_view needle)
{
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

#if defined(__x86_64__)

namespace {

// glibc's memmem is a scalar two-way search; on kilobyte messages this is several times faster.
__attribute__((target("avx2"))) bool containsAvx2(std::string_view haystack, std::string_view needle)
{
    const char *h = haystack.data();
    const size_t m = needle.size();
    const size_t starts = haystack.size() - m + 1;  // places the needle could begin at
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    // Bytes compared in full on places whose ends agreed; past this, memmem is cheaper.
    size_t budget = 2 * haystack.size() + 4096;
    for (size_t at = 0; at < starts;) {
        // The last block is moved back to end at the last place, rather than tried byte by byte.
        const size_t block = at + 32 <= starts ? at : starts - 32;
        const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + block));
        const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + block + m - 1));
        auto agree = uint32_t(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(heads, first), _mm256_cmpeq_epi8(tails, last))));
        agree &= ~uint32_t(0) << (at - block);  // places of the moved-back block already tried
        for (; agree != 0; agree &= agree - 1) {
            const size_t place = block + size_t(__builtin_ctz(agree));
            if (m <= 2 || std::memcmp(h + place + 1, needle.data() + 1, m - 2) == 0)
                return true;
            if (budget < m)
                return ContainsBytesPlain(haystack.substr(place + 1), needle);
            budget -= m;
        }
        at = block + 32;
    }
    return false;
}

}  // namespace

#endif

bool ContainsBytes(std::string_view haystack, std::string_view needle)
{
    if (needle.size() > haystack.size())
        return false;
    if (needle.size() <= 1)
        return needle.empty() || std::memchr(haystack.data(), needle.front(), haystack.size()) != nullptr;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && haystack.size() - needle.size() + 1 >= 32)
        return containsAvx2(haystack, needle);
#endif
    return ContainsBytesPlain(haystack, needle);
}
