#include "private_file.hpp"

#include <system_error>

namespace orvane {

Status append_private_file(const std::filesystem::path& path, std::string_view line) {
  if (path.has_parent_path()) {
    const std::filesystem::path dir = path.parent_path();
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(CoreError::io(ec.message(), ErrorCode::system(ec.value())));
    if (auto made = make_private_folder(dir); !made) return made;
  }
  return detail::append_to_private_file(path, line);
}

}  // namespace orvane
