/*
 * Paints a tree of controls in software into an RGBA frame and turns host events into callbacks on
 * those controls. A Form is the root of a tree; a change in it marks the whole form dirty, and
 * Application::paintPending later composes the frame and presents it through the host driver.
 * Events travel from the host through dispatch, which picks the form and passes on keys, mouse
 * actions and close requests. Controls, forms and the one Application refer to each other by raw
 * pointer, so destructors unlink what they leave behind. Modal dialogs run a nested message loop
 * in showModal until a result is set.
 */
#include "platform/forms.h"

#include <algorithm>

#include "platform/forms_host.h"
#include "platform/host_headless.h"
#include "platform/sound.h"

namespace platform {

// Where a control paints: the frame, the frame position of the control's top-left corner and
// the part of the frame it may touch (its own bounds within its parents').
struct Canvas {
  Frame* frame;
  // The origin may lie outside the clip or be negative, as with a control placed partly beyond its
  // parent's left edge.
  std::int32_t originX;
  std::int32_t originY;
  Rect clip;
};

namespace {

// Takes a rectangle in the control's own coordinates, moves it to the frame and cuts it to the
// clip. The clip is the only bound on the writes, so it must lie within the frame. Colours are
// 0xRRGGBB: 0x112233 gives red 0x11, green 0x22, blue 0x33.
void fill(Canvas& canvas, const Rect& local, Color colour) {
  Rect r = local.offset(canvas.originX, canvas.originY).intersect(canvas.clip);
  if (r.empty()) return;
  auto red = static_cast<std::uint8_t>(colour >> 16);
  auto green = static_cast<std::uint8_t>(colour >> 8);
  auto blue = static_cast<std::uint8_t>(colour);
  for (std::int32_t y = r.top; y < r.bottom; ++y) {
    std::uint8_t* p =
        canvas.frame->rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.frame->width) +
                                     static_cast<std::size_t>(r.left)) *
                                        4;
    for (std::int32_t x = r.left; x < r.right; ++x, p += 4) {
      p[0] = red;
      p[1] = green;
      p[2] = blue;
      p[3] = 255;
    }
  }
}

// The form library's Frame3D: `width` rings, each with the top and left edges in `topColour`
// and the right and bottom edges (corners included) in `bottomColour`; the rectangle shrinks by
// one pixel per ring.
void frame3d(Canvas& canvas, Rect& r, Color topColour, Color bottomColour, std::int32_t width) {
  // The caller's rectangle is changed, so the next layer continues inside the rings just drawn.
  // For a 10 by 10 rectangle the top edge covers x 0 to 8 and the right edge takes x 9 from y 0 to
  // 9. Rings stop early once nothing is left of the rectangle.
  for (std::int32_t k = 0; k < width && !r.empty(); ++k) {
    fill(canvas, {r.left, r.top, r.right - 1, r.top + 1}, topColour);
    fill(canvas, {r.left, r.top, r.left + 1, r.bottom - 1}, topColour);
    fill(canvas, {r.right - 1, r.top, r.right, r.bottom}, bottomColour);
    fill(canvas, {r.left, r.bottom - 1, r.right, r.bottom}, bottomColour);
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
}

// Moves the origin to the child's corner and narrows the clip to the child's bounds. The clip can
// only shrink on the way down, so a grandchild cannot paint outside its grandparent.
void paintChild(const Control& child, const Canvas& canvas) {
  Canvas inner{canvas.frame, canvas.originX + child.left(), canvas.originY + child.top(), {}};
  inner.clip = Rect{0, 0, child.width(), child.height()}.offset(inner.originX, inner.originY).intersect(canvas.clip);
  if (inner.clip.empty()) return;
  child.paint(inner);
}

}  // namespace

// Rectangles that do not meet would give crossed edges: 0 to 10 against 20 to 30 yields left 20,
// right 10. Such results become the all-zero rectangle, so callers don't see a negative width.
Rect Rect::intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  if (r.empty()) return {};
  return r;
}

// Sizes the frame and paints every pixel opaque, so nothing of an earlier picture remains when a
// frame is used again. Negative sizes count as 0 and leave no pixels.
void Frame::reset(std::int32_t w, std::int32_t h, Color fillColour) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  auto red = static_cast<std::uint8_t>(fillColour >> 16);
  auto green = static_cast<std::uint8_t>(fillColour >> 8);
  auto blue = static_cast<std::uint8_t>(fillColour);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = red;
    rgba[i + 1] = green;
    rgba[i + 2] = blue;
    rgba[i + 3] = 255;
  }
}

