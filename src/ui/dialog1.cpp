/*
 * Asks a yes/no question in a small borderless modal window drawn with the skin's sprites and
 * fonts. The constructor lays out the pictures and binds the events, ask stores the five lines and
 * runs the window, and activation draws them. Mouse and keyboard share one path: the key handler
 * calls the same move and click handlers as the pointer, so highlight, sound and modal result stay
 * alike for both. ask then turns the modal result into its answer.
 */
#include "ui/dialog1.h"

#include "state/setup.h"
#include "ui/keys.h"
#include "ui/skin_ui.h"

namespace ui {

TForm2* Form2 = nullptr;

using platform::Image;

TForm2::TForm2() : Form("Dialog") {
  setClientSize(264, 176);
  setBorderStyle(platform::BorderStyle::bsNone);
  setBorderIcons(0);
  setPosition(platform::Position::poScreenCenter);
  OnActivate = [this](platform::Control* c) { FormActivate(c); };

  // Every picture is centred in its control; a line wider than 249 pixels is cut at both ends.
  for (Image* i : {&Iback, &Itext0, &Itext1, &Itext2, &Itext3, &Itext4, &Iano, &Ine}) i->setCenter(true);
  Iback.setBounds(0, 0, 264, 176);
  Iback.setAlign(platform::Align::alClient);
  Iback.setStretch(true);
  Image* lines[] = {&Itext0, &Itext1, &Itext2, &Itext3, &Itext4};
  for (int k = 0; k < 5; ++k) {
    // The rows start at 8, 32, 56, 80 and 104; the last ends at 121, just above the answers at
    // 126.
    lines[k]->setBounds(8, 8 + 24 * k, 249, 17);
    lines[k]->setTransparent(true);
  }
  Iano.setBounds(16, 126, 97, 42);
  Iano.setTransparent(true);
  Ine.setBounds(152, 126, 97, 42);
  Ine.setTransparent(true);

  Iback.OnMouseMove = [this](platform::Control* c, platform::ShiftState s, std::int32_t x, std::int32_t y) {
    IbackMouseMove(c, s, x, y);
  };
  Iano.OnMouseMove = [this](platform::Control* c, platform::ShiftState s, std::int32_t x, std::int32_t y) {
    IanoMouseMove(c, s, x, y);
  };
  Ine.OnMouseMove = [this](platform::Control* c, platform::ShiftState s, std::int32_t x, std::int32_t y) {
    IneMouseMove(c, s, x, y);
  };
  Iano.OnClick = [this](platform::Control* c) { IanoClick(c); };
  Ine.OnClick = [this](platform::Control* c) { IneClick(c); };
  OnKeyDown = [this](platform::Control* c, platform::Key k, platform::ShiftState s) { FormKeyDown(c, k, s); };

  // The order of the add calls must match kYes = 0 and kNo = 1, which the handlers use as item
  // numbers. The lambdas read the labels only when called.
  hot_.add(yesHover, [this](bool lit) { drawButton(Iano, yesLabel, lit); }).add(noHover, [this](bool lit) {
    drawButton(Ine, noLabel, lit);
  });
  yesLabel = "Ano";
  noLabel = "Ne";
  backgroundName = state::layout::kQuestionBackground;
  drawDialogBackground(Iback, backgroundName.c_str());
}

// A null entry becomes an empty text, so all five slots are rewritten and no line of an earlier
// question stays behind.
bool TForm2::ask(const std::array<const char*, 5>& lines) {
  for (int k = 0; k < 5; ++k)
    messageLines[k] = lines[static_cast<std::size_t>(k)] ? lines[static_cast<std::size_t>(k)] : "";
  return showModal() != platform::mrCancel;
}

// The fonts belong to gSetup, so without it nothing is drawn.
void TForm2::drawButton(Image& button, const platform::FixedText<8>& label, bool highlighted) {
  if (!state::gSetup) return;
  drawText(button, state::gSetup->font42.get(), label.c_str(),
           highlighted ? state::kPaletteLabelHot : state::kPaletteLabel);
}

void TForm2::FormActivate(platform::Control*) {
  if (!state::gSetup) return;
  Image* lines[] = {&Itext0, &Itext1, &Itext2, &Itext3, &Itext4};
  for (int k = 0; k < 5; ++k)
    drawText(*lines[k], state::gSetup->font16.get(), messageLines[k].c_str(), state::kPaletteText);
  hot_.reset();
}

void TForm2::IanoMouseMove(platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) { hot_.light(kYes); }

void TForm2::IneMouseMove(platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) { hot_.light(kNo); }

// Iback fills the client area, so a pointer moving off an answer onto it puts the highlight out.
void TForm2::IbackMouseMove(platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) { hot_.unlightAll(); }

void TForm2::IanoClick(platform::Control*) {
  playClick();
  setModalResult(platform::mrOk);
}

void TForm2::IneClick(platform::Control*) {
  playClick();
  setModalResult(platform::mrCancel);
}

void TForm2::FormKeyDown(platform::Control*, platform::Key key, platform::ShiftState shift) {
  // 0 "Ano", 1 "Ne", side by side.
  const int lit = hot_.lit();
  const KeyCommand command = keyCommand(key, shift);
  if (command == KeyCommand::enter) {
    // Only a lit "Ano" says yes: an Enter pressed by habit (or held over from the command that
    // asked) must not confirm an uninstall.
    if (lit == kYes)
      IanoClick(&Iano);
    else
      IneClick(&Ine);
    return;
  }
  if (command == KeyCommand::escape) {
    IneClick(&Ine);
    return;
  }
  // A step of 0 means the key moves nothing, and the highlight stays as it is.
  const int step = walkStep(command);
  if (step == 0) return;
  // Both answers can be chosen at any time, so the predicate accepts every item. The move handlers
  // ignore the coordinates passed here; only the item matters.
  if (nextCommand(lit, 2, step, [](int) { return true; }) == kYes)
    IanoMouseMove(&Iano, 0, Iano.width() / 2, Iano.height() / 2);
  else
    IneMouseMove(&Ine, 0, Ine.width() / 2, Ine.height() / 2);
}

}  // namespace ui
