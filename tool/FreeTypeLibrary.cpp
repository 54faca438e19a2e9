/*
 * Fills a table of FreeType function pointers from the shared library at run time and hands out
 * its address.
 */
#include "FreeTypeLibrary.h"

#include "RuntimeLibrary.h"

namespace android {
namespace tool {

const FreeTypeApi* freeTypeApi(std::string* error) {
    static RuntimeLibrary library("libfreetype.so.6", "libfreetype6");
    // Static, so the pointer returned stays valid between calls and the lambda can fill the table
    // without capturing it.
    static FreeTypeApi api = {};
    const bool loaded = library.load(
            [](RuntimeLibrary& lib) {
                lib.take(&api.Init_FreeType, "FT_Init_FreeType");
                lib.take(&api.Done_FreeType, "FT_Done_FreeType");
                lib.take(&api.New_Face, "FT_New_Face");
                lib.take(&api.Done_Face, "FT_Done_Face");
                lib.take(&api.Set_Pixel_Sizes, "FT_Set_Pixel_Sizes");
                lib.take(&api.Get_Char_Index, "FT_Get_Char_Index");
                lib.take(&api.Get_Kerning, "FT_Get_Kerning");
                lib.take(&api.Load_Glyph, "FT_Load_Glyph");
            },
            error);
    // A failed load gives null, so callers never receive a partly filled table.
    return loaded ? &api : nullptr;
}

}  // namespace tool
}  // namespace android
