#include "config.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "credentials.hpp"
#include "numbers.hpp"
#include "toml.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Paths travel as UTF-8 text; the filesystem layer gets them in its native form.
fs::path to_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string path_text(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool is_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// ---------------------------------------------------------------------------------------------
// Reading the TOML document into Config. Every error names the dotted key and, where the
// document has one, the position of the offending value.

using ParseResult = std::expected<void, std::string>;

std::string position(const toml::node& node) {
  const toml::source_region& source = node.source();
  if (source.begin.line == 0) return {};
  return fmt::format(" (line {}, column {})", source.begin.line, source.begin.column);
}

std::string_view type_phrase(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::unexpected<std::string> wrong_type(std::string_view key, std::string_view expected, const toml::node& node,
                                        std::string_view advice = {}) {
  return std::unexpected(
      fmt::format("{}: expected {}, found {}{}{}", key, expected, type_phrase(node.type()), advice, position(node)));
}

std::unexpected<std::string> missing(std::string_view key, const toml::node& parent) {
  return std::unexpected(fmt::format("missing key {}{}", key, position(parent)));
}

std::string join_key(std::string_view table, std::string_view key) {
  return table.empty() ? std::string(key) : fmt::format("{}.{}", table, key);
}

// Readers of one member of `table`: absent keys leave `out` untouched.
ParseResult read_string(const toml::table& table, std::string_view table_key, std::string_view key,
                        std::optional<std::string>& out, std::string_view advice = {}) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* value = node->as_string();
  if (value == nullptr) return wrong_type(join_key(table_key, key), "a string", *node, advice);
  out = value->get();
  return {};
}

ParseResult read_required_string(const toml::table& table, std::string_view table_key, std::string_view key,
                                 std::string& out) {
  std::optional<std::string> value;
  if (auto r = read_string(table, table_key, key, value); !r) return r;
  if (!value) return missing(join_key(table_key, key), table);
  out = std::move(*value);
  return {};
}

ParseResult read_bool(const toml::table& table, std::string_view table_key, std::string_view key, bool& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* value = node->as_boolean();
  if (value == nullptr) return wrong_type(join_key(table_key, key), "a boolean", *node);
  out = value->get();
  return {};
}

ParseResult read_integer(const toml::table& table, std::string_view table_key, std::string_view key,
                         std::optional<std::int64_t>& out, const toml::node*& node_out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* value = node->as_integer();
  if (value == nullptr) return wrong_type(join_key(table_key, key), "an integer", *node);
  out = value->get();
  node_out = node;
  return {};
}

// A float member also accepts an integer, read as a float.
ParseResult read_number(const toml::table& table, std::string_view table_key, std::string_view key,
                        std::optional<double>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  if (const auto* f = node->as_floating_point()) {
    out = f->get();
  } else if (const auto* i = node->as_integer()) {
    out = static_cast<double>(i->get());
  } else {
    return wrong_type(join_key(table_key, key), "a number", *node);
  }
  return {};
}

// The table under `key`, or nullptr when the key is absent.
std::expected<const toml::table*, std::string> read_table(const toml::table& parent, std::string_view key) {
  const toml::node* node = parent.get(key);
  if (node == nullptr) return nullptr;
  const auto* table = node->as_table();
  if (table == nullptr) return wrong_type(key, "a table", *node);
  return table;
}

ParseResult read_broker(const toml::table& root, BrokerConfig& broker) {
  auto table = read_table(root, "broker");
  if (!table) return std::unexpected(table.error());
  if (*table == nullptr) return std::unexpected(std::string("missing table [broker]"));
  const toml::table& t = **table;

  std::optional<std::string> kind_text;
  if (auto r = read_string(t, "broker", "broker_type", kind_text); !r) return r;
  if (kind_text) {
    auto kind = parse_broker_kind(*kind_text);
    if (!kind) {
      return std::unexpected(
          fmt::format(R"(broker.broker_type: unknown broker type "{}", expected "dxtrade" or "ibkr"{})", *kind_text,
                      position(*t.get("broker_type"))));
    }
    broker.broker_type = *kind;
  }
  if (auto r = read_required_string(t, "broker", "base_url", broker.base_url); !r) return r;
  if (auto r = read_string(t, "broker", "gateway_address", broker.gateway_address); !r) return r;

  std::optional<std::int64_t> client_id;
  const toml::node* client_id_node = nullptr;
  if (auto r = read_integer(t, "broker", "client_id", client_id, client_id_node); !r) return r;
  if (client_id) {
    if (*client_id < std::numeric_limits<std::int32_t>::min() ||
        *client_id > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(fmt::format("broker.client_id: {} does not fit in a 32-bit signed integer{}", *client_id,
                                         position(*client_id_node)));
    }
    broker.client_id = static_cast<std::int32_t>(*client_id);
  }
  if (auto r = read_string(t, "broker", "username", broker.username); !r) return r;
  if (auto r = read_string(t, "broker", "password", broker.password); !r) return r;
  return {};
}

ParseResult read_account(const toml::table& root, AccountConfig& account) {
  auto table = read_table(root, "account");
  if (!table) return std::unexpected(table.error());
  if (*table == nullptr) return {};
  const toml::table& t = **table;
  // Account ids are often all digits; a bare number would lose leading zeros, so it must be quoted.
  if (auto r = read_string(t, "account", "id", account.id, "; write the account id in quotes"); !r) return r;
  return read_bool(t, "account", "allow_live", account.allow_live);
}

ParseResult read_tui(const toml::table& root, TuiConfig& tui) {
  auto table = read_table(root, "tui");
  if (!table) return std::unexpected(table.error());
  if (*table == nullptr) return {};
  const toml::table& t = **table;
  std::optional<std::int64_t> refresh_ms;
  const toml::node* refresh_node = nullptr;
  if (auto r = read_integer(t, "tui", "refresh_ms", refresh_ms, refresh_node); !r) return r;
  if (refresh_ms) {
    if (*refresh_ms < 0) {
      return std::unexpected(fmt::format("tui.refresh_ms: {} is negative, expected a non-negative integer{}",
                                         *refresh_ms, position(*refresh_node)));
    }
    tui.refresh_ms = static_cast<std::uint64_t>(*refresh_ms);
  }
  return read_string(t, "tui", "debug_log", tui.debug_log);
}

ParseResult read_hotkeys(const toml::table& root, std::vector<HotkeyBinding>& hotkeys) {
  const toml::node* node = root.get("hotkeys");
  if (node == nullptr) {
    hotkeys = default_hotkeys();
    return {};
  }
  const auto* array = node->as_array();
  if (array == nullptr) return wrong_type("hotkeys", "an array of tables", *node);
  hotkeys.clear();
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    std::string key = fmt::format("hotkeys[{}]", i);
    const auto* t = element.as_table();
    if (t == nullptr) return wrong_type(key, "a table", element);
    HotkeyBinding binding;
    if (auto r = read_required_string(*t, key, "key", binding.key); !r) return r;
    if (auto r = read_required_string(*t, key, "action", binding.action); !r) return r;
    if (auto r = read_number(*t, key, "quantity", binding.quantity); !r) return r;
    if (auto r = read_number(*t, key, "price_offset", binding.price_offset); !r) return r;
    hotkeys.push_back(std::move(binding));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Writing Config as TOML. Written by hand so that floats keep their shortest form and text
// stays readable UTF-8; the result always reads back into the same Config.

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{:04X}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return float_form(value);
}

// ---------------------------------------------------------------------------------------------
// Files.

// The whole file as bytes, or the operating system's reason.
std::expected<std::string, std::string> read_file_bytes(const fs::path& path) {
  std::string data;
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return std::unexpected(std::generic_category().message(errno));
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  int error = errno;
  std::fclose(file);
  if (failed) return std::unexpected(std::generic_category().message(error));
#else
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int error = errno;
      ::close(fd);
      return std::unexpected(std::generic_category().message(error));
    }
  }
  ::close(fd);
