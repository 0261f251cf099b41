// TForm1: the installer's main window. Creating it builds SETUP, reports a broken game or
// package, draws the skin and plays the start sound. It offers five commands as skinned labels
// (install, uninstall, repair, info, exit) and shows the game's state in three lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/forms.h"
#include "state/setup.h"
#include "ui/hot_items.h"

namespace ui {

class TForm1 : public platform::Form {
 public:
  // Builds SETUP (stored in state::gSetup). A fatal start-up shows its message and ends the
  // application with exit code -1 (startFailed()); the caller then creates nothing more.
  explicit TForm1(const state::StartOptions& options = {});
  ~TForm1() override;

  bool startFailed() const { return startFailed_; }

  platform::Panel Panel1{this};
  platform::Image Image1{&Panel1};
  platform::Image ImageVerze{&Panel1};
  platform::Image ImageHra{&Panel1};
  platform::Image ImageTitulky{&Panel1};
  platform::Image ImageInstall{&Panel1};
  platform::Image ImageDeinstall{&Panel1};
  platform::Image ImageOpravit{&Panel1};
  platform::Image ImageInfo{&Panel1};
  platform::Image ImageZrusit{&Panel1};
  platform::Image Icopy{&Panel1};
  platform::Image ImageInst{&Panel1};
  // A short word after a command that changed the game: what it did ("Čeština byla
  // nainstalována."). Cleared when the next such command starts.
  platform::Image ImageZprava{&Panel1};

  // Redraws the state lines and the command labels from SETUP; refreshInstallState calls it.
  void showInstallState();

  void Image1MouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void ImageInstallMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void ImageDeinstallMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void ImageOpravitMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void ImageInfoMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void ImageZrusitMouseMove(platform::Control* sender, platform::ShiftState shift, std::int32_t x, std::int32_t y);
  void ImageInstallClick(platform::Control* sender);
  void ImageDeinstallClick(platform::Control* sender);
  void ImageOpravitClick(platform::Control* sender);
  void ImageInfoClick(platform::Control* sender);
  void ImageZrusitClick(platform::Control* sender);
  // Tab and the arrows light the commands in their order down the window, as the pointer
  // would; Enter runs the lit one. Escape does nothing here: nobody quits by accident.
  void FormKeyDown(platform::Control* sender, platform::Key key, platform::ShiftState shift);

  // While a long command runs the handlers do nothing (but the report's) and Panel1 shows the
  // hourglass. The state is held as such: a cursor set by anything else neither begins nor ends
  // it.
  bool busy() const;

  // The window is busy for the guard's lifetime. The flag and Panel1's hourglass are set and
  // cleared together here only, so the two cannot drift apart.
  class BusyScope {
   public:
    explicit BusyScope(TForm1& form);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    TForm1& form_;
    bool was_;
  };

 private:
  // The commands as hot items, in the order of the window from the top down.
  static constexpr std::size_t kInstallCommand = 0, kUninstallCommand = 1, kRepairCommand = 2, kInfoCommand = 3,
                               kExitCommand = 4;
  HotItems hotCommands();
  void hover(std::size_t command, bool sound);
  void drawLabel(state::MenuButton& button, bool highlighted);
  void showError(const char* text);
  void showNotice(const char* text);
  // The message that no place holds the game, then the desktop's folder chooser; the chosen
  // folder as the system names it, or nothing (cancelled, or no chooser: said in a message).
  std::optional<std::string> chooseGameFolder(state::SETUP& s);
  void setBusy(bool busy);

  bool startFailed_ = false;
  bool busy_ = false;
};

extern TForm1* Form1;

}  // namespace ui