// Packs the pixel back into 0xRRGGBB without its alpha. A position outside the frame returns 0,
// which cannot be told from black.
Color Frame::pixel(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const std::uint8_t* p =
      rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  return (Color{p[0]} << 16) | (Color{p[1]} << 8) | p[2];
}

Frame Frame::scaled(std::int32_t factor) const {
  Frame out;
  scaleInto(out, factor);
  return out;
}

// Enlarges by repeating pixels. With factor 2 a row A B becomes A A B B, and that output row is
// then copied once below itself. The target must be a different frame, because its size and buffer
// change before the source is read. Factors below 1 count as 1.
void Frame::scaleInto(Frame& out, std::int32_t factor) const {
  factor = std::max(factor, 1);
  out.width = width * factor;
  out.height = height * factor;
  out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
  const std::size_t f = static_cast<std::size_t>(factor);
  const std::size_t outRow = static_cast<std::size_t>(out.width) * 4;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    std::uint8_t* first = out.rgba.data() + static_cast<std::size_t>(y) * f * outRow;
    std::uint8_t* o = first;
    for (std::int32_t x = 0; x < width; ++x, in += 4)
      for (std::size_t k = 0; k < f; ++k, o += 4) std::copy(in, in + 4, o);
    // The other rows of the square repeat the first.
    for (std::size_t k = 1; k < f; ++k) std::copy(first, first + outRow, first + k * outRow);
  }
}

// ---- Control ----

Control::Control(WinControl* parent) : parent_(parent) {
  // The parent lists its children in creation order without owning them. That order decides which
  // sibling is painted on top, and hit tests walk it backwards.
  if (parent_) {
    parent_->children_.push_back(this);
    invalidate();
  }
}

// A form has no parent. The flag set here is what allows form() to cast the root of a tree to
// Form.
Control::Control(TopLevel) : isForm_(true) {}

// A control may outlive its parent; ~WinControl has then cleared parent_, and there is no list to
// leave.
Control::~Control() {
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    parent_->invalidate();
  }
  // Drops the mouse capture if this control holds it, so that the next button-up doesn't reach a
  // destroyed object.
  application().forget(this);
}

// Climbs to the root of the tree. The result is null when that root is not a form, as for a
// control whose parent has been destroyed.
Form* Control::form() {
  Control* c = this;
  while (c->parent_) c = c->parent_;
  return c->isForm_ ? static_cast<Form*>(c) : nullptr;
}

const Form* Control::form() const { return const_cast<Control*>(this)->form(); }

void Control::setBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  // Negative sizes become 0 and the edges are derived from them: left 10 and width 5 give right
  // 15.
  setBoundsQuietly({left, top, left + std::max(width, 0), top + std::max(height, 0)});
  // A client-aligned control keeps the place its parent gives it.
  if (align_ == Align::alClient && parent_) parent_->realign();
}

// Leaves the parent's alignment alone. realign() relies on this: going through setBounds would
// call realign() again for each client-aligned child. The hook boundsChanged() runs last, when the
// new bounds are in place, and not at all if nothing changed.
void Control::setBoundsQuietly(const Rect& r) {
  if (r == bounds_) return;
  invalidate();
  bounds_ = r;
  invalidate();
  boundsChanged();
}

void Control::setVisible(bool on) {
  if (visible_ == on) return;
  visible_ = on;
  invalidate();
}

// No repaint is needed: updateCursor() looks the cursor up afresh after each paint pass and mouse
// event.
void Control::setCursor(Cursor cursor) { cursor_ = cursor; }

// Leaving client alignment doesn't bring back earlier bounds; the control stays where the last
// realign() put it.
void Control::setAlign(Align align) {
  align_ = align;
  if (parent_) parent_->realign();
}

// Adds up the offsets of this control and its parents, leaving out the form itself. An image at
// (3, 4) in a panel at (10, 20) gives (13, 24); a form gives (0, 0).
void Control::originInForm(std::int32_t& x, std::int32_t& y) const {
  x = 0;
  y = 0;
  for (const Control* c = this; c && !c->isForm_; c = c->parent_) {
    x += c->bounds_.left;
    y += c->bounds_.top;
  }
}

// Dirtiness is kept per form, not per area, so one changed control means the whole frame is
// composed again. A control outside a form has nothing to mark.
void Control::invalidate() {
  if (Form* f = form()) f->dirty_ = true;
}

void Control::paint(Canvas&) const {}

// ---- WinControl ----

WinControl::~WinControl() {
  // The children are not owned here and may live on. Clearing their parent pointer keeps their own
  // destructors from reaching into this object's list later.
  for (Control* child : children_) child->parent_ = nullptr;
}

void WinControl::realign() {
  Rect client = clientRect();
  // All client-aligned children get the same rectangle and so lie on top of each other.
  for (Control* child : children_)
    if (child->align_ == Align::alClient) child->setBoundsQuietly(client);
}

