/*
 * Runs the forms on plain Win32 windows by turning window messages into a queue of HostEvents.
 * nextEvent() pumps messages, windowProc() translates those that matter and pushes them to the
 * session's queue, and nextEvent() then hands them out one at a time. Frames go the other way:
 * present() stores a converted copy that WM_PAINT draws whenever Windows asks. All of it shares
 * one static Session without locks, so it belongs on the thread that created the windows. open()
 * must come before createWindow(), as it registers the window class.
 */
#ifdef _WIN32

#include "platform/host_win32.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "platform/termination.h"
#include "platform/text.h"

namespace platform {

namespace {

const wchar_t kClassName[] = L"BrevantaForm";

// WM_PAINT reads bgra with width and height, so the three must change together, as they do in
// present().
struct Win32Window : HostWindow {
  HWND hwnd = nullptr;
  std::vector<std::uint8_t> bgra;  // the last frame, as the DIB wants it
  int width = 0;
  int height = 0;
};

// PlaySound as the installer uses it: the whole WAV file from memory. An asynchronous sound
// goes on reading that memory after the call; the held player keeps the bytes alive for it.
// winmm.dll is no KnownDLL: imported, Windows would look for it in the program's folder first.
// It is loaded at the first sound, from System32 by its full path and nowhere else.
using PlaySoundFunction = BOOL(WINAPI*)(LPCWSTR, HMODULE, DWORD);

// The lookup runs once and its outcome is kept, failure included: a missing winmm.dll is not tried
// again. The module is not freed, so the pointer stays valid.
PlaySoundFunction systemPlaySound() {
  static const PlaySoundFunction function = [] {
    HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!winmm) return PlaySoundFunction{nullptr};
    return reinterpret_cast<PlaySoundFunction>(reinterpret_cast<void*>(GetProcAddress(winmm, "PlaySoundW")));
  }();
  return function;
}

// The length goes unused because a WAV image carries its own size in its header. SND_NODEFAULT
// keeps Windows from playing its default beep when the sound cannot be played, and SND_NOSTOP
// makes the call fail rather than cut off a sound already playing.
bool playSystemSound(const std::uint8_t* wav, std::uint32_t, unsigned flags) {
  const PlaySoundFunction play = systemPlaySound();
  if (!play) return false;
  DWORD f = SND_MEMORY | SND_NODEFAULT;
  if (flags & kSoundAsync) f |= SND_ASYNC;
  if (flags & kSoundNoStop) f |= SND_NOSTOP;
  return play(reinterpret_cast<LPCWSTR>(wav), nullptr, f) != FALSE;
}

// PlaySound with a null sound stops the one that is playing.
void stopSystemSound() {
  if (const PlaySoundFunction play = systemPlaySound()) play(nullptr, nullptr, 0);
}

class Win32Sound : public SoundDevice {
 public:
  bool play(const std::uint8_t* wav, std::uint32_t length, unsigned flags) override {
    return player_.play(wav, length, flags);
  }
  // Not part of the SoundDevice overrides; close() calls it through the concrete type.
  void stop() { player_.stop(); }

