// Child processes on Windows. Programs start by their full path (no search), with a command line
// quoted by the C runtime's rules; they inherit only the standard handles given to them. Processes
// are ended by id: a tree by the parent ids of a snapshot, an image name by the snapshot's names.

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>

#include "platform/cmdline.h"
#include "platform/processes.h"
#include "platform/wide_windows.h"
#include "platform/win_error_windows.h"
#include "platform/win_handle_windows.h"

namespace platform {
namespace {

constexpr size_t kCaptureCap = 1u << 20;  // what is kept of a program's output; the rest is read and dropped
constexpr DWORD kEndWait = 30000;         // ms for a killed program to be gone, before it is left behind

using Handle = OwnedHandle;

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return Widen(JoinWindowsCommandLine(argv));
}

// The null device, inheritable, for the standard handles a program must not use.
HANDLE OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// Starts a program with these standard handles (inheritable ones) and only those inherited.
common::Result<PROCESS_INFORMATION> Start(const std::string& program, const std::vector<std::string>& args,
                                          HANDLE in, HANDLE out, HANDLE err, DWORD flags, wchar_t* env) {
  std::vector<HANDLE> inherit;
  for (HANDLE h : {in, out, err}) {
    if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<BYTE> attrs(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return common::Fail(LastApiError("InitializeProcThreadAttributeList"));
  bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                          inherit.size() * sizeof(HANDLE), nullptr, nullptr);
  if (!listed) {
    auto e = LastApiError("UpdateProcThreadAttribute");
    DeleteProcThreadAttributeList(list);
    return common::Fail(e);
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = (flags & CREATE_NO_WINDOW) != 0 ? SW_HIDE : SW_SHOWNORMAL;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = list;
  std::wstring app = Widen(program);
  std::wstring cmd = CommandLine(program, args);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, env, nullptr,
                           &si.StartupInfo, &pi);
  DWORD code = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!ok) return common::Fail(ApiError(code, "não foi possível iniciar " + program));
  CloseHandle(pi.hThread);
  pi.hThread = nullptr;
  return pi;
}

// This process's environment with `extra` set on top (names compare ignoring case, as Windows
// does), sorted by name as CreateProcessW expects; the drive entries ("=C:") stay first.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
  if (block != nullptr) FreeEnvironmentStringsW(block);
  auto nameOf = [](const std::wstring& e) { return e.substr(0, e.find(L'=', 1)); };
  auto same = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  for (const auto& [k, v] : extra) {
    std::wstring key = Widen(k);
    std::erase_if(entries, [&](const std::wstring& e) { return same(nameOf(e), key); });
    entries.push_back(key + L"=" + Widen(v));
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    bool da = a.starts_with(L"="), db = b.starts_with(L"=");
    if (da != db) return da;
    auto na = nameOf(a), nb = nameOf(b);
    return CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(), static_cast<int>(nb.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

uint64_t CreationTime(HANDLE h) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(h, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

uint64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

// Ends the process of a snapshot taken at `taken` that started at `notBefore` or later. An id is
// free again once its process is gone: a process that started after the snapshot holds the id of
// one that ended meanwhile, and is left alone (`newer`).
struct Seen {
  uint64_t start = 0;  // when it started; 0 when it is gone
  bool ended = false;
  bool newer = false;
};

Seen EndSeen(DWORD pid, uint64_t notBefore, uint64_t taken) {
  Handle h(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  Seen s;
  if (!h || (s.start = CreationTime(h.get())) == 0 || s.start < notBefore) return s;
  s.newer = s.start > taken;
  if (!s.newer) s.ended = TerminateProcess(h.get(), 1) != FALSE;
  return s;
}

// Every live process as (id, parent id, image name).
std::vector<PROCESSENTRY32W> Snapshot() {
  std::vector<PROCESSENTRY32W> out;
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e)) out.push_back(e);
  return out;
}

}  // namespace

common::Result<Captured> RunCaptured(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
  // A named pipe, so its reading end can wait with a limit (an anonymous pipe cannot).
  static std::atomic<unsigned> serial{0};
  std::wstring name = L"\\\\.\\pipe\\quillora-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(serial.fetch_add(1));
  Handle reader(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
  if (!reader) return common::Fail(LastApiError("não foi possível criar o canal da saída"));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle writer(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr));
  if (!writer) return common::Fail(LastApiError("não foi possível abrir o canal da saída"));
  Handle nulIn(OpenNul(GENERIC_READ));
  Handle nulErr(OpenNul(GENERIC_WRITE));
  if (!nulIn || !nulErr) return common::Fail(LastApiError("não foi possível abrir NUL"));
  auto pi = Start(program, args, nulIn.get(), writer.get(), nulErr.get(), CREATE_NO_WINDOW, nullptr);
  if (!pi) return common::Fail(pi.error());
  Handle process(pi->hProcess);
  const int pid = static_cast<int>(pi->dwProcessId);
  // Only the program holds the writing end now: the output ends when it (and what it started) closes it.
  writer.Reset();

  Captured c;
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<DWORD>(std::max<long long>(ms, 0));
  };
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    KillTree(pid);
    return common::Fail(LastApiError("CreateEventW"));
  }
  char buf[4096];
  while (true) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ResetEvent(event.get());
    DWORD got = 0;
    if (!ReadFile(reader.get(), buf, sizeof buf, &got, &ov)) {
      DWORD e = GetLastError();
      if (e != ERROR_IO_PENDING) break;  // ERROR_BROKEN_PIPE: every writer closed it
      if (WaitForSingleObject(event.get(), left()) != WAIT_OBJECT_0) {
        CancelIoEx(reader.get(), &ov);
        GetOverlappedResult(reader.get(), &ov, &got, TRUE);
        c.timedOut = true;
        break;
      }
      if (!GetOverlappedResult(reader.get(), &ov, &got, FALSE)) break;
    }
    if (c.out.size() < kCaptureCap) c.out.append(buf, std::min<size_t>(got, kCaptureCap - c.out.size()));
  }
  // The output closed; the program may still be ending (or hold on past the limit).
  if (!c.timedOut && WaitForSingleObject(process.get(), left()) != WAIT_OBJECT_0) c.timedOut = true;
  if (c.timedOut) {
    KillTree(pid);
    WaitForSingleObject(process.get(), kEndWait);
    return c;
  }
  DWORD code = 0;
  c.exitCode = GetExitCodeProcess(process.get(), &code) ? static_cast<int>(code) : -1;
  return c;
}