// Finds the innermost control under a point given in this control's coordinates. Windowed children
// are tried first and from the last created, matching the paint order, in which they lie above
// plain ones. Hidden and disabled children let the point through to what is beneath. The result is
// not null: with no child hit, it is this control.
Control* WinControl::controlAt(std::int32_t x, std::int32_t y) {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Control* c = *it;
    if (c->windowed() && c->visible() && c->enabled() && c->boundsRect().contains(x, y))
      return static_cast<WinControl*>(c)->controlAt(x - c->left(), y - c->top());
  }
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Control* c = *it;
    if (!c->windowed() && c->visible() && c->enabled() && c->boundsRect().contains(x, y)) return c;
  }
  return this;
}

void WinControl::paintBackground(Canvas&) const {}

// Plain controls are drawn on their parent's surface in creation order; windowed ones are
// windows of their own above that surface.
void WinControl::paint(Canvas& canvas) const {
  paintBackground(canvas);
  for (const Control* child : children_)
    if (!child->windowed() && child->visible()) paintChild(*child, canvas);
  for (const Control* child : children_)
    if (child->windowed() && child->visible()) paintChild(*child, canvas);
}

// ---- Image ----

Image::Image(WinControl* parent) : Control(parent) {}

// Keeps its own copy, so the caller's bitmap may go away afterwards. A null pointer removes the
// picture.
void Image::setPicture(const Bitmap8* picture) {
  if (picture)
    picture_ = *picture;
  else
    picture_.reset();
  pictureChanged();
}

void Image::setPicture(Bitmap8&& picture) {
  picture_ = std::move(picture);
  pictureChanged();
}

// Brings everything derived from the picture up to date: its transparency flag, the colour table
// used by paint() and, with auto-size, the control's bounds.
void Image::pictureChanged() {
  if (picture_) {
    // The control's setting governs the copy, as the form library sets the graphic's own flag.
    picture_->setTransparent(transparent_);
    // Three bytes per palette index, so index 5 starts at byte 15. A picture without its own
    // palette is shown in greys: index 128 becomes 128, 128, 128.
    colours_.resize(256 * 3);
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& e = picture_->palette()[static_cast<std::size_t>(i)];
      bool own = picture_->hasPalette();
      colours_[static_cast<std::size_t>(i) * 3] = own ? e.red : static_cast<std::uint8_t>(i);
      colours_[static_cast<std::size_t>(i) * 3 + 1] = own ? e.green : static_cast<std::uint8_t>(i);
      colours_[static_cast<std::size_t>(i) * 3 + 2] = own ? e.blue : static_cast<std::uint8_t>(i);
    }
    // A client-aligned control is sized by its parent, and an empty picture leaves the bounds as
    // they are.
    if (autoSize_ && align() != Align::alClient && picture_->width() > 0 && picture_->height() > 0)
      setBounds(left(), top(), picture_->width(), picture_->height());
  } else {
    colours_.clear();
  }
  invalidate();
}

void Image::setTransparent(bool on) {
  transparent_ = on;
  if (picture_) picture_->setTransparent(on);
  invalidate();
}

void Image::setStretch(bool on) {
  stretch_ = on;
  invalidate();
}

void Image::setCenter(bool on) {
  center_ = on;
  invalidate();
}

// Switching it on fits the control to the picture at once; switching it off keeps the size it has.
void Image::setAutoSize(bool on) {
  autoSize_ = on;
  if (on && picture_) pictureChanged();
}

// Where the picture goes, in the control's coordinates, and possibly beyond its edges. A picture
// 130 wide centred in a control 101 wide starts at -29 / 2 = -14, losing 14 columns on the left
// and 15 on the right. When stretched it fills the control, so centring moves it by 0.
Rect Image::destRect() const {
  std::int32_t w = picture_ ? picture_->width() : 0;
  std::int32_t h = picture_ ? picture_->height() : 0;
  if (stretch_) {
    w = width();
    h = height();
  }
  Rect r{0, 0, w, h};
  // Integer halves round towards zero, so a picture wider than the control loses as much on
  // the left as on the right, give or take a pixel.
  if (center_) r = r.offset((width() - w) / 2, (height() - h) / 2);
  return r;
}

