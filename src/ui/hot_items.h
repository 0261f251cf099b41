// The highlight rule of the skinned windows. Each hot item of a window (a command, a choice
// line) keeps one flag, lit while the pointer is over it, drawn red; lighting one puts every
// other item of the window back to normal; a new highlight plays the hover sound once (never
// cutting a sound that plays), staying over a lit item plays nothing; the pointer over the
// window's background puts them all back. The keys light and run the lit item through the same
// flags, so a key lights an item exactly as the mouse does.
//
// The flags stay the window's own members (the window, its tests and the engine read them);
// HotItems only applies the rule to them.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace ui {

class HotItems {
 public:
  // `active` is the window's "something has been lit since the pointer left" flag: an item
  // whose flag is set while it is clear lights (and sounds) again.
  explicit HotItems(bool& active, void (*hoverSound)() = nullptr);

  // The next item: its flag, and how it is drawn normal (false) or lit (true).
  HotItems& add(bool& lit, std::function<void(bool)> draw);

  // The pointer over `item`: lit and drawn unless it is lit already, with the hover sound when
  // `sound` is set; every other item back to normal.
  void light(std::size_t item, bool sound = true);
  // The pointer over an item that is not offered (an empty line): it stays dark, and every
  // other item goes back to normal.
  void unlightOthers(std::size_t item);
  // The pointer over the background: every lit item back to normal, nothing lit any more.
  void unlightAll();
  // A new showing: every item drawn normal, nothing lit.
  void reset();

  // The lit item, or -1 when none is.
  int lit() const;
  std::size_t size() const { return items_.size(); }

 private:
  struct Item {
    bool* lit;
    std::function<void(bool)> draw;
  };
  void unlight(std::size_t item);

  bool* active_;
  void (*hoverSound_)();
  std::vector<Item> items_;
};

}  // namespace ui
