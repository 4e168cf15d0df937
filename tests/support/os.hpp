#pragma once
// The operating system calls the tests share: environment variables, temporary directories
// and running a program with its output captured. os_posix.cpp and os_windows.cpp hold the
// calls, one of them picked by the build.

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::test_support {

// Sets (a value) or removes (nullopt) a variable of this process's environment.
void set_env(const std::string& name, const std::optional<std::string>& value);

// A new, empty directory under the system's temporary directory whose name starts with
// `prefix`; throws when none can be made.
std::string make_temp_dir(const std::string& prefix);

// The running test program's own path.
std::string current_executable();

// Points the date library at its time-zone database before a test looks a zone up; safe to
// call more than once. POSIX: the system's zoneinfo, nothing to do. Windows: the IANA data
// the build copies into a "tzdata" folder beside the test programs.
void prepare_time_zones();

// Whether the tests run under Wine, which keeps permission bits for files rather than access
// lists and does not enforce every flag of a named pipe: what it reads back says nothing
// about what Windows keeps. False elsewhere.
bool running_under_wine();

// The end of the thread that made it, for another thread to wait for. Windows: the thread's
// handle, signalled once the thread has ended. POSIX: nothing to wait for, as a process ends
// its threads with it whatever they are doing (see let_other_threads_end).
class ThreadEnd {
 public:
  static ThreadEnd of_this_thread();
  // Returns once that thread has ended.
  void wait() const;

 private:
  std::shared_ptr<void> handle_;
};

// Waits while other threads of this process are ending (as long as one more ends within a
// tenth of a second), so that the process does not end under them: under Wine a process whose
// threads are still ending as it exits is killed, and its exit status reads as a signal. A
// thread that waits on (a read, a sleep) ends with the process. POSIX: nothing to do.
void let_other_threads_end();

// Runs `program` with `args` and this process's environment changed by `changes` (a value
// sets, nullopt removes), standard input empty; returns the exit status, or -1 when the
// program did not exit normally or could not start. `output` receives everything it wrote
// to standard output and standard error, in order.
int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& changes, std::string& output);

// Everything in the file at `path`, byte for byte; empty when it cannot be read.
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orvane::test_support
