// Shortens the edits of a finished MP4 in memory and writes back just the bytes that changed. The
// header is copied from the ClipOutput, its boxes are walked from moov down to each track's edit
// list, and durations are lowered in place, so no box changes size or moves. Each track's
// resulting length feeds the movie duration, which is therefore settled after all tracks. Nothing
// is written until the whole header has been parsed, so a malformed box met on the way returns
// false with the file untouched.
#define LOG_TAG "mediacaptured"

#include "Mp4EditFix.h"

#include <string.h>

#include <vector>

#include <log/log.h>

#include "ClipOutput.h"

namespace android {

namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t be64(const uint8_t* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}
void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}
void putBe64(uint8_t* p, uint64_t v) {
    putBe32(p, uint32_t(v >> 32));
    putBe32(p + 4, uint32_t(v));
}

// One box inside [begin, end) of the buffer: its type, and where its
// payload lies.
struct Box {
    // The four type characters as a big-endian number, comparable with fourcc().
    uint32_t type = 0;
    size_t payload = 0;
    size_t end = 0;
};

// Reads the box header at `at` and fails when fewer than 8 bytes remain or the box would cross
// `limit`, so children can't reach outside their parent. A size of 1 means a 64-bit size follows
// the type, and 0 means the box runs to `limit`. Sizes below the header length are refused, which
// also guarantees that a walk stepping to box->end moves forward.
bool nextBox(const std::vector<uint8_t>& buf, size_t at, size_t limit, Box* box) {
    if (at + 8 > limit) return false;
    uint64_t size = be32(&buf[at]);
    size_t header = 8;
    if (size == 1) {
        if (at + 16 > limit) return false;
        size = be64(&buf[at + 8]);
        header = 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < header || size > limit - at) return false;
    box->type = be32(&buf[at + 4]);
    box->payload = at + header;
    box->end = at + size_t(size);
    return true;
}

// The array reference accepts only four-character literals, the fifth element being the
// terminating zero.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// Looks at direct children only and returns the first match; a malformed box ends the walk just as
// the end of the range does.
bool findChild(const std::vector<uint8_t>& buf, size_t begin, size_t end, uint32_t type,
               Box* out) {
    Box b;
    for (size_t at = begin; nextBox(buf, at, end, &b); at = b.end) {
        if (b.type == type) {
            *out = b;
            return true;
        }
    }
    return false;
}

// The duration field of a full box (mvhd, tkhd) whose version-0 and
// version-1 layouts put it at the given payload offsets.
struct DurationField {
    size_t at = 0;
    bool wide = false;
};

// Version 1 boxes hold 64-bit times and durations, which moves the field and widens it from 4 to 8
// bytes. The field must lie wholly inside the box, so readField and writeField can index without
// checks of their own.
bool durationField(const std::vector<uint8_t>& buf, const Box& box, size_t v0, size_t v1,
                   DurationField* field) {
    if (box.payload + 4 > box.end) return false;
    const bool wide = buf[box.payload] == 1;
    const size_t at = box.payload + (wide ? v1 : v0);
    if (at + (wide ? 8 : 4) > box.end) return false;
    field->at = at;
    field->wide = wide;
    return true;
}

uint64_t readField(const std::vector<uint8_t>& buf, const DurationField& f) {
    return f.wide ? be64(&buf[f.at]) : be32(&buf[f.at]);
}
void writeField(std::vector<uint8_t>& buf, const DurationField& f, uint64_t v) {
    if (f.wide) {
        putBe64(&buf[f.at], v);
    } else {
        // The narrowing loses nothing here: callers write only values smaller than the one the
        // field already held.
        putBe32(&buf[f.at], uint32_t(v));
    }
}

} // namespace

