// The agent's channel and process on Windows: a named pipe whose access list names only the
// current user's SID, created as the first instance and closed to remote clients; the peer's
// user checked from its process token on both sides; LockFileEx for the start lock;
// CreateProcess without a window for the agent.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// aclapi.h and sddl.h need the types windows.h declares.
#include <aclapi.h>
#include <fmt/format.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "agent_channel/agent_socket.hpp"
#include "environment.hpp"
#include "private_acl_windows.hpp"
#include "private_file.hpp"
#include "windows_text.hpp"

namespace orvane::cli::agent {

namespace {

using namespace std::chrono_literals;
using windows_text::narrow;
using windows_text::quoted_argument;
using windows_text::wide;

std::string os_error(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The user SID of the process with id `pid`; empty when it cannot be read.
std::vector<unsigned char> process_user_sid(ULONG pid) {
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return {};
  OwnedHandle token(raw);
  return windows_acl::token_user_sid(token.get());
}

bool same_sid(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  return !a.empty() && !b.empty() &&
         EqualSid(const_cast<unsigned char*>(a.data()), const_cast<unsigned char*>(b.data()));
}

std::string sid_text(const std::vector<unsigned char>& sid) {
  std::optional<std::wstring> text = windows_acl::sid_string(sid);
  return text ? narrow(*text) : "unknown";
}

// Waits for an overlapped operation on `handle` that ReadFile/WriteFile/ConnectNamedPipe began.
bool finish(HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD& transferred) {
  if (started) return GetOverlappedResult(handle, &overlapped, &transferred, FALSE) != 0;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(handle, &overlapped, &transferred, TRUE) != 0;
}

}  // namespace

Result<std::string> agent_folder(bool create) {
  auto local = environment_variable("LOCALAPPDATA");
  if (!local || local->empty()) return fail(CoreError::config("LOCALAPPDATA is not set"));
  const std::filesystem::path folder = std::filesystem::path(wide(*local)) / L"orvane" / L"agent";
  std::error_code ec;
  if (create) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    Status made = ec ? fail(CoreError::io(ec.message(), ErrorCode::system(ec.value()))) : make_private_folder(folder);
    if (!made) {
      return fail(CoreError::io(fmt::format("cannot create {}: {}", narrow(folder.wstring()), made.error().message()),
                                made.error().code()));
    }
  } else if (!std::filesystem::is_directory(folder, ec)) {
    return fail(CoreError::io(fmt::format("{} does not exist", narrow(folder.wstring()))));
  }
  return narrow(folder.wstring());
}

Place agent_place(const std::string& folder, const std::string& name) {
  // Pipe names are one namespace for the whole machine: the user's SID keeps users apart.
  const std::string base = folder + "\\" + name;
  return {fmt::format("\\\\.\\pipe\\orvane-agent-{}-{}", sid_text(windows_acl::current_user_sid()), name),
          base + ".lock", base + ".log"};
}

std::vector<std::string> agent_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(wide(folder)), ec)) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.size() > 5 && name.ends_with(L".lock")) names.push_back(narrow(name.substr(0, name.size() - 5)));
  }
  return names;
}

// --- Connection ---------------------------------------------------------------------------

