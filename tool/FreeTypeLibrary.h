// FreeTypeLibrary: the FreeType functions the contact sheet's writing
// calls, taken from libfreetype when the first sheet is drawn
// (RuntimeLibrary.h says why it is not linked). FreeType's headers still
// give the types and constants.
//
// Loaded by the first call, on the thread that draws sheets; the table is
// immutable afterwards.
#ifndef MEDIACAPTURE_TOOL_FREETYPE_LIBRARY_H
#define MEDIACAPTURE_TOOL_FREETYPE_LIBRARY_H

#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace android {
namespace tool {

struct FreeTypeApi {
    decltype(&::FT_Init_FreeType) Init_FreeType;
    decltype(&::FT_Done_FreeType) Done_FreeType;
    decltype(&::FT_New_Face) New_Face;
    decltype(&::FT_Done_Face) Done_Face;
    decltype(&::FT_Set_Pixel_Sizes) Set_Pixel_Sizes;
    decltype(&::FT_Get_Char_Index) Get_Char_Index;
    decltype(&::FT_Get_Kerning) Get_Kerning;
    decltype(&::FT_Load_Glyph) Load_Glyph;
};

// The table, loading FreeType on the first call; null with *error (may be
// null) when the library or one of its functions is missing.
const FreeTypeApi* freeTypeApi(std::string* error);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_FREETYPE_LIBRARY_H
