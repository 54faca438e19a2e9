#include "PngWriter.h"

#include <sched.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "PngRows.h"
#include "RunLengthDeflater.h"

namespace android {
namespace tool {

namespace {

// The image is cut into strips of rows that are filtered and compressed on
// threads of their own, each strip a run of deflate blocks that the next
// one continues (a sync flush ends all but the last on a byte boundary), so
// the strips join into the single zlib stream PNG wants. The strips depend
// on the height alone, so the file does not depend on the machine.
constexpr uint32_t kRowsPerStrip = 64;
constexpr uint32_t kMaxStrips = 32;
constexpr unsigned kMaxThreads = 8;

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t bytes[4];
    put32(bytes, v);
    out->insert(out->end(), bytes, bytes + 4);
}

void putChunk(std::vector<uint8_t>* out, const char type[4], const uint8_t* data, size_t size) {
    put32(out, uint32_t(size));
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    if (size > 0) out->insert(out->end(), data, data + size);
    put32(out, uint32_t(crc32(0, out->data() + start, uInt(out->size() - start))));
}

bool allOpaque(const CaptureFrame& frame) {
    for (uint32_t y = 0; y < frame.height; ++y) {
        if (!rowOpaque(frame.pixels + size_t(y) * frame.stride, frame.width)) return false;
    }
    return true;
}

unsigned coresAllowed() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return unsigned(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

struct Strip {
    uint32_t firstRow = 0;
    uint32_t rows = 0;
    bool last = false;
    std::vector<uint8_t> deflated;
    uLong adler = 1;  // of the filtered rows
    uLong crc = 0;    // of `deflated`
    size_t filteredSize = 0;
    bool ok = false;
};

// Paeth prediction on every row: about the size of trying every filter on
// every row, in a fraction of the time; and the rows deflated as the
// settings say.
void compressStrip(const CaptureFrame& frame, int channels, const PngSettings& settings, Strip* strip) {
    const size_t rowBytes = size_t(frame.width) * size_t(channels);
    // RGBA rows are read in place; RGB ones are packed into `packed`.
    std::vector<uint8_t> packed(channels == 3 ? 2 * (rowBytes + kPackRgbSlack) : 0);
    std::vector<uint8_t> zeros(strip->firstRow == 0 ? rowBytes : 0, 0);
    std::vector<uint8_t> filtered(rowBytes + 1);
    uint8_t* spare[2] = {packed.data(), packed.data() + rowBytes + kPackRgbSlack};
    auto samples = [&](uint32_t y, int slot) -> const uint8_t* {
        const uint8_t* src = frame.pixels + size_t(y) * frame.stride;
        if (channels == 4) return src;
        packRgb(src, frame.width, spare[slot]);
        return spare[slot];
    };

    strip->filteredSize = (rowBytes + 1) * strip->rows;
    const bool runLength = settings.deflate == PngSettings::Deflate::RunLength;
    RunLengthDeflater runs(&strip->deflated);
    z_stream z;
    memset(&z, 0, sizeof(z));
    if (runLength) {
        strip->deflated.reserve(strip->filteredSize / 2);
    } else {
        if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
        strip->deflated.resize(deflateBound(&z, uLong(strip->filteredSize)) + 16);
        z.next_out = strip->deflated.data();
        z.avail_out = uInt(strip->deflated.size());
    }

    int slot = 0;
    const uint8_t* above = strip->firstRow > 0 ? samples(strip->firstRow - 1, slot++) : zeros.data();
    bool ok = true;
    for (uint32_t i = 0; i < strip->rows && ok; ++i) {
        const uint8_t* current = samples(strip->firstRow + i, slot);
        slot ^= 1;
        filtered[0] = 4;  // Paeth
        paethRow(current, above, rowBytes, channels, filtered.data() + 1, settings.vectorRows);
        above = current;
        if (runLength) {
            strip->adler = adler32Of(uint32_t(strip->adler), filtered.data(), filtered.size());
            runs.add(filtered.data(), filtered.size());
            continue;
        }
        strip->adler = adler32(strip->adler, filtered.data(), uInt(filtered.size()));
        z.next_in = filtered.data();
        z.avail_in = uInt(filtered.size());
        const bool end = i + 1 == strip->rows;
        const int flush = !end ? Z_NO_FLUSH : (strip->last ? Z_FINISH : Z_SYNC_FLUSH);
        const int err = deflate(&z, flush);
        ok = z.avail_in == 0 && (err == Z_OK || err == Z_STREAM_END || err == Z_BUF_ERROR);
        if (end && strip->last) ok = ok && err == Z_STREAM_END;
    }
    if (runLength) {
        runs.finish(strip->last);
    } else {
        strip->deflated.resize(z.total_out);
        deflateEnd(&z);
    }
    strip->crc = crc32(0, strip->deflated.data(), uInt(strip->deflated.size()));
    strip->ok = ok;
}

}  // namespace

bool encodePng(const CaptureFrame& frame, std::vector<uint8_t>* out, std::string* error, const PngSettings& settings) {
    out->clear();
    if (frame.pixels == nullptr || frame.width == 0 || frame.height == 0 || frame.stride < frame.width * 4) {
        *error = "not a frame";
        return false;
    }
    const bool opaque = allOpaque(frame);
    const int channels = opaque ? 3 : 4;

    const uint32_t count = std::clamp(frame.height / kRowsPerStrip, 1u, kMaxStrips);
    std::vector<Strip> strips(count);
    for (uint32_t s = 0; s < count; ++s) {
        strips[s].firstRow = uint32_t(uint64_t(frame.height) * s / count);
        strips[s].rows = uint32_t(uint64_t(frame.height) * (s + 1) / count) - strips[s].firstRow;
        strips[s].last = s + 1 == count;
    }
    // Every thread, this one included, takes the next strip left until none
    // is; a helper that cannot be started leaves more to the others.
    std::atomic<uint32_t> next{0};
    auto work = [&]() {
        for (uint32_t s = next++; s < count; s = next++) compressStrip(frame, channels, settings, &strips[s]);
    };
    const unsigned machine = std::clamp(coresAllowed(), 1u, kMaxThreads);
    const unsigned threads = std::min<unsigned>(count, settings.maxThreads == 0 ? machine : settings.maxThreads);
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& h : helpers) h.join();

