/*
 * Applies a window's highlight rule through pointers to flags the window owns, so an instance
 * built anew for each event carries on from the last one, and the flags must outlive it. An item
 * counts as lit only while its own flag and the shared active flag are both set. Items are
 * numbered in the order they were added.
 */
#include "ui/hot_items.h"

#include <utility>

#include "ui/skin_ui.h"

namespace ui {

HotItems::HotItems(bool& active, void (*hoverSound)())
    : active_(&active), hoverSound_(hoverSound ? hoverSound : playHover) {}

HotItems& HotItems::add(bool& lit, std::function<void(bool)> draw) {
  items_.push_back({&lit, std::move(draw)});
  return *this;
}

void HotItems::light(std::size_t item, bool sound) {
  if (item >= items_.size()) return;
  Item& it = items_[item];
  if (!(*it.lit && *active_)) {
    if (sound) hoverSound_();
    it.draw(true);  // also an item without a label: it stays invisible
    *active_ = true;
    *it.lit = true;
  }
  unlightOthers(item);
}

void HotItems::unlightOthers(std::size_t item) {
  for (std::size_t k = 0; k < items_.size(); ++k)
    if (k != item) unlight(k);
}

void HotItems::unlightAll() {
  if (!*active_) return;
  for (std::size_t k = 0; k < items_.size(); ++k) unlight(k);
  *active_ = false;
}

void HotItems::reset() {
  for (Item& it : items_) {
    it.draw(false);
    *it.lit = false;
  }
  *active_ = false;
}

int HotItems::lit() const {
  if (!*active_) return -1;
  for (std::size_t k = 0; k < items_.size(); ++k)
    if (*items_[k].lit) return static_cast<int>(k);
  // Reached when unlightOthers has put back the lit item, since it leaves the active flag set.
  return -1;
}

void HotItems::unlight(std::size_t item) {
  Item& it = items_[item];
  if (!*it.lit) return;
  it.draw(false);
  *it.lit = false;
}

}  // namespace ui
