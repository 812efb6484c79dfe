/*
 * Looks for one needle or a table of needles in a message, trying 32 places at a time with AVX2
 * where the processor has it. Two bytes of a needle act as a filter, and only places that pass it
 * are compared in full. Each full comparison is charged to a budget, and when that runs out the
 * rest of the message goes to the plain memmem search. ContainsBytes answers for a single needle;
 * NeedleScan sorts its needles once in the constructor, and Found then gives a bit mask of those
 * that occur.
 */
#include "codec/ByteSearch.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

bool ContainsBytesPlain(std::string_view haystack, std::string_view needle)
{
    // One test for two cases: an empty needle gives true, one longer than the haystack gives
    // false.
    if (needle.size() > haystack.size() || needle.empty())  // an empty view's bytes may be null
        return needle.empty();
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

#if defined(__x86_64__)

namespace {

// glibc's memmem is a scalar two-way search; on kilobyte messages this is several times faster.
__attribute__((target("avx2"))) bool containsAvx2(std::string_view haystack, std::string_view needle)
{
    const char *h = haystack.data();
    const size_t m = needle.size();
    // A haystack of 100 bytes and a needle of 5 give 96 places. The caller must make sure there
    // are at least 32, or `starts - 32` below would wrap.
    const size_t starts = haystack.size() - m + 1;  // places the needle could begin at
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    // Bytes compared in full on places whose ends agreed; past this, memmem is cheaper.
    size_t budget = 2 * haystack.size() + 4096;
    for (size_t at = 0; at < starts;) {
        // The last block is moved back to end at the last place, rather than tried byte by byte.
        const size_t block = at + 32 <= starts ? at : starts - 32;
        const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + block));
        // With block at its largest, starts - 32, this load ends at starts + m - 2, which is the
        // haystack's last byte.
        const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + block + m - 1));
        auto agree = uint32_t(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(heads, first), _mm256_cmpeq_epi8(tails, last))));
        // With 40 places the second round has at = 32 and block = 8, so the shift by 24 drops
        // places 8 to 31 and keeps 32 to 39. The shift stays below 32 because at < starts.
        agree &= ~uint32_t(0) << (at - block);  // places of the moved-back block already tried
        for (; agree != 0; agree &= agree - 1) {
            const size_t place = block + size_t(__builtin_ctz(agree));
            // For a needle of two bytes the ends that agreed are the whole needle.
            if (m <= 2 || std::memcmp(h + place + 1, needle.data() + 1, m - 2) == 0)
                return true;
            // Places up to this one are already ruled out, so the plain search starts one further
            // on. A haystack of 1000 bytes has a budget of 6096: with a needle of 100 bytes, 60
            // false places leave 96, and the 61st hands over.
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
    // Comes first so that the subtraction for the number of places below cannot wrap.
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

NeedleScan::NeedleScan(std::vector<std::string> needles) : needles_(std::move(needles))
{
    // Only ever shortens the list: needles past the 64th are dropped, as the result has no bit for
    // them.
    needles_.resize(std::min(needles_.size(), kMaxNeedles));
    for (size_t i = 0; i < needles_.size(); ++i) {
        const std::string &n = needles_[i];
        const uint64_t bit = uint64_t{1} << i;
        if (n.size() == 1) {
            singles_ |= bit;
            continue;
        }
        // Reads the first two bytes, so a needle must not be empty. "GET", "GEO" and "PUT" give
        // two leads: "GE" with bits 0 and 1, "PU" with bit 2.
        const auto same = std::find_if(leads_.begin(), leads_.end(),
                                       [&](const Lead &l) { return l.first == n[0] && l.second == n[1]; });
        if (same != leads_.end())
            same->needles |= bit;
        else
            leads_.push_back({n[0], n[1], bit});
    }
}

// Bits of `wanted` beyond the last needle are ignored, so callers may pass all ones.
uint64_t NeedleScan::foundOneByOne(std::string_view haystack, uint64_t wanted) const
{
    uint64_t found = 0;
    for (size_t i = 0; i < needles_.size(); ++i)
        if ((wanted >> i & 1) != 0 && ContainsBytes(haystack, needles_[i]))
            found |= uint64_t{1} << i;
    return found;
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) uint64_t NeedleScan::foundVector(std::string_view haystack) const
{
    // Shifting a 64-bit value by 64 is undefined, so a full table is a case of its own. Three
    // needles give 7.
    const uint64_t all = needles_.size() == kMaxNeedles ? ~uint64_t{0} : (uint64_t{1} << needles_.size()) - 1;
    uint64_t found = 0;
    for (size_t i = 0; i < needles_.size(); ++i)
        if ((singles_ >> i & 1) != 0 && std::memchr(haystack.data(), needles_[i][0], haystack.size()) != nullptr)
            found |= uint64_t{1} << i;
    const char *h = haystack.data();
    const size_t starts = haystack.size() - 1;  // places a needle of two bytes or more could begin at
    size_t budget = 2 * haystack.size() + 4096;
    __m256i firsts[kMaxNeedles], seconds[kMaxNeedles];
    for (size_t l = 0; l < leads_.size(); ++l) {
        firsts[l] = _mm256_set1_epi8(leads_[l].first);
        seconds[l] = _mm256_set1_epi8(leads_[l].second);
    }
    for (size_t at = 0; at < starts && found != all;) {
        const size_t block = at + 32 <= starts ? at : starts - 32;
        const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + block));
        const __m256i nexts = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + block + 1));
        __m256i any = _mm256_setzero_si256();
        // All leads are merged into one mask first, so a block where none of them agrees is passed
        // over with a single test.
        for (size_t l = 0; l < leads_.size(); ++l)
            any = _mm256_or_si256(
                any, _mm256_and_si256(_mm256_cmpeq_epi8(heads, firsts[l]), _mm256_cmpeq_epi8(nexts, seconds[l])));
        const uint32_t skip = ~uint32_t(0) << (at - block);  // places of a moved-back block already tried
        if ((uint32_t(_mm256_movemask_epi8(any)) & skip) != 0) {
            for (size_t l = 0; l < leads_.size(); ++l) {
                uint64_t wanted = leads_[l].needles & ~found;
                if (wanted == 0)
                    continue;
                // The merged mask does not tell which lead agreed, so each lead still wanted is
                // compared again.
                auto agree = uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(heads, firsts[l]),
                                                                            _mm256_cmpeq_epi8(nexts, seconds[l])))) &
                             skip;
                for (; agree != 0 && wanted != 0; agree &= agree - 1) {
                    const std::string_view rest = haystack.substr(block + size_t(__builtin_ctz(agree)));
                    for (uint64_t w = wanted; w != 0; w &= w - 1) {
                        const int i = __builtin_ctzll(w);
                        const std::string &n = needles_[size_t(i)];
                        // Many false places: each needle on its own from the first place this
                        // block has not tried for every needle.
                        if (budget < n.size())
                            return found | foundOneByOne(haystack.substr(at), all & ~found);
                        budget -= n.size();
                        // Near the end `rest` can be shorter than the needle; starts_with is then
                        // false and reads nothing past the message.
                        if (rest.starts_with(n)) {
                            found |= uint64_t{1} << i;
                            wanted &= ~(uint64_t{1} << i);
                        }
                    }
                }
            }
        }
        at = block + 32;
    }
    return found;
}

#else

uint64_t NeedleScan::foundVector(std::string_view haystack) const
{
    return foundOneByOne(haystack, ~uint64_t{0});
}

#endif

uint64_t NeedleScan::Found(std::string_view haystack) const
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // 33 bytes are the least that give 32 places for a two-byte needle, which foundVector needs
    // for its blocks.
    if (avx2 && haystack.size() >= 33)
        return foundVector(haystack);
#endif
    return foundOneByOne(haystack, ~uint64_t{0});
}
