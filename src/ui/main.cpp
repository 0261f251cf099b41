#include "ui/main.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_message.h"
#include "platform/file_probe.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state/report.h"
#include "ui/dialog1.h"
#include "ui/dialog2.h"
#include "ui/dialog3.h"
#include "ui/keys.h"
#include "ui/skin_ui.h"

using platform::operator""_cz;

namespace ui {

TForm1* Form1 = nullptr;

using platform::Control;
using platform::Image;
using platform::ShiftState;
using state::gSetup;

TForm1::TForm1(const state::StartOptions& options) : Form("Brevanta v1.00-1.11+") {
  // The window and its controls, where the skin's background has room for them.
  setClientSize(602, 441);
  setBorderStyle(platform::BorderStyle::bsSingle);
  setBorderIcons(platform::biSystemMenu | platform::biMinimize);
  setPosition(platform::Position::poScreenCenter);

  Panel1.setBounds(0, 0, 602, 441);
  Panel1.setAlign(platform::Align::alClient);
  Image1.setBounds(1, 1, 600, 439);
  Image1.setAlign(platform::Align::alClient);
  Image1.setAutoSize(true);
  Image1.setStretch(true);
  struct Place {
    Image* image;
    std::int32_t left, top, width, height;
    bool centred;
  } places[] = {
      {&ImageVerze, 376, 16, 209, 16, true},      {&ImageHra, 376, 32, 209, 16, true},
      {&ImageTitulky, 376, 48, 209, 16, true},    {&ImageInstall, 24, 160, 273, 42, false},
      {&ImageDeinstall, 24, 200, 257, 42, false}, {&ImageOpravit, 24, 240, 345, 42, false},
      {&ImageInfo, 24, 328, 73, 42, false},       {&ImageZrusit, 24, 368, 145, 42, false},
      {&Icopy, 24, 416, 201, 16, false},          {&ImageInst, 232, 416, 281, 16, true},
      {&ImageZprava, 24, 286, 345, 16, false},
  };
  for (const Place& p : places) {
    p.image->setBounds(p.left, p.top, p.width, p.height);
    p.image->setCenter(p.centred);
    p.image->setTransparent(true);
  }

  auto move = [this](void (TForm1::*handler)(Control*, ShiftState, std::int32_t, std::int32_t)) {
    return [this, handler](Control* c, ShiftState s, std::int32_t x, std::int32_t y) { (this->*handler)(c, s, x, y); };
  };
  auto click = [this](void (TForm1::*handler)(Control*)) {
    return [this, handler](Control* c) { (this->*handler)(c); };
  };
  for (Image* i : {&Image1, &ImageHra, &ImageTitulky, &Icopy, &ImageInst, &ImageZprava})
    i->OnMouseMove = move(&TForm1::Image1MouseMove);
  ImageInstall.OnMouseMove = move(&TForm1::ImageInstallMouseMove);
  ImageDeinstall.OnMouseMove = move(&TForm1::ImageDeinstallMouseMove);
  ImageOpravit.OnMouseMove = move(&TForm1::ImageOpravitMouseMove);
  ImageInfo.OnMouseMove = move(&TForm1::ImageInfoMouseMove);
  ImageZrusit.OnMouseMove = move(&TForm1::ImageZrusitMouseMove);
  ImageInstall.OnClick = click(&TForm1::ImageInstallClick);
  ImageDeinstall.OnClick = click(&TForm1::ImageDeinstallClick);
  ImageOpravit.OnClick = click(&TForm1::ImageOpravitClick);
  ImageInfo.OnClick = click(&TForm1::ImageInfoClick);
  ImageZrusit.OnClick = click(&TForm1::ImageZrusitClick);
  OnKeyDown = [this](Control* c, platform::Key k, ShiftState s) { FormKeyDown(c, k, s); };

  // The installer's state: the game, the package and everything loaded from it.
  state::SETUP* found = &state::createSetup(options);
  // A game that no place holds: the player may show where it is (a menu entry passes no
  // --game-dir), and the window opens on that folder as if it had been given.
  if (found->status != 0 && found->gameNotFound) {
    if (std::optional<std::string> chosen = chooseGameFolder(*found)) {
      state::StartOptions again = options;
      again.gameDir = *chosen;
      state::destroySetup();
      found = &state::createSetup(again);
    } else {
      startFailed_ = true;
      platform::application().terminate(-1);
      return;
    }
  }
  state::SETUP& s = *found;

  // A broken game or package is reported; only a wrong launcher path lets the program go on.
  // The message loop does not run yet, so the end is left to the application.
  if (s.status != 0) {
    state::composeStartupMessage(s);
    platform::application().messageBox(state::withReasonLine(s.message.c_str()));
    if (!state::startupGoesOn(s)) {
      startFailed_ = true;
      platform::application().terminate(-1);
      return;
    }
  }

  // The images SETUP draws into, and the state display.
  s.imgBackground = &Image1;
  s.imgExpansion = &ImageHra;
  s.imgGameVersion = &ImageVerze;
  s.imgSubtitles = &ImageTitulky;
  s.imgInstallerVersion = &ImageInst;
  s.imgCredit = &Icopy;
  s.btnInstall.image = &ImageInstall;
  s.btnUninstall.image = &ImageDeinstall;
  s.btnRepair.image = &ImageOpravit;
  s.btnExit.image = &ImageZrusit;
  s.btnInfo.image = &ImageInfo;
  s.showInstallState = [this] { showInstallState(); };

  // The release written into the installation's version marker.
  s.releaseTag = state::kReleaseTag;

  // The background, the text palettes and the state display; a skin that cannot be drawn ends
  // the program as a broken package does.
  s.drawSkin();
  if (s.status != 0) {
    s.message.format("%s bitmap %d!", s.textInitError.c_str(), s.status);
    platform::application().messageBox(state::withReasonLine(s.message.c_str()));
    startFailed_ = true;
    platform::application().terminate(-1);
    return;
  }

  s.playStartSound();
  // What failed while the game was looked at is no part of what a command does (as on the
  // terminal): a command's message shows only the failure behind it.
  platform::takeFileFailure();
}

std::optional<std::string> TForm1::chooseGameFolder(state::SETUP& s) {
  state::composeStartupMessage(s);
  s.message.append("\nV dalším okně vyber složku, ve které je hra."_cz.c_str());
  platform::application().messageBox(s.message.view());
  const char* home = std::getenv("HOME");
  const platform::ChosenFolder chosen =
      platform::chooseFolder("Vyber složku hry Diablo II"_cz.c_str(), home ? std::string(home) : std::string());
  if (!chosen.shown) {
    platform::application().messageBox(
        "Okno pro výběr složky nelze otevřít.\nSpusť instalátor se složkou hry: brevanta --game-dir SLOŽKA"_cz.c_str());
    return std::nullopt;
  }
  if (!chosen.folder) return std::nullopt;  // the player cancelled: the program ends as before
  return chosen.folder;                     // a host path, as the chooser gave it
}

TForm1::~TForm1() {
  // SETUP may outlive the window (it is released by the exit command or by the program's end);
  // it must not draw into images that are gone.
  if (gSetup && gSetup->imgBackground == &Image1) {
    gSetup->showInstallState = nullptr;
    gSetup->imgBackground = gSetup->imgExpansion = gSetup->imgGameVersion = gSetup->imgSubtitles = nullptr;
    gSetup->imgInstallerVersion = gSetup->imgCredit = nullptr;
    for (state::MenuButton* b :
         {&gSetup->btnInstall, &gSetup->btnUninstall, &gSetup->btnRepair, &gSetup->btnExit, &gSetup->btnInfo})
      b->image = nullptr;
  }
}

bool TForm1::busy() const { return !gSetup || busy_; }

void TForm1::setBusy(bool busy) {
  busy_ = busy;
  Panel1.setCursor(busy ? platform::crHourGlass : platform::crDefault);
}

TForm1::BusyScope::BusyScope(TForm1& form) : form_(form), was_(form.busy_) { form_.setBusy(true); }

TForm1::BusyScope::~BusyScope() { form_.setBusy(was_); }

void TForm1::showError(const char* text) { platform::application().messageBox(state::withReasonLine(text)); }

void TForm1::showNotice(const char* text) {
  if (gSetup) drawText(ImageZprava, gSetup->font16.get(), text, state::kPaletteText);
}

void TForm1::drawLabel(state::MenuButton& button, bool highlighted) {
  if (!gSetup || !button.image) return;
  drawText(*button.image, gSetup->font42.get(), button.label.c_str(),
           highlighted ? state::kPaletteLabelHot : state::kPaletteLabel);
}

void TForm1::showInstallState() {
  if (!gSetup) return;
  state::SETUP& s = *gSetup;
  if (s.imgExpansion) drawText(*s.imgExpansion, s.font16.get(), state::expansionLine(s), state::kPaletteText);
  if (s.imgGameVersion) drawText(*s.imgGameVersion, s.font16.get(), state::versionLine(s).c_str(), state::kPaletteText);
  if (s.imgSubtitles) drawText(*s.imgSubtitles, s.font16.get(), state::subtitlesLine(s), state::kPaletteText);
  // The highlight flags stay: a red label is drawn yellow here and turns red again only when
  // the pointer comes back.
  for (state::MenuButton* b : {&s.btnUninstall, &s.btnInstall, &s.btnInfo, &s.btnRepair}) drawLabel(*b, false);
  if (s.imgInstallerVersion)
    drawText(*s.imgInstallerVersion, s.font16.get(), state::installerVersionLine(s).c_str(), state::kPaletteText);
}

// ---- Hover ----

// The five commands from the top of the window down; their flags are SETUP's.
HotItems TForm1::hotCommands() {
  state::SETUP& s = *gSetup;
  HotItems hot(s.anyHighlighted);
  for (state::MenuButton* b : {&s.btnInstall, &s.btnUninstall, &s.btnRepair, &s.btnInfo, &s.btnExit})
    hot.add(b->highlighted, [this, b](bool lit) { drawLabel(*b, lit); });  // an empty label stays invisible
  return hot;
}

// A command that is not offered lights (invisibly, as its label is empty) without a sound.
void TForm1::hover(std::size_t command, bool sound) {
  if (busy()) return;
  hotCommands().light(command, sound);
}

void TForm1::ImageInstallMouseMove(Control*, ShiftState, std::int32_t, std::int32_t) {
  if (gSetup) hover(kInstallCommand, true);
}
void TForm1::ImageDeinstallMouseMove(Control*, ShiftState, std::int32_t, std::int32_t) {
  if (gSetup) hover(kUninstallCommand, gSetup->localizationInstalled);
}
void TForm1::ImageOpravitMouseMove(Control*, ShiftState, std::int32_t, std::int32_t) {
  if (gSetup) hover(kRepairCommand, gSetup->needsRepair);
}
void TForm1::ImageInfoMouseMove(Control*, ShiftState, std::int32_t, std::int32_t) {
  if (gSetup) hover(kInfoCommand, gSetup->localizationInstalled);
}
void TForm1::ImageZrusitMouseMove(Control*, ShiftState, std::int32_t, std::int32_t) {
  if (gSetup) hover(kExitCommand, true);
}

void TForm1::Image1MouseMove(Control*, ShiftState, std::int32_t, std::int32_t) {
  if (busy() || !gSetup) return;
  hotCommands().unlightAll();
}

// ---- Keyboard ----

void TForm1::FormKeyDown(Control*, platform::Key key, ShiftState shift) {
  if (!gSetup) return;
  state::SETUP& s = *gSetup;
  // The commands from the top of the window down, each with the handlers the pointer reaches.
  struct Command {
    state::MenuButton* button;
    Image* image;
  };
  const Command commands[] = {{&s.btnInstall, &ImageInstall},
                              {&s.btnUninstall, &ImageDeinstall},
                              {&s.btnRepair, &ImageOpravit},
                              {&s.btnInfo, &ImageInfo},
                              {&s.btnExit, &ImageZrusit}};
  const int count = static_cast<int>(std::size(commands));
  const int lit = hotCommands().lit();

  const KeyCommand command = keyCommand(key, shift);
  if (command == KeyCommand::enter) {
    if (lit >= 0 && commands[lit].image->OnClick) {
      platform::NotifyEvent handler = commands[lit].image->OnClick;
      handler(commands[lit].image);
    }
    return;
  }
  const int step = walkStep(command);
  if (step == 0) return;
  // A command whose label is empty is not offered (uninstall without a localization, repair
  // when nothing needs it): the keys pass it by.
  const int k = nextCommand(lit, count, step, [&](int i) { return !commands[i].button->label.empty(); });
  if (k < 0 || !commands[k].image->OnMouseMove) return;
  platform::MouseMoveEvent handler = commands[k].image->OnMouseMove;
  handler(commands[k].image, 0, commands[k].image->width() / 2, commands[k].image->height() / 2);
}

// ---- Commands ----

void TForm1::ImageInstallClick(Control*) {
  if (busy()) return;
  state::SETUP& s = *gSetup;
  drawLabel(s.btnInstall, false);
  s.btnInstall.highlighted = false;
  playClick();
  showNotice("");
  platform::takeFileFailure();

  for (auto question : {state::forcedLanguageQuestion(s), state::virtualStoreQuestion(s)}) {
    if (!question) continue;
    const bool goOn = Form2->ask(state::questionLines(*question));
    s.btnInstall.highlighted = false;
    if (!goOn) return;
  }

  Install->prepare("Instalovat");
  Install->showModal();
  s.anyHighlighted = false;
  if (Install->lastRunSucceeded()) showNotice("Čeština byla nainstalována."_cz.c_str());
}

void TForm1::ImageDeinstallClick(Control*) {
  if (busy() || !gSetup->localizationInstalled) return;
  state::SETUP& s = *gSetup;
  drawLabel(s.btnUninstall, false);
  s.btnUninstall.highlighted = false;
  playClick();
  showNotice("");
  platform::takeFileFailure();

  const bool yes = Form2->ask(state::questionLines(state::uninstallQuestion()));
  s.anyHighlighted = false;
  if (!yes) return;

  bool failed = false;
  {
    const BusyScope busyNow(*this);
    platform::application().processMessages();
    state::uninstallLocalization(s, [&](const char* text) {
      failed = true;
      showError(text);
    });
  }
  if (!failed && !s.localizationInstalled) showNotice("Čeština byla odinstalována."_cz.c_str());
  platform::application().processMessages();
  Image1.setCursor(platform::crDefault);
}

void TForm1::ImageOpravitClick(Control*) {
  if (busy() || !gSetup->needsRepair) return;
  state::SETUP& s = *gSetup;
  playClick();
  showNotice("");
  platform::takeFileFailure();
  // Busy from the moment the repair starts its work until the command ends.
  std::unique_ptr<BusyScope> busyNow;
  bool failed = false;
  const bool installAgain = state::repairNeedsInstallation(
      s,
      [&](const char* text) {
        failed = true;
        showError(text);
      },
      [&] {
        if (!busyNow) busyNow = std::make_unique<BusyScope>(*this);
        platform::application().processMessages();
      });
  if (installAgain) {
    // The archive is what is missing or damaged: the user installs again from the dialog.
    drawLabel(s.btnRepair, false);
    s.btnRepair.highlighted = false;
    Install->prepare("Opravit");
    Install->showModal();
    failed = !Install->lastRunSucceeded();
  }
  s.refreshInstallState(nullptr);
  s.anyHighlighted = false;
  busyNow.reset();
  if (!failed && s.localizationInstalled && !s.needsRepair) showNotice("Instalace byla opravena."_cz.c_str());
}

void TForm1::ImageInfoClick(Control*) {
  // The report is offered even while the window is busy.
  if (!gSetup) return;
  state::SETUP& s = *gSetup;
  drawLabel(s.btnInfo, false);
  s.btnInfo.highlighted = false;
  Info3->clearReportLines();
  playClick();
  // The report may be asked for while a run is busy: a failure that run noted is its own, kept
  // aside for its message.
  const std::optional<platform::FileFailure> earlier = platform::takeFileFailure();
  state::composeReport(s, Info3->reportLines);
  // A game file that could not be read leaves a report built on a guess: the fault is shown
  // instead, with the file and the reason, as the terminal's `info` does.
  const bool fault = state::stopOnGameFileFault(s, [&](const char* text) { showError(text); });
  platform::takeFileFailure();
  if (earlier) platform::noteFailureAgain(*earlier);
  if (fault) {
    Info3->clearReportLines();
    s.anyHighlighted = false;
    return;
  }
#ifndef _WIN32
  state::composePrefixLine(s, Info3->prefixLine);
#endif
  Info3->showModal();
  s.anyHighlighted = false;
}

void TForm1::ImageZrusitClick(Control*) {
  if (busy()) return;
  playClickAndWait();
  state::destroySetup();
  platform::application().terminate(0);
}

}  // namespace ui