void Image::paint(Canvas& canvas) const {
  if (!picture_ || picture_->width() <= 0 || picture_->height() <= 0) return;
  Rect dest = destRect().offset(canvas.originX, canvas.originY);
  Rect area = dest.intersect(canvas.clip);
  if (area.empty()) return;
  // Held in 64 bits because offset times picture size, computed below, could overflow 32. The
  // divisors are not 0: a non-empty area implies a non-empty destination.
  const std::int64_t pw = picture_->width();
  const std::int64_t ph = picture_->height();
  const std::int64_t dw = dest.width();
  const std::int64_t dh = dest.height();
  // Nearest pixel, the way the form library stretches a palette bitmap (rows and columns are
  // repeated or dropped).
  std::vector<std::int32_t> columns(static_cast<std::size_t>(area.width()));
  // The source column for each visible x is worked out once and reused for every row. A picture 4
  // wide drawn 8 wide reads columns 0 0 1 1 2 2 3 3; one 8 wide drawn 4 wide reads 0 2 4 6.
  // Measuring from dest.left and not area.left keeps a clipped picture in place.
  for (std::int32_t x = area.left; x < area.right; ++x)
    columns[static_cast<std::size_t>(x - area.left)] = static_cast<std::int32_t>((x - dest.left) * pw / dw);
  const std::uint8_t* lut = colours_.data();
  Frame& frame = *canvas.frame;
  for (std::int32_t y = area.top; y < area.bottom; ++y) {
    const std::uint8_t* row = picture_->scanLine(static_cast<std::int32_t>((y - dest.top) * ph / dh));
    std::uint8_t* out =
        frame.rgba.data() +
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) + static_cast<std::size_t>(area.left)) * 4;
    for (std::size_t i = 0; i < columns.size(); ++i, out += 4) {
      std::uint8_t index = row[columns[i]];
      // Palette index 0 is the see-through one, whatever its colour; the pixel already in the
      // frame stays.
      if (transparent_ && index == 0) continue;
      const std::uint8_t* c = lut + std::size_t{index} * 3;
      out[0] = c[0];
      out[1] = c[1];
      out[2] = c[2];
      out[3] = 255;
    }
  }
}

// ---- Panel ----

Panel::Panel(WinControl* parent) : WinControl(parent) {}

void Panel::setBevelOuter(BevelCut cut) {
  bevelOuter_ = cut;
  // The bevels and the border determine clientRect(), so client-aligned children must be placed
  // again whenever one of them changes. The colour doesn't affect it.
  realign();
  invalidate();
}

void Panel::setBevelInner(BevelCut cut) {
  bevelInner_ = cut;
  realign();
  invalidate();
}

void Panel::setBevelWidth(std::int32_t width) {
  bevelWidth_ = std::max(width, 0);
  realign();
  invalidate();
}

void Panel::setBorderWidth(std::int32_t width) {
  borderWidth_ = std::max(width, 0);
  realign();
  invalidate();
}

void Panel::setColor(Color color) {
  color_ = color;
  invalidate();
}

