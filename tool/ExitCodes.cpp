/*
 * Turns the numbers the capture service reports into an exit status and a sentence for the user.
 * There are two ways in: an error event, whose first number picks the status and whose second may
 * add a reason in parentheses, and a bare request status, used when no event explains the failure.
 * Anything not recognised by either ends as a service failure that quotes the number. Nothing is
 * printed here and no state is kept between calls.
 */
#include "ExitCodes.h"

#include <errno.h>
#include <string.h>

#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>
#include <utils/Errors.h>

namespace android {
namespace tool {

// Tries three readings in turn: zero is no error and gives an empty text, -1 to -4095 is a negated
// errno value, and other negative codes are looked up in the table. Positive codes skip the table
// and are shown as numbers, so 5 gives "code 5".
std::string describeMediaError(int32_t code) {
    if (code == 0) return "";
    if (code < 0 && code > -4096) return strerror(-code);
    // The media library's own codes are four bytes, negated; their texts
    // are the library's (av_strerror), so the tool needs no link to it.
    // Any other code is shown as a number, never as the bytes it is made of.
    static const struct {
        // In the order of the bytes in the code, lowest first.
        uint8_t tag[4];
        const char* text;
    } kKnown[] = {
            {{0xF8, 'B', 'S', 'F'}, "Bitstream filter not found"},
            {{'B', 'U', 'G', '!'}, "Internal bug, should not have happened"},
            {{'B', 'U', 'G', ' '}, "Internal bug, should not have happened"},
            {{'B', 'U', 'F', 'S'}, "Buffer too small"},
            {{0xF8, 'D', 'E', 'C'}, "Decoder not found"},
            {{0xF8, 'D', 'E', 'M'}, "Demuxer not found"},
            {{0xF8, 'E', 'N', 'C'}, "Encoder not found"},
            {{'E', 'O', 'F', ' '}, "End of file"},
            {{'E', 'X', 'I', 'T'}, "Immediate exit requested"},
            {{'E', 'X', 'T', ' '}, "Generic error in an external library"},
            {{0xF8, 'F', 'I', 'L'}, "Filter not found"},
            {{'I', 'N', 'D', 'A'}, "Invalid data found when processing input"},
            {{0xF8, 'M', 'U', 'X'}, "Muxer not found"},
            {{0xF8, 'O', 'P', 'T'}, "Option not found"},
            {{'P', 'A', 'W', 'E'}, "Not yet implemented in FFmpeg, patches welcome"},
            {{0xF8, 'P', 'R', 'O'}, "Protocol not found"},
            {{0xF8, 'S', 'T', 'R'}, "Stream not found"},
            {{'U', 'N', 'K', 'N'}, "Unknown error occurred"},
            {{0xA8, 0xAF, 0xB2, 0x2B}, "Experimental feature"},
            {{0xF8, '4', '0', '0'}, "Server returned 400 Bad Request"},
            {{0xF8, '4', '0', '1'}, "Server returned 401 Unauthorized (authorization failed)"},
            {{0xF8, '4', '0', '3'}, "Server returned 403 Forbidden (access denied)"},
            {{0xF8, '4', '0', '4'}, "Server returned 404 Not Found"},
            {{0xF8, '4', 'X', 'X'}, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
            {{0xF8, '5', 'X', 'X'}, "Server returned 5XX Server Error reply"},
    };
    if (code < 0) {
        // Widened before negating, because the lowest int32_t has no positive counterpart in 32
        // bits.
        const uint32_t tag = uint32_t(-int64_t(code));
        for (const auto& k : kKnown) {
            // The first byte goes lowest: 'E', 'O', 'F', ' ' is 0x20464f45, or 541478725, so code
            // -541478725 reads "End of file".
            const uint32_t t = uint32_t(k.tag[0]) | uint32_t(k.tag[1]) << 8 | uint32_t(k.tag[2]) << 16 |
                               uint32_t(k.tag[3]) << 24;
            if (t == tag) return k.text;
        }
    }
    return "code " + std::to_string(code);
}

namespace {
// Leaves out the parentheses when ext2 is 0, so no empty pair follows the text. With -ENOSPC the
// output error ends in "(No space left on device)".
std::string withDetail(const char* text, int32_t ext2) {
    const std::string detail = describeMediaError(ext2);
    return detail.empty() ? std::string(text) : std::string(text) + " (" + detail + ")";
}
}  // namespace

// ext1 chooses the exit status; ext2 only refines the message, and is dropped where the text
// already says everything.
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
        case CAPTURE_ERROR_CONTAINER:
            // The tool, which knows the streams and the container it asked
            // for, says which; this is the text without them.
            return {kExitMedia, "the output's container cannot hold a stream of the source as it is; "
                                "write .mkv instead"};
        case CAPTURE_ERROR_INTERNAL:
            return {kExitService, withDetail("the capture service failed", ext2)};
        case CAPTURE_ERROR_SERVER_DIED:
            return {kExitService, "the capture service died"};
        default:
            break;
    }
    // An event this switch does not list counts as a service failure and keeps its number, so that
    // it can still be identified.
    return {kExitService, "the capture service reported error " + std::to_string(ext1)};
}

// The caller passes the exit status for refused arguments because only it knows which of them
// could be at fault. OK gives an empty message without the prefix.
ErrorOutcome outcomeForStatus(int32_t status, const std::string& what, ExitCode refused) {
    const std::string prefix = what + ": ";
    switch (status) {
        case OK:
            return {kExitOk, ""};
        case BAD_VALUE:
        // A value distinct from BAD_VALUE (equal case labels would not compile), so both have to
        // be listed to be treated as a refusal.
        case CAPTURE_BAD_VALUE:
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
