/*
 * Turns the numbers that come back from the capture service into an exit status and words for the
 * user. Error events carry two codes: the first picks the status and the main sentence, the second
 * is spelled out by describeMediaError and added in brackets where it helps. Statuses returned by
 * a request take the other route, where the caller names the step that failed and the exit status
 * for a refusal. No state is kept between calls, and a code without a case of its own ends as
 * kExitService with its number in the message.
 */
#include "ExitCodes.h"

#include <errno.h>
#include <string.h>

#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>
#include <utils/Errors.h>

namespace android {
namespace tool {

std::string describeMediaError(int32_t code) {
    if (code == 0) return "";
    // Small negative values are negated errno numbers; the library's four-character codes lie far
    // below -4096, so the ranges do not meet.
    if (code < 0 && code > -4096) return strerror(-code);
    // The media library makes its own codes from four characters, negated.
    const uint32_t tag = uint32_t(-int64_t(code));
    static const struct {
        char tag[5];
        const char* text;
    } kKnown[] = {
            {"INDA", "invalid data"},
            {"EOF ", "the data ends too soon"},
            {"DEC\xf8", "no decoder for it"},
            {"DEM\xf8", "no demuxer for it"},
            {"MUX\xf8", "no muxer for it"},
            {"STR\xf8", "stream not found"},
            {"PAWE", "not implemented in the media library"},
            {"BUG!", "a fault in the media library"},
    };
    for (const auto& k : kKnown) {
        uint32_t t = 0;
        // The first character is the lowest byte: "EOF " gives 0x20464f45, so it matches code
        // -541478725. The uint8_t cast keeps 0xf8 from being sign-extended over the other bytes.
        for (int i = 0; i < 4; ++i) t |= uint32_t(uint8_t(k.tag[i])) << (8 * i);
        if (code < 0 && t == tag) return k.text;
    }
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = char((tag >> (8 * i)) & 0xff);
        // Spaces and unprintable bytes are dropped, so an unknown tag cannot put control
        // characters into the message.
        if (c >= 0x21 && c <= 0x7e) text += c;
    }
    // Positive codes are not negated tags, so they are shown as plain numbers, as is a tag with
    // nothing printable in it.
    if (code > 0 || text.empty()) return "code " + std::to_string(code);
    return "code '" + text + "'";
}

namespace {
// An ext2 of 0 has no description, and the text then stands without empty brackets.
std::string withDetail(const char* text, int32_t ext2) {
    const std::string detail = describeMediaError(ext2);
    return detail.empty() ? std::string(text) : std::string(text) + " (" + detail + ")";
}
}  // namespace

ErrorOutcome outcomeForErrorEvent(int32_t ext1, int32_t ext2) {
    switch (ext1) {
        case CAPTURE_ERROR_NOT_MEDIA:
            // The service refuses every open beyond the source's own bytes
            // with EPERM: a playlist or a list of other files.
            if (ext2 == -EPERM) {
                return {kExitMedia, "refers to other files (a playlist or list), which are not opened"};
            }
            return {kExitMedia, withDetail("not media, or the media cannot be read", ext2)};
        case CAPTURE_ERROR_UNSUPPORTED:
            return {kExitMedia, withDetail("unsupported codec or container", ext2)};
        case CAPTURE_ERROR_OUTPUT:
            return {kExitOutput, withDetail("the output could not be written", ext2)};
        case CAPTURE_ERROR_OUT_OF_RANGE:
            return {kExitRange, "the time or window lies outside the source"};
        case CAPTURE_ERROR_INTERNAL:
            return {kExitService, withDetail("the capture service failed", ext2)};
        case CAPTURE_ERROR_SERVER_DIED:
            return {kExitService, "the capture service died"};
        default:
            break;
    }
    // Only ext1 is reported here; ext2 is left out because its meaning depends on the kind of
    // error.
    return {kExitService, "the capture service reported error " + std::to_string(ext1)};
}

ErrorOutcome outcomeForStatus(int32_t status, const std::string& what, ExitCode refused) {
    const std::string prefix = what + ": ";
    switch (status) {
        case OK:
            return {kExitOk, ""};
        case BAD_VALUE:
        case CAPTURE_BAD_VALUE:
            // The caller chooses the status, since a refused argument can be a different kind of
            // failure at each step.
            return {refused, prefix + "the capture service refused the request"};
        case DEAD_OBJECT:
            return {kExitService, prefix + "the capture service died"};
        case PERMISSION_DENIED:
            return {kExitService, prefix + "the capture service refused this user"};
        default:
            break;
    }
    return {kExitService, prefix + "the capture service failed (status " + std::to_string(status) + ")"};
}

}  // namespace tool
}  // namespace android
