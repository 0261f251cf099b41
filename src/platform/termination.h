// When the desktop asks the program to end (a logout, `kill`, Ctrl+C, a console closed, the
// session ending on Windows), the program ends, but never in the middle of a change to the game
// folder:
//
// - with no run going, it ends at once with exit code kExitEndedByRequest;
// - while a run changes the game folder (an installation, uninstall or repair: see RunInProgress),
//   the request is only noted; the run reaches its next safe point (the installation between two
//   of its steps, see install::InstallChoices::showProgress; the others at their end) and the
//   program ends there with the same code;
// - a dialog program of the desktop that shows a message for us (desktop_message.h) ends with
//   the program.
//
// The handlers only set flags, end the dialog program and end the process: all of that is safe
// in a signal handler, and on any thread.
#pragma once

namespace platform {

inline constexpr int kExitEndedByRequest = 1;

// Installs the handlers: SIGTERM, SIGINT and SIGHUP on Linux; the console's Ctrl+C, Ctrl+Break,
// close, logoff and shutdown events on Windows (WM_ENDSESSION reaches the windows themselves,
// see host_win32.cpp). Call once, before any library installs its own (SDL leaves handlers that
// are already set alone).
void watchTermination();

// What a handler does: notes the request, ends the message program, and ends the process at
// once unless a run is going.
void requestTermination();
bool terminationRequested();

// Marks a run that changes the game folder, for as long as the object lives. When the last run
// ends and the program was asked to end meanwhile, the program ends there.
class RunInProgress {
 public:
  RunInProgress();
  ~RunInProgress();
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;
};
bool runInProgress();

// Ends the process with `code` after flushing the standard streams, without running the
// destructors of objects that a run still holds.
[[noreturn]] void endProcess(int code);

// The dialog program that shows a message now (a process id), or 0 when none does. A request
// ends it, so a message box of the desktop never outlives the program.
void setMessageProgram(long processId);

// What ends the current run at once and safely (set by a run while it goes, cleared after). Used
// where the system does not wait for the run's next safe point: the end of a Windows session,
// whose message is delivered only while a run lets window messages run, i.e. between two of its
// steps. Nothing when no run set one.
using EndRunNow = void (*)(void* context);
void setEndRunNow(EndRunNow action, void* context);
void endRunNow();

}  // namespace platform