// The area inside the border and the bevels in use. With a border of 2, a bevel width of 1 and
// both bevels on, the inset is 4, and a 100 by 50 panel gives 4, 4, 96, 46. A panel too small for
// its inset gives an empty rectangle, not a crossed one.
Rect Panel::clientRect() const {
  std::int32_t inset = borderWidth_;
  if (bevelOuter_ != BevelCut::bvNone) inset += bevelWidth_;
  if (bevelInner_ != BevelCut::bvNone) inset += bevelWidth_;
  Rect r{inset, inset, width() - inset, height() - inset};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

void Panel::paintBackground(Canvas& canvas) const {
  Rect r{0, 0, width(), height()};
  // Raised puts the light colour on the top and left edges, any other bevel the dark one. The
  // lambda shares r by reference, so each layer starts where the previous one ended.
  auto bevel = [&](BevelCut cut) {
    if (cut == BevelCut::bvNone) return;
    bool raised = cut == BevelCut::bvRaised;
    frame3d(canvas, r, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight, bevelWidth_);
  };
  // From the outside in: outer bevel, border, inner bevel, then the face. The widths must agree
  // with the insets in clientRect(), or children would cover the edges or leave a gap.
  bevel(bevelOuter_);
  frame3d(canvas, r, color_, color_, borderWidth_);
  bevel(bevelInner_);
  fill(canvas, r, color_);
}

// ---- Form ----

Form::Form(std::string_view caption) : WinControl(TopLevel{}), caption_(caption) {
  // Only registers the form; its host window is made when it is first shown.
  application().forms_.push_back(this);
}

Form::~Form() {
  destroyWindow();
  application().forgetForm(this);
}

void Form::setCaption(std::string_view caption) {
  caption_ = std::string(caption);
  specChanged();
}

void Form::setClientSize(std::int32_t width, std::int32_t height) {
  // A form's bounds start at (0, 0), so its own coordinates are also its client coordinates.
  setBoundsQuietly({0, 0, std::max(width, 0), std::max(height, 0)});
  specChanged();
}

void Form::setBorderStyle(BorderStyle style) {
  borderStyle_ = style;
  specChanged();
}

void Form::setBorderIcons(BorderIcons icons) {
  borderIcons_ = icons;
  specChanged();
}

void Form::setBorderWidth(std::int32_t width) {
  borderWidth_ = std::max(width, 0);
  // The border is part of the composed frame as well as of the window size, so the picture has to
  // be redone too.
  dirty_ = true;
  specChanged();
}

void Form::setPosition(Position position) {
  position_ = position;
  specChanged();
}

void Form::setColor(Color color) {
  color_ = color;
  dirty_ = true;
}

// Nothing to do here, since composeInto() has already filled the frame, border included, with the
// form's colour.
void Form::paintBackground(Canvas&) const {}

// Children are shifted by the border and clipped to the client area. With a border of 5, a child
// at (10, 10) lands at (15, 15) in the frame.
void Form::composeInto(Frame& frame) const {
  frame.reset(frameWidth(), frameHeight(), color_);
  Canvas canvas{&frame, borderWidth_, borderWidth_,
                Rect{0, 0, clientWidth(), clientHeight()}.offset(borderWidth_, borderWidth_)};
  paint(canvas);
}

Frame Form::compose() const {
  Frame frame;
  composeInto(frame);
  return frame;
}

// Follows the same search order as WinControl::controlAt, descending through windowed children and
// converting x and y to each one's coordinates. In the innermost window the topmost plain control
// under the point decides, unless its cursor is crDefault; then that window's own cursor is used.
Cursor Form::cursorAt(std::int32_t x, std::int32_t y) const {
  if (!Rect{0, 0, clientWidth(), clientHeight()}.contains(x, y)) return crDefault;
  const WinControl* window = this;
  for (bool deeper = true; deeper;) {
    deeper = false;
    const auto& children = window->controls();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      const Control* c = *it;
      if (c->windowed() && c->visible() && c->enabled() && c->boundsRect().contains(x, y)) {
        x -= c->left();
        y -= c->top();
        window = static_cast<const WinControl*>(c);
        deeper = true;
        break;
      }
    }
  }
  const auto& children = window->controls();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    const Control* c = *it;
    if (!c->windowed() && c->visible() && c->enabled() && c->boundsRect().contains(x, y)) {
      if (c->cursor() != crDefault) return c->cursor();
      break;
    }
  }
  return window->cursor();
}

// A form not on screen merely notes the change, and ensureWindow() makes a new window the next
// time it is shown.
void Form::specChanged() {
  specDirty_ = true;
  // A window that is on screen is made again with the new frame.
  if (showing_ && window_) {
    const HostDriver& host = application().host();
    host.hideWindow(window_);
    ensureWindow();
    HostWindow* owner = nullptr;
    auto& stack = application().modalStack_;
    // A modal form must get its owner again. That is the form below it on the modal stack: with A
    // and then B open, B is owned by A. The outermost dialog is owned by the main form, if there
    // is one.
    if (modal_) {
      auto it = std::find(stack.begin(), stack.end(), this);
      if (it != stack.begin())
        owner = (*(it - 1))->window_;
      else if (application().mainForm_ && application().mainForm_ != this)
        owner = application().mainForm_->window_;
    }
    host.showWindow(window_, owner);
    dirty_ = true;
  }
}

// Keeps the existing window as long as no window setting has changed. window_ can be null
// afterwards if the host made none, so callers check it.
void Form::ensureWindow() {
  if (window_ && !specDirty_) return;
  destroyWindow();
  const HostDriver& host = application().host();
  WindowTraits traits{caption_,     frameWidth(), frameHeight(),
                      borderStyle_, borderIcons_, position_ == Position::poScreenCenter};
  window_ = host.createWindow(traits);
  specDirty_ = false;
  hostEnabled_ = true;
  dirty_ = true;
}

void Form::destroyWindow() {
  if (!window_) return;
  Application& app = application();
  // Uses host_ directly because host() would open the headless host just to destroy a window.
  if (app.host_) app.host_->destroyWindow(window_);
  // A later window could get the same address, and updateCursor() would then take its cursor as
  // already set.
  if (app.cursorWindow_ == window_) app.cursorWindow_ = nullptr;
  window_ = nullptr;
}

// The form counts as showing before it is activated, so its OnActivate handler finds it in that
// state. It is painted at once instead of waiting for the next message.
void Form::show() {
  if (showing_) return;
  Application& app = application();
  ensureWindow();
  if (!window_) return;
  showing_ = true;
  app.host().showWindow(window_, nullptr);
  dirty_ = true;
  app.activate(this);
  app.paintPending();
}

