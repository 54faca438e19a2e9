#include "TextRenderer.h"

#include <stdlib.h>
#include <unistd.h>

#include "FreeTypeLibrary.h"

namespace android {
namespace tool {

struct TextRenderer::Face {
    const FreeTypeApi* ft = nullptr;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int32_t pixels = 0;  // the size set on the face
    ~Face() {
        if (face != nullptr) ft->Done_Face(face);
        if (library != nullptr) ft->Done_FreeType(library);
    }
};

std::u32string decodeUtf8(const std::string& text) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + size_t(k) >= n || (p[i + k] & 0xc0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (p[i + k] & 0x3f);
            }
        }
        // Overlong forms, surrogates and values past Unicode are not text.
        static const char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        if (ok && extra > 0 && (cp < kLeast[extra] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)) ok = false;
        if (!ok) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

std::string TextRenderer::defaultFontPath() {
    const char* named = getenv("MEDIACAPTURE_FONT");
    if (named != nullptr && named[0] != '\0') return named;
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/TTF/DejaVuSans.ttf", "/usr/share/fonts/dejavu/DejaVuSans.ttf",
                             "/usr/local/share/fonts/DejaVuSans.ttf"}) {
        if (access(path, R_OK) == 0) return path;
    }
    return "";
}

std::unique_ptr<TextRenderer> TextRenderer::open(const std::string& fontPath, std::string* error) {
    std::unique_ptr<Face> face(new Face());
    face->ft = freeTypeApi(error);
    if (face->ft == nullptr) return nullptr;
    if (face->ft->Init_FreeType(&face->library) != 0) {
        *error = "cannot start FreeType";
        return nullptr;
    }
    if (fontPath.empty()) {
        *error = "no font found (install fonts-dejavu-core, or set MEDIACAPTURE_FONT to a font file)";
        return nullptr;
    }
    if (face->ft->New_Face(face->library, fontPath.c_str(), 0, &face->face) != 0) {
        *error = "cannot read the font " + fontPath;
        return nullptr;
    }
    return std::unique_ptr<TextRenderer>(new TextRenderer(std::move(face)));
}

TextRenderer::TextRenderer(std::unique_ptr<Face> face) : mFace(std::move(face)) {}
TextRenderer::~TextRenderer() = default;

int32_t TextRenderer::drawRun(const Canvas* canvas, int32_t left, int32_t top, int32_t pixels,
                              const std::u32string& text, uint32_t rgb) {
    const FreeTypeApi* ft = mFace->ft;
    FT_Face face = mFace->face;
    if (mFace->pixels != pixels) {
        ft->Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
        mFace->pixels = pixels;
    }
    // The ascender puts the line's top where it was asked for.
    const int32_t baseline = top + int32_t(face->size->metrics.ascender >> 6);
    const uint8_t colour[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    int64_t penX = int64_t(left) << 6;
    FT_UInt previous = 0;
    for (char32_t cp : text) {
        const FT_UInt glyph = ft->Get_Char_Index(face, FT_ULong(cp));
        if (previous != 0 && glyph != 0 && FT_HAS_KERNING(face)) {
            FT_Vector kern;
            if (ft->Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern) == 0) penX += kern.x;
        }
        previous = glyph;
        if (ft->Load_Glyph(face, glyph, canvas != nullptr ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        if (canvas != nullptr && slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const FT_Bitmap& bm = slot->bitmap;
            const int32_t x0 = int32_t(penX >> 6) + slot->bitmap_left;
            const int32_t y0 = baseline - slot->bitmap_top;
            for (int32_t y = 0; y < int32_t(bm.rows); ++y) {
                const int32_t cy = y0 + y;
                if (cy < 0 || cy >= canvas->height) continue;
                const uint8_t* src = bm.buffer + int64_t(y) * bm.pitch;
                uint8_t* row = canvas->pixels + int64_t(cy) * canvas->stride;
                for (int32_t x = 0; x < int32_t(bm.width); ++x) {
                    const int32_t cx = x0 + x;
                    const unsigned a = src[x];
                    if (cx < 0 || cx >= canvas->width || a == 0) continue;
                    uint8_t* px = row + int64_t(cx) * 4;
                    for (int c = 0; c < 3; ++c) px[c] = uint8_t((colour[c] * a + px[c] * (255 - a) + 127) / 255);
                }
            }
        }
        penX += slot->advance.x;
    }
    return int32_t((penX >> 6) - left);
}

int32_t TextRenderer::measure(const std::string& text, int32_t pixels) {
    return drawRun(nullptr, 0, 0, pixels, decodeUtf8(text), 0);
}

int32_t TextRenderer::draw(const Canvas& canvas, int32_t left, int32_t top, int32_t pixels, const std::string& text,
                           uint32_t rgb, int32_t maxWidth) {
    std::u32string run = decodeUtf8(text);
    if (drawRun(nullptr, 0, 0, pixels, run, 0) > maxWidth) {
        // The longest start of the line that fits with the ellipsis.
        while (!run.empty() && drawRun(nullptr, 0, 0, pixels, run + U"\u2026", 0) > maxWidth) run.pop_back();
        run += U"\u2026";
    }
    return drawRun(&canvas, left, top, pixels, run, rgb);
}

}  // namespace tool
}  // namespace android
