// ContactSheet: the picture of the `sheet` command, a grid of frames of one
// source, each with its time under it, and a header naming the source. The
// layout depends only on the sheet's width, the grid and the shape of the
// source's picture; the frames are placed as they come, in any order.
//
// Owned by the command that makes it; one thread at a time.
#ifndef MEDIACAPTURE_TOOL_CONTACT_SHEET_H
#define MEDIACAPTURE_TOOL_CONTACT_SHEET_H

#include <stdint.h>

#include <string>
#include <vector>

#include <media/MediaCaptureTypes.h>

#include "TextRenderer.h"

namespace android {
namespace tool {

struct SheetLayout {
    int32_t width = 0, height = 0;
    int32_t columns = 0, rows = 0;
    int32_t cellWidth = 0, cellHeight = 0;  // where one frame goes
    int32_t margin = 0, gap = 0;
    int32_t titlePixels = 0, textPixels = 0;  // the header's first line, the rest
    int32_t headerHeight = 0, labelHeight = 0;
    // The top left corner of cell `index` (row by row).
    int32_t cellLeft(int32_t index) const { return margin + (index % columns) * (cellWidth + gap); }
    int32_t cellTop(int32_t index) const {
        return margin + headerHeight + (index / columns) * (cellHeight + labelHeight + gap);
    }
};

// The layout of a `columns` x `rows` sheet `width` pixels wide for pictures
// of `pictureWidth` x `pictureHeight` (as displayed; 16:9 when unknown).
SheetLayout layoutSheet(int32_t width, int32_t columns, int32_t rows, int32_t pictureWidth, int32_t pictureHeight);

class ContactSheet {
public:
    // `text` may be null: the sheet then has no writing. Not owned; it
    // must outlive the sheet.
    ContactSheet(const SheetLayout& layout, TextRenderer* text);

    const SheetLayout& layout() const { return mLayout; }
    // The header: `title` (the file's name) and a line of `details`.
    void drawHeader(const std::string& title, const std::string& details);
    // `frame` centred in cell `index` (cropped to it should it be larger),
    // with `label` centred under it.
    void placeFrame(int32_t index, const CaptureFrame& frame, const std::string& label);
    // The whole sheet, as a frame the image writers take; valid while the
    // sheet lives.
    CaptureFrame picture() const;

private:
    Canvas canvas();

    const SheetLayout mLayout;
    TextRenderer* const mText;
    std::vector<uint8_t> mPixels;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_CONTACT_SHEET_H
