// TextRenderer: lines of UTF-8 text drawn onto an RGBA picture with
// FreeType, anti-aliased, in one font (DejaVu Sans from Debian's
// fonts-dejavu-core unless MEDIACAPTURE_FONT names another file). The tool
// uses it to label contact sheets.
//
// Owned by the code that opens it; one thread at a time (FreeType's face
// is not shared between threads).
#ifndef MEDIACAPTURE_TOOL_TEXT_RENDERER_H
#define MEDIACAPTURE_TOOL_TEXT_RENDERER_H

#include <stdint.h>

#include <memory>
#include <string>

namespace android {
namespace tool {

// A picture to draw on: `height` rows of `stride` bytes of RGBA, not owned.
struct Canvas {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

class TextRenderer {
public:
    // MEDIACAPTURE_FONT when set, else the first DejaVu Sans found in the
    // usual places, else empty.
    static std::string defaultFontPath();
    // Null with *error when FreeType cannot read the font.
    static std::unique_ptr<TextRenderer> open(const std::string& fontPath, std::string* error);
    ~TextRenderer();

    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // The width in pixels of `text` at `pixels` high.
    int32_t measure(const std::string& text, int32_t pixels);
    // Draws `text` in the colour `rgb` (0xRRGGBB) with its top at `top` and
    // its left edge at `left`, clipped to the canvas. A line wider than
    // maxWidth is cut and ends in an ellipsis. Bytes that are not UTF-8 are
    // drawn as U+FFFD. Returns the width drawn.
    int32_t draw(const Canvas& canvas, int32_t left, int32_t top, int32_t pixels, const std::string& text,
                 uint32_t rgb, int32_t maxWidth);

private:
    struct Face;
    explicit TextRenderer(std::unique_ptr<Face> face);
    int32_t drawRun(const Canvas* canvas, int32_t left, int32_t top, int32_t pixels, const std::u32string& text,
                    uint32_t rgb);

    std::unique_ptr<Face> mFace;
};

// `text` decoded from UTF-8, each byte of a malformed sequence as U+FFFD.
std::u32string decodeUtf8(const std::string& text);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_TEXT_RENDERER_H