    size_t deflated = 0;
    for (const Strip& s : strips) {
        if (!s.ok) {
            *error = "zlib failed";
            return false;
        }
        deflated += s.deflated.size();
    }

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const size_t idatSize = 2 + deflated + 4;
    out->reserve(8 + 25 + 12 + idatSize + 12);
    out->insert(out->end(), kSignature, kSignature + 8);
    uint8_t header[13];
    put32(header, frame.width);
    put32(header + 4, frame.height);
    // 8 bits per sample, RGB (2) or RGBA (6), deflate, adaptive filters, no interlace.
    const uint8_t rest[5] = {8, uint8_t(opaque ? 2 : 6), 0, 0, 0};
    memcpy(header + 8, rest, 5);
    putChunk(out, "IHDR", header, sizeof(header));

    // The IDAT chunk put together from the strips, its CRC from theirs.
    put32(out, uint32_t(idatSize));
    const uint8_t start[6] = {'I', 'D', 'A', 'T', 0x78, 0x01};  // deflate, 32 KiB window, fastest
    out->insert(out->end(), start, start + 6);
    uLong crc = crc32(0, start, 6);
    uLong adler = 1;
    for (const Strip& s : strips) {
        out->insert(out->end(), s.deflated.begin(), s.deflated.end());
        crc = crc32_combine(crc, s.crc, z_off_t(s.deflated.size()));
        adler = adler32_combine(adler, s.adler, z_off_t(s.filteredSize));
    }
    uint8_t trailer[4];
    put32(trailer, uint32_t(adler));
    out->insert(out->end(), trailer, trailer + 4);
    put32(out, uint32_t(crc32(crc, trailer, 4)));
    putChunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace tool
}  // namespace android
