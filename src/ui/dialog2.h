// TInstall: the custom-installation dialog. The user picks the parts of the localization and
// presses the install button, which runs the installation in the dialog: the dialog is the
// engine's view (progress, busy cursor, messages) and holds the choices between showings.
#pragma once

#include <cstdint>

#include "install/choices.h"
#include "platform/fixed_text.h"
#include "platform/forms.h"
#include "ui/hot_items.h"

namespace ui {

class TInstall : public platform::Form, public install::InstallView {
 public:
  static constexpr int kChoices = install::kChoiceCount;

  TInstall();

  platform::Image InstallBack{this};
  platform::Image Vyber0{this};
  // Vyber1 ... Vyber10: the choice lines (1-5 the left column, 6-10 the right one).
  platform::Image Vyber[kChoices] = {platform::Image{this}, platform::Image{this}, platform::Image{this},
                                     platform::Image{this}, platform::Image{this}, platform::Image{this},
                                     platform::Image{this}, platform::Image{this}, platform::Image{this},
                                     platform::Image{this}};
  platform::Image VyberVse{this};
  platform::Panel Panel1{this};
  platform::Image Progress{&Panel1};
  platform::Image Procent{&Panel1};
  platform::Image Button{this};
  platform::Image Cancel{this};

  platform::Image& choiceImage(int k) { return Vyber[k - 1]; }

  // The choices, their dictionaries and the last run's result.
  install::InstallChoices& choices() { return choices_; }
  std::int32_t installResult() const { return choices_.installResult; }
  // Whether the install button's last press ran an installation to its end without a failure
  // (false after a refusal, a failed or cancelled run, and after "Zrušit" alone).
  bool lastRunSucceeded() const { return lastRunSucceeded_; }

  // What the install and repair commands do before they show the dialog: the normal cursor,
  // the button's caption, "0%" and an empty bar.
  void prepare(const char* buttonLabel);

  void setLabels();
  void drawChoices();

  // The hot items, as the keys walk them: items 0-9 are the choices 1-10, then "Vybrat vše",
  // the button and "Zrušit".
  static constexpr int kSelectAllItem = kChoices, kButtonItem = kChoices + 1, kCancelItem = kChoices + 2,
                       kItemCount = kChoices + 3;

  // Event handlers. The ten choice lines share theirs (k is the line's number).
  void FormActivate(platform::Control* sender);
  void VyberClick(int k);
  void VyberMouseMove(int k);
  void VyberVseClick(platform::Control* sender);
  void VyberVseMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void ButtonClick(platform::Control* sender);
  void ButtonMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void CancelClick(platform::Control* sender);
  void CancelMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void InstallBackMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  // Tab, Up and Down light the items in order (the choices down the left column, then the
  // right one, "Vybrat vše", the button, "Zrušit"); Left and Right cross between the two
  // columns of choices. Space ticks or clears the lit choice; Enter runs the lit item, else the
  // button; Escape is "Zrušit". All of it goes through the items' own handlers, so while a run
  // is busy only "Zrušit" answers: it ends the run at its next step.
  void FormKeyDown(platform::Control* sender, platform::Key key, platform::ShiftState shift);

  // The engine's view.
  void drawProgress(const char* text, std::int32_t percent) override;
  void processMessages() override;
  void busyChanged(bool busy) override;
  void showMessage(const char* text) override;
  void playClick() override;
  void close(int modalResult) override;
  using platform::Form::close;

  // True while a run goes on. The run's own state, not the cursor's shape: the hourglass only
  // shows it (busyChanged), and a cursor set back by anything else lets no input in.
  bool busy() const { return choices_.busy(); }

  platform::FixedText<20> optionLabel[kChoices + 1];  // [1]..[10]
  platform::FixedText<20> selectAllLabel;
  platform::FixedText<20> cancelLabel;
  bool hoverActive = true;
  bool optionHover[kChoices + 1] = {};  // [1]..[10]
  bool selectAllHover = false;
  bool buttonHover = false;
  bool cancelHover = false;
  platform::FixedText<24> backgroundName;
  platform::FixedText<32> titleLabel;
  platform::FixedText<12> installLabel;

 private:
  HotItems hot_{hoverActive};
  void drawChoice(int k, bool highlighted);
  void drawSelectAll(bool highlighted);
  void drawButton(bool highlighted);
  void drawCancel(bool highlighted);
  bool subtitlesAvailable() const;
  void showBusyCursor(bool busy);

  install::InstallChoices choices_;
  bool runStarted_ = false;
  bool lastRunSucceeded_ = false;
};

extern TInstall* Install;

}  // namespace ui
