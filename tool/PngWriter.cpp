#include "PngWriter.h"

#include <string.h>
#include <zlib.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace android {
namespace tool {

namespace {

// The image is cut into strips of rows that are filtered and compressed on
// threads of their own, each strip a run of deflate blocks that the next
// one continues (a sync flush ends all but the last on a byte boundary), so
// the strips join into the single zlib stream PNG wants. The strips depend
// on the height alone, so the file does not depend on the machine.
constexpr uint32_t kRowsPerStrip = 128;
constexpr uint32_t kMaxStrips = 16;
constexpr unsigned kMaxThreads = 8;

void put32(std::vector<uint8_t>* out, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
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
        const uint8_t* row = frame.pixels + size_t(y) * frame.stride;
        for (uint32_t x = 0; x < frame.width; ++x) {
            if (row[x * 4 + 3] != 0xff) return false;
        }
    }
    return true;
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

struct Strip {
    uint32_t firstRow = 0;
    uint32_t rows = 0;
    bool last = false;
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t filteredSize = 0;
    bool ok = false;
};

// Row `y` of the frame as PNG samples: RGB or RGBA.
void samples(const CaptureFrame& frame, uint32_t y, int channels, uint8_t* row) {
    const uint8_t* src = frame.pixels + size_t(y) * frame.stride;
    if (channels == 4) {
        memcpy(row, src, size_t(frame.width) * 4);
        return;
    }
    for (uint32_t x = 0; x < frame.width; ++x) memcpy(row + size_t(x) * 3, src + size_t(x) * 4, 3);
}

// Paeth prediction on every row and zlib's fastest level: the size of
// libpng's default settings (which try every filter on every row) in a
// fraction of the time.
void compressStrip(const CaptureFrame& frame, int channels, Strip* strip) {
    const size_t rowBytes = size_t(frame.width) * size_t(channels);
    std::vector<uint8_t> above(rowBytes, 0), current(rowBytes), filtered(rowBytes + 1);
    if (strip->firstRow > 0) samples(frame, strip->firstRow - 1, channels, above.data());
    z_stream z;
    memset(&z, 0, sizeof(z));
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    strip->filteredSize = (rowBytes + 1) * strip->rows;
    strip->deflated.resize(deflateBound(&z, uLong(strip->filteredSize)) + 16);
    z.next_out = strip->deflated.data();
    z.avail_out = uInt(strip->deflated.size());
    bool ok = true;
    for (uint32_t i = 0; i < strip->rows && ok; ++i) {
        samples(frame, strip->firstRow + i, channels, current.data());
        filtered[0] = 4;  // Paeth
        for (size_t x = 0; x < rowBytes; ++x) {
            const int a = x >= size_t(channels) ? current[x - channels] : 0;
            const int c = x >= size_t(channels) ? above[x - channels] : 0;
            filtered[x + 1] = uint8_t(current[x] - paeth(a, above[x], c));
        }
        strip->adler = adler32(strip->adler, filtered.data(), uInt(filtered.size()));
        z.next_in = filtered.data();
        z.avail_in = uInt(filtered.size());
        const bool end = i + 1 == strip->rows;
        const int flush = !end ? Z_NO_FLUSH : (strip->last ? Z_FINISH : Z_SYNC_FLUSH);
        const int err = deflate(&z, flush);
        ok = z.avail_in == 0 && (err == Z_OK || err == Z_STREAM_END || err == Z_BUF_ERROR);
        if (end && strip->last) ok = ok && err == Z_STREAM_END;
        std::swap(above, current);
    }
    strip->deflated.resize(z.total_out);
    deflateEnd(&z);
    strip->ok = ok;
}

}  // namespace

bool encodePng(const CaptureFrame& frame, std::vector<uint8_t>* out, std::string* error, unsigned maxThreads) {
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
        for (uint32_t s = next++; s < count; s = next++) compressStrip(frame, channels, &strips[s]);
    };
    const unsigned machine = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    const unsigned threads = std::min<unsigned>(count, maxThreads == 0 ? machine : maxThreads);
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

    std::vector<uint8_t> idat = {0x78, 0x01};  // deflate, 32 KiB window, fastest
    uLong adler = 1;
    for (const Strip& s : strips) {
        if (!s.ok) {
            *error = "zlib failed";
            return false;
        }
        idat.insert(idat.end(), s.deflated.begin(), s.deflated.end());
        adler = adler32_combine(adler, s.adler, z_off_t(s.filteredSize));
    }
    put32(&idat, uint32_t(adler));

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out->insert(out->end(), kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    put32(&header, frame.width);
    put32(&header, frame.height);
    // 8 bits per sample, RGB (2) or RGBA (6), deflate, adaptive filters, no interlace.
    header.insert(header.end(), {8, uint8_t(opaque ? 2 : 6), 0, 0, 0});
    putChunk(out, "IHDR", header.data(), header.size());
    putChunk(out, "IDAT", idat.data(), idat.size());
    putChunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace tool
}  // namespace android
