#include "config_file.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <utility>

#include "config.hpp"
#include "config_migration.hpp"
#include "diag.hpp"
#include "files.hpp"
#include "numbers.hpp"
#include "private_file.hpp"

namespace orvane {

namespace fs = std::filesystem;
using files::path_text;
using files::read_file_bytes;
using files::to_path;

namespace {

Result<ConfigFile> read_config_unguarded(const std::optional<std::string>& path) {
  ConfigFile file;
  if (path) {
    file.path = *path;
  } else {
    auto default_path = default_config_path();
    if (!default_path) return fail(default_path.error());
    file.path = std::move(*default_path);
  }
  const fs::path location = to_path(file.path);

  std::error_code ec;
  fs::file_status status = fs::status(location, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    return fail(
        CoreError::config(fmt::format("Config file not found: {0}. Copy config.example.toml to {0}", file.path)));
  }

  auto bytes = read_file_bytes(location);
  if (!bytes) {
    return fail(CoreError::config(fmt::format("Failed to read {}: {}", file.path, bytes.error().message()),
                                  bytes.error().code()));
  }
  if (!is_utf8(*bytes)) {
    return fail(CoreError::config(fmt::format("Failed to read {}: the file is not valid UTF-8 text", file.path)));
  }

  auto parsed = parse_config_text(*bytes, &file.warnings);
  if (!parsed) {
    for (const std::string& warning : file.warnings) diag_always("{}\n", warning);
    return fail(CoreError::config(fmt::format("Failed to parse {}: {}", file.path, parsed.error().message())));
  }
  file.text = std::move(*bytes);
  file.config = std::move(*parsed);
  return file;
}

// The exceptions a library may throw while the file is read end as a configuration error.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(CoreError::config(fmt::format("Failed to load the configuration: {}", e.what())));
  } catch (...) {
    return fail(CoreError::config("Failed to load the configuration"));
  }
}

}  // namespace

Result<std::string> default_config_path() {
  auto home = config_file::config_home();
  if (!home) return fail(std::move(home.error()));
  return path_text(to_path(*home) / "orvane" / "config.toml");
}

Result<ConfigFile> read_config(const std::optional<std::string>& path) {
  return guarded([&] { return read_config_unguarded(path); });
}

Result<Config> load_config(const std::optional<std::string>& path) {
  return guarded([&]() -> Result<Config> {
    auto file = read_config_unguarded(path);
    if (!file) return fail(std::move(file.error()));
    for (const std::string& warning : file->warnings) diag_always("{}\n", warning);
    // Plain-text credentials move into the credential store; whatever happens, the Config the
    // program runs with no longer holds them.
    migrate_credentials(file->config, file->path);
    return std::move(file->config);
  });
}

Status save_config(const Config& config, const std::optional<std::string>& path) {
  try {
    std::string resolved;
    if (path && !path->empty()) {
      resolved = *path;
    } else {
      auto default_path = default_config_path();
      if (!default_path) return fail(default_path.error());
      resolved = std::move(*default_path);
    }
    fs::path target = to_path(resolved);
    std::error_code ec;
    // A linked config is updated where it lives instead of being replaced by a plain file.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
      fs::path real = fs::weakly_canonical(target, ec);
      if (ec) return fail(CoreError::config(fmt::format("Failed to resolve {}: {}", resolved, ec.message())));
      target = real;
    }
    if (fs::path dir = target.parent_path(); !dir.empty()) {
      fs::create_directories(dir, ec);
      if (ec) {
        return fail(CoreError::config(fmt::format("Failed to create directory {}: {}", path_text(dir), ec.message())));
      }
    }
    auto text = config_to_toml(config);
    if (!text) return fail(CoreError::config(fmt::format("Failed to write {}: {}", resolved, text.error().message())));
    if (auto written = replace_private_file(target, *text); !written) {
      return fail(CoreError::config(fmt::format("Failed to write {}: {}", resolved, written.error().message()),
                                    written.error().code()));
    }
    return {};
  } catch (const std::exception& e) {
    return fail(CoreError::config(fmt::format("Failed to write the configuration: {}", e.what())));
  }
}

}  // namespace orvane
