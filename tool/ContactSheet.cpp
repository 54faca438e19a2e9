/*
 * Draws a contact sheet into one RGBA buffer held in memory. The layout is computed first and
 * fixes every size; the constructor allocates the buffer from it and paints the background and the
 * black cells, after which the header and the frames may be drawn in either order. Pixels are
 * copied here, while writing goes through the text renderer, which is handed a view of the same
 * buffer. The finished picture is another view of that buffer, not a copy.
 */
#include "ContactSheet.h"

#include <string.h>

#include <algorithm>

namespace android {
namespace tool {

namespace {

const uint8_t kBackground[3] = {0x1c, 0x1c, 0x1c};
const uint8_t kCellBackground[3] = {0x00, 0x00, 0x00};
const uint32_t kTitleColour = 0xf0f0f0;
const uint32_t kTextColour = 0xb8b8b8;

}  // namespace

// Sizes derive from the width, with lower limits for small sheets. For 1280 pixels, 4 columns, 3
// rows and 16:9: margin 12, gap 8, cells (1280 - 24 - 24) / 4 = 308 wide and 173 high, text 16,
// title 20, labels 24, header 52, height 24 + 52 + 3 * 197 + 16 = 683.
SheetLayout layoutSheet(int32_t width, int32_t columns, int32_t rows, int32_t pictureWidth, int32_t pictureHeight) {
    SheetLayout l;
    l.width = width;
    l.columns = std::max(columns, 1);
    l.rows = std::max(rows, 1);
    l.margin = std::max(4, width / 100);
    l.gap = std::max(2, width / 160);
    l.cellWidth = std::max(1, (width - 2 * l.margin - (l.columns - 1) * l.gap) / l.columns);
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        pictureWidth = 16;
        pictureHeight = 9;
    }
    // Multiplied in 64 bits, since cell width times picture height may not fit in 32.
    l.cellHeight = std::max<int32_t>(1, int32_t(int64_t(l.cellWidth) * pictureHeight / pictureWidth));
    // Text that stays readable on a small sheet and does not shout on a
    // large one; labels no larger than their cells allow.
    l.textPixels = std::clamp(width / 80, 10, 28);
    l.titlePixels = l.textPixels * 5 / 4;
    const int32_t labelPixels = std::min(l.textPixels, std::max(8, l.cellWidth / 8));
    l.labelHeight = labelPixels + labelPixels / 2;
    l.headerHeight = l.titlePixels + l.textPixels + l.textPixels;
    // Must agree with cellTop(): each row takes its cell, its label and a gap, except that no gap
    // follows the last row.
    l.height = 2 * l.margin + l.headerHeight + l.rows * (l.cellHeight + l.labelHeight) + (l.rows - 1) * l.gap;
    return l;
}

ContactSheet::ContactSheet(const SheetLayout& layout, TextRenderer* text) : mLayout(layout), mText(text) {
    mPixels.resize(size_t(layout.width) * size_t(layout.height) * 4);
    // Alpha is set to opaque once here; the cell painting below and placeFrame() write only the
    // three colour bytes.
    for (size_t i = 0; i < mPixels.size(); i += 4) {
        memcpy(&mPixels[i], kBackground, 3);
        mPixels[i + 3] = 0xff;
    }
    for (int32_t c = 0; c < layout.columns * layout.rows; ++c) {
        for (int32_t y = 0; y < layout.cellHeight; ++y) {
            uint8_t* row = &mPixels[(size_t(layout.cellTop(c) + y) * layout.width + layout.cellLeft(c)) * 4];
            for (int32_t x = 0; x < layout.cellWidth; ++x) memcpy(row + x * 4, kCellBackground, 3);
        }
    }
}

Canvas ContactSheet::canvas() {
    Canvas c;
    c.pixels = mPixels.data();
    c.width = mLayout.width;
    c.height = mLayout.height;
    c.stride = mLayout.width * 4;
    return c;
}

void ContactSheet::drawHeader(const std::string& title, const std::string& details) {
    if (mText == nullptr) return;
    const int32_t room = mLayout.width - 2 * mLayout.margin;
    mText->draw(canvas(), mLayout.margin, mLayout.margin, mLayout.titlePixels, title, kTitleColour, room);
    mText->draw(canvas(), mLayout.margin, mLayout.margin + mLayout.titlePixels + mLayout.textPixels / 3,
                mLayout.textPixels, details, kTextColour, room);
}

// An index outside the grid is ignored. A frame is never scaled: in a cell 308 wide, a frame of
// 400 loses 46 columns on the left and 46 on the right, and one of 300 starts 4 pixels in.
void ContactSheet::placeFrame(int32_t index, const CaptureFrame& frame, const std::string& label) {
    if (index < 0 || index >= mLayout.columns * mLayout.rows) return;
    const int32_t w = std::min<int32_t>(int32_t(frame.width), mLayout.cellWidth);
    const int32_t h = std::min<int32_t>(int32_t(frame.height), mLayout.cellHeight);
    const int32_t srcX = (int32_t(frame.width) - w) / 2, srcY = (int32_t(frame.height) - h) / 2;
    const int32_t dstX = mLayout.cellLeft(index) + (mLayout.cellWidth - w) / 2;
    const int32_t dstY = mLayout.cellTop(index) + (mLayout.cellHeight - h) / 2;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = frame.pixels + size_t(srcY + y) * frame.stride + size_t(srcX) * 4;
        uint8_t* dst = &mPixels[(size_t(dstY + y) * mLayout.width + dstX) * 4];
        for (int32_t x = 0; x < w; ++x) {
            // Over the cell's black, as the frame would be shown.
            const unsigned a = src[x * 4 + 3];
            // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. No
            // background term is added, which is right only while kCellBackground is black.
            for (int c = 0; c < 3; ++c) dst[x * 4 + c] = uint8_t((src[x * 4 + c] * a + 127) / 255);
        }
    }
    if (mText == nullptr) return;
    const int32_t pixels = mLayout.labelHeight * 2 / 3;
    // Capped at the cell's width so that a long label starts at the cell's left edge, not in its
    // neighbour.
    const int32_t width = std::min(mText->measure(label, pixels), mLayout.cellWidth);
    mText->draw(canvas(), mLayout.cellLeft(index) + (mLayout.cellWidth - width) / 2,
                mLayout.cellTop(index) + mLayout.cellHeight + (mLayout.labelHeight - pixels) / 3, pixels, label,
                kTextColour, mLayout.cellWidth);
}

CaptureFrame ContactSheet::picture() const {
    CaptureFrame f;
    f.width = uint32_t(mLayout.width);
    f.height = uint32_t(mLayout.height);
    f.stride = uint32_t(mLayout.width) * 4;
    f.pixels = mPixels.data();
    f.ptsUs = 0;
    return f;
}

}  // namespace tool
}  // namespace android
