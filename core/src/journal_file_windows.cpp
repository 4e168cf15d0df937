// The trade journal's operating system calls on Windows.
#include <system_error>

#include "journal_file.hpp"
#include "private_acl_windows.hpp"

namespace orvane::journal_file {

namespace fs = std::filesystem;

Status append_private(const fs::path& path, std::string_view line) {
  windows_acl::PrivateSecurity security;
  if (!security.ok()) return fail(CoreError::io("cannot describe access for the current user only"));
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(CoreError::io(ec.message(), ErrorCode::system(ec.value())));
  }
  // OPEN_ALWAYS: a new file gets the private access list; appending keeps what is there.
  // GENERIC_WRITE, because FlushFileBuffers needs it; each write goes to the end of the file
  // (the offset 0xFFFFFFFF:0xFFFFFFFF), as with an append-only handle.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, security.attributes(),
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(CoreError::system(static_cast<int>(GetLastError())));
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  DWORD error = created ? security.apply(file) : ERROR_SUCCESS;
  std::string_view rest = line;
  while (error == ERROR_SUCCESS && !rest.empty()) {
    DWORD written = 0;
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(file, rest.data(), static_cast<DWORD>(rest.size()), &written, &at_end) || written == 0) {
      error = GetLastError();
      if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
    }
    rest.remove_prefix(written);
  }
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  CloseHandle(file);
  if (error != ERROR_SUCCESS) return fail(CoreError::system(static_cast<int>(error)));
  return {};
}

}  // namespace orvane::journal_file
