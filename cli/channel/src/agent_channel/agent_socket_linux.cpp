// The agent's channel and process on POSIX systems: a Unix-domain socket in a private folder,
// peers checked with SO_PEERCRED, flock for the start lock, fork and exec for the agent.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "agent_channel/agent_socket.hpp"
#include "environment.hpp"
#include "files.hpp"
#include "private_file.hpp"

extern char** environ;

namespace orvane::cli::agent {

namespace {

std::string os_error(int error) { return std::strerror(error); }

// An open descriptor, closed once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd = std::exchange(other.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The uid at the other end of a connected socket.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

// A folder this user alone may use: a real folder (not a link), owned by the user, mode 0700.
Status check_private_folder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    return fail(CoreError::system(error, path));
  }
  if (!S_ISDIR(st.st_mode)) return fail(CoreError::io(fmt::format("{} is not a folder", path)));
  if (st.st_uid != ::geteuid()) {
    return fail(CoreError::io(fmt::format("{} belongs to uid {}, not to you", path, st.st_uid)));
  }
  if ((st.st_mode & 0777) != 0700) {
    return fail(CoreError::io(
        fmt::format("{} has mode {:04o}; it must be 0700 (readable by you only)", path, st.st_mode & 0777)));
  }
  return {};
}

// A pipe whose read end wakes a poll() on another thread.
struct Wake {
  Fd read;
  Fd write;
  Wake() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read = Fd(fds[0]);
      write = Fd(fds[1]);
    }
  }
  void signal() const {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    while (::write(write.fd, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  void drain() const {
    char buffer[64];
    while (::read(read.fd, buffer, sizeof buffer) > 0) {
    }
  }
};

// Waits until `fd` or the wake pipe is readable, at most `timeout_ms` (-1: no limit): 1 when
// `fd` is, 2 when the wake pipe is, 0 at the timeout, -1 on failure.
int wait_readable(int fd, const Wake& wake, int timeout_ms) {
  pollfd p[2] = {{wake.read.fd, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(p, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    if (p[0].revents != 0) return 2;
    return 1;
  }
}

int poll_timeout(std::optional<std::chrono::milliseconds> timeout) {
  return timeout ? static_cast<int>(std::clamp<std::int64_t>(timeout->count(), 0, INT_MAX)) : -1;
}

}  // namespace

Result<std::string> agent_folder(bool create) {
  std::string folder;
  auto runtime = environment_variable("XDG_RUNTIME_DIR");
  if (runtime && runtime->starts_with("/")) {
    folder = *runtime + "/orvane";
  } else {
    folder = fmt::format("/tmp/orvane-{}", ::geteuid());
  }
  if (create) {
    if (auto made = make_private_folder(files::to_path(folder)); !made) {
      return fail(
          CoreError::io(fmt::format("cannot create {}: {}", folder, made.error().message()), made.error().code()));
    }
  }
  if (auto checked = check_private_folder(folder); !checked) return fail(std::move(checked.error()));
  return folder;
}

Place agent_place(const std::string& folder, const std::string& name) {
  const std::string base = folder + "/" + name;
  return {base + ".sock", base + ".lock", base + ".log"};
}

std::vector<std::string> agent_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.ends_with(".lock")) names.emplace_back(name.substr(0, name.size() - 5));
  }
  ::closedir(dir);
  return names;
}

// --- Connection ---------------------------------------------------------------------------

struct Connection::Handle {
  Fd fd;
  Wake wake;
};

Connection::Connection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

