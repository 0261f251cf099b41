#include "platform/desktop_message.h"

#include <array>
#include <cerrno>

#include "platform/termination.h"
#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace platform {

namespace {

// The ASCII form of each Windows-1250 byte from 0x80 on; 0 where there is none.
// clang-format off
constexpr std::array<char, 128> kAsciiOf = {
    // 0x80: € - ‚ - „ … † ‡ - ‰ Š ‹ Ś Ť Ž Ź  (- unassigned)
    'E', 0, ',', 0, '"', '.', '+', '+', 0, '%', 'S', '<', 'S', 'T', 'Z', 'Z',
    // 0x90: - ‘ ’ “ ” • – — - ™ š › ś ť ž ź
    0, '\'', '\'', '"', '"', '*', '-', '-', 0, 0, 's', '>', 's', 't', 'z', 'z',
    // 0xA0: nbsp ˇ ˘ Ł ¤ Ą ¦ § ¨ © Ş « ¬ shy ® Ż
    ' ', 0, 0, 'L', 0, 'A', '|', 0, 0, 'c', 'S', '<', 0, '-', 'r', 'Z',
    // 0xB0: ° ± ˛ ł ´ µ ¶ · ¸ ą ş » Ľ ˝ ľ ż
    0, 0, 0, 'l', '\'', 'u', 0, '.', ',', 'a', 's', '>', 'L', '"', 'l', 'z',
    // 0xC0: Ŕ Á Â Ă Ä Ĺ Ć Ç Č É Ę Ë Ě Í Î Ď
    'R', 'A', 'A', 'A', 'A', 'L', 'C', 'C', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'D',
    // 0xD0: Đ Ń Ň Ó Ô Ő Ö × Ř Ů Ú Ű Ü Ý Ţ ß
    'D', 'N', 'N', 'O', 'O', 'O', 'O', 'x', 'R', 'U', 'U', 'U', 'U', 'Y', 'T', 's',
    // 0xE0: ŕ á â ă ä ĺ ć ç č é ę ë ě í î ď
    'r', 'a', 'a', 'a', 'a', 'l', 'c', 'c', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'd',
    // 0xF0: đ ń ň ó ô ő ö ÷ ř ů ú ű ü ý ţ ˙
    'd', 'n', 'n', 'o', 'o', 'o', 'o', '/', 'r', 'u', 'u', 'u', 'u', 'y', 't', '\'',
};
// clang-format on

}  // namespace

std::string foldToAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else if (b == 0x85) {
      out += "...";
    } else {
      const char a = kAsciiOf[b - 0x80];
      out += a ? a : '?';
    }
  }
  return out;
}

std::vector<std::vector<std::string>> desktopMessageCommands(std::string_view title, std::string_view text) {
  const std::string t = toUtf8(title);
  const std::string m = toUtf8(text);
  return {
      {"zenity", "--info", "--no-markup", "--title", t, "--text", m},
      {"kdialog", "--title", t, "--msgbox", m},
      {"xmessage", "-center", "-title", foldToAscii(title), "-buttons", "OK:0", "-default", "OK", foldToAscii(text)},
  };
}

std::vector<std::vector<std::string>> folderChooserCommands(std::string_view title, const std::string& start) {
  const std::string t = toUtf8(title);
  std::string from = start;
  if (!from.empty() && from.back() != '/') from += '/';
  std::vector<std::string> zenity = {"zenity", "--file-selection", "--directory", "--title", t};
  if (!from.empty()) {
    zenity.push_back("--filename");
    zenity.push_back(from);
  }
  return {zenity, {"kdialog", "--title", t, "--getexistingdirectory", start.empty() ? std::string(".") : start}};
}

#ifdef _WIN32

std::string showDesktopMessage(std::string_view, std::string_view) { return {}; }

ChosenFolder chooseFolder(std::string_view title, const std::string&) {
  ChosenFolder out;
  const std::string utf8 = toUtf8(title);
  std::wstring wide(
      static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                      static_cast<int>(wide.size()));
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  BROWSEINFOW info{};
  info.lpszTitle = wide.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  out.shown = true;
  if (chosen) {
    wchar_t path[32768];
    if (SHGetPathFromIDListEx(chosen, path, static_cast<DWORD>(std::size(path)), GPFIDL_DEFAULT)) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
      std::string folder(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
      if (n > 1) WideCharToMultiByte(CP_UTF8, 0, path, -1, folder.data(), n, nullptr, nullptr);
      out.folder = folder;
    }
    CoTaskMemFree(chosen);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return out;
}

#else

namespace {

// Starts `argv` as a program of its own and records it for the termination handlers. This thread
// holds the handlers off from the start until the process id is recorded (a signal that another
// thread takes in that moment can still miss the new program), and the program itself starts
// with the signals as the system gives them to a new program.
pid_t startMessageProgram(char* const* argv, int outputTo = -1) {
  sigset_t endings, before;
  sigemptyset(&endings);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&endings, sig);
  ::pthread_sigmask(SIG_BLOCK, &endings, &before);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setsigmask(&attributes, &before);
  ::posix_spawnattr_setsigdefault(&attributes, &endings);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  if (outputTo >= 0) ::posix_spawn_file_actions_adddup2(&files, outputTo, STDOUT_FILENO);
  pid_t pid = -1;
  // Searched on the PATH like any program the desktop starts; a missing one fails here.
  if (::posix_spawnp(&pid, argv[0], &files, &attributes, argv, environ) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&files);
  ::posix_spawnattr_destroy(&attributes);
  if (pid > 0) setMessageProgram(pid);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return pid;
}

// Waits for the message program `pid` to end; its exit status, or -1 when it did not end normally.
int waitForMessageProgram(pid_t pid) {
  // Its end is seen before it is reaped, so the handlers never signal a process id that the
  // system may already have given to another program.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  setMessageProgram(0);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

ChosenFolder chooseFolder(std::string_view title, const std::string& start) {
  ChosenFolder out;
  for (const auto& command : folderChooserCommands(title, start)) {
    if (terminationRequested()) return out;
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return out;
    const pid_t pid = startMessageProgram(argv.data(), pipeEnds[1]);
    ::close(pipeEnds[1]);
    std::string printed;
    if (pid > 0) {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0)
          printed.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
          break;
      }
    }
    ::close(pipeEnds[0]);
    if (pid <= 0) continue;
    const int code = waitForMessageProgram(pid);
    // 0: a folder was chosen; 1: the player cancelled (no other chooser is pushed on them).
    // Anything else (no display, a crash) means nothing came up: try the next one.
    if (code == 1) {
      out.shown = true;
      return out;
    }
    if (code != 0) continue;
    out.shown = true;
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
    if (!printed.empty()) out.folder = printed;
    return out;
  }
  return out;
}

std::string showDesktopMessage(std::string_view title, std::string_view text) {
  for (const auto& command : desktopMessageCommands(title, text)) {
    // The program is asked to end: no further box comes up.
    if (terminationRequested()) return {};
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = startMessageProgram(argv.data());
    if (pid <= 0) continue;
    const int code = waitForMessageProgram(pid);
    // 0: closed with its button; 1: closed with the window's own close box. Anything else (no
    // display, a missing library, a crash) means the player saw nothing: try the next one.
    if (code == 0 || code == 1) return command.front();
  }
  return {};
}

#endif

}  // namespace platform
