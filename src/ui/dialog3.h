// TInfo3: the installation report, fifteen lines in the game's small font and a close button.
// The main window's info command fills the lines and shows it modally.
#pragma once

#include <cstdint>

#include "platform/fixed_text.h"
#include "platform/forms.h"
#include "ui/hot_items.h"

namespace ui {

class TInfo3 : public platform::Form {
 public:
  static constexpr int kLines = 15;

  TInfo3();

  platform::Image Info3back{this};
  platform::Image ImageZrusit{this};
  platform::Image I3text[kLines] = {platform::Image{this}, platform::Image{this}, platform::Image{this},
                                    platform::Image{this}, platform::Image{this}, platform::Image{this},
                                    platform::Image{this}, platform::Image{this}, platform::Image{this},
                                    platform::Image{this}, platform::Image{this}, platform::Image{this},
                                    platform::Image{this}, platform::Image{this}, platform::Image{this}};
  // I3text1 ... I3text15 by their numbers.
  platform::Image& line(int k) { return I3text[k - 1]; }
#ifndef _WIN32
  // Linux: the Wine prefix the game was found in, the last line of the game's group (below
  // line 8); with it, lines 9-11 stand half a row lower.
  platform::Image I3prefix{this};
  platform::FixedText<128> prefixLine;
#endif

  void clearReportLines();

  void FormActivate(platform::Control* sender);
  void ImageZrusitClick(platform::Control* sender);
  void ImageZrusitMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void Info3backMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  // Tab and the arrows light the one command, "Zrušit"; Enter and Escape close the report.
  void FormKeyDown(platform::Control* sender, platform::Key key, platform::ShiftState shift);

  platform::FixedText<16> closeLabel;
  platform::FixedText<24> backgroundName;
  bool hoverActive = false;
  bool closeHover = false;
  platform::FixedText<128> reportLines[kLines];

 private:
  void drawClose(bool highlighted);
  HotItems hot_{hoverActive};  // the one command, "Zrušit"
};

extern TInfo3* Info3;

}  // namespace ui