#endif
  return data;
}

// Replaces `target` with `text` so that a crash leaves either the old or the new file:
// the text goes to a private temporary file beside it, which is then renamed over it.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view text) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
#ifdef _WIN32
  // Files under the profile directory inherit the user's private access rights.
  fs::path temp;
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
    temp = dir / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(attempt) + L".tmp");
    file = _wfopen(temp.c_str(), L"wbx");
    if (file == nullptr && errno != EEXIST) return std::unexpected(std::generic_category().message(errno));
  }
  if (file == nullptr) return std::unexpected(std::string("cannot create a temporary file"));
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
            _commit(_fileno(file)) == 0;
  int error = errno;
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) {
    _wremove(temp.c_str());
    return std::unexpected(std::generic_category().message(error));
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto reason = std::system_category().message(static_cast<int>(GetLastError()));
    _wremove(temp.c_str());
    return std::unexpected(reason);
  }
  return {};
#else
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  auto fail_with = [&](int error) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return std::unexpected(std::generic_category().message(error));
  };
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail_with(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail_with(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    return std::unexpected(std::generic_category().message(error));
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    return std::unexpected(std::generic_category().message(error));
  }
  // Make the rename itself durable; a failure here no longer affects the file's content.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
#endif
}

Result<Config> load_config_unguarded(const std::optional<std::string>& path) {
  std::string resolved;
  if (path) {
    resolved = *path;
  } else {
    auto default_path = default_config_path();
    if (!default_path) return fail(default_path.error());
    resolved = std::move(*default_path);
  }
  const fs::path file = to_path(resolved);

  std::error_code ec;
  fs::file_status status = fs::status(file, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    return fail(
        CoreError::config(fmt::format("Config file not found: {0}. Copy config.example.toml to {0}", resolved)));
  }

  auto bytes = read_file_bytes(file);
  if (!bytes) return fail(CoreError::config(fmt::format("Failed to read {}: {}", resolved, bytes.error())));
  if (!is_utf8(*bytes)) {
    return fail(CoreError::config(fmt::format("Failed to read {}: the file is not valid UTF-8 text", resolved)));
  }

  auto parsed = parse_config_text(*bytes);
  if (!parsed) return fail(CoreError::config(fmt::format("Failed to parse {}: {}", resolved, parsed.error())));
  Config config = std::move(*parsed);

  // Plain-text credentials move into the credential store; whatever happens, the Config the
  // program runs with no longer holds them, and nothing about the outcome is reported.
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  if (username && password && !username->empty() && !password->empty()) {
    if (store_credential("username", *username) && store_credential("password", *password)) {
      (void)save_config(config, resolved);
    }
  }
  return config;
}

}  // namespace

