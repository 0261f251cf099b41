// The form layer: the windows, image controls and panel the installer is built from, and the
// application object with its message loop. It behaves like the form library the installer was
// designed on (names, numbers, drawing and event rules), but every window is composed here, in
// software, into an RGBA frame: the same frame on every host, so that a test sees exactly the
// pixels a player sees. A host (forms_host.h) only puts frames on screen and reports input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitmap8.h"

namespace platform {

struct HostDriver;
struct HostWindow;
struct HostEvent;

// Mouse cursors keep the form library's numbers.
using Cursor = std::int32_t;
inline constexpr Cursor crDefault = 0;
inline constexpr Cursor crHourGlass = -11;

// Modal results as the form library numbers them.
using ModalResult = std::int32_t;
inline constexpr ModalResult mrNone = 0;
inline constexpr ModalResult mrOk = 1;
inline constexpr ModalResult mrCancel = 2;

// Colours are 0xRRGGBB. The system colours are the ones Windows uses by default today.
using Color = std::uint32_t;
inline constexpr Color clBtnFace = 0xF0F0F0;
inline constexpr Color clBtnHighlight = 0xFFFFFF;
inline constexpr Color clBtnShadow = 0xA0A0A0;

// Mouse buttons and modifier keys held during a move or a key press.
using ShiftState = unsigned;
inline constexpr ShiftState ssLeft = 1;
inline constexpr ShiftState ssShift = 2;
inline constexpr ShiftState ssAlt = 4;
inline constexpr ShiftState ssCtrl = 8;

// Keys, numbered as Windows numbers its virtual keys. Only these reach the windows.
using Key = std::uint16_t;
inline constexpr Key vkTab = 0x09;
inline constexpr Key vkReturn = 0x0D;
inline constexpr Key vkEscape = 0x1B;
inline constexpr Key vkSpace = 0x20;
inline constexpr Key vkLeft = 0x25;
inline constexpr Key vkUp = 0x26;
inline constexpr Key vkRight = 0x27;
inline constexpr Key vkDown = 0x28;
inline constexpr Key vkF4 = 0x73;

enum class Align { alNone, alClient };
enum class BorderStyle {
  bsNone,    // borderless popup
  bsSingle,  // fixed single frame with a caption
  bsDialog,  // fixed dialog frame with a caption; never a minimize or maximize box
};
using BorderIcons = unsigned;
inline constexpr BorderIcons biSystemMenu = 1;
inline constexpr BorderIcons biMinimize = 2;
inline constexpr BorderIcons biMaximize = 4;
enum class Position { poDesigned, poScreenCenter };
enum class BevelCut { bvNone, bvLowered, bvRaised };

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(std::int32_t x, std::int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
  Rect intersect(const Rect& o) const;
  Rect offset(std::int32_t dx, std::int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  bool operator==(const Rect&) const = default;
};

// A composed window: 4 bytes (red, green, blue, alpha) per pixel, rows top first. Every pixel of
// a composed frame is opaque.
struct Frame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgba;

  void reset(std::int32_t w, std::int32_t h, Color fill);
  // 0xRRGGBB of a pixel; 0 outside the frame.
  Color pixel(std::int32_t x, std::int32_t y) const;
  // The frame enlarged `factor` times, each pixel a square of factor x factor (nearest
  // neighbour: the pixel art keeps its hard edges). A factor below 1 counts as 1.
  Frame scaled(std::int32_t factor) const;
  void scaleInto(Frame& out, std::int32_t factor) const;  // the same into `out`, reusing its memory
  bool operator==(const Frame&) const = default;
};

class Control;
class WinControl;
class Form;
struct Canvas;

using NotifyEvent = std::function<void(Control* sender)>;
using MouseMoveEvent = std::function<void(Control* sender, ShiftState shift, std::int32_t x, std::int32_t y)>;
using KeyEvent = std::function<void(Control* sender, Key key, ShiftState shift)>;

// Anything placed on a form. A control registers with its parent when it is made and leaves it
// when it is destroyed; the parent does not own it (the window classes hold their controls as
// members). Creation order is z-order: a later control lies above an earlier one.
class Control {
 public:
  explicit Control(WinControl* parent);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  WinControl* parent() const { return parent_; }
  Form* form();
  const Form* form() const;

  // Place and size within the parent's client area.
  std::int32_t left() const { return bounds_.left; }
  std::int32_t top() const { return bounds_.top; }
  std::int32_t width() const { return bounds_.width(); }
  std::int32_t height() const { return bounds_.height(); }
  const Rect& boundsRect() const { return bounds_; }
  void setBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);

  bool visible() const { return visible_; }
  void setVisible(bool on);
  bool enabled() const { return enabled_; }
  void setEnabled(bool on) { enabled_ = on; }
  Cursor cursor() const { return cursor_; }
  void setCursor(Cursor cursor);
  Align align() const { return align_; }
  void setAlign(Align align);