void Form::hide() {
  // A modal form is taken down by showModal() itself. Setting the result ends its loop, which then
  // enables the other windows in the right order.
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  if (!showing_) return;
  Application& app = application();
  showing_ = false;
  if (window_) app.host().hideWindow(window_);
  if (app.active_ == this) {
    // The activation goes to the main form if that is showing. When the main form itself is
    // hidden, showing_ is already false and no form becomes active.
    Form* next = app.mainForm_ && app.mainForm_->showing_ ? app.mainForm_ : nullptr;
    app.active_ = nullptr;
    app.activate(next);
  }
}

void Form::close() {
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  Application& app = application();
  // Closing the main form ends the program and keeps the exit code set so far.
  if (app.mainForm_ == this) app.terminate(app.exitCode_);
  hide();
}

// Shows the form and handles messages here until something sets modalResult_. It returns mrNone
// only if the dialog could not start, because it was already showing or got no window. A handler
// may open another dialog, which nests a second loop inside this one.
ModalResult Form::showModal() {
  if (showing_ || modal_) return mrNone;
  Application& app = application();
  const HostDriver& host = app.host();
  ensureWindow();
  if (!window_) return mrNone;

  // Every other window of the program is disabled while this one is up.
  std::vector<Form*> disabled;
  // Records just the windows disabled by this call. If dialog B opens over dialog A and main form
  // M, M is already disabled, so B disables only A. When B ends, A is enabled again and M stays
  // disabled until A ends.
  for (Form* f : app.forms_)
    if (f != this && f->showing_ && f->window_ && f->hostEnabled_) {
      f->hostEnabled_ = false;
      host.enableWindow(f->window_, false);
      disabled.push_back(f);
    }
  Form* previous = app.active_;
  HostWindow* owner = previous && previous->window_ ? previous->window_ : nullptr;
  // A press that began elsewhere does not carry over into the dialog.
  app.capture_ = nullptr;
  app.buttonDown_ = false;

  modal_ = true;
  modalResult_ = mrNone;
  app.modalStack_.push_back(this);
  showing_ = true;
  host.showWindow(window_, owner);
  dirty_ = true;
  app.activate(this);
  app.paintPending();

  while (modalResult_ == mrNone) {
    // Once the program is terminating, each nested loop leaves with mrCancel, so all open dialogs
    // unwind to run().
    if (app.terminated_) {
      modalResult_ = mrCancel;
      break;
    }
    app.handleMessage();
  }
  ModalResult result = modalResult_;

  // The other windows are enabled again before this one goes, so that the window system can
  // hand the activation and the keyboard back to the owner (a disabled owner cannot take them,
  // and another program's window would come to the front).
  for (Form* f : disabled) {
    // A form destroyed meanwhile has left the list.
    if (std::find(app.forms_.begin(), app.forms_.end(), f) == app.forms_.end()) continue;
    f->hostEnabled_ = true;
    if (f->window_) host.enableWindow(f->window_, true);
  }
  // The window is hidden, not destroyed, so a later show can use it again.
  if (window_) host.hideWindow(window_);
  showing_ = false;
  modal_ = false;
  app.modalStack_.erase(std::remove(app.modalStack_.begin(), app.modalStack_.end(), this), app.modalStack_.end());
  if (app.capture_ && app.capture_->form() == this) app.capture_ = nullptr;
  app.buttonDown_ = false;
  if (app.active_ == this) {
    // The earlier form may have been destroyed or hidden by a handler during the loop. Its pointer
    // is looked up in the list before it is followed.
    bool back =
        previous && std::find(app.forms_.begin(), app.forms_.end(), previous) != app.forms_.end() && previous->showing_;
    app.active_ = nullptr;
    app.activate(back ? previous : nullptr);
  }
  return result;
}

// ---- Application ----

Application& application() {
  // Created on first use, which for a form is inside its constructor. The Application is thus
  // finished before any form is and, among static objects, destroyed after it.
  static Application app;
  return app;
}

// Choosing the current host again changes nothing; another one first shuts down the old. If
// opening fails, no host is set, and the next call of host() falls back to the headless one.
bool Application::initialize(const HostDriver& host, std::string* error) {
  if (host_ == &host) return true;
  shutdown();
  if (!host.open(error)) return false;
  host_ = &host;
  setSoundDevice(host.soundDevice ? host.soundDevice() : nullptr);
  return true;
}

void Application::shutdown() {
  if (host_) {
    // The windows must go while host_ is still set, because destroyWindow() needs it. The forms
    // stay registered and can be shown again on another host.
    for (Form* f : forms_) {
      f->destroyWindow();
      f->showing_ = false;
      f->hostEnabled_ = true;
    }
    setSoundDevice(nullptr);
    host_->close();
    host_ = nullptr;
  }
  modalStack_.clear();
  active_ = nullptr;
  terminated_ = false;
  exitCode_ = 0;
  inMessageBox_ = false;
  capture_ = nullptr;
  pointerForm_ = nullptr;
  buttonDown_ = false;
  cursorWindow_ = nullptr;
  shownCursor_ = crDefault;
}

