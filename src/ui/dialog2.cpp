#include "ui/dialog2.h"

#include "install/procedure.h"
#include "platform/text.h"
#include "state/report.h"
#include "state/setup.h"
#include "ui/keys.h"
#include "ui/skin_ui.h"

using platform::operator""_cz;

namespace ui {

TInstall* Install = nullptr;

using platform::Image;

TInstall::TInstall() : Form("Vlastní instalace"_cz), choices_(*state::gSetup, this) {
  setClientSize(373, 373);
  setBorderStyle(platform::BorderStyle::bsDialog);
  setBorderIcons(0);
  setBorderWidth(1);
  setPosition(platform::Position::poScreenCenter);
  OnActivate = [this](platform::Control* c) { FormActivate(c); };

  InstallBack.setBounds(0, 0, 373, 373);
  InstallBack.setAlign(platform::Align::alClient);
  InstallBack.setStretch(true);
  InstallBack.setCenter(true);
  Vyber0.setBounds(96, 16, 185, 17);
  Vyber0.setCenter(true);
  Vyber0.setTransparent(true);
  for (int k = 1; k <= kChoices; ++k) {
    const int row = (k - 1) % 5;
    if (k <= 5)
      choiceImage(k).setBounds(16, 48 + 32 * row, 161, 17);
    else
      choiceImage(k).setBounds(184, 48 + 32 * row, 169, 17);
    choiceImage(k).setTransparent(true);
    choiceImage(k).OnClick = [this, k](platform::Control*) { VyberClick(k); };
    choiceImage(k).OnMouseMove = [this, k](platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) {
      VyberMouseMove(k);
    };
  }
  VyberVse.setBounds(128, 208, 113, 17);
  VyberVse.setCenter(true);
  VyberVse.setTransparent(true);
  Panel1.setBounds(36, 249, 304, 24);
  Panel1.setBevelInner(platform::BevelCut::bvLowered);
  Progress.setBounds(2, 2, 300, 20);
  Progress.setAlign(platform::Align::alClient);
  Progress.setStretch(true);
  Procent.setBounds(2, 2, 300, 20);
  Procent.setAlign(platform::Align::alClient);
  Procent.setCenter(true);
  Procent.setTransparent(true);
  Button.setBounds(64, 280, 249, 41);
  Button.setCenter(true);
  Button.setTransparent(true);
  Cancel.setBounds(64, 320, 249, 41);
  Cancel.setCenter(true);
  Cancel.setTransparent(true);

  InstallBack.OnMouseMove = [this](platform::Control* c, platform::ShiftState s, std::int32_t x, std::int32_t y) {
    InstallBackMouseMove(c, s, x, y);
  };
  VyberVse.OnClick = [this](platform::Control* c) { VyberVseClick(c); };
  VyberVse.OnMouseMove = [this](platform::Control* c, platform::ShiftState s, std::int32_t x, std::int32_t y) {
    VyberVseMouseMove(c, s, x, y);
  };
  Button.OnClick = [this](platform::Control* c) { ButtonClick(c); };
  Button.OnMouseMove = [this](platform::Control* c, platform::ShiftState s, std::int32_t x, std::int32_t y) {
    ButtonMouseMove(c, s, x, y);
  };
  Cancel.OnClick = [this](platform::Control* c) { CancelClick(c); };
  Cancel.OnMouseMove = [this](platform::Control* c, platform::ShiftState s, std::int32_t x, std::int32_t y) {
    CancelMouseMove(c, s, x, y);
  };
  OnKeyDown = [this](platform::Control* c, platform::Key k, platform::ShiftState s) { FormKeyDown(c, k, s); };

  // The hot items in the keys' order: the choices 1-10, "Vybrat vše", the button, "Zrušit". Line
  // 10 is drawn only while there is a subtitle archive to offer.
  for (int k = 1; k <= kChoices; ++k)
    hot_.add(optionHover[k], [this, k](bool lit) {
      if (k != install::kChoiceSubtitles || subtitlesAvailable()) drawChoice(k, lit);
    });
  hot_.add(selectAllHover, [this](bool lit) { drawSelectAll(lit); })
      .add(buttonHover, [this](bool lit) { drawButton(lit); })
      .add(cancelHover, [this](bool lit) { drawCancel(lit); });
  // The choices start all chosen (the choice state's own start) with nothing highlighted.
  hoverActive = true;
  setLabels();
  // Without its background the dialog draws nothing more now: its pictures come with the
  // first preparation, activation or highlight.
  // Image 1 of the shared background carries the heading's plaque (the report takes the plain
  // image 0).
  if (!drawDialogBackground(InstallBack, backgroundName.c_str(), 1)) return;
  // The heading, the choices, "0%", an empty bar and the two commands.
  state::SETUP& s = *state::gSetup;
  drawText(Vyber0, s.font16.get(), titleLabel.c_str(), state::kPaletteText);
  drawSelectAll(false);
  drawChoices();
  drawText(Procent, s.font16.get(), "0%", state::kPaletteText);
  drawProgressBar(Progress, 0);
  drawButton(false);
  drawCancel(false);
}

void TInstall::setLabels() {
  optionLabel[1] = "Městské dialogy"_cz;
  optionLabel[2] = "Názvy lokací"_cz;
  optionLabel[3] = "Texty úkolů"_cz;
  optionLabel[4] = "Názvy předmětů"_cz;
  optionLabel[5] = "Popisy předmětů"_cz;
  optionLabel[6] = "Menu hry";
  optionLabel[7] = "Texty BattleNetu";
  optionLabel[8] = "Chybová hlášení"_cz;
  optionLabel[9] = "Strom dovedností"_cz;
  optionLabel[10] = "Titulky k filmům"_cz;
  selectAllLabel = "Vybrat vše"_cz;
  cancelLabel = "Zrušit"_cz;
  // The dictionary names are the choice state's own (it writes them when it is made).
  backgroundName = state::layout::kChoiceBackground;
  titleLabel = "Vyber co přeložit:"_cz;
  installLabel = "Instalovat";
}

bool TInstall::subtitlesAvailable() const { return state::gSetup && state::gSetup->subtitleArchiveFound; }

void TInstall::drawChoice(int k, bool highlighted) {
  drawTextWithBox(choiceImage(k), optionLabel[k].c_str(), choices_.chosen(k),
                  highlighted ? state::kPaletteTextHot : state::kPaletteText);
}

void TInstall::drawSelectAll(bool highlighted) {
  if (!state::gSetup) return;
  drawText(VyberVse, state::gSetup->font16.get(), selectAllLabel.c_str(),
           highlighted ? state::kPaletteTextHot : state::kPaletteText);
}

void TInstall::drawButton(bool highlighted) {
  if (!state::gSetup) return;
  drawText(Button, state::gSetup->font42.get(), installLabel.c_str(),
           highlighted ? state::kPaletteLabelHot : state::kPaletteLabel);
}

void TInstall::drawCancel(bool highlighted) {
  if (!state::gSetup) return;
  drawText(Cancel, state::gSetup->font42.get(), cancelLabel.c_str(),
           highlighted ? state::kPaletteLabelHot : state::kPaletteLabel);
}

void TInstall::drawChoices() {
  for (int k = 1; k < install::kChoiceSubtitles; ++k) drawChoice(k, false);
  if (subtitlesAvailable())
    drawChoice(install::kChoiceSubtitles, false);
  else
    choices_.dropUnavailableChoices();  // Vyber10 keeps what it shows: nothing
}

void TInstall::prepare(const char* buttonLabel) {
  if (!state::gSetup) return;
  lastRunSucceeded_ = false;
  showBusyCursor(busy());  // the normal cursor: no run goes on while the dialog is hidden
  installLabel = buttonLabel;
  drawButton(false);
  drawText(Procent, state::gSetup->font16.get(), "0%", state::kPaletteText);
  drawProgressBar(Progress, 0);
}

void TInstall::FormActivate(platform::Control*) {
  // A showing starts with the normal cursor, as no run goes on then. The cursor follows the busy
  // state all the same, and during a run the choices it uses are not replaced.
  showBusyCursor(busy());
  if (busy()) return;
  if (choices_.loadInstalledChoices()) drawChoices();
}

void TInstall::VyberClick(int k) {
  if (busy()) return;
  if (k == install::kChoiceSubtitles && !subtitlesAvailable()) return;
  ui::playClick();
  choices_.toggleChoice(k);
  drawChoice(k, true);  // the pointer is over it
}

void TInstall::VyberMouseMove(int k) {
  if (busy()) return;
  // Without a subtitle archive line 10 is empty and never lights up.
  const std::size_t item = static_cast<std::size_t>(k - 1);
  if (k != install::kChoiceSubtitles || subtitlesAvailable())
    hot_.light(item);
  else
    hot_.unlightOthers(item);
}

void TInstall::VyberVseClick(platform::Control*) {
  if (busy()) return;
  ui::playClick();
  for (int k : choices_.chooseAll()) drawChoice(k, false);
}

void TInstall::VyberVseMouseMove(platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) {
  if (busy()) return;
  hot_.light(kSelectAllItem);
}

void TInstall::ButtonClick(platform::Control*) {
  if (busy()) return;
  runStarted_ = false;
  install::ButtonClick(choices_);
  lastRunSucceeded_ = runStarted_ && choices_.installResult == 0;
}

void TInstall::ButtonMouseMove(platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) {
  if (busy()) return;
  hot_.light(kButtonItem);
}

void TInstall::CancelClick(platform::Control*) {
  if (busy()) {
    // During a run "Zrušit" ends it at its next step; the run closes the dialog then.
    if (!choices_.cancelRequested()) ui::playClick();
    choices_.requestCancel();
    return;
  }
  ui::playClick();
  choices_.finishInstall(nullptr, nullptr, true);
  setModalResult(platform::mrOk);
}

void TInstall::CancelMouseMove(platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) {
  if (busy()) return;
  hot_.light(kCancelItem);
}

void TInstall::InstallBackMouseMove(platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) {
  if (busy()) return;
  hot_.unlightAll();
}

void TInstall::FormKeyDown(platform::Control*, platform::Key key, platform::ShiftState shift) {
  const int lit = hot_.lit();
  auto offered = [this](int item) { return item != install::kChoiceSubtitles - 1 || subtitlesAvailable(); };
  auto light = [this](int item) {
    if (item < kChoices)
      VyberMouseMove(item + 1);
    else if (item == kSelectAllItem)
      VyberVseMouseMove(&VyberVse, 0, 0, 0);
    else if (item == kButtonItem)
      ButtonMouseMove(&Button, 0, 0, 0);
    else
      CancelMouseMove(&Cancel, 0, 0, 0);
  };
  const KeyCommand command = keyCommand(key, shift);
  const int step = walkStep(command);
  switch (command) {
    case KeyCommand::next:
    case KeyCommand::previous: break;
    case KeyCommand::left:
    case KeyCommand::right:
      if (lit >= 0 && lit < kChoices) {
        // The choices stand in two columns of five: across to the same row of the other one.
        const int across = lit < 5 ? lit + 5 : lit - 5;
        if ((command == KeyCommand::right) == (lit < 5) && offered(across)) light(across);
        return;
      }
      break;
    case KeyCommand::space:
      if (lit >= 0 && lit < kChoices) VyberClick(lit + 1);
      return;
    case KeyCommand::enter:
      if (lit >= 0 && lit < kChoices)
        VyberClick(lit + 1);
      else if (lit == kSelectAllItem)
        VyberVseClick(&VyberVse);
      else if (lit == kCancelItem)
        CancelClick(&Cancel);
      else
        ButtonClick(&Button);
      return;
    case KeyCommand::escape: CancelClick(&Cancel); return;
    case KeyCommand::none: return;
  }
  const int next = nextCommand(lit, kItemCount, step, offered);
  if (next >= 0) light(next);
}

void TInstall::drawProgress(const char* text, std::int32_t percent) {
  if (!state::gSetup) return;
  drawText(Procent, state::gSetup->font16.get(), text, state::kPaletteText);
  drawProgressBar(Progress, percent);
}

void TInstall::processMessages() { platform::application().processMessages(); }

void TInstall::busyChanged(bool busy) {
  if (busy) runStarted_ = true;
  showBusyCursor(busy);
}

void TInstall::showBusyCursor(bool busy) {
  const platform::Cursor c = busy ? platform::crHourGlass : platform::crDefault;
  setCursor(c);
  Panel1.setCursor(c);
}

void TInstall::showMessage(const char* text) { platform::application().messageBox(state::withReasonLine(text)); }

void TInstall::playClick() { ui::playClick(); }

void TInstall::close(int modalResult) { setModalResult(modalResult); }

}  // namespace ui
