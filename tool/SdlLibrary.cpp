/*
 * Fills one process-wide table of SDL2 function pointers and hands out its address, so that
 * callers reach SDL through the table instead of through linked symbols.
 */
#include "SdlLibrary.h"

#include "RuntimeLibrary.h"

namespace android {
namespace tool {

const SdlApi* sdlApi(std::string* error) {
    // Both objects are static so that the pointers handed out stay valid after the return; static
    // storage also lets the lambda below use api without capturing it.
    static RuntimeLibrary library("libSDL2-2.0.so.0", "libsdl2-2.0-0");
    static SdlApi api = {};
    const bool loaded = library.load(
            [](RuntimeLibrary& lib) {
                // Each field's type comes from SdlApi and its symbol from the string, so the two
                // must name the same function: the compiler cannot check the pair. A field without
                // a line here would stay null from the initialiser above.
                lib.take(&api.WasInit, "SDL_WasInit");
                lib.take(&api.SetHint, "SDL_SetHint");
                lib.take(&api.InitSubSystem, "SDL_InitSubSystem");
                lib.take(&api.QuitSubSystem, "SDL_QuitSubSystem");
                lib.take(&api.GetError, "SDL_GetError");
                lib.take(&api.GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
                lib.take(&api.GetDisplayUsableBounds, "SDL_GetDisplayUsableBounds");
                lib.take(&api.RegisterEvents, "SDL_RegisterEvents");
                lib.take(&api.PushEvent, "SDL_PushEvent");
                lib.take(&api.WaitEventTimeout, "SDL_WaitEventTimeout");
                lib.take(&api.CreateWindow, "SDL_CreateWindow");
                lib.take(&api.DestroyWindow, "SDL_DestroyWindow");
                lib.take(&api.SetWindowTitle, "SDL_SetWindowTitle");
                lib.take(&api.CreateRenderer, "SDL_CreateRenderer");
                lib.take(&api.DestroyRenderer, "SDL_DestroyRenderer");
                lib.take(&api.GetRendererOutputSize, "SDL_GetRendererOutputSize");
                lib.take(&api.SetRenderDrawColor, "SDL_SetRenderDrawColor");
                lib.take(&api.RenderClear, "SDL_RenderClear");
                lib.take(&api.RenderCopy, "SDL_RenderCopy");
                lib.take(&api.RenderPresent, "SDL_RenderPresent");
                lib.take(&api.CreateTexture, "SDL_CreateTexture");
                lib.take(&api.DestroyTexture, "SDL_DestroyTexture");
                lib.take(&api.SetTextureBlendMode, "SDL_SetTextureBlendMode");
                lib.take(&api.UpdateTexture, "SDL_UpdateTexture");
            },
            error);
    return loaded ? &api : nullptr;
}

}  // namespace tool
}  // namespace android
