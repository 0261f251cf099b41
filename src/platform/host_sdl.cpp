#include "platform/host_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/icon.h"
#include "platform/sound_sdl.h"
#include "platform/text.h"

namespace platform {

namespace {

struct SdlWindow : HostWindow {
  SDL_Window* window = nullptr;
  bool enabled = true;
};

struct SdlSession {
  bool open = false;
  SdlSoundDevice sound;
  SDL_Cursor* arrow = nullptr;
  SDL_Cursor* wait = nullptr;
  std::vector<std::unique_ptr<SdlWindow>> windows;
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

// When no real display answers, SDL settles for a driver that draws into memory ("offscreen",
// "dummy"). That is no display for a player; it is taken only when asked for by name.
bool initVideo(std::string* reason) {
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

bool displayAvailable(std::string* reason) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  if (!initVideo(reason)) return false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return true;
}

bool open(std::string* error) {
  SdlSession& s = session();
  if (s.open) return true;
  // Closing the main window is the form layer's business, not a reason to quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Frames go to the window as they are, through the system's own framebuffer, not through a
  // 3D driver that might filter or convert them.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!initVideo(error)) return false;
  s.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  s.wait = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
  // Without any audio the program still runs; its sounds then go to the log.
  std::string ignored;
  s.sound.open(&ignored);
  s.open = true;
  return true;
}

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
  SDL_Window* window = SDL_CreateWindow(title.c_str(), where, where, std::max(traits.width, 1), std::max(traits.height, 1), flags);
  if (!window) return nullptr;
  if (const IconImage* icon = windowIcon(); icon && icon->rgba) {
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon->rgba), icon->width, icon->height,
                                                              32, icon->width * 4, SDL_PIXELFORMAT_RGBA32);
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
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == w; }), list.end());
}

void showWindow(HostWindow* window, HostWindow* modalFor) {
  SdlWindow* w = own(window);
  if (!w) return;
  SDL_ShowWindow(w->window);
  if (SdlWindow* owner = own(modalFor)) SDL_SetWindowModalFor(w->window, owner->window);
  SDL_RaiseWindow(w->window);
}

void hideWindow(HostWindow* window) {
  if (SdlWindow* w = own(window)) SDL_HideWindow(w->window);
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
  int width = std::min(surface->w, frame.width);
  int height = std::min(surface->h, frame.height);
  if (width > 0 && height > 0 && SDL_LockSurface(surface) == 0) {
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGBA32, frame.rgba.data(), frame.width * 4,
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

bool nextEvent(HostEvent& event, bool wait) {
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
        event.x = e.motion.x;
        event.y = e.motion.y;
        if (SdlWindow* w = byId(e.motion.windowID)) {
          event.window = w;
          return true;
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT) break;
        event.kind = e.type == SDL_MOUSEBUTTONDOWN ? HostEvent::Kind::mouseDown : HostEvent::Kind::mouseUp;
        event.x = e.button.x;
        event.y = e.button.y;
        if (SdlWindow* w = byId(e.button.windowID)) {
          event.window = w;
          return true;
        }
        break;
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
      case SDL_QUIT:
        event.kind = HostEvent::Kind::quit;
        return true;
      default:
        break;
    }
  }
}

void messageBox(HostWindow* owner, std::string_view title, std::string_view text) {
  SdlWindow* w = own(owner);
  std::string t = toUtf8(title);
  std::string m = toUtf8(text);
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, t.c_str(), m.c_str(), w ? w->window : nullptr) != 0)
    std::fprintf(stderr, "%s\n", m.c_str());
  // Clicks made on the program's windows while the box was up went to disabled windows.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_MOUSEMOTION, SDL_MOUSEWHEEL);
}

SoundDevice* soundDevice() {
  SdlSession& s = session();
  return s.sound.isOpen() ? &s.sound : nullptr;
}

const HostDriver kSdl = {
    "sdl", displayAvailable, open, close, createWindow, destroyWindow, showWindow, hideWindow,
    enableWindow, present, setCursor, nextEvent, messageBox, soundDevice,
};

}  // namespace

const HostDriver& sdlHost() { return kSdl; }

}  // namespace platform
