/*
 * Shows VGA frames in an SDL window, turns host key events into PC scan codes and holds virtual
 * time to real time. open() sets up SDL and arms a timer on the machine; from then on pace() runs
 * every 5 ms of virtual time, draining the SDL events and sleeping if the machine is ahead of the
 * wall clock. Drawing is separate: takeFrame() decides as a frame starts whether there is time for
 * it, and present() uploads and scales the finished one. The SDL objects live in Impl until the
 * destructor, which also clears up after a failed open().
 */
#include "window.hpp"

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "keyboard.hpp"
#include "vga/vga.hpp"

namespace pel {

namespace {

// A code of 0 means the key has no PC counterpart; extended marks the keys a PC keyboard sends
// with an E0h prefix.
struct ScanCode {
    uint8_t code = 0;
    bool extended = false;
};

// Host key positions to PC scan code set 1 make codes.
ScanCode MapKey(SDL_Scancode s) {
    // SDL scan codes name positions, not letters, so the key right of Tab gives 10h whatever the
    // host layout.
    switch (s) {
    case SDL_SCANCODE_ESCAPE: return {0x01};
    case SDL_SCANCODE_1: return {0x02};
    case SDL_SCANCODE_2: return {0x03};
    case SDL_SCANCODE_3: return {0x04};
    case SDL_SCANCODE_4: return {0x05};
    case SDL_SCANCODE_5: return {0x06};
    case SDL_SCANCODE_6: return {0x07};
    case SDL_SCANCODE_7: return {0x08};
    case SDL_SCANCODE_8: return {0x09};
    case SDL_SCANCODE_9: return {0x0A};
    case SDL_SCANCODE_0: return {0x0B};
    case SDL_SCANCODE_MINUS: return {0x0C};
    case SDL_SCANCODE_EQUALS: return {0x0D};
    case SDL_SCANCODE_BACKSPACE: return {0x0E};
    case SDL_SCANCODE_TAB: return {0x0F};
    case SDL_SCANCODE_Q: return {0x10};
    case SDL_SCANCODE_W: return {0x11};
    case SDL_SCANCODE_E: return {0x12};
    case SDL_SCANCODE_R: return {0x13};
    case SDL_SCANCODE_T: return {0x14};
    case SDL_SCANCODE_Y: return {0x15};
    case SDL_SCANCODE_U: return {0x16};
    case SDL_SCANCODE_I: return {0x17};
    case SDL_SCANCODE_O: return {0x18};
    case SDL_SCANCODE_P: return {0x19};
    case SDL_SCANCODE_LEFTBRACKET: return {0x1A};
    case SDL_SCANCODE_RIGHTBRACKET: return {0x1B};
    case SDL_SCANCODE_RETURN: return {0x1C};
    case SDL_SCANCODE_LCTRL: return {0x1D};
    case SDL_SCANCODE_A: return {0x1E};
    case SDL_SCANCODE_S: return {0x1F};
    case SDL_SCANCODE_D: return {0x20};
    case SDL_SCANCODE_F: return {0x21};
    case SDL_SCANCODE_G: return {0x22};
    case SDL_SCANCODE_H: return {0x23};
    case SDL_SCANCODE_J: return {0x24};
    case SDL_SCANCODE_K: return {0x25};
    case SDL_SCANCODE_L: return {0x26};
    case SDL_SCANCODE_SEMICOLON: return {0x27};
    case SDL_SCANCODE_APOSTROPHE: return {0x28};
    case SDL_SCANCODE_GRAVE: return {0x29};
    case SDL_SCANCODE_LSHIFT: return {0x2A};
    case SDL_SCANCODE_BACKSLASH: return {0x2B};
    case SDL_SCANCODE_NONUSHASH: return {0x2B};
    case SDL_SCANCODE_Z: return {0x2C};
    case SDL_SCANCODE_X: return {0x2D};
    case SDL_SCANCODE_C: return {0x2E};
    case SDL_SCANCODE_V: return {0x2F};
    case SDL_SCANCODE_B: return {0x30};
    case SDL_SCANCODE_N: return {0x31};
    case SDL_SCANCODE_M: return {0x32};
    case SDL_SCANCODE_COMMA: return {0x33};
    case SDL_SCANCODE_PERIOD: return {0x34};
    case SDL_SCANCODE_SLASH: return {0x35};
    case SDL_SCANCODE_RSHIFT: return {0x36};
    case SDL_SCANCODE_KP_MULTIPLY: return {0x37};
    case SDL_SCANCODE_LALT: return {0x38};
    case SDL_SCANCODE_SPACE: return {0x39};
    case SDL_SCANCODE_CAPSLOCK: return {0x3A};
    case SDL_SCANCODE_F1: return {0x3B};
    case SDL_SCANCODE_F2: return {0x3C};
    case SDL_SCANCODE_F3: return {0x3D};
    case SDL_SCANCODE_F4: return {0x3E};
    case SDL_SCANCODE_F5: return {0x3F};
    case SDL_SCANCODE_F6: return {0x40};
    case SDL_SCANCODE_F7: return {0x41};
    case SDL_SCANCODE_F8: return {0x42};
    case SDL_SCANCODE_F9: return {0x43};
    case SDL_SCANCODE_F10: return {0x44};
    case SDL_SCANCODE_NUMLOCKCLEAR: return {0x45};
    case SDL_SCANCODE_SCROLLLOCK: return {0x46};
    case SDL_SCANCODE_KP_7: return {0x47};
    case SDL_SCANCODE_KP_8: return {0x48};
    case SDL_SCANCODE_KP_9: return {0x49};
    case SDL_SCANCODE_KP_MINUS: return {0x4A};
    case SDL_SCANCODE_KP_4: return {0x4B};
    case SDL_SCANCODE_KP_5: return {0x4C};
    case SDL_SCANCODE_KP_6: return {0x4D};
    case SDL_SCANCODE_KP_PLUS: return {0x4E};
    case SDL_SCANCODE_KP_1: return {0x4F};
    case SDL_SCANCODE_KP_2: return {0x50};
    case SDL_SCANCODE_KP_3: return {0x51};
    case SDL_SCANCODE_KP_0: return {0x52};
    case SDL_SCANCODE_KP_PERIOD: return {0x53};
    case SDL_SCANCODE_NONUSBACKSLASH: return {0x56};
    case SDL_SCANCODE_F11: return {0x57};
    case SDL_SCANCODE_F12: return {0x58};
    // From here on the keys carry the prefix, which tells apart those that share a code: Up is 48h
    // like keypad 8, and right Ctrl 1Dh like left Ctrl.
    case SDL_SCANCODE_KP_ENTER: return {0x1C, true};
    case SDL_SCANCODE_RCTRL: return {0x1D, true};
    case SDL_SCANCODE_KP_DIVIDE: return {0x35, true};
    case SDL_SCANCODE_PRINTSCREEN: return {0x37, true};
    case SDL_SCANCODE_RALT: return {0x38, true};
    case SDL_SCANCODE_HOME: return {0x47, true};
    case SDL_SCANCODE_UP: return {0x48, true};
    case SDL_SCANCODE_PAGEUP: return {0x49, true};
    case SDL_SCANCODE_LEFT: return {0x4B, true};
    case SDL_SCANCODE_RIGHT: return {0x4D, true};
    case SDL_SCANCODE_END: return {0x4F, true};
    case SDL_SCANCODE_DOWN: return {0x50, true};
    case SDL_SCANCODE_PAGEDOWN: return {0x51, true};
    case SDL_SCANCODE_INSERT: return {0x52, true};
    case SDL_SCANCODE_DELETE: return {0x53, true};
    case SDL_SCANCODE_LGUI: return {0x5B, true};
    case SDL_SCANCODE_RGUI: return {0x5C, true};
    case SDL_SCANCODE_APPLICATION: return {0x5D, true};
    default: return {};
    }
}

constexpr Time kPacePeriod = 5 * 1000 * kMicrosecond;  // 5 ms of virtual time

// Whether the GL renderer SDL made rasterises in software (Mesa's llvmpipe,
// softpipe or swrast, as on a machine without a GPU).
bool SoftwareGl(SDL_Renderer* r) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(r, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    // Fetched through SDL, so no GL library need be linked for it. glGetString answers for the
    // current context, so the check belongs right after the renderer is made.
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(0x1F01) : nullptr;  // GL_RENDERER
    if (!name) return false;
    std::string n(reinterpret_cast<const char*>(name));
    return n.find("llvmpipe") != std::string::npos || n.find("softpipe") != std::string::npos ||
           n.find("swrast") != std::string::npos || n.find("Software") != std::string::npos;
}

}  // namespace

// An empty variable counts as unset. Starting SDL video is not proof enough, so a small hidden
// window is made as a trial. SDL counts the starts of a subsystem, so the quit at the end undoes
// just the one made here.
bool DisplayAvailable() {
    auto set = [](const char* name) {
        const char* v = SDL_getenv(name);
        return v && *v;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_Window* w = SDL_CreateWindow("pelumbria", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 48,
                                     SDL_WINDOW_HIDDEN);
    bool ok = w != nullptr;
    if (w) SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return ok;
}

// Keeps the SDL types out of window.hpp. The texture has the size of the last frame shown, texW by
// texH, and is remade when that changes.
struct Window::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texW = 0, texH = 0;
    // Used when the texture's rows have padding and a frame cannot be converted in place.
    std::vector<uint32_t> pixels;
    // Ctrl is down: the Pause key then sends Break.
    bool ctrl = false;
    uint64_t dropped = 0;
};

// The timer is registered here but armed in open(), so a window never opened does no pacing.
Window::Window(Machine& m, Keyboard& kb) : m_(m), kb_(kb), impl_(std::make_unique<Impl>()), pacer_([this] { pace(); }), wall_(m) {
    m_.addTimer(&pacer_);
}

Window::~Window() {
    // The timer goes first, as its callback uses the SDL window and the keyboard.
    m_.removeTimer(&pacer_);
    if (impl_->texture) SDL_DestroyTexture(impl_->texture);
    if (impl_->renderer) SDL_DestroyRenderer(impl_->renderer);
    // Null also when open() could not make the window; it has then already quit SDL video itself.
    if (impl_->window) {
        SDL_DestroyWindow(impl_->window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);  // the sound side may still use SDL audio
    }
}

bool Window::open(std::string& err) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        err = std::string("cannot start SDL video: ") + SDL_GetError();
        return false;
    }
    // Twice 400 lines when the desktop has room, else a 4:3 window that fits.
    int w = 1067, h = 800;
    SDL_DisplayMode dm;
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0 && dm.h < 900) {
        w = 800;
        h = 600;
    }
    impl_->window = SDL_CreateWindow("Pelumbria", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!impl_->window) {
        err = std::string("cannot open a window: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // Nearest-pixel scaling keeps the picture sharp. SDL reads this hint when a texture is made,
    // so it must be set before present() makes one.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // Without a GPU, GL rasterises the scaled frame in software, which costs
    // far more than SDL's own software renderer blitting to the window
    // (with the window surface itself not put on GL either).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    impl_->renderer = SDL_CreateRenderer(impl_->window, -1, SDL_RENDERER_ACCELERATED);
    if (impl_->renderer && SoftwareGl(impl_->renderer)) {
        SDL_DestroyRenderer(impl_->renderer);
        impl_->renderer = nullptr;
    }
    if (!impl_->renderer) impl_->renderer = SDL_CreateRenderer(impl_->window, -1, SDL_RENDERER_SOFTWARE);
    if (!impl_->renderer) {
        err = std::string("cannot draw in the window: ") + SDL_GetError();
        return false;
    }
    // Black stays the draw colour, so the clear in present() paints the bars around the picture.
    SDL_SetRenderDrawColor(impl_->renderer, 0, 0, 0, 255);
    SDL_RenderClear(impl_->renderer);
    SDL_RenderPresent(impl_->renderer);
    // The reference is taken last, so the time spent opening the window does not count as lag.
    wall_.start();
    m_.arm(pacer_, m_.now() + kPacePeriod);
    return true;
}

bool Window::takeFrame() {
    Impl& d = *impl_;
    // Without a sound clock, a frame that starts 30 ms or more behind the wall clock is dropped.
    const bool late = behind_ ? behind_() : wall_.late();
    if (late) ++d.dropped;
    return !late;
}

uint64_t Window::framesDropped() const { return impl_->dropped; }

std::string Window::rendererName() const {
    SDL_RendererInfo info;
    if (!impl_->renderer || SDL_GetRendererInfo(impl_->renderer, &info) != 0) return {};
    return info.name;
}

void Window::present(const VgaFrame& f) {
    Impl& d = *impl_;
    if (!d.renderer || f.width <= 0 || f.height <= 0) return;
    if (!d.texture || d.texW != f.width || d.texH != f.height) {
        if (d.texture) SDL_DestroyTexture(d.texture);
        // Despite its name this SDL format takes four bytes a pixel, which the pitch test and the
        // row copies below rely on.
        d.texture = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
        d.texW = f.width;
        d.texH = f.height;
        if (!d.texture) return;
    }
    void* px;
    int pitch;
    if (SDL_LockTexture(d.texture, nullptr, &px, &pitch) != 0) return;
    // A row may be longer than its pixels: 320 of them take 1280 bytes, and if the pitch is more,
    // the frame is converted in d.pixels and copied row by row.
    if (pitch == f.width * 4) {
        f.toXrgb(static_cast<uint32_t*>(px));
    } else {
        d.pixels.resize(size_t(f.width) * size_t(f.height));
        f.toXrgb(d.pixels.data());
        for (int y = 0; y < f.height; ++y)
            std::memcpy(static_cast<uint8_t*>(px) + y * pitch, &d.pixels[size_t(y) * size_t(f.width)], size_t(f.width) * 4);
    }
    SDL_UnlockTexture(d.texture);
    // 4:3, a whole multiple of the frame's lines when that fits.
    int ww, wh;
    SDL_GetRendererOutputSize(d.renderer, &ww, &wh);
    // With an output of 1067 x 800 a 350-line frame is doubled to 700 lines, 933 wide, with 50
    // black lines above and below.
    int h = (wh / f.height) * f.height;
    // h is 0 when the window has fewer lines than the frame. Then, or when the width is too small,
    // the largest 4:3 picture is used: 500 x 800 gives 500 x 375.
    if (h == 0 || h * 4 / 3 > ww) h = std::min(wh, ww * 3 / 4);
    int w = h * 4 / 3;
    SDL_Rect dst{(ww - w) / 2, (wh - h) / 2, w, h};
    SDL_RenderClear(d.renderer);
    SDL_RenderCopy(d.renderer, d.texture, nullptr, &dst);
    SDL_RenderPresent(d.renderer);
}

void Window::pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            m_.requestStop(0);
            break;
        case SDL_WINDOWEVENT:
            // The key releases go to another window from here on, so keys held now would stay down
            // in the PC.
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) kb_.releaseAll();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = e.type == SDL_KEYDOWN;
            SDL_Scancode sc = e.key.keysym.scancode;
            if (sc == SDL_SCANCODE_LCTRL || sc == SDL_SCANCODE_RCTRL) impl_->ctrl = down;
            if (down && e.key.repeat) break;  // the keyboard model repeats by itself
            // Alt+Enter switches full screen on the host, and the Enter press is not passed on.
            if (down && sc == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
                bool full = SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
                SDL_SetWindowFullscreen(impl_->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                break;
            }
            ScanCode k;
            // Pause is missing from MapKey() because its code depends on Ctrl.
            if (sc == SDL_SCANCODE_PAUSE) k = impl_->ctrl ? ScanCode{Keyboard::kBreakScan, true} : ScanCode{Keyboard::kPauseScan, true};
            else k = MapKey(sc);
            if (!k.code) break;
            if (down) kb_.keyDown(k.code, k.extended);
            else kb_.keyUp(k.code, k.extended);
            break;
        }
        default: break;
        }
    }
}

// With the sound clock in charge this does not sleep, but a lag over 250 ms still gives the wall
// clock a new reference.
void Window::pace() {
    pump();
    // Virtual time follows the wall clock, unless the sound device's clock holds it.
    wall_.pace(!behind_);
    m_.arm(pacer_, m_.now() + kPacePeriod);
}

}  // namespace pel
