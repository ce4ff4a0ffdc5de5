#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>

#include "framework/process.h"

namespace tf {
namespace {

StopSignal* g_stop = nullptr;
bool g_debug = false;

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && !g_debug) return TRUE;  // ignored
  g_stop->Request();
  // The system ends the process once this returns from a close, log-off or
  // shut-down event: give serving a moment to stop on its own.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(1000);
  return TRUE;
}

// Windows keeps no parent link that changes when the parent ends: the
// parent's process id is looked up once, and its handle tells when it ended.
DWORD ParentId() {
  DWORD self = GetCurrentProcessId(), parent = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e)) {
    if (e.th32ProcessID == self) {
      parent = e.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snap);
  return parent;
}

}  // namespace

void WatchSignals(bool debug, StopSignal& stop) {
  g_stop = &stop;
  g_debug = debug;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// No handle (the parent unknown, or already gone and its id reused) means
// nothing to watch: Terraform ends the plug-in itself.
struct ParentWatch::State {
  HANDLE parent = nullptr;
};
ParentWatch::ParentWatch() : state_(std::make_unique<State>()) {
  if (DWORD id = ParentId(); id != 0) state_->parent = OpenProcess(SYNCHRONIZE, FALSE, id);
}
ParentWatch::~ParentWatch() {
  if (state_->parent != nullptr) CloseHandle(state_->parent);
}
bool ParentWatch::gone() const {
  return state_->parent != nullptr && WaitForSingleObject(state_->parent, 0) == WAIT_OBJECT_0;
}

void WriteStdout(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

// Not _Exit, which ends in ExitProcess: that detaches every DLL first, and
// with gRPC's threads still running it was seen to take longer than the 2 s
// Terraform waits for the exit.
void ExitNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // not reached
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

void SetEnvDefault(const char* name, const char* value) {
  if (std::getenv(name) == nullptr) _putenv_s(name, value);
}

}  // namespace tf