const HostDriver& Application::host() {
  if (!host_) {
    // Without a chosen host the program runs headless; that host always opens.
    std::string ignored;
    host_ = &headlessHost();
    host_->open(&ignored);
    setSoundDevice(host_->soundDevice ? host_->soundDevice() : nullptr);
  }
  return *host_;
}

int Application::run() {
  // A terminate() that came before run() is honoured: the main form is not shown.
  if (terminated_) return exitCode_;
  if (mainForm_) mainForm_->show();
  while (!terminated_) handleMessage();
  return exitCode_;
}

void Application::handleMessage() {
  // Painting comes before asking for an event, so changes made by the last handler appear while
  // the program waits.
  paintPending();
  HostEvent event;
  if (host().nextEvent(event, true)) dispatch(event);
}

// Handles what is already queued and then paints once, which lets long work keep the windows alive
// without a loop of its own.
void Application::processMessages() {
  HostEvent event;
  while (host().nextEvent(event, false)) dispatch(event);
  paintPending();
}

void Application::terminate(int exitCode) {
  // Only sets a flag. The message loops notice it after the current handler has returned.
  terminated_ = true;
  exitCode_ = exitCode;
}

void Application::messageBox(std::string_view text) {
  const HostDriver& h = host();
  paintPending();
  std::vector<Form*> disabled;
  for (Form* f : forms_)
    if (f->showing_ && f->window_ && f->hostEnabled_) {
      f->hostEnabled_ = false;
      h.enableWindow(f->window_, false);
      disabled.push_back(f);
    }
  // While this is set, dispatch() and key() drop input and close requests, even for a form whose
  // window is shown during the box.
  inMessageBox_ = true;
  capture_ = nullptr;
  buttonDown_ = false;
  h.messageBox(active_ ? active_->window_ : nullptr, title_, text);
  inMessageBox_ = false;
  for (Form* f : disabled) {
    if (std::find(forms_.begin(), forms_.end(), f) == forms_.end()) continue;
    f->hostEnabled_ = true;
    if (f->window_) h.enableWindow(f->window_, true);
  }
}

void Application::activate(Form* form) {
  if (active_ == form) return;
  active_ = form;
  if (form && form->OnActivate) {
    // The handler is copied before the call because it may replace the form's handler or destroy
    // the form while it runs. The same is done for the other callbacks. active_ is already set, so
    // activating the same form from within the handler does nothing.
    NotifyEvent handler = form->OnActivate;
    handler(form);
  }
}

void Application::paintPending() {
  if (!host_) return;
  for (Form* f : forms_)
    if (f->showing_ && f->window_ && f->dirty_) {
      // Cleared before composing, so that a change made from here on marks the form for another
      // pass.
      f->dirty_ = false;
      f->composeInto(f->frame_);
      host_->present(f->window_, f->frame_);
    }
  // Controls may have moved or changed under a resting pointer, so the cursor is checked after
  // painting too.
  updateCursor();
}

void Application::updateCursor() {
  if (!host_ || !pointerForm_ || !pointerForm_->showing_ || !pointerForm_->window_) return;
  Cursor cursor = pointerForm_->cursorAt(pointerX_, pointerY_);
  // The host is told only when the window or the cursor differs from what it was last given.
  if (pointerForm_->window_ == cursorWindow_ && cursor == shownCursor_) return;
  cursorWindow_ = pointerForm_->window_;
  shownCursor_ = cursor;
  host_->setCursor(cursorWindow_, cursor);
}

void Application::dispatch(const HostEvent& event) {
  Form* form = active_;
  // An event without a window belongs to the active form. One for a window that no form has any
  // longer finds no form and is dropped, except for quit and keys, which don't depend on it.
  if (event.window) {
    form = nullptr;
    for (Form* f : forms_)
      if (f->window_ == event.window) form = f;
  }
  bool takesInput = form && form->showing_ && form->hostEnabled_ && !inMessageBox_;
  switch (event.kind) {
    case HostEvent::Kind::quit: terminate(exitCode_); break;
    case HostEvent::Kind::answer:
      // Only the innermost dialog takes an answer; the value becomes its modal result and ends its
      // showModal() loop.
      if (form && form->modal_ && !modalStack_.empty() && modalStack_.back() == form) form->modalResult_ = event.value;
      break;
    case HostEvent::Kind::close:
      if (takesInput) closeRequested(form);
      break;
    case HostEvent::Kind::keyDown: key(static_cast<Key>(event.value), event.shift, event.repeat); break;
    case HostEvent::Kind::mouseMove:
    case HostEvent::Kind::mouseDown:
    case HostEvent::Kind::mouseUp:
      if (takesInput) mouse(*form, static_cast<int>(event.kind), event.x, event.y);
      break;
  }
}

