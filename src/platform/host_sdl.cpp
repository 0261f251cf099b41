#include "platform/host_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/desktop_message.h"
#include "platform/display_scale.h"
#ifdef BREVANTA_HOST_X11
#include "platform/host_sdl_x11.h"
#endif
#include "platform/icon.h"
#include "platform/sound_sdl.h"
#include "platform/text.h"

namespace platform {

namespace {

struct SdlWindow : HostWindow {
  SDL_Window* window = nullptr;
  bool enabled = true;
  Frame scaled;                // the last frame at the window's scale, kept to reuse its memory
  SdlWindow* owner = nullptr;  // the window a dialog is modal for
};

struct SdlSession {
  bool open = false;
  SdlSoundDevice sound;
  SDL_Cursor* arrow = nullptr;
  SDL_Cursor* wait = nullptr;
  std::vector<std::unique_ptr<SdlWindow>> windows;
  int scale = 1;  // screen pixels per frame pixel, the same for every window
};

SdlSession& session() {
  static SdlSession s;
  return s;
}

SdlWindow* own(HostWindow* window) {
  if (!window || window->driver != &sdlHost()) return nullptr;
  return static_cast<SdlWindow*>(window);
}

SdlWindow* byId(Uint32 id) {
  for (auto& w : session().windows)
    if (SDL_GetWindowID(w->window) == id) return w.get();
  return nullptr;
}

// One try at SDL's video on a real display. When no real display answers, SDL settles for a
// driver that draws into memory ("offscreen", "dummy"). That is no display for a player; it is
// taken only when asked for by name.
bool tryVideo(std::string* reason) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (reason) *reason = SDL_GetError();
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
  std::string name = driver ? driver : "";
  bool inMemory = name == "offscreen" || name == "dummy" || name == "evdev";
  if ((inMemory && !(wanted && name == wanted)) || SDL_GetNumVideoDisplays() < 1) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (reason) *reason = "no display (no X11 or Wayland server answers; DISPLAY is not set or unreachable)";
    return false;
  }
  return true;
}

bool named(const char* variable) {
  const char* value = SDL_getenv(variable);
  return value && *value;
}

// A display server answers nearly every connection at once, but not every one: a server that
// has just seen its last client go, or is still starting, refuses some for a moment. A refused
// connection is tried again, for a second in all, before the program concludes that there is
// no display. Without a server named at all, there is nothing to wait for.
bool initVideo(std::string* reason) {
  static constexpr Uint32 kWaits[] = {50, 100, 150, 200, 250, 250};  // milliseconds, 1 s in all
  const bool serverNamed = named("DISPLAY") || named("WAYLAND_DISPLAY");
  for (std::size_t attempt = 0;; ++attempt) {
    if (tryVideo(reason)) return true;
    if (!serverNamed || attempt == std::size(kWaits)) return false;
    SDL_Delay(kWaits[attempt]);
  }
}

// On a high-density desktop every frame pixel becomes a square of screen pixels (see
// display_scale.h); the first display decides, as the windows open centred on it.
int desktopScale() {
  float dpi = 0.0f;
#ifdef BREVANTA_HOST_X11
  // An X desktop's own scaling setting comes first; SDL knows only the monitor's size, and not
  // on every X server.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::string_view(driver) == "x11") dpi = x11DesktopDpi();
#endif
  float hdpi = 0.0f;
  if (!(dpi > 0.0f) && SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) == 0) dpi = hdpi;
  SDL_DisplayMode mode{};
  const int width = SDL_GetDesktopDisplayMode(0, &mode) == 0 ? mode.w : 0;
  return windowScale(SDL_getenv("BREVANTA_SCALE"), dpi, width);
}

bool open(std::string* error) {
  SdlSession& s = session();
  if (s.open) return true;
  // The program's own handlers end it when the desktop asks (platform/termination.h); SDL's
  // would turn that request into a quit event that a window in the middle of a run cannot take.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Closing the main window is the form layer's business, not a reason to quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Frames go to the window as they are, through the system's own framebuffer, not through a
  // 3D driver that might filter or convert them.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!initVideo(error)) return false;
  s.scale = desktopScale();
  s.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  s.wait = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
  // Without any audio the program still runs; its sounds then go to the log.
  std::string ignored;
  s.sound.open(&ignored);
  s.open = true;
  return true;
}

