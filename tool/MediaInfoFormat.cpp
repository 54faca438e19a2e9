/*
 * Writes what is known about a source as one line of JSON or as text for a terminal. Strings from
 * the source may hold arbitrary bytes, so both forms pass them through the same UTF-8 check and
 * then differ: JSON escapes control characters and keeps them, while text replaces them with
 * question marks. Frame rates are formatted by one shared function, so the two outputs agree on
 * them.
 */
#include "MediaInfoFormat.h"

#include <stdio.h>

namespace android {
namespace tool {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t utf8SequenceLength(const std::string& text, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    // Starts at 0xc2 because 0xc0 and 0xc1 could only begin overlong forms; that is why the length
    // check further down has no case for two bytes.
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop inside the
    // string.
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: e2 82 ac goes 0x02, 0x82, 0x20ac, the euro sign.
        cp = cp << 6 | (cc & 0x3f);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff))) return 0;
    if (cp >= 0xd800 && cp <= 0xdfff) return 0;
    return len;
}

const char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

std::string jsonNumberOrNull(bool known, long long value) {
    return known ? std::to_string(value) : std::string("null");
}

}  // namespace

// Returns the text with its quotes, and the result is valid UTF-8 whatever the input holds.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t len = utf8SequenceLength(text, i);
        if (len == 0) {
            out += kReplacement;
            // Only one byte is skipped, so a valid character right after a bad byte is kept; each
            // bad byte yields a replacement of its own.
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    // Six characters and the terminator, which fit in the 8 bytes.
                    snprintf(buf, sizeof(buf), "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

// Every invalid byte and every control character, newline and tab included, becomes one '?', so a
// file name cannot break the line layout or send escape sequences to the terminal.
std::string printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t len = utf8SequenceLength(text, i);
        if (len == 0 || (len == 1 && (c < 0x20 || c == 0x7f))) {
            out += '?';
            ++i;
        } else if (len == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            out += '?';  // C1 controls (U+0080..U+009F) steer terminals too
            i += 2;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

// Empty means the rate is unknown, which the callers show as null or leave out. 30000/1001 gives
// 30000500 / 1001 = 29970 thousandths, then "29.970" and, without its trailing zero, "29.97"; 25/1
// gives "25".
std::string formatRate(int32_t num, int32_t den) {
    if (num <= 0 || den <= 0) return "";
    // Thousandths, rounded, in integers so that 30000/1001 reads 29.97.
    const long long milli = (static_cast<long long>(num) * 1000 + den / 2) / den;
    std::string text = std::to_string(milli / 1000);
    long long frac = milli % 1000;
    if (frac != 0) {
        char buf[8];
        // Padded to three digits, or 50 thousandths would read as .5 and not .05. As the fraction
        // is not zero here, the trimming stops at a digit before it can reach the point.
        snprintf(buf, sizeof(buf), ".%03lld", frac);
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        text += f;
    }
    return text;
}

// Keys appear in a fixed order and the object ends with a newline. A stream that is neither video
// nor audio has only its index, type and codec.
std::string formatInfoJson(const std::string& file, const CaptureMediaInfo& info) {
    std::string out = "{\"file\":" + jsonString(file);
    // A negative duration stands for unknown and becomes null; zero is a real value.
    out += ",\"duration_ms\":" + jsonNumberOrNull(info.durationMs >= 0, info.durationMs);
    out += ",\"truncated\":" + std::string(info.truncated ? "true" : "false");
    out += ",\"format\":" + jsonString(info.format.c_str());
    out += ",\"streams\":[";
    bool first = true;
    for (const CaptureStreamInfo& s : info.streams) {
        if (!first) out += ',';
        first = false;
        out += "{\"index\":" + std::to_string(s.index);
        out += ",\"type\":" + jsonString(captureStreamTypeName(s.type));
        out += ",\"codec\":" + jsonString(s.codec.c_str());
        if (s.type == CAPTURE_STREAM_VIDEO) {
            out += ",\"width\":" + std::to_string(s.width);
            out += ",\"height\":" + std::to_string(s.height);
            const std::string fps = formatRate(s.fpsNum, s.fpsDen);
            // Written without quotes, as the text from formatRate() is already a valid JSON
            // number.
            out += ",\"fps\":" + (fps.empty() ? std::string("null") : fps);
            out += ",\"rotation\":" + std::to_string(s.rotation);
            out += ",\"mirrored\":" + std::string(s.mirrored ? "true" : "false");
        } else if (s.type == CAPTURE_STREAM_AUDIO) {
            out += ",\"sample_rate\":" + std::to_string(s.sampleRate);
            out += ",\"channels\":" + std::to_string(s.channels);
        }
        out += '}';
    }
    out += "]}\n";
    return out;
}

std::string formatInfoText(const std::string& file, const CaptureMediaInfo& info) {
    std::string out = "file:     " + printable(file) + "\n";
    out += "format:   " + printable(info.format.c_str()) + "\n";
    if (info.durationMs >= 0) {
        char buf[64];
        // 83456 ms reads "83.456 s (83456 ms)"; the padding keeps 5007 ms from reading 5.7.
        snprintf(buf, sizeof(buf), "%lld.%03lld s (%lld ms)", static_cast<long long>(info.durationMs / 1000),
                 static_cast<long long>(info.durationMs % 1000), static_cast<long long>(info.durationMs));
        out += std::string("duration: ") + buf + "\n";
    } else {
        out += "duration: unknown\n";
    }
    if (info.truncated) out += "note:     the file is cut short; the duration is that of the data it holds\n";
    for (const CaptureStreamInfo& s : info.streams) {
        out += "stream " + std::to_string(s.index) + ": " + captureStreamTypeName(s.type) + ", " +
               printable(s.codec.c_str());
        if (s.type == CAPTURE_STREAM_VIDEO) {
            out += ", " + std::to_string(s.width) + "x" + std::to_string(s.height);
            const std::string fps = formatRate(s.fpsNum, s.fpsDen);
            if (!fps.empty()) out += ", " + fps + " fps";
            if (s.mirrored) out += ", mirrored";
            // Joins with "and" after "mirrored", giving ", mirrored and rotated 90 degrees";
            // without mirroring it is ", rotated 90 degrees".
            if (s.rotation != 0) out += std::string(s.mirrored ? " and" : ",") + " rotated " + std::to_string(s.rotation) + " degrees";
        } else if (s.type == CAPTURE_STREAM_AUDIO) {
            out += ", " + std::to_string(s.sampleRate) + " Hz, " + std::to_string(s.channels) +
                   (s.channels == 1 ? " channel" : " channels");
        }
        out += "\n";
    }
    if (info.streams.empty()) out += "streams:  none\n";
    return out;
}

}  // namespace tool
}  // namespace android