bool limitMp4Edits(ClipOutput* output, int64_t limitTicks, int64_t unitNum, int64_t unitDen) {
    if (output == nullptr || limitTicks <= 0 || unitNum <= 0 || unitDen <= 0) return false;
    std::vector<uint8_t> buf = output->recorded();
    Box moov;
    if (!findChild(buf, 0, buf.size(), fourcc("moov"), &moov)) return false;
    Box mvhd;
    if (!findChild(buf, moov.payload, moov.end, fourcc("mvhd"), &mvhd)) return false;
    // mvhd: version/flags, times, then the timescale and the duration.
    DurationField movieDuration;
    if (!durationField(buf, mvhd, 16, 24, &movieDuration)) return false;
    // The 32-bit timescale sits directly before the duration in both versions: at 12 before 16,
    // and at 20 before 24.
    const size_t scaleAt = movieDuration.at - 4;
    const uint64_t timescale = be32(&buf[scaleAt]);
    if (timescale == 0) return false;
    __extension__ typedef unsigned __int128 Wide;
    // Converts the limit to movie timescale units, rounding down: 100 ticks of 1/30 s at timescale
    // 1000 give 3333. The 128-bit product keeps the multiplication from overflowing 64 bits before
    // the division.
    const uint64_t limit = uint64_t(Wide(limitTicks) * unitNum * timescale / unitDen);

    uint64_t longest = 0;
    Box trak;
    for (size_t at = moov.payload; nextBox(buf, at, moov.end, &trak); at = trak.end) {
        if (trak.type != fourcc("trak")) continue;
        Box tkhd, edts, elst;
        DurationField trackDuration;
        if (!findChild(buf, trak.payload, trak.end, fourcc("tkhd"), &tkhd) ||
            !durationField(buf, tkhd, 20, 28, &trackDuration)) {
            return false;
        }
        uint64_t total = readField(buf, trackDuration);
        if (findChild(buf, trak.payload, trak.end, fourcc("edts"), &edts) &&
            findChild(buf, edts.payload, edts.end, fourcc("elst"), &elst) &&
            elst.payload + 8 <= elst.end) {
            const bool wide = buf[elst.payload] == 1;
            const uint32_t count = be32(&buf[elst.payload + 4]);
            // An entry is a duration, a media time and a 4-byte rate; the first two take 8 bytes
            // each in version 1 and 4 each otherwise.
            const size_t entrySize = wide ? 20 : 12;
            // The count comes from the file, so the whole table is checked against the box before
            // any entry is touched; the 64-bit product can't wrap.
            if (elst.payload + 8 + uint64_t(count) * entrySize > elst.end) return false;
            // Edits play one after another: the time left for each is what
            // the ones before it did not use.
            uint64_t used = 0;
            for (uint32_t i = 0; i < count; i++) {
                uint8_t* e = &buf[elst.payload + 8 + i * entrySize];
                uint64_t duration = wide ? be64(e) : be32(e);
                // With a limit of 3000, edits of 1000, 2500 and 500 become 1000, 2000 and 0. Spent
                // entries stay in the list with zero duration, since removing them would change
                // box sizes.
                const uint64_t left = used < limit ? limit - used : 0;
                if (duration > left) {
                    duration = left;
                    if (wide) {
                        putBe64(e, duration);
                    } else {
                        putBe32(e, uint32_t(duration));
                    }
                }
                used += duration;
            }
            // With an edit list, the track lasts as long as its edits together; without one, its
            // own duration is simply capped.
            total = used;
        } else if (total > limit) {
            total = limit;
        }
        // Durations are only ever lowered, so a track already shorter than its edits keeps its
        // value.
        if (readField(buf, trackDuration) > total) writeField(buf, trackDuration, total);
        if (total > longest) longest = total;
    }
    if (readField(buf, movieDuration) > longest) writeField(buf, movieDuration, longest);

    // Write back the movie header as mended.
    const std::vector<uint8_t>& before = output->recorded();
    // Compares the edited copy with the recorded bytes and writes each run of differing bytes
    // separately. Lowering 4000 (0x0FA0) to 3000 (0x0BB8) in a 32-bit field writes just its last
    // two bytes.
    for (size_t i = moov.payload; i < moov.end;) {
        if (buf[i] == before[i]) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < moov.end && buf[j] != before[j]) j++;
        // Indexes in the buffer count from where recording began, so recordedFrom() turns them
        // into file positions.
        if (!output->writeAt(output->recordedFrom() + int64_t(i), &buf[i], int(j - i))) {
            ALOGW("mp4: could not write the mended edit list");
            return false;
        }
        i = j;
    }
    return true;
}

} // namespace android
