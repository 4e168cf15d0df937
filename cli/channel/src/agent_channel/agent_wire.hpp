#pragma once
// The messages between a command and the agent. Each is a 4-byte length (big-endian) and that
// many bytes of compact JSON. A command sends one request; the agent answers with a stream of
// replies: for a command, "accepted", then the bytes of standard output and standard error in
// the order they were written, then the exit status.
//
// Pure: messages to bytes and bytes to messages. No credential, cookie or token ever travels
// in them: a request names a command and the few environment values that change its results.
//
// A command's exchange: the command sends Run (or Start); the agent answers Busy while another
// command holds it, then Ready once it can run this one; only when the command answers Go does
// the agent run it, so a command that has stopped waiting (and runs without the agent) is never
// run twice. A confirmation the command needs comes as Ask, answered with Answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli::agent {

// The largest message either side accepts; a longer one closes the connection.
inline constexpr std::size_t kMaxMessage = std::size_t{4} << 20;
// Output travels in pieces of at most this many bytes (a message holds them in base64).
inline constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

// What of a command's environment changes its results, as the command sees it.
struct CommandEnv {
  std::optional<std::string> tz;        // TZ
  std::optional<std::string> no_color;  // NO_COLOR
  bool stdout_terminal = false;
  bool stderr_terminal = false;
  bool stdin_terminal = false;  // a person can answer a confirmation
  // The command's data folder (where its trade journal is), or why its environment names none.
  std::optional<std::string> data_folder;
  std::string data_folder_error;
  bool operator==(const CommandEnv&) const = default;
};

struct Request {
  enum class Kind {
    Run,     // run the command in `args`
    Start,   // connect now (agent start)
    Status,  // describe the agent
    Stop,    // end the agent
    Go,      // the answer to Ready: run the command now
    Answer,  // the answer to Ask: `answer`, or nothing when the input ended
  };
  Kind kind = Kind::Run;
  // Run and Start: the key of the configuration the command loaded; an agent with another key
  // answers Stale and ends.
  std::string key;
  std::vector<std::string> args;  // Run: the command line after the program name
  CommandEnv env;
  std::optional<std::string> answer;  // Answer
  bool operator==(const Request&) const = default;
};

// What `agent status` shows.
struct AgentStatus {
  std::int64_t pid = 0;
  std::string broker;    // "dxtrade" or "ibkr"
  std::string base_url;  // as configured
  std::string config;    // the configuration file's path
  std::optional<std::string> account;
  bool connected = false;
  std::optional<std::int64_t> connected_since_ms;  // since the epoch
  std::optional<std::int64_t> last_event_ms;       // since the epoch
  std::optional<std::int64_t> last_message_ms;     // the broker's last message (IBKR), since the epoch
  std::int64_t commands_served = 0;
  std::int64_t idle_timeout_s = 0;
  std::int64_t idle_for_s = 0;  // since the last command ended (or the agent started)
  std::int64_t logins = 0;      // logins the agent made, the first included
  bool operator==(const AgentStatus&) const = default;
};

struct Reply {
  enum class Kind {
    Ready,   // the agent can run the command now; it waits for Go
    Busy,    // another command runs in the agent: `reason` names it
    Ask,     // `data` is a question for the person at the command's terminal
    Out,     // `data` for standard output
    Err,     // `data` for standard error
    Exit,    // the command ended with `status`
    Cold,    // the agent does not run this command (`reason`); run it without the agent
    Stale,   // the agent holds another configuration (`reason`) and ends
    Status,  // `status` describes the agent (the answer to Status, and to Stop as it ends)
  };
  Kind kind = Kind::Exit;
  std::string data;
  int exit_status = 0;
  std::string reason;
  AgentStatus status;
  bool operator==(const Reply&) const = default;
};

// The message with its length in front.
std::string encode(const Request& request);
std::string encode(const Reply& reply);

// The message (without its length) read back; nothing when it is not one.
std::optional<Request> decode_request(std::string_view message);
std::optional<Reply> decode_reply(std::string_view message);

// Takes the bytes of a connection as they arrive and cuts them into messages.
class FrameReader {
 public:
  explicit FrameReader(std::size_t limit = kMaxMessage) : limit_(limit) {}

  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole message, if one has arrived. Sets oversized() instead when a message
  // announces more than the limit: the connection is then closed.
  std::optional<std::string> next();
  bool oversized() const { return oversized_; }
  // Bytes of a message that has not arrived whole.
  bool partial() const { return !buffer_.empty(); }

 private:
  std::size_t limit_;
  std::string buffer_;
  bool oversized_ = false;
};

}  // namespace orvane::cli::agent
