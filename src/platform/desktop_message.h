// The start-up message when the window system's own message box cannot be shown (an X server
// without the core fonts, a desktop without the needed pieces): the desktop's dialog programs,
// tried in turn, each started with an argument vector (no shell ever sees the text).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The commands tried, in order, for a message with `title` and `text` (both Windows-1250): the
// GTK and KDE dialogs with the text in UTF-8, then xmessage, which draws with the X server's
// built-in Latin-1 font and so gets the text with its accents dropped.
std::vector<std::vector<std::string>> desktopMessageCommands(std::string_view title, std::string_view text);

// Shows the message with the first program of desktopMessageCommands that runs and waits until
// the player closes it. Returns that program's name, or an empty text when none could show it.
// Windows has its own message box: there it does nothing.
std::string showDesktopMessage(std::string_view title, std::string_view text);

// The commands tried, in order, to let the player choose a folder (`title` Windows-1250, `start`
// a host path where the chooser opens): the GTK and the KDE folder choosers. Each prints the
// chosen folder on its standard output.
std::vector<std::vector<std::string>> folderChooserCommands(std::string_view title, const std::string& start);

// What a folder chooser came back with.
struct ChosenFolder {
  bool shown = false;                 // a chooser came up (false: none could be shown on this desktop)
  std::optional<std::string> folder;  // the folder as the system names it (UTF-8); none: cancelled
};

// Lets the player choose a folder with the desktop's own chooser: on Linux the first program
// of folderChooserCommands that can show itself, on Windows the system's folder dialog. Returns
// when the player has chosen or cancelled.
ChosenFolder chooseFolder(std::string_view title, const std::string& start);

// Windows-1250 text as plain ASCII: accented letters lose their accents, typographic quotes and
// dashes become their ASCII forms, anything else above 0x7F becomes '?'.
std::string foldToAscii(std::string_view text);

}  // namespace platform