std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<std::string> default_config_path() {
  auto unavailable = [] { return fail(CoreError::config("Cannot determine APPDATA directory")); };
  std::string appdata;
#ifdef _WIN32
  const wchar_t* wide = _wgetenv(L"APPDATA");
  if (wide == nullptr) return unavailable();
  int wide_len = static_cast<int>(std::wcslen(wide));
  if (wide_len > 0) {
    int len = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wide_len, nullptr, 0, nullptr, nullptr);
    if (len <= 0) return unavailable();
    appdata.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, wide_len, appdata.data(), len, nullptr, nullptr);
  }
#else
  const char* value = std::getenv("APPDATA");
  if (value == nullptr || !is_utf8(value)) return unavailable();
  appdata = value;
#endif
  return path_text(to_path(appdata) / "orvane" / "config.toml");
}

std::expected<Config, std::string> parse_config_text(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(
        fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line, e.source().begin.column));
  }
  Config config;
  if (auto r = read_broker(root, config.broker); !r) return std::unexpected(r.error());
  if (auto r = read_account(root, config.account); !r) return std::unexpected(r.error());
  if (auto r = read_tui(root, config.tui); !r) return std::unexpected(r.error());
  if (auto r = read_hotkeys(root, config.hotkeys); !r) return std::unexpected(r.error());
  if (auto r = read_string(root, "", "theme", config.theme); !r) return std::unexpected(r.error());
  return config;
}

std::expected<std::string, std::string> config_to_toml(const Config& config) {
  if (config.tui.refresh_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(
        fmt::format("tui.refresh_ms {} is larger than a TOML integer can hold", config.tui.refresh_ms));
  }
  std::string out;
  // Plain top-level keys must come before the first table.
  if (config.theme) out += fmt::format("theme = {}\n", toml_string(*config.theme));
  if (config.hotkeys.empty()) out += "hotkeys = []\n";
  if (!out.empty()) out += '\n';

  const BrokerConfig& broker = config.broker;
  out += "[broker]\n";
  out += fmt::format("broker_type = {}\n", toml_string(broker_kind_name(broker.broker_type)));
  out += fmt::format("base_url = {}\n", toml_string(broker.base_url));
  if (broker.gateway_address) out += fmt::format("gateway_address = {}\n", toml_string(*broker.gateway_address));
  if (broker.client_id) out += fmt::format("client_id = {}\n", *broker.client_id);

  out += "\n[account]\n";
  if (config.account.id) out += fmt::format("id = {}\n", toml_string(*config.account.id));
  out += fmt::format("allow_live = {}\n", config.account.allow_live);

  out += "\n[tui]\n";
  out += fmt::format("refresh_ms = {}\n", config.tui.refresh_ms);
  if (config.tui.debug_log) out += fmt::format("debug_log = {}\n", toml_string(*config.tui.debug_log));

  for (const HotkeyBinding& binding : config.hotkeys) {
    out += "\n[[hotkeys]]\n";
    out += fmt::format("key = {}\n", toml_string(binding.key));
    out += fmt::format("action = {}\n", toml_string(binding.action));
    if (binding.quantity) out += fmt::format("quantity = {}\n", toml_float(*binding.quantity));
    if (binding.price_offset) out += fmt::format("price_offset = {}\n", toml_float(*binding.price_offset));
  }
  return out;
}

Result<Config> load_config(const std::optional<std::string>& path) {
  try {
    return load_config_unguarded(path);
  } catch (const std::exception& e) {
    return fail(CoreError::config(fmt::format("Failed to load the configuration: {}", e.what())));
  } catch (...) {
    return fail(CoreError::config("Failed to load the configuration"));
  }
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
    if (!text) return fail(CoreError::config(fmt::format("Failed to write {}: {}", resolved, text.error())));
    if (auto written = replace_file(target, *text); !written) {
      return fail(CoreError::config(fmt::format("Failed to write {}: {}", resolved, written.error())));
    }
    return {};
  } catch (const std::exception& e) {
    return fail(CoreError::config(fmt::format("Failed to write the configuration: {}", e.what())));
  }
}

}  // namespace orvane
