// RunLengthDeflater: raw deflate data (RFC 1951) for one strip of PNG
// rows, made of literals and runs (matches with the byte before), each
// block with Huffman codes of its own. It does what zlib's Z_RLE does with
// its own tables, at several times the speed. One owner, one thread at a
// time; it writes into a vector the caller owns.
#ifndef MEDIACAPTURE_TOOL_RUN_LENGTH_DEFLATER_H
#define MEDIACAPTURE_TOOL_RUN_LENGTH_DEFLATER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace android {
namespace tool {

class RunLengthDeflater {
public:
    // Appends to *out, which must outlive the deflater.
    explicit RunLengthDeflater(std::vector<uint8_t>* out);

    // Takes `size` more bytes of the stream. A run continues from the byte
    // before (of an earlier call) but ends with the call.
    void add(const uint8_t* data, size_t size);

    // Ends the data: with the final block if `last`, otherwise with an
    // empty stored block, so that it ends on a byte boundary and the data of
    // another deflater can follow (as zlib's Z_SYNC_FLUSH does).
    // REQUIRES: called once; nothing is added after it.
    void finish(bool last);

private:
    void writeBlock(bool last);
    void putBits(uint32_t value, int count);
    void flushBits();

    std::vector<uint8_t>* const mOut;
    // What the block so far holds: a literal (below 256) or 256 + the
    // length of a run, with how often each symbol of the literal/length
    // alphabet comes (the literals in four parts, summed when the block is
    // written).
    std::vector<uint16_t> mTokens;  // the first mTokenCount
    size_t mTokenCount = 0;
    uint32_t mFrequency[286] = {};
    uint32_t mByteCount[4][256] = {};
    int mPrevious = -1;  // the last byte taken, -1 before the first

    uint64_t mBits = 0;  // not yet in *mOut, from bit 0 up
    int mBitCount = 0;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_RUN_LENGTH_DEFLATER_H
