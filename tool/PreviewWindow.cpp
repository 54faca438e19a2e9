#include "PreviewWindow.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "SdlLibrary.h"

namespace android {
namespace tool {

// Shared with every waker handed out, which may outlive the window.
struct PreviewWindow::WakeState {
    uint32_t eventType = 0;  // constant once made
    std::atomic<bool> pending{false};
};

namespace {

// Every function but startVideoOnce() runs once SDL2 has been loaded: a
// window exists only after startVideo() succeeded.
const SdlApi* loaded() { return sdlApi(nullptr); }

bool startVideoOnce(std::string* error) {
    const SdlApi* sdl = sdlApi(error);
    if (sdl == nullptr) return false;
    if (sdl->WasInit(SDL_INIT_VIDEO) != 0) return true;
    // The tool's run guard owns SIGINT and SIGTERM.
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A scaled picture is smoothed; at 1:1 every pixel is copied as it is.
    sdl->SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    if (sdl->InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *error = sdl->GetError();
        return false;
    }
    // With no display SDL falls back on drivers that show nothing: a
    // window nobody can see is no player, unless SDL_VIDEODRIVER asked
    // for one.
    const char* driver = sdl->GetCurrentVideoDriver();
    const bool invisible = driver != nullptr && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
    if (invisible && getenv("SDL_VIDEODRIVER") == nullptr) {
        sdl->QuitSubSystem(SDL_INIT_VIDEO);
        *error = "no display to open it on (DISPLAY and WAYLAND_DISPLAY name none)";
        return false;
    }
    return true;
}

// Tried once: a second try would only say the same (and SDL's drivers
// write their own complaints to stderr each time). Main thread only.
bool startVideo(std::string* error) {
    static bool tried = false;
    static bool ok = false;
    static std::string failure;
    if (!tried) {
        tried = true;
        ok = startVideoOnce(&failure);
    }
    if (!ok && error != nullptr) *error = failure;
    return ok;
}

PlayKey playKey(SDL_Keycode key) {
    switch (key) {
        case SDLK_SPACE: return PlayKey::Space;
        case SDLK_LEFT: return PlayKey::Left;
        case SDLK_RIGHT: return PlayKey::Right;
        case SDLK_COMMA: return PlayKey::Comma;
        case SDLK_PERIOD: return PlayKey::Period;
        case SDLK_HOME: return PlayKey::Home;
        case SDLK_END: return PlayKey::End;
        case SDLK_LEFTBRACKET: return PlayKey::LeftBracket;
        case SDLK_RIGHTBRACKET: return PlayKey::RightBracket;
        case SDLK_c: return PlayKey::C;
        case SDLK_q: return PlayKey::Q;
        case SDLK_ESCAPE: return PlayKey::Escape;
        default: return PlayKey::Other;
    }
}

uint32_t sdlFormat(PixelFormat format) {
    // SDL's RGBA32 and BGRA32 name the byte order in memory, as ours do.
    return format == PIXEL_FORMAT_BGRA_8888 ? SDL_PIXELFORMAT_BGRA32 : SDL_PIXELFORMAT_RGBA32;
}

}  // namespace

void PreviewWindow::usableScreenSize(int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    if (!startVideo(nullptr)) return;
    const SdlApi* sdl = loaded();
    SDL_Rect bounds;
    if (sdl->GetDisplayUsableBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
        *width = bounds.w;
        *height = bounds.h;
    }
}

std::unique_ptr<PreviewWindow> PreviewWindow::open(const std::string& title, int32_t width, int32_t height,
                                                   std::string* error) {
    if (!startVideo(error)) return nullptr;
    const SdlApi* sdl = loaded();
    std::unique_ptr<PreviewWindow> w(new PreviewWindow());
    w->mWake = std::make_shared<WakeState>();
    w->mWake->eventType = sdl->RegisterEvents(1);
    if (w->mWake->eventType == uint32_t(-1)) {
        *error = "no event type left for the player";
        return nullptr;
    }
    w->mWindow = sdl->CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (w->mWindow == nullptr) {
        *error = sdl->GetError();
        return nullptr;
    }
    w->mTitle = title;
    // Accelerated when there is a GPU, else SDL's software renderer.
    w->mRenderer = sdl->CreateRenderer(w->mWindow, -1, 0);
    if (w->mRenderer == nullptr) {
        *error = sdl->GetError();
        return nullptr;
    }
    w->present();
    return w;
}

PreviewWindow::~PreviewWindow() {
    const SdlApi* sdl = loaded();
    if (mTexture != nullptr) sdl->DestroyTexture(mTexture);
    if (mRenderer != nullptr) sdl->DestroyRenderer(mRenderer);
    if (mWindow != nullptr) sdl->DestroyWindow(mWindow);
    // SDL itself stays up: a waker on another thread may still post.
}

std::function<void()> PreviewWindow::waker() const {
    std::shared_ptr<WakeState> state = mWake;
    const SdlApi* sdl = loaded();
    return [state, sdl] {
        if (state->pending.exchange(true)) return;
        SDL_Event event;
        memset(&event, 0, sizeof(event));
        event.type = state->eventType;
        if (sdl->PushEvent(&event) != 1) state->pending = false;
    };
}

PreviewWindow::Event PreviewWindow::waitEvent(int timeoutMs) {
    const SdlApi* sdl = loaded();
    Event out;
    SDL_Event event;
    if (sdl->WaitEventTimeout(&event, timeoutMs) == 0) return out;
    if (event.type == mWake->eventType) {
        // Cleared before the caller looks, so a wake that comes while it
        // does posts again.
        mWake->pending = false;
        out.type = Event::Wake;
        return out;
    }
    switch (event.type) {
        case SDL_QUIT: out.type = Event::Quit; break;
        case SDL_KEYDOWN:
            out.type = Event::Key;
            out.key = playKey(event.key.keysym.sym);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                out.type = Event::Quit;
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                       event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                out.type = Event::Redraw;
            }
            break;
        default: break;
    }
    return out;
}

bool PreviewWindow::show(const PreviewPicture& picture, std::string* error) {
    const SdlApi* sdl = loaded();
    const uint32_t format = sdlFormat(picture.format);
    if (mTexture == nullptr || format != mTextureFormat || int32_t(picture.width) != mTextureW ||
        int32_t(picture.height) != mTextureH) {
        if (mTexture != nullptr) sdl->DestroyTexture(mTexture);
        mTexture = sdl->CreateTexture(mRenderer, format, SDL_TEXTUREACCESS_STREAMING, int(picture.width),
                                     int(picture.height));
        if (mTexture == nullptr) {
            *error = sdl->GetError();
            mTextureW = mTextureH = 0;
            return false;
        }
        // The service's alpha is no part of the picture on screen.
        sdl->SetTextureBlendMode(mTexture, SDL_BLENDMODE_NONE);
        mTextureFormat = format;
        mTextureW = int32_t(picture.width);
        mTextureH = int32_t(picture.height);
    }
    if (sdl->UpdateTexture(mTexture, nullptr, picture.pixels, int(picture.strideBytes)) != 0) {
        *error = sdl->GetError();
        return false;
    }
    return true;
}

void PreviewWindow::present() {
    const SdlApi* sdl = loaded();
    sdl->SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
    sdl->RenderClear(mRenderer);
    if (mTexture != nullptr) {
        int outW = 0, outH = 0;
        sdl->GetRendererOutputSize(mRenderer, &outW, &outH);
        const LetterboxRect r = letterbox(outW, outH, mTextureW, mTextureH);
        const SDL_Rect dst = {r.x, r.y, r.width, r.height};
        sdl->RenderCopy(mRenderer, mTexture, nullptr, &dst);
    }
    sdl->RenderPresent(mRenderer);
}

void PreviewWindow::setTitle(const std::string& title) {
    const SdlApi* sdl = loaded();
    if (title == mTitle) return;
    mTitle = title;
    sdl->SetWindowTitle(mWindow, title.c_str());
}

}  // namespace tool
}  // namespace android
