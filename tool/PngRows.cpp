#include "PngRows.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace android {
namespace tool {

namespace {

inline uint8_t paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// From byte `x` on, x >= bpp.
void paethPlain(const uint8_t* row, const uint8_t* above, size_t x, size_t bytes, int bpp, uint8_t* out) {
    for (; x < bytes; ++x) out[x] = uint8_t(row[x] - paethPredictor(row[x - bpp], above[x], above[x - bpp]));
}

#if defined(__SSE2__)
// Sixteen samples at a time in bytes. The distances are |b - c|, |a - c| and
// |(b - c) + (a - c)|; the last is their sum when the two differences have
// the same sign and the difference of their magnitudes otherwise. A sum past
// 255 saturates, which changes no comparison: both others are at most 255.
// Encoding predicts from raw samples only, so no sample waits for another.
size_t paethSse2(const uint8_t* row, const uint8_t* above, size_t x, size_t bytes, int bpp, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    auto lessOrEqual = [&](__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_subs_epu8(x, y), zero); };
    auto select = [](__m128i mask, __m128i x, __m128i y) {
        return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
    };
    for (; x + 16 <= bytes; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - bpp));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x - bpp));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i bOverC = _mm_subs_epu8(b, c), cOverB = _mm_subs_epu8(c, b);
        const __m128i aOverC = _mm_subs_epu8(a, c), cOverA = _mm_subs_epu8(c, a);
        const __m128i pa = _mm_or_si128(bOverC, cOverB);
        const __m128i pb = _mm_or_si128(aOverC, cOverA);
        const __m128i sameSign = _mm_cmpeq_epi8(_mm_cmpeq_epi8(bOverC, zero), _mm_cmpeq_epi8(aOverC, zero));
        const __m128i pc = select(sameSign, _mm_adds_epu8(pa, pb),
                                  _mm_or_si128(_mm_subs_epu8(pa, pb), _mm_subs_epu8(pb, pa)));
        const __m128i useA = _mm_and_si128(lessOrEqual(pa, pb), lessOrEqual(pa, pc));
        const __m128i predicted = select(useA, a, select(lessOrEqual(pb, pc), b, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_sub_epi8(v, predicted));
    }
    return x;
}
#endif

constexpr uint32_t kAdlerModulus = 65521;
// The most bytes after which the sums, reduced before, still fit 32 bits.
constexpr size_t kAdlerRun = 5552;

void adlerPlain(const uint8_t* data, size_t size, uint32_t* s1, uint32_t* s2) {
    for (size_t i = 0; i < size; ++i) {
        *s1 += data[i];
        *s2 += *s1;
    }
}

}  // namespace

uint32_t adler32Of(uint32_t adler, const uint8_t* data, size_t size) {
    uint32_t s1 = adler & 0xffff, s2 = adler >> 16;
    while (size > 0) {
        size_t n = std::min(size, kAdlerRun);
        size -= n;
#if defined(__SSE2__)
        // Over k blocks of 16 bytes, s1 gains their sum and s2 gains 16 * s1
        // before each block plus the block's bytes weighted 16 down to 1.
        // `before` sums the byte sums of the blocks so far, once a block.
        const size_t blocks = n / 16;
        if (blocks > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sum = zero, before = zero, weighted = zero;
            for (size_t b = 0; b < blocks; ++b, data += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
                before = _mm_add_epi32(before, sum);
                sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
            }
            auto total = [](__m128i x) {
                uint32_t lanes[4];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), x);
                return uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
            };
            const uint64_t bytes = total(sum);
            const uint64_t newS2 = s2 + uint64_t(blocks) * 16 * s1 + 16 * total(before) + total(weighted);
            s1 = uint32_t((s1 + bytes) % kAdlerModulus);
            s2 = uint32_t(newS2 % kAdlerModulus);
            n -= blocks * 16;
        }
#endif
        adlerPlain(data, n, &s1, &s2);
        data += n;
        s1 %= kAdlerModulus;
        s2 %= kAdlerModulus;
    }
    return s2 << 16 | s1;
}

bool rowOpaque(const uint8_t* rgba, uint32_t width) {
    uint32_t x = 0;
    uint8_t alpha = 0xff;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i all = ones;
    for (; x + 4 <= width; x += 4) all = _mm_and_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + size_t(x) * 4)));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(all, ones)) & 0x8888) != 0x8888) return false;
#endif
    for (; x < width; ++x) alpha &= rgba[size_t(x) * 4 + 3];
    return alpha == 0xff;
}

void packRgb(const uint8_t* rgba, uint32_t width, uint8_t* rgb) {
    uint32_t x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Two pixels to one 8-byte store, of which the next pair overwrites the
    // last two bytes (hence the padding).
    for (; x + 2 <= width; x += 2) {
        uint64_t pair;
        memcpy(&pair, rgba + size_t(x) * 4, 8);
        pair = (pair & 0xffffffu) | ((pair >> 8) & 0xffffff000000u);
        memcpy(rgb + size_t(x) * 3, &pair, 8);
    }
#endif
    for (; x < width; ++x) memcpy(rgb + size_t(x) * 3, rgba + size_t(x) * 4, 3);
}

void paethRow(const uint8_t* row, const uint8_t* above, size_t bytes, int bpp, uint8_t* out, bool vector) {
    // With nothing to the left (a = c = 0) Paeth predicts the sample above.
    size_t x = 0;
    for (; x < size_t(bpp) && x < bytes; ++x) out[x] = uint8_t(row[x] - above[x]);
#if defined(__SSE2__)
    if (vector) x = paethSse2(row, above, x, bytes, bpp, out);
#else
    (void)vector;
#endif
    paethPlain(row, above, x, bytes, bpp, out);
}

}  // namespace tool
}  // namespace android