  // Told when the left button goes down and up again over this control.
  NotifyEvent OnClick;
  // Told when the pointer moves over this control (or anywhere while it holds the mouse
  // capture); x and y are relative to the control.
  MouseMoveEvent OnMouseMove;

  // Panels and forms are windows of their own: they lie above every plain control of their
  // parent, whatever the creation order.
  virtual bool windowed() const { return false; }

  // Where this control's top-left corner lies in its form's client area.
  void originInForm(std::int32_t& x, std::int32_t& y) const;

  // Asks for the form to be composed and presented again.
  void invalidate();

  virtual void paint(Canvas& canvas) const;

 protected:
  // A form is a control without a parent.
  struct TopLevel {};
  explicit Control(TopLevel);
  virtual void boundsChanged() {}
  void setBoundsQuietly(const Rect& r);

 private:
  friend class WinControl;
  WinControl* parent_ = nullptr;
  Rect bounds_;
  bool visible_ = true;
  bool enabled_ = true;
  Cursor cursor_ = crDefault;
  Align align_ = Align::alNone;
  bool isForm_ = false;
};

// A control that holds others: the panel and the form.
class WinControl : public Control {
 public:
  using Control::Control;
  ~WinControl() override;

  const std::vector<Control*>& controls() const { return children_; }
  // The part that client-aligned children fill, in this control's coordinates.
  virtual Rect clientRect() const { return {0, 0, width(), height()}; }

  // The control that takes the mouse at (x, y), in this control's coordinates: the topmost
  // visible, enabled one, looking into panels; this control itself when none lies there.
  Control* controlAt(std::int32_t x, std::int32_t y);

  bool windowed() const override { return true; }
  void paint(Canvas& canvas) const override;

 protected:
  void boundsChanged() override { realign(); }
  void realign();
  virtual void paintBackground(Canvas& canvas) const;

 private:
  friend class Control;
  std::vector<Control*> children_;
};

// TImage: shows a copy of an 8-bit picture.
class Image : public Control {
 public:
  explicit Image(WinControl* parent);

  // The picture shown; null when there is none.
  const Bitmap8* picture() const { return picture_ ? &*picture_ : nullptr; }
  // Takes a copy; null clears the picture.
  void setPicture(const Bitmap8* picture);
  void setPicture(Bitmap8&& picture);

  bool transparent() const { return transparent_; }
  void setTransparent(bool on);  // palette index 0 is not drawn
  bool stretch() const { return stretch_; }
  void setStretch(bool on);  // the picture is scaled to the control
  bool center() const { return center_; }
  void setCenter(bool on);  // the picture is centred in the control
  bool autoSize() const { return autoSize_; }
  void setAutoSize(bool on);  // the control takes the picture's size

  // Where the picture is drawn, relative to the control (it may reach outside it).
  Rect destRect() const;

  void paint(Canvas& canvas) const override;

 private:
  void pictureChanged();
  std::optional<Bitmap8> picture_;
  std::vector<std::uint8_t> colours_;  // RGB of each palette index, made when the picture changes
  bool transparent_ = false;
  bool stretch_ = false;
  bool center_ = false;
  bool autoSize_ = false;
};

// TPanel: a window with a bevelled frame that holds other controls. Its caption is never shown
// (no text of the installer is drawn with the platform's fonts).
class Panel : public WinControl {
 public:
  explicit Panel(WinControl* parent);

  BevelCut bevelOuter() const { return bevelOuter_; }
  BevelCut bevelInner() const { return bevelInner_; }
  std::int32_t bevelWidth() const { return bevelWidth_; }
  std::int32_t borderWidth() const { return borderWidth_; }
  Color color() const { return color_; }
  void setBevelOuter(BevelCut cut);
  void setBevelInner(BevelCut cut);
  void setBevelWidth(std::int32_t width);
  void setBorderWidth(std::int32_t width);
  void setColor(Color color);

  Rect clientRect() const override;

 protected:
  void paintBackground(Canvas& canvas) const override;

 private:
  BevelCut bevelOuter_ = BevelCut::bvRaised;
  BevelCut bevelInner_ = BevelCut::bvNone;
  std::int32_t bevelWidth_ = 1;
  std::int32_t borderWidth_ = 0;
  Color color_ = clBtnFace;
};

// TForm: a top-level window. Its frame is the client area with a ring of `borderWidth` pixels
// of the form's colour around it; the caption bar and the outer frame are the host's.
class Form : public WinControl {
 public:
  explicit Form(std::string_view caption = {});
  ~Form() override;

  const std::string& caption() const { return caption_; }  // Windows-1250
  void setCaption(std::string_view caption);
  std::int32_t clientWidth() const { return width(); }
  std::int32_t clientHeight() const { return height(); }
  void setClientSize(std::int32_t width, std::int32_t height);

  BorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(BorderStyle style);
  BorderIcons borderIcons() const { return borderIcons_; }
  void setBorderIcons(BorderIcons icons);
  std::int32_t borderWidth() const { return borderWidth_; }
  void setBorderWidth(std::int32_t width);
  Position position() const { return position_; }
  void setPosition(Position position);
  Color color() const { return color_; }
  void setColor(Color color);