// Whether there is a display is known only by connecting to it; the connection is kept for
// the program (a probe that closed it again would make the server go through its last client
// and perhaps refuse the next).
bool displayAvailable(std::string* reason) { return open(reason); }

void close() {
  SdlSession& s = session();
  if (!s.open) return;
  for (auto& w : s.windows) SDL_DestroyWindow(w->window);
  s.windows.clear();
  if (s.arrow) SDL_FreeCursor(s.arrow);
  if (s.wait) SDL_FreeCursor(s.wait);
  s.arrow = s.wait = nullptr;
  s.sound.close();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // Nothing of SDL is in use any more: let it unload its drivers.
  SDL_Quit();
  s.open = false;
}

HostWindow* createWindow(const WindowTraits& traits) {
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (traits.borderStyle == BorderStyle::bsNone) flags |= SDL_WINDOW_BORDERLESS;
  int where = traits.centred ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
  std::string title = toUtf8(traits.caption);
  const int scale = session().scale;
  SDL_Window* window = SDL_CreateWindow(title.c_str(), where, where, std::max(traits.width, 1) * scale,
                                        std::max(traits.height, 1) * scale, flags);
  if (!window) return nullptr;
  if (const IconImage* icon = windowIcon(); icon && icon->rgba) {
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(icon->rgba), icon->width, icon->height, 32, icon->width * 4, SDL_PIXELFORMAT_RGBA32);
    if (picture) {
      SDL_SetWindowIcon(window, picture);  // SDL keeps its own copy
      SDL_FreeSurface(picture);
    }
  }
  auto w = std::make_unique<SdlWindow>();
  w->driver = &sdlHost();
  w->window = window;
  HostWindow* handle = w.get();
  session().windows.push_back(std::move(w));
  return handle;
}

void destroyWindow(HostWindow* window) {
  SdlWindow* w = own(window);
  if (!w) return;
  SDL_DestroyWindow(w->window);
  auto& list = session().windows;
  for (auto& other : list)
    if (other->owner == w) other->owner = nullptr;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == w; }), list.end());
}

void showWindow(HostWindow* window, HostWindow* modalFor) {
  SdlWindow* w = own(window);
  if (!w) return;
  SDL_ShowWindow(w->window);
  w->owner = own(modalFor);
  if (w->owner) SDL_SetWindowModalFor(w->window, w->owner->window);
  SDL_RaiseWindow(w->window);
}

void hideWindow(HostWindow* window) {
  SdlWindow* w = own(window);
  if (!w) return;
  const bool hadKeyboard = SDL_GetKeyboardFocus() == w->window;
  SDL_HideWindow(w->window);
  // The keyboard goes back to the window the dialog was modal for. A window manager does that
  // by itself; without one (a bare X server) the keyboard would otherwise go nowhere.
  if (hadKeyboard && w->owner && (SDL_GetWindowFlags(w->owner->window) & SDL_WINDOW_SHOWN)) {
    SDL_RaiseWindow(w->owner->window);
    SDL_SetWindowInputFocus(w->owner->window);
  }
}

// SDL cannot disable a window; the form layer ignores input to a disabled one.
void enableWindow(HostWindow* window, bool enabled) {
  if (SdlWindow* w = own(window)) w->enabled = enabled;
}

void present(HostWindow* window, const Frame& frame) {
  SdlWindow* w = own(window);
  if (!w) return;
  SDL_Surface* surface = SDL_GetWindowSurface(w->window);
  if (!surface) return;
  // Enlarged by whole pixels, nearest neighbour: no filter blurs the pixel art.
  const int scale = session().scale;
  if (scale > 1) frame.scaleInto(w->scaled, scale);
  const Frame& shown = scale > 1 ? w->scaled : frame;
  int width = std::min(surface->w, shown.width);
  int height = std::min(surface->h, shown.height);
  if (width > 0 && height > 0 && SDL_LockSurface(surface) == 0) {
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGBA32, shown.rgba.data(), shown.width * 4,
                      surface->format->format, surface->pixels, surface->pitch);
    SDL_UnlockSurface(surface);
  }
  SDL_UpdateWindowSurface(w->window);
}

void setCursor(HostWindow*, Cursor cursor) {
  SdlSession& s = session();
  SDL_Cursor* c = cursor == crHourGlass ? s.wait : s.arrow;
  if (c) SDL_SetCursor(c);
}

