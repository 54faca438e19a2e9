#include "RunLengthDeflater.h"

#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace android {
namespace tool {

namespace {

constexpr int kEndOfBlock = 256;
constexpr int kLiteralLengthCodes = 286;
constexpr int kMinRun = 3;
constexpr int kMaxRun = 258;
// About what zlib buffers before it ends a block: codes that follow the
// content, for a header of some 60 bytes.
constexpr size_t kBlockTokens = 16384;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxLengthCodeBits = 7;

// The length codes 257..285: their first length and their extra bits.
struct LengthCode {
    uint16_t symbol;
    uint8_t extraBits;
    uint16_t extra;
};

struct LengthTable {
    LengthCode byLength[kMaxRun + 1];
    LengthTable() {
        static const uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        int base = kMinRun;
        for (int code = 0; code < 28; ++code) {
            for (int l = base; l < base + (1 << kExtra[code]) && l < kMaxRun; ++l) {
                byLength[l] = {uint16_t(257 + code), kExtra[code], uint16_t(l - base)};
            }
            base += 1 << kExtra[code];
        }
        byLength[kMaxRun] = {285, 0, 0};  // 284 would reach it too; 285 is the shorter way
    }
};

const LengthTable kLengths;

// Huffman code lengths of at most maxBits for frequency[0..n), zero for an
// unused symbol. When the best code is deeper, the frequencies are halved
// (none below one) until it is not: a flatter code, still a complete one.
// REQUIRES: at least two symbols are used.
void codeLengths(const uint32_t* frequency, int n, int maxBits, uint8_t* bits) {
    struct Leaf {
        uint32_t weight;
        uint16_t symbol;
    };
    Leaf leaves[kLiteralLengthCodes];
    int m = 0;
    for (int s = 0; s < n; ++s) {
        bits[s] = 0;
        if (frequency[s] > 0) leaves[m++] = {frequency[s], uint16_t(s)};
    }
    for (;;) {
        std::sort(leaves, leaves + m, [](const Leaf& a, const Leaf& b) {
            return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol;
        });
        // Two queues: the sorted leaves, and the inner nodes made in order
        // of weight. Nodes 0..m-1 are the leaves, m..2m-2 the inner ones.
        uint64_t weight[2 * kLiteralLengthCodes];
        int parent[2 * kLiteralLengthCodes];
        for (int i = 0; i < m; ++i) weight[i] = leaves[i].weight;
        int leaf = 0, inner = m;
        for (int next = m; next < 2 * m - 1; ++next) {
            int pick[2];
            for (int& p : pick) p = (leaf < m && (inner >= next || weight[leaf] <= weight[inner])) ? leaf++ : inner++;
            weight[next] = weight[pick[0]] + weight[pick[1]];
            parent[pick[0]] = parent[pick[1]] = next;
        }
        int depth[2 * kLiteralLengthCodes];
        depth[2 * m - 2] = 0;
        int deepest = 0;
        for (int i = 2 * m - 3; i >= 0; --i) {
            depth[i] = depth[parent[i]] + 1;
            if (i < m) deepest = std::max(deepest, depth[i]);
        }
        if (deepest <= maxBits) {
            for (int i = 0; i < m; ++i) bits[leaves[i].symbol] = uint8_t(depth[i]);
            return;
        }
        for (int i = 0; i < m; ++i) leaves[i].weight = (leaves[i].weight + 1) / 2;
    }
}

// The canonical codes of RFC 1951 for the lengths, bit-reversed: deflate
// sends a code from its first bit, and the writer fills from bit 0.
void canonicalCodes(const uint8_t* bits, int n, uint16_t* codes) {
    int count[kMaxCodeBits + 1] = {};
    for (int s = 0; s < n; ++s) count[bits[s]]++;
    count[0] = 0;
    int next[kMaxCodeBits + 2] = {};
    for (int b = 1, code = 0; b <= kMaxCodeBits; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    for (int s = 0; s < n; ++s) {
        if (bits[s] == 0) continue;
        unsigned code = unsigned(next[bits[s]]++), reversed = 0;
        for (int b = 0; b < bits[s]; ++b, code >>= 1) reversed = (reversed << 1) | (code & 1);
        codes[s] = uint16_t(reversed);
    }
}

}  // namespace

RunLengthDeflater::RunLengthDeflater(std::vector<uint8_t>* out) : mOut(out) {}

void RunLengthDeflater::add(const uint8_t* data, size_t size) {
    // Room for a token a byte, written through a pointer.
    if (mTokens.size() < mTokenCount + size) mTokens.resize(std::max(mTokenCount + size, kBlockTokens * 2));
    uint16_t* token = mTokens.data() + mTokenCount;
    // Literals are counted in one of four tables by their place: residuals
    // are mostly a few small values, and a count that waits on the one
    // just before it would hold the loop up.
    int previous = mPrevious;
    size_t i = 0;
    while (i < size) {
#if defined(__SSE2__)
        // Sixteen places at a time, looking for where a run starts: a byte
        // that three of the one before follow. Residuals repeat a value
        // twice often enough that a branch on each byte goes wrong a lot.
        if (i >= 1 && i + 18 <= size) {
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 1));
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
            const __m128i starts = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(before, here), _mm_cmpeq_epi8(here, next)),
                                                 _mm_cmpeq_epi8(next, after));
            const unsigned mask = unsigned(_mm_movemask_epi8(starts));
            const size_t literals = mask == 0 ? 16 : size_t(__builtin_ctz(mask));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(token), _mm_unpacklo_epi8(here, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(token + 8), _mm_unpackhi_epi8(here, zero));
            token += literals;
            for (size_t k = 0; k < literals; ++k) mByteCount[(i + k) & 3][data[i + k]]++;
            i += literals;
            previous = data[i - 1];
            if (literals == 16) continue;
        }