  // The frame a host shows: client area plus the border-width ring.
  std::int32_t frameWidth() const { return clientWidth() + 2 * borderWidth_; }
  std::int32_t frameHeight() const { return clientHeight() + 2 * borderWidth_; }

  // Told each time the form becomes the application's active window.
  NotifyEvent OnActivate;
  // Told when a key goes down while this form is the active window. A key held down repeats
  // only Tab and the arrows (a held Enter must not run a command again in the next window);
  // Alt+F4 never comes here: it closes the form as its close box does.
  KeyEvent OnKeyDown;

  ModalResult modalResult() const { return modalResult_; }
  // Setting a nonzero result while the form is shown modally ends its modal loop.
  void setModalResult(ModalResult result) { modalResult_ = result; }
  bool modal() const { return modal_; }
  bool showing() const { return showing_; }

  // Shows the form with its own message loop, every other window disabled, until a modal result
  // is set (or the application terminates: mrCancel). Returns the result; mrNone when the form
  // is already showing.
  ModalResult showModal();
  void show();
  void hide();
  // Closing a modal form answers mrCancel; closing the main form ends the application.
  void close();

  // The form composed pixel for pixel, as every host shows it.
  Frame compose() const;
  void composeInto(Frame& frame) const;

  // The cursor shown at (x, y) of the client area: the control's own cursor, else the cursor of
  // the window (panel or form) it lies in.
  Cursor cursorAt(std::int32_t x, std::int32_t y) const;

  HostWindow* hostWindow() const { return window_; }

 protected:
  void paintBackground(Canvas& canvas) const override;

 private:
  friend class Application;
  friend class Control;
  void specChanged();
  void ensureWindow();
  void destroyWindow();

  std::string caption_;
  BorderStyle borderStyle_ = BorderStyle::bsSingle;
  BorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  std::int32_t borderWidth_ = 0;
  Position position_ = Position::poDesigned;
  Color color_ = clBtnFace;
  ModalResult modalResult_ = mrNone;
  bool modal_ = false;
  bool showing_ = false;
  bool dirty_ = true;
  bool specDirty_ = false;
  bool hostEnabled_ = true;
  HostWindow* window_ = nullptr;
  Frame frame_;  // the last frame presented, kept to reuse its memory
};

// TApplication: the host in use, the message loop, the message box and the end of the program.
class Application {
 public:
  // Opens a host; an application opened with another one closes that first. Without a call the
  // headless host is used.
  bool initialize(const HostDriver& host, std::string* error = nullptr);
  // Closes the host: every window goes, the forms stay. Terminated state and exit code reset.
  void shutdown();
  const HostDriver& host();

  // Caption of message boxes (Windows-1250).
  const std::string& title() const { return title_; }
  void setTitle(std::string_view title) { title_ = std::string(title); }

  Form* mainForm() const { return mainForm_; }
  void setMainForm(Form* form) { mainForm_ = form; }
  // The window that takes input: the innermost modal form, else the last form shown.
  Form* activeForm() const { return active_; }

  // Shows the main form and handles messages until the application terminates; returns the
  // exit code. Returns at once when it has already terminated.
  int run();
  // Waits for one message and handles it; windows are repainted first.
  void handleMessage();
  // Handles every message that is pending now, then repaints, and returns.
  void processMessages();

  // ShowMessage: a modal box with the text (Windows-1250) and an OK button.
  void messageBox(std::string_view text);

  // Ends the message loops with the exit code: a modal form ends with mrCancel, run() returns.
  void terminate(int exitCode = 0);
  bool terminated() const { return terminated_; }
  int exitCode() const { return exitCode_; }

  // Presents every form whose picture changed and updates the cursor under the pointer.
  void paintPending();

 private:
  friend class Form;
  friend class Control;
  friend Application& application();
  Application() = default;
  void dispatch(const HostEvent& event);
  void activate(Form* form);
  void mouse(Form& form, int kind, std::int32_t x, std::int32_t y);
  void key(Key key, ShiftState shift, bool repeat);
  void closeRequested(Form* form);
  void updateCursor();
  void forget(Control* control);
  void forgetForm(Form* form);

  const HostDriver* host_ = nullptr;
  std::string title_ = "Brevanta";
  std::vector<Form*> forms_;
  std::vector<Form*> modalStack_;
  Form* mainForm_ = nullptr;
  Form* active_ = nullptr;
  bool terminated_ = false;
  int exitCode_ = 0;
  bool inMessageBox_ = false;
  // The mouse: capture holder (the control the left button went down on) and the pointer.
  Control* capture_ = nullptr;
  Form* pointerForm_ = nullptr;
  std::int32_t pointerX_ = 0;
  std::int32_t pointerY_ = 0;
  bool buttonDown_ = false;
  HostWindow* cursorWindow_ = nullptr;
  Cursor shownCursor_ = crDefault;
};

// The one application object.
Application& application();

}  // namespace platform