// The keys the windows answer to, as the form layer numbers them; 0 for the rest.
Key keyOf(SDL_Keycode code) {
  switch (code) {
    case SDLK_TAB: return vkTab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return vkReturn;
    case SDLK_ESCAPE: return vkEscape;
    case SDLK_SPACE: return vkSpace;
    case SDLK_LEFT: return vkLeft;
    case SDLK_UP: return vkUp;
    case SDLK_RIGHT: return vkRight;
    case SDLK_DOWN: return vkDown;
    case SDLK_F4: return vkF4;
    default: return 0;
  }
}

bool nextEvent(HostEvent& event, bool wait) {
  const int scale = session().scale;
  for (;;) {
    SDL_Event e;
    if (!(wait ? SDL_WaitEvent(&e) : SDL_PollEvent(&e))) {
      if (!wait) return false;
      // The event queue itself failed: nothing more will come.
      event = HostEvent{};
      event.kind = HostEvent::Kind::quit;
      return true;
    }
    event = HostEvent{};
    switch (e.type) {
      case SDL_MOUSEMOTION:
        event.kind = HostEvent::Kind::mouseMove;
        event.x = unscale(e.motion.x, scale);
        event.y = unscale(e.motion.y, scale);
        if (SdlWindow* w = byId(e.motion.windowID)) {
          event.window = w;
          return true;
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT) break;
        event.kind = e.type == SDL_MOUSEBUTTONDOWN ? HostEvent::Kind::mouseDown : HostEvent::Kind::mouseUp;
        event.x = unscale(e.button.x, scale);
        event.y = unscale(e.button.y, scale);
        if (SdlWindow* w = byId(e.button.windowID)) {
          event.window = w;
          return true;
        }
        break;
      case SDL_KEYDOWN: {
        const Key key = keyOf(e.key.keysym.sym);
        if (!key) break;
        event.kind = HostEvent::Kind::keyDown;
        event.value = key;
        const Uint16 mod = e.key.keysym.mod;
        event.shift = (mod & KMOD_SHIFT ? ssShift : 0) | (mod & KMOD_ALT ? ssAlt : 0) | (mod & KMOD_CTRL ? ssCtrl : 0);
        event.repeat = e.key.repeat != 0;
        event.window = byId(e.key.windowID);  // the form layer gives keys to the active window
        return true;
      }
      case SDL_WINDOWEVENT:
        if (SdlWindow* w = byId(e.window.windowID)) {
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            event.kind = HostEvent::Kind::close;
            event.window = w;
            return true;
          }
          // The surface still holds the last frame: show it again.
          if (e.window.event == SDL_WINDOWEVENT_EXPOSED) SDL_UpdateWindowSurface(w->window);
        }
        break;
      case SDL_QUIT: event.kind = HostEvent::Kind::quit; return true;
      default: break;
    }
  }
}

void messageBox(HostWindow* owner, std::string_view title, std::string_view text) {
  SdlWindow* w = own(owner);
  std::string t = toUtf8(title);
  std::string m = toUtf8(text);
  // The terminal always gets the text, so a player who started us from one, and a log, has it.
  std::fprintf(stderr, "%s\n", m.c_str());
  std::fflush(stderr);
  // SDL's own box on X11 needs a core X font many desktops no longer have; the desktop's dialog
  // programs do without one. A box without a window SDL would hand to zenity itself, a program
  // nobody ends when the installer is ended: the desktop's programs are started here instead,
  // where the installer keeps their process and ends them with it.
  if (!w && !showDesktopMessage(title, text).empty()) {
  } else if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, t.c_str(), m.c_str(), w ? w->window : nullptr) != 0) {
    showDesktopMessage(title, text);
  }
  // Keys and clicks made on the program's windows while the box was up went to disabled windows.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
}

SoundDevice* soundDevice() {
  SdlSession& s = session();
  return s.sound.isOpen() ? &s.sound : nullptr;
}

const HostDriver kSdl = {
    "sdl",      displayAvailable, open,    close,     createWindow, destroyWindow, showWindow,
    hideWindow, enableWindow,     present, setCursor, nextEvent,    messageBox,    soundDevice,
};

}  // namespace

const HostDriver& sdlHost() { return kSdl; }

}  // namespace platform
