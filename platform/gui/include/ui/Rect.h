// Rect: an ARect with the operations the buffer queue needs (right and
// bottom exclusive). A value type: one thread at a time per object.
#ifndef ANDROID_UI_RECT_H
#define ANDROID_UI_RECT_H

#include <stdint.h>

#include <android/rect.h>

namespace android {

class Rect : public ARect {
public:
    // An empty rectangle: a crop that means "the whole buffer".
    Rect() { left = top = right = bottom = 0; }
    Rect(uint32_t w, uint32_t h) {
        left = top = 0;
        right = static_cast<int32_t>(w);
        bottom = static_cast<int32_t>(h);
    }
    Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }

    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool isValid() const { return right >= left && bottom >= top; }
    // Whether this lies inside [0, w) x [0, h).
    bool isInside(uint32_t w, uint32_t h) const {
        return left >= 0 && top >= 0 && isValid() && static_cast<int64_t>(right) <= w &&
               static_cast<int64_t>(bottom) <= h;
    }

    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

} // namespace android

#endif // ANDROID_UI_RECT_H