bool Connection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a command that went away is a failed write, not a SIGPIPE.
    const ssize_t n = ::send(handle_->fd.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Connection::Read Connection::read_some(std::string& out, std::optional<std::chrono::milliseconds> timeout) {
  switch (wait_readable(handle_->fd.fd, handle_->wake, poll_timeout(timeout))) {
    case 0:
      return Read::Timeout;
    case 1:
      break;
    case 2:
      return Read::Interrupted;  // the byte stays: later reads are interrupted too
    default:
      return Read::Closed;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(handle_->fd.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Read::Closed;
    out.append(buffer, static_cast<std::size_t>(n));
    return Read::Data;
  }
}

void Connection::interrupt() { handle_->wake.signal(); }

// --- Listener -----------------------------------------------------------------------------

struct Listener::Handle {
  Fd fd;
  Wake wake;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

Listener::Listener(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() { close(); }

Result<Listener> Listener::listen(const std::string& endpoint) {
  auto address = socket_address(endpoint);
  if (!address) return fail(CoreError::io(fmt::format("the socket path {} is too long", endpoint)));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail(CoreError::system(errno, "socket"));
  // A socket file nobody listens on is what an ended agent left behind.
  ::unlink(endpoint.c_str());
  // Read and write for the user alone (0600) from the moment the socket file exists.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  const int error = errno;
  ::umask(old);
  if (bound != 0) return fail(CoreError::system(error, fmt::format("cannot create {}", endpoint)));
  if (::listen(fd.fd, 16) != 0) {
    const int listen_error = errno;
    return fail(CoreError::system(listen_error, fmt::format("listen on {}", endpoint)));
  }
  struct stat st {};
  if (::stat(endpoint.c_str(), &st) != 0) return fail(CoreError::system(errno, endpoint));
  auto handle = std::make_unique<Handle>();
  handle->fd = std::move(fd);
  handle->path = endpoint;
  handle->device = st.st_dev;
  handle->inode = st.st_ino;
  return Listener(std::move(handle));
}

Listener::Accepted Listener::accept(std::chrono::milliseconds timeout) {
  Accepted accepted;
  if (!handle_ || handle_->fd.fd < 0) return accepted;
  const int ready = wait_readable(handle_->fd.fd, handle_->wake, poll_timeout(timeout));
  if (ready == 2) handle_->wake.drain();
  if (ready != 1) return accepted;
  Fd fd(::accept4(handle_->fd.fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (fd.fd < 0) return accepted;
  const std::optional<uid_t> uid = peer_uid(fd.fd);
  if (!uid || *uid != ::geteuid()) {
    accepted.refused = uid ? fmt::format("refused a connection from uid {}", *uid)
                           : std::string("refused a connection whose uid could not be read");
    return accepted;
  }
  auto handle = std::make_unique<Connection::Handle>();
  handle->fd = std::move(fd);
  accepted.connection.emplace(std::move(handle));
  return accepted;
}

void Listener::interrupt() {
  if (handle_) handle_->wake.signal();
}

bool Listener::still_own() const {
  if (!handle_ || handle_->fd.fd < 0) return false;
  struct stat st {};
  return ::lstat(handle_->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == handle_->device &&
         st.st_ino == handle_->inode;
}

void Listener::close() {
  if (!handle_ || handle_->fd.fd < 0) return;
  // Only the socket this listener made: a new agent may have replaced it meanwhile.
  if (still_own()) ::unlink(handle_->path.c_str());
  handle_->fd.reset();
}

// --- connecting ---------------------------------------------------------------------------

std::expected<Connection, ConnectFailure> connect_to_agent(const std::string& endpoint) {
  auto address = socket_address(endpoint);
  if (!address) return std::unexpected(ConnectFailure{false, fmt::format("the socket path {} is too long", endpoint)});
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return std::unexpected(ConnectFailure{false, fmt::format("socket: {}", os_error(errno))});
  int connected = 0;
  do {
    connected = ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    const int error = errno;
    const bool absent = error == ENOENT || error == ECONNREFUSED;
    return std::unexpected(ConnectFailure{absent, fmt::format("cannot connect to {}: {}", endpoint, os_error(error))});
  }
  const std::optional<uid_t> uid = peer_uid(fd.fd);
  if (!uid || *uid != ::geteuid()) {
    return std::unexpected(
        ConnectFailure{false, fmt::format("{} is served by another user (uid {})", endpoint, uid ? *uid : -1)});
  }
  auto handle = std::make_unique<Connection::Handle>();
  handle->fd = std::move(fd);
  return Connection(std::move(handle));
}

// --- StartLock ----------------------------------------------------------------------------

struct StartLock::Handle {
  Fd fd;
};

StartLock::StartLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StartLock::StartLock(StartLock&&) noexcept = default;
StartLock& StartLock::operator=(StartLock&&) noexcept = default;
StartLock::~StartLock() = default;  // closing the file releases the lock

Result<StartLock> StartLock::acquire(const std::string& path, std::chrono::milliseconds timeout) {
  const mode_t old = ::umask(077);
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  const int error = errno;
  ::umask(old);
  if (fd.fd < 0) return fail(CoreError::system(error, fmt::format("cannot open {}", path)));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    const int lock_error = errno;
    if (lock_error != EWOULDBLOCK && lock_error != EINTR) {
      return fail(CoreError::system(lock_error, fmt::format("lock {}", path)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(CoreError::io(fmt::format("{} stayed locked by another command", path)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto handle = std::make_unique<Handle>();
  handle->fd = std::move(fd);
  return StartLock(std::move(handle));
}

// --- Process ------------------------------------------------------------------------------

struct Process::Handle {
  pid_t pid = -1;
  bool exited = false;
};

Process::Process(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;  // it lives on: the agent outlasts the command that started it

std::int64_t Process::pid() const { return handle_->pid; }

bool Process::running() {
  if (handle_->exited) return false;
  int status = 0;
  const pid_t done = ::waitpid(handle_->pid, &status, WNOHANG);
  if (done == handle_->pid || (done < 0 && errno == ECHILD)) handle_->exited = true;
  return !handle_->exited;
}

Result<Process> Process::start_this_program(const std::vector<std::string>& args) {
  // Everything exec needs is made before the fork: after it, the child calls only what is
  // safe between fork and exec.
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return fail(CoreError::system(errno, "cannot find this program"));
  self[length] = '\0';
  std::vector<std::string> argv_text = {self};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  constexpr std::string_view kWithheld[] = {
      "ORVANE_USERNAME=", "ORVANE_PASSWORD=", "ORVANE_PASSWORD_FILE=", "ORVANE_DEBUG="};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    bool withheld = false;
    for (std::string_view prefix : kWithheld) withheld = withheld || entry.starts_with(prefix);
    if (!withheld) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return fail(CoreError::system(errno, "fork"));
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::close_range(3, ~0U, 0);
    ::execve(self, argv.data(), envp.data());
    ::_exit(127);
  }
  auto handle = std::make_unique<Handle>();
  handle->pid = pid;
  return Process(std::move(handle));
}

void prepare_agent_process() {
  ::signal(SIGPIPE, SIG_IGN);
  ::umask(077);
}

std::int64_t own_pid() { return ::getpid(); }

}  // namespace orvane::cli::agent
