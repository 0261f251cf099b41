/*
 * A host without a screen: input comes from a script of steps, and what the form layer shows is
 * recorded for a test to read. A single session holds the script, the windows and the message
 * records. nextEvent takes a step from the script, expand turns it into host events, and these are
 * handed out one by one before the next step is touched. Window calls only update the stored state
 * of their window, while messageBox consumes steps from the script directly.
 */
#include "platform/host_headless.h"

#include <algorithm>
#include <deque>
#include <memory>

namespace platform {

namespace {

struct HeadlessWindow : HostWindow {
  headless::WindowState state;
};

struct Session {
  std::deque<headless::Step> script;
  std::deque<HostEvent> expanded;  // the rest of a step that makes several events
  std::vector<std::unique_ptr<HeadlessWindow>> windows;
  std::vector<headless::MessageRecord> messages;
  int dropped = 0;
  // Where the pointer was last put, so that a click elsewhere moves it first.
  HostWindow* pointerWindow = nullptr;
  std::int32_t pointerX = -1;
  std::int32_t pointerY = -1;
};

Session& session() {
  static Session s;
  return s;
}

// Gives null for no window or for one made by another host, since the downcast is valid only for
// windows made here. The calls that go through it then do nothing.
HeadlessWindow* own(HostWindow* window) {
  if (!window || window->driver != &headlessHost()) return nullptr;
  return static_cast<HeadlessWindow*>(window);
}

bool displayAvailable(std::string*) { return true; }

// Script, message records and drop count are left alone, so a script set before the host opens is
// still there to play.
bool open(std::string*) {
  Session& s = session();
  s.expanded.clear();
  s.windows.clear();
  s.pointerWindow = nullptr;
  s.pointerX = s.pointerY = -1;
  return true;
}

void close() {
  Session& s = session();
  s.windows.clear();
  s.expanded.clear();
}

HostWindow* createWindow(const WindowTraits& traits) {
  auto w = std::make_unique<HeadlessWindow>();
  // own() recognises the window by this pointer; without it every later call on the window would
  // be ignored.
  w->driver = &headlessHost();
  w->state.traits = traits;
  HostWindow* handle = w.get();
  session().windows.push_back(std::move(w));
  return handle;
}

// Erasing the entry frees the window, so the handle is dead afterwards. The pointer's window is
// forgotten too, or a new window at the same address could pass for the one the pointer was in.
void destroyWindow(HostWindow* window) {
  auto& list = session().windows;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& w) { return w.get() == window; }), list.end());
  if (session().pointerWindow == window) session().pointerWindow = nullptr;
}

void showWindow(HostWindow* window, HostWindow* modalFor) {
  if (HeadlessWindow* w = own(window)) {
    w->state.visible = true;
    w->state.modalFor = modalFor;
  }
}

void hideWindow(HostWindow* window) {
  if (HeadlessWindow* w = own(window)) w->state.visible = false;
}

void enableWindow(HostWindow* window, bool enabled) {
  if (HeadlessWindow* w = own(window)) w->state.enabled = enabled;
}

void present(HostWindow* window, const Frame& frame) {
  if (HeadlessWindow* w = own(window)) {
    w->state.frame = frame;
    ++w->state.presents;
  }
}

void setCursor(HostWindow* window, Cursor cursor) {
  if (HeadlessWindow* w = own(window)) w->state.cursor = cursor;
}

