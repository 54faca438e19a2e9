// PreviewWindow: the player's window on SDL2: one window with a renderer
// and a streaming texture that holds the last frame drawn, shown
// letterboxed (letterbox() of PreviewFrames.h) in whatever size the window
// has; its key and window events turned into the player's own.
//
// Owned by the play command. Everything but the waker runs on the main
// thread, which made it (SDL's video calls must stay on one thread). The
// function waker() returns may be called on any thread, also after the
// window has gone: it only posts one event to wake waitEvent(), and posts
// none while one is already waiting to be taken.
#ifndef MEDIACAPTURE_TOOL_PREVIEW_WINDOW_H
#define MEDIACAPTURE_TOOL_PREVIEW_WINDOW_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "PlayControls.h"
#include "PreviewFrames.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

namespace android {
namespace tool {

class PreviewWindow {
public:
    // Starts SDL's video (its own signal handlers off: the tool's run guard
    // takes the signals) and opens a resizable window of width x height.
    // Null with *error when there is no display or SDL fails.
    static std::unique_ptr<PreviewWindow> open(const std::string& title, int32_t width, int32_t height,
                                               std::string* error);
    // The usable size of the screen the window will open on, or 0 x 0
    // when SDL cannot tell. Starts SDL's video when needed.
    static void usableScreenSize(int32_t* width, int32_t* height);
    ~PreviewWindow();

    PreviewWindow(const PreviewWindow&) = delete;
    PreviewWindow& operator=(const PreviewWindow&) = delete;

    struct Event {
        enum Type {
            None,     // the wait ran out
            Wake,     // a frame or an event of the service may be waiting
            Key,      // `key` was pressed
            Quit,     // the window was closed
            Redraw,   // resized or uncovered: draw again
        };
        Type type = None;
        PlayKey key = PlayKey::Other;
    };
    // Waits up to timeoutMs for the next event.
    Event waitEvent(int timeoutMs);

    std::function<void()> waker() const;

    // Takes the picture into the texture (the buffer may be reused once
    // this returns). False with *error when SDL refuses.
    bool show(const PreviewPicture& picture, std::string* error);
    // Draws the texture letterboxed on black and presents it.
    void present();
    void setTitle(const std::string& title);

private:
    struct WakeState;
    PreviewWindow() = default;

    SDL_Window* mWindow = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    SDL_Texture* mTexture = nullptr;
    uint32_t mTextureFormat = 0;
    int32_t mTextureW = 0;
    int32_t mTextureH = 0;
    std::shared_ptr<WakeState> mWake;
    std::string mTitle;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_PREVIEW_WINDOW_H
