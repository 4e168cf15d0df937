#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/keyring_session.hpp"
#include "support/os.hpp"

extern char** environ;

namespace orvane::test_support {

namespace {

using namespace std::chrono_literals;

struct Spawned {
  pid_t pid = -1;
  std::string error;  // why it could not be started
};

// Starts `argv` with `env` (nullptr: this process's environment). Standard input is fed
// `input` and closed; standard output goes to `out_fd` (or /dev/null when -1), standard
// error to `err_fd` (or /dev/null).
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>* env, std::string_view input,
              int out_fd, int err_fd) {
  Spawned result;
  int in_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env != nullptr) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  int rc = posix_spawnp(&result.pid, args[0], &actions, nullptr, args.data(), env != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  if (rc != 0) {
    result.pid = -1;
    result.error = argv[0] + ": " + std::strerror(rc);
    ::close(in_pipe[1]);
    return result;
  }
  std::size_t written = 0;
  while (written < input.size()) {
    ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(in_pipe[1]);
  return result;
}

struct RunResult {
  int exit_code = -1;  // -1: did not start or did not exit normally
  std::string output;
};

constexpr int kMergeStderr = -2;

// Runs a short-lived command to its end and collects its standard output. Standard error
// goes to `err_fd`, into the collected output (kMergeStderr), or to /dev/null (-1).
RunResult run(const std::vector<std::string>& argv, std::string_view input, int err_fd) {
  RunResult result;
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  Spawned child = spawn(argv, nullptr, input, out_pipe[1], err_fd == kMergeStderr ? out_pipe[1] : err_fd);
  ::close(out_pipe[1]);
  if (child.pid < 0) {
    ::close(out_pipe[0]);
    result.output = child.error;
    return result;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// A bus configuration like the standard session bus, but without service activation, so
// nothing is ever started behind the test's back.
std::string bus_config(const std::string& dir) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir=" +
         dir +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

GVariant* call_sync(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
                    GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, name, path, interface, method, args, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
}

// Ready means: the Secret Service is on the bus, the "default" alias names a collection,
// and that collection is unlocked.
bool secret_service_ready(GDBusConnection* bus) {
  GVariant* owned = call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)");
  if (owned == nullptr) return false;
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (!has_owner) return false;

  GVariant* alias = call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                              "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (alias == nullptr) return false;
  const char* collection = nullptr;
  g_variant_get(alias, "(&o)", &collection);
  std::string collection_path = collection != nullptr ? collection : "/";
  g_variant_unref(alias);
  if (collection_path == "/") return false;

  GVariant* locked =
      call_sync(bus, "org.freedesktop.secrets", collection_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
  if (locked == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(locked, "(v)", &value);
  bool unlocked =
      value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(locked);
  return unlocked;
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// For a process that is not our child: gone, or a zombie waiting for its new parent.
bool vanished(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

}  // namespace

PrivateKeyring::PrivateKeyring(Parts parts) {
  ::signal(SIGPIPE, SIG_IGN);
  start(parts);
  if (!started_) stop();
}

PrivateKeyring::~PrivateKeyring() { stop(); }

void PrivateKeyring::start(Parts parts) {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvane-keyring-XXXXXX";
  // Unix socket paths are short; fall back to /tmp when TMPDIR is deep.
  if (pattern.size() > 60) pattern = "/tmp/orvane-keyring-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    failure_ = "cannot create a temporary directory: " + std::string(std::strerror(errno));
    return;
  }
  dir_ = pattern;
  const std::string data = dir_ + "/data", runtime = dir_ + "/run", config = dir_ + "/config", cache = dir_ + "/cache";
  for (const auto& d : {data, runtime, config, cache}) fs::create_directories(d);
  ::chmod(runtime.c_str(), 0700);

  {
    std::ofstream conf(dir_ + "/bus.conf");
    conf << bus_config(dir_);
  }
  const std::string bus_log = dir_ + "/dbus.log";
  int bus_err = ::open(bus_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Standard error goes to a file: the forked daemon keeps it open.
  RunResult bus =
      run({"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--fork", "--print-address=1", "--print-pid=1"}, "",
          bus_err);
  if (bus_err >= 0) ::close(bus_err);
  std::istringstream lines(bus.output);
  std::string pid_line;
  std::getline(lines, bus_address_);
  std::getline(lines, pid_line);
  if (bus.exit_code != 0 || bus_address_.empty() || pid_line.empty()) {
    failure_ = "dbus-daemon did not start: " + bus.output + read_text(bus_log);
    bus_address_.clear();
    return;
  }
  bus_pid_ = static_cast<pid_t>(std::atol(pid_line.c_str()));
  if (parts == Parts::BusOnly) {
    use_bus();
    return;
  }

  // The keyring daemon gets its own data and runtime directories; this process only needs
  // the bus address.
  std::vector<std::string> env;
  const std::string_view replaced[] = {"XDG_DATA_HOME=",  "XDG_RUNTIME_DIR=",          "XDG_CONFIG_HOME=",
                                       "XDG_CACHE_HOME=", "DBUS_SESSION_BUS_ADDRESS=", "GNOME_KEYRING_CONTROL="};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool keep = true;
    for (std::string_view name : replaced) keep = keep && !entry.starts_with(name);
    if (keep) env.emplace_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + data);
  env.push_back("XDG_RUNTIME_DIR=" + runtime);
  env.push_back("XDG_CONFIG_HOME=" + config);
  env.push_back("XDG_CACHE_HOME=" + cache);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);

  const std::string keyring_log = dir_ + "/keyring.log";
  int log = ::open(keyring_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // --unlock reads the password from standard input and creates the "login" collection
  // with it, which becomes the unlocked default collection.
  Spawned keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, &env,
                          "orvane-private-session", log, log);
  if (log >= 0) ::close(log);
  if (keyring.pid < 0) {
    failure_ = "gnome-keyring-daemon did not start: " + keyring.error;
    return;
  }
  keyring_pid_ = keyring.pid;

  GError* error = nullptr;
  GDBusConnection* bus_connection = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_connection == nullptr) {
    failure_ = std::string("cannot connect to the private bus: ") + error->message;
    g_error_free(error);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool ready = false;
  while (!(ready = secret_service_ready(bus_connection))) {
    if (exited(keyring_pid_)) {
      keyring_pid_ = -1;
      failure_ = "gnome-keyring-daemon exited: " + read_text(keyring_log);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      failure_ = "the Secret Service did not come up within 20 seconds: " + read_text(keyring_log);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  g_dbus_connection_close_sync(bus_connection, nullptr, nullptr);
  g_object_unref(bus_connection);
  if (ready) use_bus();
}

void PrivateKeyring::use_bus() {
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_address_ = previous;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  env_changed_ = true;
  started_ = true;
}

void PrivateKeyring::stop() {
  if (env_changed_) {
    if (saved_bus_address_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_address_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    env_changed_ = false;
  }
  if (keyring_pid_ > 0) {
    ::kill(keyring_pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!exited(keyring_pid_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(keyring_pid_, SIGKILL);
        ::waitpid(keyring_pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    keyring_pid_ = -1;
  }
  // The bus daemon forked away from us, so it is not our child to reap; wait until it has
  // removed its socket so that it does not race with removing the directory.
  if (bus_pid_ > 0) {
    ::kill(bus_pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!vanished(bus_pid_) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    bus_pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    for (int attempt = 0; attempt < 5 && std::filesystem::exists(dir_, ec); ++attempt) {
      std::filesystem::remove_all(dir_, ec);
      if (ec) std::this_thread::sleep_for(20ms);
    }
    dir_.clear();
  }
  started_ = false;
}

bool PrivateKeyring::store(std::string_view entry, std::string_view secret) const {
  RunResult r = run({"secret-tool", "store", "--label=orvane/" + std::string(entry), "service", "orvane", "username",
                     std::string(entry)},
                    secret, kMergeStderr);
  return r.exit_code == 0;
}

std::optional<std::string> PrivateKeyring::lookup(std::string_view entry) const {
  RunResult r = run({"secret-tool", "lookup", "service", "orvane", "username", std::string(entry)}, "", -1);
  if (r.exit_code != 0) return std::nullopt;
  return r.output;
}

std::string PrivateKeyring::search_all() const {
  return run({"secret-tool", "search", "--all", "service", "orvane"}, "", kMergeStderr).output;
}

}  // namespace orvane::test_support