struct Connection::Handle {
  OwnedHandle pipe;
  OwnedHandle read_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OwnedHandle write_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OwnedHandle interrupted{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // stays set once set
};

Connection::Connection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

bool Connection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = handle_->write_event.get();
    ResetEvent(overlapped.hEvent);
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    const BOOL started = WriteFile(handle_->pipe.get(), bytes.data(), size, &written, &overlapped);
    if (!finish(handle_->pipe.get(), overlapped, started, written)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

Connection::Read Connection::read_some(std::string& out, std::optional<std::chrono::milliseconds> timeout) {
  Handle& h = *handle_;
  if (WaitForSingleObject(h.interrupted.get(), 0) == WAIT_OBJECT_0) return Read::Interrupted;
  char buffer[65536];
  OVERLAPPED overlapped{};
  overlapped.hEvent = h.read_event.get();
  ResetEvent(overlapped.hEvent);
  DWORD read = 0;
  const BOOL started = ReadFile(h.pipe.get(), buffer, sizeof buffer, &read, &overlapped);
  if (!started) {
    if (GetLastError() != ERROR_IO_PENDING) return Read::Closed;
    // The read waits for bytes, the other side's end, the timeout or interrupt(); one that is
    // given up is cancelled, and bytes it took meanwhile are still the caller's.
    HANDLE waits[2] = {h.read_event.get(), h.interrupted.get()};
    const DWORD limit =
        timeout ? static_cast<DWORD>(std::clamp<std::int64_t>(timeout->count(), 0, std::int64_t{INFINITE - 1}))
                : INFINITE;
    const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, limit);
    if (waited != WAIT_OBJECT_0) {
      CancelIoEx(h.pipe.get(), &overlapped);
      if (GetOverlappedResult(h.pipe.get(), &overlapped, &read, TRUE) && read > 0) {
        out.append(buffer, read);
        return Read::Data;
      }
      if (waited == WAIT_OBJECT_0 + 1) return Read::Interrupted;
      return waited == WAIT_TIMEOUT ? Read::Timeout : Read::Closed;
    }
  }
  if (!GetOverlappedResult(h.pipe.get(), &overlapped, &read, FALSE) || read == 0) return Read::Closed;
  out.append(buffer, read);
  return Read::Data;
}

void Connection::interrupt() { SetEvent(handle_->interrupted.get()); }

// --- Listener -----------------------------------------------------------------------------

struct Listener::Handle {
  std::wstring name;
  std::vector<unsigned char> user;
  std::vector<unsigned char> acl;  // the access list: the current user's SID alone
  SECURITY_DESCRIPTOR descriptor{};
  OwnedHandle instance;  // the pipe instance that waits for the next command
  OwnedHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OwnedHandle interrupted{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // one wake-up a call
  OVERLAPPED overlapped{};
  bool pending = false;  // a ConnectNamedPipe is under way on `instance`

  // A new instance of the pipe; the first one refuses to be made when the name is taken. The
  // error is the system's text, with its code.
  Status create_instance(bool first) {
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE pipe = CreateNamedPipeW(name.c_str(), open_mode,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, &attributes);
    if (pipe == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return fail(CoreError::system(static_cast<int>(error)));
    }
    instance.reset(pipe);
    pending = false;
    return {};
  }
};

Listener::Listener(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() { close(); }

Result<Listener> Listener::listen(const std::string& endpoint) {
  auto handle = std::make_unique<Handle>();
  handle->name = wide(endpoint);
  handle->user = windows_acl::current_user_sid();
  if (handle->user.empty()) return fail(CoreError::io("the current user cannot be determined"));
  PSID sid = handle->user.data();
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  handle->acl.resize(acl_size);
  auto* acl = reinterpret_cast<PACL>(handle->acl.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, sid) ||
      !InitializeSecurityDescriptor(&handle->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&handle->descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorOwner(&handle->descriptor, sid, FALSE)) {
    return fail(CoreError::system(static_cast<int>(GetLastError()), "the pipe's access list"));
  }
  if (auto made = handle->create_instance(true); !made) {
    return fail(
        CoreError::io(fmt::format("cannot create {}: {}", endpoint, made.error().message()), made.error().code()));
  }
  return Listener(std::move(handle));
}

Listener::Accepted Listener::accept(std::chrono::milliseconds timeout) {
  Accepted accepted;
  if (!handle_ || !handle_->instance) return accepted;
  Handle& h = *handle_;
  // A command may open the waiting instance before ConnectNamedPipe is called (while the agent
  // serves another one): ConnectNamedPipe then reports the connection at once and starts no
  // operation, so there is nothing to wait for or to ask GetOverlappedResult about.
  bool connected = false;
  if (!h.pending) {
    h.overlapped = OVERLAPPED{};
    h.overlapped.hEvent = h.event.get();
    ResetEvent(h.event.get());
    if (ConnectNamedPipe(h.instance.get(), &h.overlapped)) {
      connected = true;
    } else {
      const DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {
        connected = true;
      } else if (error == ERROR_IO_PENDING) {
        h.pending = true;
      } else {
        // This instance is of no more use (a client came and went): a fresh one waits.
        (void)h.create_instance(false);
        return accepted;
      }
    }
  }
  if (!connected) {
    // The pending ConnectNamedPipe stays when the wait ends early; the next call waits on.
    HANDLE waits[2] = {h.event.get(), h.interrupted.get()};
    const DWORD waited = WaitForMultipleObjects(
        2, waits, FALSE, static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, std::int64_t{INFINITE - 1})));
    if (waited != WAIT_OBJECT_0) return accepted;
    DWORD ignored = 0;
    connected = GetOverlappedResult(h.instance.get(), &h.overlapped, &ignored, FALSE) != 0;
  }
  auto connection = std::make_unique<Connection::Handle>();
  connection->pipe = std::move(h.instance);
  if (auto made = h.create_instance(false); !made) h.instance.reset();
  if (!connected) return accepted;
  ULONG client = 0;
  const std::vector<unsigned char> peer = GetNamedPipeClientProcessId(connection->pipe.get(), &client)
                                              ? process_user_sid(client)
                                              : std::vector<unsigned char>();
  if (!same_sid(peer, h.user)) {
    DisconnectNamedPipe(connection->pipe.get());
    accepted.refused = peer.empty() ? fmt::format("refused a connection whose user could not be read (pid {})", client)
                                    : fmt::format("refused a connection from {}", sid_text(peer));
    return accepted;
  }
  accepted.connection.emplace(std::move(connection));
  return accepted;
}

void Listener::interrupt() {
  if (handle_) SetEvent(handle_->interrupted.get());
}

bool Listener::still_own() const { return handle_ && handle_->instance; }

void Listener::close() {
  if (!handle_ || !handle_->instance) return;
  if (handle_->pending) CancelIoEx(handle_->instance.get(), &handle_->overlapped);
  handle_->instance.reset();
}

// --- connecting ---------------------------------------------------------------------------

std::expected<Connection, ConnectFailure> connect_to_agent(const std::string& endpoint) {
  const std::wstring name = wide(endpoint);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 50; ++attempt) {
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      return std::unexpected(ConnectFailure{true, fmt::format("cannot connect to {}: {}", endpoint, os_error(error))});
    }
    if (error != ERROR_PIPE_BUSY) {
      return std::unexpected(ConnectFailure{false, fmt::format("cannot connect to {}: {}", endpoint, os_error(error))});
    }
    WaitNamedPipeW(name.c_str(), 100);
  }
  if (pipe == INVALID_HANDLE_VALUE) {
    return std::unexpected(ConnectFailure{false, fmt::format("{} stayed busy", endpoint)});
  }
  auto handle = std::make_unique<Connection::Handle>();
  handle->pipe.reset(pipe);
  ULONG server = 0;
  const std::vector<unsigned char> peer =
      GetNamedPipeServerProcessId(pipe, &server) ? process_user_sid(server) : std::vector<unsigned char>();
  if (!same_sid(peer, windows_acl::current_user_sid())) {
    return std::unexpected(
        ConnectFailure{false, fmt::format("{} is served by another user ({})", endpoint, sid_text(peer))});
  }
  return Connection(std::move(handle));
}

