// SdlLibrary: the SDL2 functions the player's window calls, taken from
// libSDL2 when the first window opens (RuntimeLibrary.h says why SDL2 is
// not linked). SDL's headers still give the types and constants.
//
// Loaded on the main thread by the first call; the table is immutable
// afterwards and may be read on any thread (the window's waker posts from
// others).
#ifndef MEDIACAPTURE_TOOL_SDL_LIBRARY_H
#define MEDIACAPTURE_TOOL_SDL_LIBRARY_H

#include <string>

#include <SDL.h>

namespace android {
namespace tool {

struct SdlApi {
    decltype(&::SDL_WasInit) WasInit;
    decltype(&::SDL_SetHint) SetHint;
    decltype(&::SDL_InitSubSystem) InitSubSystem;
    decltype(&::SDL_QuitSubSystem) QuitSubSystem;
    decltype(&::SDL_GetError) GetError;
    decltype(&::SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
    decltype(&::SDL_GetDisplayUsableBounds) GetDisplayUsableBounds;
    decltype(&::SDL_RegisterEvents) RegisterEvents;
    decltype(&::SDL_PushEvent) PushEvent;
    decltype(&::SDL_WaitEventTimeout) WaitEventTimeout;
    decltype(&::SDL_CreateWindow) CreateWindow;
    decltype(&::SDL_DestroyWindow) DestroyWindow;
    decltype(&::SDL_SetWindowTitle) SetWindowTitle;
    decltype(&::SDL_CreateRenderer) CreateRenderer;
    decltype(&::SDL_DestroyRenderer) DestroyRenderer;
    decltype(&::SDL_GetRendererOutputSize) GetRendererOutputSize;
    decltype(&::SDL_SetRenderDrawColor) SetRenderDrawColor;
    decltype(&::SDL_RenderClear) RenderClear;
    decltype(&::SDL_RenderCopy) RenderCopy;
    decltype(&::SDL_RenderPresent) RenderPresent;
    decltype(&::SDL_CreateTexture) CreateTexture;
    decltype(&::SDL_DestroyTexture) DestroyTexture;
    decltype(&::SDL_SetTextureBlendMode) SetTextureBlendMode;
    decltype(&::SDL_UpdateTexture) UpdateTexture;
};

// The table, loading SDL2 on the first call; null with *error (may be
// null) when the library or one of its functions is missing.
const SdlApi* sdlApi(std::string* error);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_SDL_LIBRARY_H
