// What a host does for the form layer: real windows (or none), input, the message box and the
// sound device. One table of functions per host, in the manner of SDL's video drivers, so that a
// host is a file of plain functions and the form layer never names one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/forms.h"

namespace platform {

class SoundDevice;
struct HostDriver;

// A host's window. Each host extends it with what it keeps per window.
struct HostWindow {
  const HostDriver* driver = nullptr;
};

// What a host needs to make a window for a form.
struct WindowTraits {
  std::string caption;     // Windows-1250; the host converts it
  std::int32_t width = 0;  // the frame: client area plus the form's border-width ring
  std::int32_t height = 0;
  BorderStyle borderStyle = BorderStyle::bsSingle;
  BorderIcons borderIcons = 0;
  bool centred = false;
  bool operator==(const WindowTraits&) const = default;
};

struct HostEvent {
  enum class Kind {
    mouseMove,  // pointer at x, y of the window's frame
    mouseDown,  // left button
    mouseUp,
    keyDown,  // key `value` went down with the modifiers `shift`; `repeat` when it is held
    close,    // the user asks to close the window (system menu, window manager)
    quit,     // the session ends: the application terminates
    answer,   // a scripted answer: the modal form's result is `value`
  };
  Kind kind = Kind::mouseMove;
  HostWindow* window = nullptr;  // null: the application's active window
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t value = 0;
  ShiftState shift = 0;
  bool repeat = false;
};

struct HostDriver {
  const char* name;
  // Whether the host can show windows here; otherwise `reason` says why in one line.
  bool (*displayAvailable)(std::string* reason);
  bool (*open)(std::string* error);
  void (*close)();
  HostWindow* (*createWindow)(const WindowTraits& traits);
  void (*destroyWindow)(HostWindow* window);
  // Shows a window; a modal one names the window it is modal for.
  void (*showWindow)(HostWindow* window, HostWindow* modalFor);
  void (*hideWindow)(HostWindow* window);
  // A disabled window takes no input (the owner of a modal form, everything under a message box).
  void (*enableWindow)(HostWindow* window, bool enabled);
  void (*present)(HostWindow* window, const Frame& frame);
  void (*setCursor)(HostWindow* window, Cursor cursor);
  // The next input; `wait` blocks until there is one. False: nothing pending.
  bool (*nextEvent)(HostEvent& event, bool wait);
  // A modal message box with an OK button; returns when it has been answered. Texts are
  // Windows-1250.
  void (*messageBox)(HostWindow* owner, std::string_view title, std::string_view text);
  // The device the installer's sounds play through; null keeps the log device.
  SoundDevice* (*soundDevice)();
};

}  // namespace platform