#endif
        const uint8_t byte = data[i];
        if (byte != previous || i + kMinRun > size || data[i + 1] != byte || data[i + 2] != byte) {
            *token++ = byte;
            mByteCount[i & 3][byte]++;
            previous = byte;
            ++i;
            continue;
        }
        size_t run = kMinRun;
        const size_t most = std::min<size_t>(kMaxRun, size - i);
#if defined(__SSE2__)
        const __m128i same = _mm_set1_epi8(char(byte));
        while (run + 16 <= most) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + run));
            const unsigned differ = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, same))) & 0xffffu;
            if (differ != 0) {
                run += size_t(__builtin_ctz(differ));
                break;
            }
            run += 16;
        }
#endif
        while (run < most && data[i + run] == byte) ++run;
        *token++ = uint16_t(256 + run);
        mFrequency[kLengths.byLength[run].symbol]++;
        i += run;
    }
    mTokenCount = size_t(token - mTokens.data());
    mPrevious = previous;
    if (mTokenCount >= kBlockTokens) writeBlock(false);
}

void RunLengthDeflater::finish(bool last) {
    if (last || mTokenCount > 0) writeBlock(last);
    if (!last) {
        putBits(0, 3);  // an empty stored block, not final
        flushBits();
        static const uint8_t kEmpty[4] = {0x00, 0x00, 0xff, 0xff};
        mOut->insert(mOut->end(), kEmpty, kEmpty + 4);
        return;
    }
    flushBits();
}

void RunLengthDeflater::putBits(uint32_t value, int count) {
    mBits |= uint64_t(value) << mBitCount;
    mBitCount += count;
    while (mBitCount >= 8) {
        mOut->push_back(uint8_t(mBits));
        mBits >>= 8;
        mBitCount -= 8;
    }
}

void RunLengthDeflater::flushBits() {
    if (mBitCount > 0) mOut->push_back(uint8_t(mBits));
    mBits = 0;
    mBitCount = 0;
}