void Application::closeRequested(Form* form) {
  // Only a window with a system menu has a way to be closed; the dialogs without one end
  // through their own buttons.
  if (form->borderStyle_ != BorderStyle::bsNone && (form->borderIcons_ & biSystemMenu)) form->close();
}

// The keyboard belongs to the active window (the innermost modal form), whichever window the
// host saw the key in: a host that cannot disable the owner of a dialog may still report keys
// for it.
void Application::key(Key key, ShiftState shift, bool repeat) {
  Form* form = active_;
  if (!form || !form->showing_ || !form->hostEnabled_ || inMessageBox_) return;
  // Mouse button bits are masked out, so handlers and the Alt+F4 test see only Shift, Alt and
  // Ctrl. With Ctrl held as well, F4 goes to the form's handler.
  const ShiftState modifiers = shift & (ssShift | ssAlt | ssCtrl);
  if (key == vkF4 && modifiers == ssAlt) {
    if (!repeat) closeRequested(form);
    return;
  }
  const bool moves = key == vkTab || key == vkLeft || key == vkUp || key == vkRight || key == vkDown;
  // Holding a key down repeats only Tab and the arrows; any other key reaches the handler once per
  // press.
  if (repeat && !moves) return;
  if (form->OnKeyDown) {
    KeyEvent handler = form->OnKeyDown;
    handler(form, key, modifiers);
  }
}

void Application::mouse(Form& form, int kind, std::int32_t x, std::int32_t y) {
  // The host counts from the corner of the frame, border included. With a border of 4, an event at
  // (14, 24) is (10, 20) in the client area.
  const std::int32_t cx = x - form.borderWidth_;
  const std::int32_t cy = y - form.borderWidth_;
  pointerForm_ = &form;
  pointerX_ = cx;
  pointerY_ = cy;
  bool inClient = Rect{0, 0, form.clientWidth(), form.clientHeight()}.contains(cx, cy);
  std::int32_t ox = 0;
  std::int32_t oy = 0;
  switch (static_cast<HostEvent::Kind>(kind)) {
    case HostEvent::Kind::mouseMove: {
      // While the left button is held the control it went down on keeps the mouse.
      Control* target = capture_ && capture_->form() == &form ? capture_ : inClient ? form.controlAt(cx, cy) : nullptr;
      if (target && target->OnMouseMove) {
        target->originInForm(ox, oy);
        MouseMoveEvent handler = target->OnMouseMove;
        // Coordinates are relative to the target. During a capture they can be negative or beyond
        // its size, since the pointer may have left it.
        handler(target, buttonDown_ ? ssLeft : 0, cx - ox, cy - oy);
      }
      break;
    }
    case HostEvent::Kind::mouseDown:
      buttonDown_ = true;
      capture_ = inClient ? form.controlAt(cx, cy) : nullptr;
      break;
    case HostEvent::Kind::mouseUp: {
      buttonDown_ = false;
      Control* target = capture_;
      // Released before the handler runs, since OnClick may open a dialog or destroy the control.
      capture_ = nullptr;
      if (!target || target->form() != &form) break;
      // A click: the button came up over the control it went down on.
      target->originInForm(ox, oy);
      if (!Rect{0, 0, target->width(), target->height()}.contains(cx - ox, cy - oy)) break;
      if (target->OnClick) {
        NotifyEvent handler = target->OnClick;
        handler(target);
      }
      break;
    }
    default: break;
  }
  // Works from pointerForm_, not from the form passed in: a handler may have destroyed that form,
  // and forgetForm() has then cleared the pointer.
  updateCursor();
}

void Application::forget(Control* control) {
  if (capture_ == control) capture_ = nullptr;
}

// Removes a dying form from the lists and fields that may name it. ~Form must call this while its
// controls are still linked to it; once ~WinControl has cut them loose, the capture test at the
// end would no longer recognise a control of this form.
void Application::forgetForm(Form* form) {
  forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
  modalStack_.erase(std::remove(modalStack_.begin(), modalStack_.end(), form), modalStack_.end());
  if (mainForm_ == form) mainForm_ = nullptr;
  if (active_ == form) active_ = nullptr;
  if (pointerForm_ == form) pointerForm_ = nullptr;
  if (capture_ && capture_->form() == form) capture_ = nullptr;
}

}  // namespace platform
