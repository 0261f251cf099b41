// The headless host: windows without a screen. Input comes from a script of mouse moves,
// clicks, answers to message boxes and modal forms; every presented frame stays in memory; the
// sounds go to the log device. Tests and the terminal commands run on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/forms.h"
#include "platform/forms_host.h"

namespace platform {

const HostDriver& headlessHost();

namespace headless {

// One step of the script. Coordinates are those of the window's frame (for a form without a
// border width, its client area). Without a target a step goes to the active window.
struct Step {
  enum class Kind {
    move,       // the pointer moves to x, y
    press,      // left button down at x, y
    release,    // left button up at x, y
    click,      // press and release at x, y (the pointer moves there first when elsewhere)
    okMessage,  // the OK button of the message box that is up
    answer,     // the modal form that is up ends with `value` as its modal result
    close,      // the user closes the window (system menu, window manager)
    key,        // key `value` pressed with the modifiers `shift` (held: `repeat`)
  };
  Kind kind = Kind::move;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t value = 0;
  const Form* target = nullptr;
  ShiftState shift = 0;
  bool repeat = false;
  // Already queued when a handler lets pending messages run (Application::processMessages);
  // other steps arrive only while the application waits for input.
  bool duringWork = false;

  static Step moveTo(std::int32_t x, std::int32_t y) { return {Kind::move, x, y}; }
  static Step pressAt(std::int32_t x, std::int32_t y) { return {Kind::press, x, y}; }
  static Step releaseAt(std::int32_t x, std::int32_t y) { return {Kind::release, x, y}; }
  static Step clickAt(std::int32_t x, std::int32_t y) { return {Kind::click, x, y}; }
  static Step ok() { return {Kind::okMessage}; }
  static Step answerWith(ModalResult result) { return {Kind::answer, 0, 0, result}; }
  static Step closeWindow() { return {Kind::close}; }
  static Step keyPress(Key key, ShiftState modifiers = 0) {
    Step s{Kind::key, 0, 0, key};
    s.shift = modifiers;
    return s;
  }
  Step held() const {
    Step s = *this;
    s.repeat = true;
    return s;
  }
  Step on(const Form& form) const {
    Step s = *this;
    s.target = &form;
    return s;
  }
  Step whileBusy() const {
    Step s = *this;
    s.duringWork = true;
    return s;
  }
};

// Replaces the script. When it runs out while the application waits, the session ends (as if
// the user left): run() returns and a modal form ends with mrCancel.
void setScript(std::vector<Step> steps);
void addSteps(const std::vector<Step>& steps);
std::size_t stepsLeft();

// What the host shows of one window.
struct WindowState {
  WindowTraits traits;
  bool visible = false;
  bool enabled = true;
  HostWindow* modalFor = nullptr;
  Cursor cursor = crDefault;
  Frame frame;       // the last frame presented
  int presents = 0;  // how many frames were presented
};
// The state of a form's window; null when the form has none on this host.
const WindowState* window(const Form& form);

// Every message box shown, in order.
struct MessageRecord {
  std::string title;  // Windows-1250
  std::string text;
  bool answeredByScript = false;  // false: the script had ended and the box was answered for it
};
std::vector<MessageRecord>& messages();

// Steps the host had to throw away: input while a message box was up, an OK with no message box
// to take it, a step for a form that has no window.
int droppedSteps();

}  // namespace headless
}  // namespace platform