 private:
  HeldSoundPlayer player_{playSystemSound, stopSystemSound};
};

struct Session {
  bool open = false;
  HINSTANCE instance = nullptr;
  HCURSOR arrow = nullptr;
  HCURSOR wait = nullptr;
  HCURSOR current = nullptr;
  std::vector<std::unique_ptr<Win32Window>> windows;
  // Events hold raw window pointers, so a window's events must leave the queue before its record
  // is freed.
  std::deque<HostEvent> queue;
  Win32Sound sound;
  bool quit = false;
};

Session& session() {
  static Session s;
  return s;
}

// The first call only measures, the second converts. Lengths are passed explicitly, so no
// terminator is counted, and a measured length of 0 yields an empty string.
std::wstring wide(std::string_view cp1250) {
  std::string utf8 = toUtf8(cp1250);
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

// The driver check is what makes the downcast valid: null or a window of another host gives null,
// and the callers then do nothing.
Win32Window* own(HostWindow* window) {
  if (!window || window->driver != &win32Host()) return nullptr;
  return static_cast<Win32Window*>(window);
}

Win32Window* byHandle(HWND hwnd) {
  for (auto& w : session().windows)
    if (w->hwnd == hwnd) return w.get();
  return nullptr;
}

void push(HostEvent::Kind kind, Win32Window* w, LPARAM lp) {
  HostEvent e;
  e.kind = kind;
  e.window = w;
  // The casts to short keep the sign. While the mouse is captured it may be left of the window,
  // and a low word of 65531 then means -5.
  e.x = static_cast<short>(LOWORD(lp));
  e.y = static_cast<short>(HIWORD(lp));
  session().queue.push_back(e);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null for messages that arrive inside CreateWindowExW, before createWindow() has recorded the
  // handle; hence the checks on w below.
  Win32Window* w = byHandle(hwnd);
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint run even without a frame: they mark the area as painted, and
      // without them Windows would keep sending WM_PAINT.
      HDC dc = BeginPaint(hwnd, &ps);
      if (w && w->width > 0 && w->height > 0) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w->width;
        bi.bmiHeader.biHeight = -w->height;  // top row first
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        StretchDIBits(dc, 0, 0, w->width, w->height, 0, 0, w->width, w->height, w->bgra.data(), &bi, DIB_RGB_COLORS,
                      SRCCOPY);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;  // the frame covers the whole client area
    case WM_SETCURSOR:
      // Borders and caption fall through to DefWindowProcW, which sets their own cursors.
      if (LOWORD(lp) == HTCLIENT && session().current) {
        SetCursor(session().current);
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE:
      if (w) push(HostEvent::Kind::mouseMove, w, lp);
      return 0;
    case WM_LBUTTONDOWN:
      // Capture brings the button's release to this window even when it happens outside, so a
      // mouseDown here still gets its mouseUp.
      SetCapture(hwnd);
      if (w) push(HostEvent::Kind::mouseDown, w, lp);
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      if (w) push(HostEvent::Kind::mouseUp, w, lp);
      return 0;
    case WM_KEYDOWN:
      if (w) {
        // Alt+F4 comes as a system key: the system turns it into WM_CLOSE below.
        HostEvent e;
        e.kind = HostEvent::Kind::keyDown;
        e.window = w;
        // The virtual-key code is passed on unfiltered; ignoring unwanted keys is left to the
        // receiver.
        e.value = static_cast<std::int32_t>(wp);
        e.shift = (GetKeyState(VK_SHIFT) < 0 ? ssShift : 0) | (GetKeyState(VK_CONTROL) < 0 ? ssCtrl : 0);
        e.repeat = (lp & (LPARAM{1} << 30)) != 0;  // the key was already down
        session().queue.push_back(e);
      }
      return 0;
    // DefWindowProcW would destroy the window at once, while its record still stands in the
    // session; only an event is queued instead.
    case WM_CLOSE:
      if (w) {
        HostEvent e;
        e.kind = HostEvent::Kind::close;
        e.window = w;
        session().queue.push_back(e);
      }
      return 0;  // the form layer decides
    // A wp of 0 means the shutdown was called off, and nothing is done.
    case WM_ENDSESSION:
      // The session ends: the system may end the process as soon as this returns, so the program
      // ends here. This message comes only while window messages run: idle, or a run between two
      // of its steps, which then ends as a failed run would.
      if (wp) {
        const bool run = runInProgress();
        requestTermination();  // with no run going, the program ends here
        if (run) {
          endRunNow();
          endProcess(kExitEndedByRequest);
        }
      }
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool displayAvailable(std::string*) { return true; }

bool open(std::string* error) {
  Session& s = session();
  if (s.open) return true;
  s.instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = s.instance;
  wc.hCursor = nullptr;  // set per message, so the hourglass shows
  // Every form shows the program's own icon (resource 1), large and small; a program built
  // without it keeps the system's.
  wc.hIcon = static_cast<HICON>(LoadImageW(s.instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(s.instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.lpszClassName = kClassName;
  // close() leaves the class registered, so opening again in the same process meets the existing
  // one, which is accepted.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    if (error) *error = "cannot register the window class";
    return false;
  }
  s.arrow = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  s.wait = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
  s.current = s.arrow;
  s.quit = false;
  s.open = true;
  return true;
}

void close() {
  Session& s = session();
  if (!s.open) return;
  // DestroyWindow sends messages to windowProc() while it runs, which searches this list; the
  // records are therefore cleared only after the loop.
  for (auto& w : s.windows) DestroyWindow(w->hwnd);
  s.windows.clear();
  s.queue.clear();
  s.sound.stop();
  s.open = false;
}

HostWindow* createWindow(const WindowTraits& traits) {
  DWORD style = 0, exStyle = 0;
  switch (traits.borderStyle) {
    case BorderStyle::bsNone: style = WS_POPUP; break;
    case BorderStyle::bsDialog:
      style = WS_CAPTION | WS_POPUP;
      exStyle = WS_EX_DLGMODALFRAME;
      break;
    case BorderStyle::bsSingle: style = WS_CAPTION | WS_BORDER | WS_POPUP; break;
  }
  // Minimize and maximize buttons depend on the system menu, and a dialog gets no maximize button
  // even when its traits ask for one.
  if (traits.borderStyle != BorderStyle::bsNone && (traits.borderIcons & biSystemMenu)) {
    style |= WS_SYSMENU;
    if (traits.borderIcons & biMinimize) style |= WS_MINIMIZEBOX;
    if ((traits.borderIcons & biMaximize) && traits.borderStyle != BorderStyle::bsDialog) style |= WS_MAXIMIZEBOX;
  }
  RECT r{0, 0, std::max(traits.width, 1), std::max(traits.height, 1)};
  // The traits give the client size; this grows the rectangle by caption and borders, so left and
  // top may turn negative and the outer size is taken from the differences.
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  int w = r.right - r.left, h = r.bottom - r.top;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (traits.centred) {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centred in the work area, which leaves out the taskbar: a window 800 wide in an area from 0
    // to 1920 starts at 560.
    x = work.left + (work.right - work.left - w) / 2;
    y = work.top + (work.bottom - work.top - h) / 2;
  }
  HWND hwnd = CreateWindowExW(exStyle, kClassName, wide(traits.caption).c_str(), style, x, y, w, h, nullptr, nullptr,
                              session().instance, nullptr);
  if (!hwnd) return nullptr;
  auto win = std::make_unique<Win32Window>();
  win->driver = &win32Host();
  win->hwnd = hwnd;
  HostWindow* handle = win.get();
  session().windows.push_back(std::move(win));
  return handle;
}

void destroyWindow(HostWindow* window) {
  Win32Window* w = own(window);
  if (!w) return;
  DestroyWindow(w->hwnd);
  auto& list = session().windows;
  auto& q = session().queue;
  // Purged after DestroyWindow and before the record is freed, so nextEvent() cannot hand out a
  // dangling pointer.
  q.erase(std::remove_if(q.begin(), q.end(), [&](const HostEvent& e) { return e.window == w; }), q.end());
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == w; }), list.end());
}

void showWindow(HostWindow* window, HostWindow* modalFor) {
  Win32Window* w = own(window);
  if (!w) return;
  if (Win32Window* owner = own(modalFor))
    SetWindowLongPtrW(w->hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner->hwnd));
  ShowWindow(w->hwnd, SW_SHOW);
  SetForegroundWindow(w->hwnd);
  UpdateWindow(w->hwnd);
}

void hideWindow(HostWindow* window) {
  if (Win32Window* w = own(window)) ShowWindow(w->hwnd, SW_HIDE);
}

void enableWindow(HostWindow* window, bool enabled) {
  if (Win32Window* w = own(window)) EnableWindow(w->hwnd, enabled ? TRUE : FALSE);
}

void present(HostWindow* window, const Frame& frame) {
  Win32Window* w = own(window);
  if (!w) return;
  w->width = frame.width;
  w->height = frame.height;
  w->bgra.resize(frame.rgba.size());
  // Swaps red and blue, as a 32-bit DIB stores blue first: 10, 20, 30, 255 becomes 30, 20, 10, 0.
  // The fourth byte is unused with BI_RGB.
  for (std::size_t i = 0; i + 3 < frame.rgba.size(); i += 4) {
    w->bgra[i] = frame.rgba[i + 2];
    w->bgra[i + 1] = frame.rgba[i + 1];
    w->bgra[i + 2] = frame.rgba[i];
    w->bgra[i + 3] = 0;
  }
  InvalidateRect(w->hwnd, nullptr, FALSE);
  // Sends WM_PAINT directly, past the message queue, so the frame is drawn even when the caller
  // does not pump messages.
  UpdateWindow(w->hwnd);
}

void setCursor(HostWindow*, Cursor cursor) {
  Session& s = session();
  s.current = cursor == crHourGlass ? s.wait : s.arrow;
  // Takes effect at once; s.current is what WM_SETCURSOR restores at later mouse moves.
  SetCursor(s.current);
}

// Queued events go out first, then a remembered quit, and only then are messages fetched. One
// message may yield no event, hence the loop. Without wait, false means that nothing is pending.
bool nextEvent(HostEvent& event, bool wait) {
  Session& s = session();
  for (;;) {
    if (!s.queue.empty()) {
      event = s.queue.front();
      s.queue.pop_front();
      return true;
    }
    if (s.quit) {
      event = HostEvent{};
      event.kind = HostEvent::Kind::quit;
      return true;
    }
    MSG msg;
    BOOL got = wait ? GetMessageW(&msg, nullptr, 0, 0) : PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    if (got == 0 && !wait) return false;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the session. The flag stays
    // set, so later calls report quit again once the queue is empty.
    if (got <= 0 || msg.message == WM_QUIT) {
      s.quit = true;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void messageBox(HostWindow* owner, std::string_view title, std::string_view text) {
  Win32Window* w = own(owner);
  // The box runs its own message loop, which still calls windowProc(), so events can pile up in
  // the queue meanwhile.
  MessageBoxW(w ? w->hwnd : nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONINFORMATION);
  // Input that reached the disabled windows while the box was up is dropped.
  auto& q = session().queue;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [](const HostEvent& e) {
                           // A close request is not among these kinds and stays queued.
                           return e.kind == HostEvent::Kind::mouseDown || e.kind == HostEvent::Kind::mouseUp ||
                                  e.kind == HostEvent::Kind::mouseMove || e.kind == HostEvent::Kind::keyDown;
                         }),
          q.end());
}

SoundDevice* soundDevice() { return &session().sound; }

// The entries are matched by position, so their order must follow the members of HostDriver.
const HostDriver kWin32 = {
    "win32",    displayAvailable, open,    close,     createWindow, destroyWindow, showWindow,
    hideWindow, enableWindow,     present, setCursor, nextEvent,    messageBox,    soundDevice,
};

}  // namespace

const HostDriver& win32Host() { return kWin32; }

}  // namespace platform

#endif  // _WIN32