// Turns one step into the events it stands for.
void expand(const headless::Step& step) {
  using Kind = headless::Step::Kind;
  Session& s = session();
  HostWindow* target = nullptr;
  if (step.target) {
    // Looked up when the step is played, not when it is scripted, so a step may name a form whose
    // window an earlier step brings up. Without a window the step is dropped and counted. A step
    // with no target keeps a null window, which means the active one.
    target = step.target->hostWindow();
    if (!target) {
      ++s.dropped;
      return;
    }
  }
  auto add = [&](HostEvent::Kind kind) {
    HostEvent e;
    e.kind = kind;
    e.window = target;
    e.x = step.x;
    e.y = step.y;
    e.value = step.value;
    e.shift = step.shift;
    e.repeat = step.repeat;
    s.expanded.push_back(e);
  };
  // A click at (10, 20) with the pointer elsewhere gives move, down and up; a second click there
  // gives only down and up.
  bool pointerThere = s.pointerWindow == target && s.pointerX == step.x && s.pointerY == step.y;
  switch (step.kind) {
    case Kind::move: add(HostEvent::Kind::mouseMove); break;
    case Kind::press:
      if (!pointerThere) add(HostEvent::Kind::mouseMove);
      add(HostEvent::Kind::mouseDown);
      break;
    case Kind::release:
      if (!pointerThere) add(HostEvent::Kind::mouseMove);
      add(HostEvent::Kind::mouseUp);
      break;
    case Kind::click:
      if (!pointerThere) add(HostEvent::Kind::mouseMove);
      add(HostEvent::Kind::mouseDown);
      add(HostEvent::Kind::mouseUp);
      break;
    // Answer, close and key steps return early because they must not change the remembered pointer
    // position.
    case Kind::answer: add(HostEvent::Kind::answer); return;
    case Kind::close: add(HostEvent::Kind::close); return;
    case Kind::key: add(HostEvent::Kind::keyDown); return;
    case Kind::okMessage:
      // No message box is up to take it.
      ++s.dropped;
      return;
  }
  s.pointerWindow = target;
  s.pointerX = step.x;
  s.pointerY = step.y;
}

bool nextEvent(HostEvent& event, bool wait) {
  Session& s = session();
  // A loop, because a dropped step adds no event and the next one must then be tried.
  while (s.expanded.empty()) {
    if (s.script.empty()) {
      if (!wait) return false;
      // The script has ended while the program waits for the user: the session is over.
      event = HostEvent{};
      event.kind = HostEvent::Kind::quit;
      return true;
    }
    // While the program is only polling, a step not marked `duringWork` stays at the front of the
    // script and holds back those behind it.
    if (!wait && !s.script.front().duringWork) return false;
    headless::Step step = s.script.front();
    s.script.pop_front();
    expand(step);
  }
  event = s.expanded.front();
  s.expanded.pop_front();
  return true;
}

// The box takes the script until its OK; whatever else comes meanwhile hits disabled windows.
void messageBox(HostWindow*, std::string_view title, std::string_view text) {
  Session& s = session();
  // Events left over from a half-played step are lost as well, each counted singly.
  s.dropped += static_cast<int>(s.expanded.size());
  s.expanded.clear();
  headless::MessageRecord record{std::string(title), std::string(text), false};
  // With click, okMessage, move in the script, the click is dropped, the OK answers the box and
  // the move stays for nextEvent. If the script runs out first, the box returns anyway and its
  // record stays marked as unanswered.
  while (!s.script.empty()) {
    headless::Step step = s.script.front();
    s.script.pop_front();
    if (step.kind == headless::Step::Kind::okMessage) {
      record.answeredByScript = true;
      break;
    }
    ++s.dropped;
  }
  s.messages.push_back(std::move(record));
}

SoundDevice* soundDevice() { return nullptr; }

const HostDriver kHeadless = {
    "headless", displayAvailable, open,    close,     createWindow, destroyWindow, showWindow,
    hideWindow, enableWindow,     present, setCursor, nextEvent,    messageBox,    soundDevice,
};

}  // namespace

const HostDriver& headlessHost() { return kHeadless; }

namespace headless {

// Starts afresh: leftover events, message records and the drop count go with the old script, while
// windows and pointer position stay.
void setScript(std::vector<Step> steps) {
  Session& s = session();
  s.script.assign(steps.begin(), steps.end());
  s.expanded.clear();
  s.messages.clear();
  s.dropped = 0;
}

void addSteps(const std::vector<Step>& steps) {
  Session& s = session();
  s.script.insert(s.script.end(), steps.begin(), steps.end());
}

// Adds waiting steps and events not yet handed out, so a partly played click counts once for each
// event it still has to give.
std::size_t stepsLeft() { return session().script.size() + session().expanded.size(); }

// Null while the form has no window of this host. The result points into the window itself and is
// valid only until that is destroyed.
const WindowState* window(const Form& form) {
  HeadlessWindow* w = own(form.hostWindow());
  return w ? &w->state : nullptr;
}

std::vector<MessageRecord>& messages() { return session().messages; }

int droppedSteps() { return session().dropped; }

}  // namespace headless
}  // namespace platform
