// The tests' operating system calls on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <date/tz.h>
#include <windows.h>
// tlhelp32.h needs the types windows.h declares.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "support/os.hpp"
#include "windows_text.hpp"

namespace orvane::test_support {

using windows_text::narrow;
using windows_text::quoted_argument;
using windows_text::wide;

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // _wputenv_s keeps the C runtime's copy (getenv) and the process's block in step; an empty
  // value removes the variable.
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}

std::string make_temp_dir(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::path dir =
        base / (prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64() + attempt));
    if (CreateDirectoryW(dir.c_str(), nullptr)) return narrow(dir.wstring());
  }
  throw std::runtime_error("cannot create a temporary directory");
}

std::string current_executable() {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return narrow(path);
}

void prepare_time_zones() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string exe = current_executable();
    date::set_install(exe.substr(0, exe.find_last_of("\\/") + 1) + "tzdata");
  });
}

int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& changes, std::string& output) {
  // The environment block: this process's variables with the changes applied, sorted by
  // name without regard to case, as Windows expects.
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    auto eq = text.find(L'=', 1);  // variables like "=C:" start with '='
    if (eq != std::wstring::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    for (auto it = vars.begin(); it != vars.end();) {
      it = _wcsicmp(it->first.c_str(), wide(name).c_str()) == 0 ? vars.erase(it) : std::next(it);
    }
    if (value) vars[wide(name)] = wide(*value);
  }
  std::wstring environment;
  for (const auto& [name, value] : vars) environment += name + L"=" + value + L'\0';
  environment += L'\0';

  std::wstring command_line = quoted_argument(wide(program));
  for (const std::string& arg : args) command_line += L" " + quoted_argument(wide(arg));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return -1;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_input =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  BOOL started =
      CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr, &startup, &process);
  CloseHandle(write_end);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (!started) {
    CloseHandle(read_end);
    return -1;
  }
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(status);
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ThreadEnd ThreadEnd::of_this_thread() {
  ThreadEnd end;
  if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId())) {
    end.handle_ = std::shared_ptr<void>(thread, [](HANDLE h) { CloseHandle(h); });
  }
  return end;
}

void ThreadEnd::wait() const {
  if (handle_) WaitForSingleObject(handle_.get(), INFINITE);
}

void let_other_threads_end() {
  const DWORD self = GetCurrentThreadId();
  const DWORD process = GetCurrentProcessId();
  for (;;) {
    // The other threads of this process, as handles that are signalled when they end.
    std::vector<HANDLE> threads;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
      HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, entry.th32ThreadID);
      if (thread == nullptr) continue;
      // One that has ended already (and still shows) has nothing left to wait for.
      if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) {
        CloseHandle(thread);
      } else {
        threads.push_back(thread);
      }
    }
    CloseHandle(snapshot);
    const DWORD waited =
        threads.empty()
            ? WAIT_FAILED
            : WaitForMultipleObjects(static_cast<DWORD>(std::min<std::size_t>(threads.size(), MAXIMUM_WAIT_OBJECTS)),
                                     threads.data(), FALSE, 100);
    for (HANDLE thread : threads) CloseHandle(thread);
    if (waited == WAIT_TIMEOUT || waited == WAIT_FAILED) return;
  }
}

}  // namespace orvane::test_support
