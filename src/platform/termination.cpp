#include "platform/termination.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Read and written by handlers, which may run on any thread: lock-free atomics only.
std::atomic<int> gRequested{0};
std::atomic<int> gRuns{0};
std::atomic<long> gMessageProgram{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

EndRunNow gEndRun = nullptr;
void* gEndRunContext = nullptr;

void endAtOnce() {
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(kExitEndedByRequest));
#else
  ::_exit(kExitEndedByRequest);
#endif
}

void endMessageProgram() {
#ifndef _WIN32
  const long pid = gMessageProgram.load();
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
#endif
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
  requestTermination();  // ends the process here unless a run is going
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // A closed console, a logoff or a shutdown end the process as soon as this handler returns:
  // it returns only when the run has reached its safe point and ended the process itself (the
  // system gives it a few seconds).
  for (;;) Sleep(50);
}
#else
void onSignal(int) { requestTermination(); }
#endif

}  // namespace

void watchTermination() {
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted calls go on: a run notices the request at its next safe point, not through
  // a failed read or write.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
#endif
}

void requestTermination() {
  gRequested.store(1);
  endMessageProgram();
  if (gRuns.load() == 0) endAtOnce();
}

bool terminationRequested() { return gRequested.load() != 0; }

RunInProgress::RunInProgress() { gRuns.fetch_add(1); }

RunInProgress::~RunInProgress() {
  // A request that came before this point and found the run going ends the program here; one
  // that comes later finds no run and ends it itself.
  if (gRuns.fetch_sub(1) == 1 && gRequested.load() != 0) endProcess(kExitEndedByRequest);
}

bool runInProgress() { return gRuns.load() > 0; }

void endProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void setMessageProgram(long processId) { gMessageProgram.store(processId); }

void setEndRunNow(EndRunNow action, void* context) {
  gEndRun = action;
  gEndRunContext = context;
}

void endRunNow() {
  if (gEndRun) gEndRun(gEndRunContext);
}

}  // namespace platform