common::Result<int> SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                                  const DetachedOptions& opts) {
  Handle nulIn(OpenNul(GENERIC_READ));
  if (!nulIn) return common::Fail(LastApiError("não foi possível abrir NUL"));
  Handle out;
  if (opts.outputPath.empty()) {
    out = Handle(OpenNul(GENERIC_WRITE));
  } else {
    // Appended to, as by several programs at once; the file is not kept from being renamed or deleted.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    out = Handle(CreateFileW(Widen(opts.outputPath).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!out) {
    return common::Fail(LastApiError("não foi possível abrir " + (opts.outputPath.empty() ? std::string("NUL") : opts.outputPath)));
  }
  std::wstring env = EnvironmentBlock(opts.env);
  auto pi = Start(program, args, nulIn.get(), out.get(), out.get(), DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, env.data());
  if (!pi) return common::Fail(pi.error());
  CloseHandle(pi->hProcess);
  return static_cast<int>(pi->dwProcessId);
}

void KillByImageName(const std::string& image) {
  const std::wstring want = Widen(image);
  const DWORD self = GetCurrentProcessId();
  const uint64_t taken = Now();
  for (const auto& e : Snapshot()) {
    if (e.th32ProcessID == self || e.th32ProcessID == 0) continue;
    if (CompareStringOrdinal(e.szExeFile, -1, want.c_str(), -1, TRUE) == CSTR_EQUAL) EndSeen(e.th32ProcessID, 0, taken);
  }
}

void KillTree(int pid) {
  if (pid <= 0) return;
  // The tree is read from parent ids. A process counts as a child only when it started after its
  // parent: a parent id outlives the parent and may name a newer process that reused the id.
  // The calling process is never ended, and inside the tree what it started is not reached through
  // it: a watch started by the process it ends lives on.
  const DWORD self = GetCurrentProcessId();
  Handle root(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!root) return;
  std::vector<std::pair<DWORD, uint64_t>> tree{{static_cast<DWORD>(pid), CreationTime(root.get())}};  // id, start time
  if (static_cast<DWORD>(pid) != self) TerminateProcess(root.get(), 1);
  // Each one found is ended at once, so none starts more meanwhile; the rounds go on until a
  // snapshot finds nothing new.
  for (int round = 0; round < 16; ++round) {
    bool found = false;
    const uint64_t taken = Now();
    for (const auto& e : Snapshot()) {
      if (e.th32ProcessID == self) continue;
      if (std::any_of(tree.begin(), tree.end(), [&](const auto& t) { return t.first == e.th32ProcessID; })) continue;
      auto parent = std::find_if(tree.begin(), tree.end(), [&](const auto& t) { return t.first == e.th32ParentProcessID; });
      if (parent == tree.end()) continue;
      auto seen = EndSeen(e.th32ProcessID, parent->second, taken);
      if (seen.ended) tree.emplace_back(e.th32ProcessID, seen.start);
      found = found || seen.ended || seen.newer;  // a newer one: the next snapshot tells whose it is
    }
    if (!found) break;
  }
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  DWORD code = 0;
  bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

}  // namespace platform