// --- StartLock ----------------------------------------------------------------------------

struct StartLock::Handle {
  OwnedHandle file;
};

StartLock::StartLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StartLock::StartLock(StartLock&&) noexcept = default;
StartLock& StartLock::operator=(StartLock&&) noexcept = default;
StartLock::~StartLock() = default;  // closing the file releases the lock

Result<StartLock> StartLock::acquire(const std::string& path, std::chrono::milliseconds timeout) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return fail(CoreError::system(static_cast<int>(error), fmt::format("cannot open {}", path)));
  }
  auto handle = std::make_unique<Handle>();
  handle->file.reset(file);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(CoreError::io(fmt::format("{} stayed locked by another command", path)));
    }
    std::this_thread::sleep_for(5ms);
  }
  return StartLock(std::move(handle));
}

// --- Process ------------------------------------------------------------------------------

struct Process::Handle {
  OwnedHandle process;
  DWORD pid = 0;
};

Process::Process(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;  // it lives on: the agent outlasts the command that started it

std::int64_t Process::pid() const { return handle_->pid; }

bool Process::running() { return WaitForSingleObject(handle_->process.get(), 0) == WAIT_TIMEOUT; }

Result<Process> Process::start_this_program(const std::vector<std::string>& args) {
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0) return fail(CoreError::system(static_cast<int>(GetLastError()), "cannot find this program"));
  self.resize(length);
  std::wstring command_line = quoted_argument(self);
  for (const std::string& arg : args) command_line += L" " + quoted_argument(wide(arg));

  // This process's environment without the variables that hold credentials or turn on the
  // debug lines.
  constexpr std::wstring_view kWithheld[] = {L"ORVANE_USERNAME=", L"ORVANE_PASSWORD=", L"ORVANE_PASSWORD_FILE=",
                                             L"ORVANE_DEBUG="};
  std::wstring environment;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      bool withheld = false;
      for (std::wstring_view prefix : kWithheld) {
        withheld = withheld || (text.size() >= prefix.size() &&
                                CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                                     static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL);
      }
      if (!withheld) {
        environment += text;
        environment += L'\0';
      }
    }
    FreeEnvironmentStringsW(block);
  }
  environment += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  // Out of the command's job where that is allowed, so that closing its console ends it not.
  BOOL started = CreateProcessW(self.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                flags | CREATE_BREAKAWAY_FROM_JOB, environment.data(), nullptr, &startup, &info);
  if (!started) {
    started = CreateProcessW(self.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, environment.data(),
                             nullptr, &startup, &info);
  }
  if (!started) return fail(CoreError::system(static_cast<int>(GetLastError()), "cannot start the agent"));
  CloseHandle(info.hThread);
  auto handle = std::make_unique<Handle>();
  handle->process.reset(info.hProcess);
  handle->pid = info.dwProcessId;
  return Process(std::move(handle));
}

void prepare_agent_process() {}

std::int64_t own_pid() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

}  // namespace orvane::cli::agent