void RunLengthDeflater::writeBlock(bool last) {
    // The literal/length code, with at least two symbols in use so that it
    // is complete; and a distance code of two 1-bit codes, of which runs use
    // the first (distance 1): complete too, which strict decoders want.
    for (int b = 0; b < 256; ++b) {
        mFrequency[b] = mByteCount[0][b] + mByteCount[1][b] + mByteCount[2][b] + mByteCount[3][b];
    }
    mFrequency[kEndOfBlock] = 1;
    int used = 0;
    for (uint32_t f : mFrequency) used += f > 0;
    if (used < 2) mFrequency[0] += 1;
    uint8_t bits[kLiteralLengthCodes + 2];
    uint16_t codes[kLiteralLengthCodes] = {};
    codeLengths(mFrequency, kLiteralLengthCodes, kMaxCodeBits, bits);
    canonicalCodes(bits, kLiteralLengthCodes, codes);
    int literalCodes = kLiteralLengthCodes;
    while (literalCodes > 257 && bits[literalCodes - 1] == 0) --literalCodes;
    bits[literalCodes] = 1;
    bits[literalCodes + 1] = 1;
    const int allCodes = literalCodes + 2;

    // The code lengths as the code-length alphabet: 16 repeats the last
    // length 3-6 times, 17 and 18 give 3-10 and 11-138 zeros.
    struct Run {
        uint8_t symbol, extra;
    };
    std::vector<Run> runs;
    uint32_t lengthFrequency[19] = {};
    for (int s = 0; s < allCodes;) {
        const uint8_t length = bits[s];
        int count = 1;
        while (s + count < allCodes && bits[s + count] == length) ++count;
        s += count;
        if (length == 0) {
            while (count >= 11) {
                const int take = std::min(count, 138);
                runs.push_back({18, uint8_t(take - 11)});
                count -= take;
            }
            if (count >= 3) {
                runs.push_back({17, uint8_t(count - 3)});
                count = 0;
            }
        } else {
            runs.push_back({length, 0});
            --count;
            while (count >= 3) {
                const int take = std::min(count, 6);
                runs.push_back({16, uint8_t(take - 3)});
                count -= take;
            }
        }
        for (; count > 0; --count) runs.push_back({length, 0});
    }
    for (const Run& r : runs) lengthFrequency[r.symbol]++;
    int lengthUsed = 0;
    for (uint32_t f : lengthFrequency) lengthUsed += f > 0;
    if (lengthUsed < 2) lengthFrequency[lengthFrequency[0] == 0 ? 0 : 1] += 1;
    uint8_t lengthBits[19];
    uint16_t lengthCodes[19] = {};
    codeLengths(lengthFrequency, 19, kMaxLengthCodeBits, lengthBits);
    canonicalCodes(lengthBits, 19, lengthCodes);
    static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int orderCount = 19;
    while (orderCount > 4 && lengthBits[kOrder[orderCount - 1]] == 0) --orderCount;

    putBits(last ? 1 : 0, 1);
    putBits(2, 2);  // dynamic Huffman codes
    putBits(uint32_t(literalCodes - 257), 5);
    putBits(1, 5);  // two distance codes
    putBits(uint32_t(orderCount - 4), 4);
    for (int i = 0; i < orderCount; ++i) putBits(lengthBits[kOrder[i]], 3);
    static const uint8_t kExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
    for (const Run& r : runs) {
        putBits(lengthCodes[r.symbol], lengthBits[r.symbol]);
        if (kExtraBits[r.symbol] > 0) putBits(r.extra, kExtraBits[r.symbol]);
    }

    // The symbols, 3 bytes at most each (15 bits of code, 5 extra, 1 of
    // distance), through a local 64-bit buffer into room made beforehand.
    const size_t start = mOut->size();
    mOut->resize(start + mTokenCount * 3 + 16);
    uint8_t* out = mOut->data() + start;
    uint64_t buffer = mBits;
    int count = mBitCount;
    // Whole bytes leave after every symbol, without a branch: eight are
    // stored and the pointer moves on by those complete (fewer than 8 bits
    // stay, so at most 7 + 21 are ever held).
    auto put = [&](uint32_t value, int n) {
        buffer |= uint64_t(value) << count;
        count += n;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        memcpy(out, &buffer, 8);
#else
        for (int b = 0; b < 8; ++b) out[b] = uint8_t(buffer >> (8 * b));
#endif
        out += count >> 3;
        buffer >>= count & ~7;
        count &= 7;
    };
    // What each token writes, its bits below bit 24 and their number above:
    // a literal's code, or a length's code, its extra bits and the 0 of
    // distance 1.
    uint32_t written[256 + kMaxRun + 1];
    for (int t = 0; t < 256; ++t) written[t] = codes[t] | uint32_t(bits[t]) << 24;
    for (int run = kMinRun; run <= kMaxRun; ++run) {
        const LengthCode& l = kLengths.byLength[run];
        const uint32_t n = bits[l.symbol] + l.extraBits + 1u;
        written[256 + run] = (codes[l.symbol] | uint32_t(l.extra) << bits[l.symbol]) | n << 24;
    }
    for (size_t t = 0; t < mTokenCount; ++t) {
        const uint32_t w = written[mTokens[t]];
        put(w & 0xffffffu, int(w >> 24));
    }
    put(codes[kEndOfBlock], bits[kEndOfBlock]);
    while (count >= 8) {
        *out++ = uint8_t(buffer);
        buffer >>= 8;
        count -= 8;
    }
    mOut->resize(size_t(out - mOut->data()));
    mBits = buffer;
    mBitCount = count;

    mTokenCount = 0;
    memset(mFrequency, 0, sizeof(mFrequency));
    memset(mByteCount, 0, sizeof(mByteCount));
}

}  // namespace tool
}  // namespace android
