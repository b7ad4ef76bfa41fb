/*
 * Builds the console rig on a console of this process. The constructor leaves any current console,
 * allocates a new one, opens its screen buffer as CONOUT$, and makes that handle the standard
 * output and error; the destructor leaves it and restores the old handles. Shown reads the buffer
 * row by row down to the cursor. Run starts a program with inheritable handles, so its output
 * lands in the console or in a file.
 */
#include <windows.h>

#include "console_rig_test.h"
#include "platform/cmdline.h"
#include "platform/wide_windows.h"

namespace platform::contract {

struct ConsoleRig::Impl {
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE oldOut = nullptr;
  HANDLE oldErr = nullptr;
};

ConsoleRig::ConsoleRig() : impl_(std::make_unique<Impl>()) {
  impl_->oldOut = GetStdHandle(STD_OUTPUT_HANDLE);
  impl_->oldErr = GetStdHandle(STD_ERROR_HANDLE);
  // AllocConsole fails while a console is attached, so the current one is left first.
  FreeConsole();
  if (!AllocConsole()) {
    why_ = "AllocConsole falhou";
    return;
  }
  // The handle is made inheritable so that Run can pass it to child processes, which
  // CreateProcessW starts with handle inheritance on.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  impl_->out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so this confirms CONOUT$ is a usable screen
  // buffer.
  if (impl_->out == INVALID_HANDLE_VALUE || !GetConsoleMode(impl_->out, &mode)) {
    why_ = "o console criado não aceita escrita (rode em um desktop do wine: scripts/wine-desktop)";
    return;
  }
  // Wide enough that no line of the programs wraps, tall enough to keep all they write.
  SetConsoleScreenBufferSize(impl_->out, COORD{400, 3000});
  SetStdHandle(STD_OUTPUT_HANDLE, impl_->out);
  SetStdHandle(STD_ERROR_HANDLE, impl_->out);
}

ConsoleRig::~ConsoleRig() {
  // Leaving the console closes the standard handles in force (wine's FreeConsole does), so the
  // test's own output handles are put back only after it.
  FreeConsole();
  SetStdHandle(STD_OUTPUT_HANDLE, impl_->oldOut);
  SetStdHandle(STD_ERROR_HANDLE, impl_->oldErr);
}

std::string ConsoleRig::Shown() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(impl_->out, &info)) return "";
  std::string shown;
  // Rows are read only down to the cursor's row; the rows below it have not been written.
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(impl_->out, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &got);
    // got may be less than the width, so the line is cut to what was read; the trailing spaces are
    // the screen's padding and are dropped.
    line.resize(got);
    while (!line.empty() && line.back() == L' ') line.pop_back();
    shown += Narrow(line) + "\n";
  }
  return shown;
}

int ConsoleRig::Run(const std::string& program, const std::vector<std::string>& args, const std::string& toFile) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = toFile.empty() ? INVALID_HANDLE_VALUE
                               : CreateFileW(Widen(toFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without a file, or when the file could not be created, the child writes to the console.
  HANDLE out = file != INVALID_HANDLE_VALUE ? file : impl_->out;
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring cmd = Widen(JoinWindowsCommandLine(all));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  // With inheritance on, the child gets its own copy of the console or file handle, so the
  // parent's file handle can be closed straight away.
  const BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!started) return -1;
  DWORD code = static_cast<DWORD>(-1);
  // On a timeout the process is terminated and code stays at its all-ones DWORD value, which the
  // cast returns as -1.
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace platform::contract
