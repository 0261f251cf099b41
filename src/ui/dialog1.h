// TForm2: the yes/no question in the game's style. The caller writes the five lines of the
// question and shows it modally; mrOk is "Ano", mrCancel is "Ne".
#pragma once

#include <array>
#include <cstdint>

#include "platform/fixed_text.h"
#include "platform/forms.h"
#include "ui/hot_items.h"

namespace ui {

class TForm2 : public platform::Form {
 public:
  TForm2();

  platform::Image Iback{this};
  platform::Image Itext0{this};
  platform::Image Itext1{this};
  platform::Image Itext2{this};
  platform::Image Itext3{this};
  platform::Image Itext4{this};
  platform::Image Iano{this};
  platform::Image Ine{this};

  // Writes the five lines (null or "" for an empty one) and asks; true unless the answer is "Ne".
  bool ask(const std::array<const char*, 5>& lines);

  void FormActivate(platform::Control* sender);
  void IanoClick(platform::Control* sender);
  void IneClick(platform::Control* sender);
  void IanoMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void IneMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void IbackMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  // Tab and the arrows light "Ano" and "Ne" in turn; Enter answers with the lit one, else
  // "Ne"; Escape answers "Ne".
  void FormKeyDown(platform::Control* sender, platform::Key key, platform::ShiftState shift);

  platform::FixedText<128> messageLines[5];
  platform::FixedText<24> backgroundName;
  platform::FixedText<8> yesLabel;
  platform::FixedText<8> noLabel;
  bool hoverActive = false;
  bool yesHover = false;
  bool noHover = false;

 private:
  static constexpr int kYes = 0, kNo = 1;  // the hot items, side by side
  void drawButton(platform::Image& button, const platform::FixedText<8>& label, bool highlighted);
  HotItems hot_{hoverActive};
};

extern TForm2* Form2;

}  // namespace ui
