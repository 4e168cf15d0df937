#include "agent_channel/agent_wire.hpp"

#include <openssl/evp.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "json_text.hpp"

namespace orvane::cli::agent {

namespace {

using nlohmann::json;

// Output is bytes, not always UTF-8 (a broker's text may be Latin-1), and JSON strings must
// be UTF-8: the bytes travel in base64.
std::string to_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::string out(3 * (text.size() / 4), '\0');
  const int written =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

std::string with_length(const std::string& message) {
  const auto n = static_cast<std::uint32_t>(message.size());
  std::string out;
  out.reserve(4 + message.size());
  out += static_cast<char>((n >> 24) & 0xff);
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
  out += message;
  return out;
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json optional_number(const std::optional<std::int64_t>& n) { return n ? json(*n) : json(nullptr); }

constexpr std::string_view kRequestKinds[] = {"run", "start", "status", "stop", "go", "answer"};
constexpr std::string_view kReplyKinds[] = {"ready", "busy", "ask", "out", "err", "exit", "cold", "stale", "status"};

// Readers over a parsed object: false when a member is missing or of another type.
bool read(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read(const json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// An integer that fits 64 signed bits.
bool read(const json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(n);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

// A member that is null or of the type `T` reads.
template <class T>
bool read(const json& object, const char* key, std::optional<T>& out) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!read(object, key, value)) return false;
  out = std::move(value);
  return true;
}

template <class Kind, std::size_t N>
std::optional<Kind> kind_of(const json& object, const std::string_view (&names)[N]) {
  std::string name;
  if (!read(object, "type", name)) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// Messages nest three deep; anything deeper is not one of them.
constexpr int kMaxDepth = 8;

// Parses `message` as a JSON object. The parser keeps its nesting on the heap, and what lies
// deeper than kMaxDepth is dropped as it is read (and the message refused), so no input can
// exhaust the stack or take more memory than its few bits a level.
template <class Fn>
auto with_object(std::string_view message, Fn&& fn) -> decltype(fn(std::declval<const json&>())) {
  bool too_deep = false;
  const json::parser_callback_t keep = [&](int depth, json::parse_event_t, json&) {
    if (depth <= kMaxDepth) return true;
    too_deep = true;
    return false;
  };
  const json root = json::parse(message, keep, /*allow_exceptions=*/false);
  if (too_deep || !root.is_object()) return std::nullopt;
  return fn(root);
}

}  // namespace

std::string encode(const Request& request) {
  json message = {{"type", kRequestKinds[static_cast<std::size_t>(request.kind)]}};
  if (request.kind == Request::Kind::Run || request.kind == Request::Kind::Start) message["key"] = request.key;
  if (request.kind == Request::Kind::Run) {
    message["args"] = request.args;
    message["env"] = {{"TZ", optional_text(request.env.tz)},
                      {"NO_COLOR", optional_text(request.env.no_color)},
                      {"stdoutTerminal", request.env.stdout_terminal},
                      {"stderrTerminal", request.env.stderr_terminal},
                      {"stdinTerminal", request.env.stdin_terminal},
                      {"dataFolder", optional_text(request.env.data_folder)},
                      {"dataFolderError", request.env.data_folder_error}};
  } else if (request.kind == Request::Kind::Start) {
    message["env"] = {{"stderrTerminal", request.env.stderr_terminal}};
  } else if (request.kind == Request::Kind::Answer) {
    message["answer"] = optional_text(request.answer);
  }
  return with_length(compact_json(message));
}

std::string encode(const Reply& reply) {
  json message = {{"type", kReplyKinds[static_cast<std::size_t>(reply.kind)]}};
  switch (reply.kind) {
    case Reply::Kind::Ask:
    case Reply::Kind::Out:
    case Reply::Kind::Err:
      message["data"] = to_base64(reply.data);
      break;
    case Reply::Kind::Exit:
      message["status"] = reply.exit_status;
      break;
    case Reply::Kind::Busy:
    case Reply::Kind::Cold:
    case Reply::Kind::Stale:
      message["reason"] = reply.reason;
      break;
    case Reply::Kind::Status: {
      const AgentStatus& s = reply.status;
      message["status"] = {{"pid", s.pid},
                           {"broker", s.broker},
                           {"baseUrl", s.base_url},
                           {"config", s.config},
                           {"account", optional_text(s.account)},
                           {"connected", s.connected},
                           {"connectedSince", optional_number(s.connected_since_ms)},
                           {"lastEvent", optional_number(s.last_event_ms)},
                           {"lastMessage", optional_number(s.last_message_ms)},
                           {"commandsServed", s.commands_served},
                           {"idleTimeout", s.idle_timeout_s},
                           {"idleFor", s.idle_for_s},
                           {"logins", s.logins}};
      break;
    }
    case Reply::Kind::Ready:
      break;
  }
  // Texts are UTF-8 here (paths and names the program read as such); a stray byte becomes
  // U+FFFD rather than failing the whole answer.
  return with_length(compact_json(message));
}

std::optional<Request> decode_request(std::string_view message) {
  return with_object(message, [](const json& object) -> std::optional<Request> {
    auto kind = kind_of<Request::Kind>(object, kRequestKinds);
    if (!kind) return std::nullopt;
    Request request;
    request.kind = *kind;
    if (request.kind == Request::Kind::Run || request.kind == Request::Kind::Start) {
      if (!read(object, "key", request.key)) return std::nullopt;
    }
    if (request.kind == Request::Kind::Start) {
      auto env = object.find("env");
      if (env == object.end() || !env->is_object()) return std::nullopt;
      if (!read(*env, "stderrTerminal", request.env.stderr_terminal)) return std::nullopt;
    }
    if (request.kind == Request::Kind::Answer && !read(object, "answer", request.answer)) return std::nullopt;
    if (request.kind != Request::Kind::Run) return request;
    auto args = object.find("args");
    if (args == object.end() || !args->is_array()) return std::nullopt;
    for (const json& arg : *args) {
      if (!arg.is_string()) return std::nullopt;
      request.args.push_back(arg.get<std::string>());
    }
    auto found = object.find("env");
    if (found == object.end() || !found->is_object()) return std::nullopt;
    const json& env = *found;
    if (!read(env, "TZ", request.env.tz) || !read(env, "NO_COLOR", request.env.no_color) ||
        !read(env, "stdoutTerminal", request.env.stdout_terminal) ||
        !read(env, "stderrTerminal", request.env.stderr_terminal) ||
        !read(env, "stdinTerminal", request.env.stdin_terminal) || !read(env, "dataFolder", request.env.data_folder) ||
        !read(env, "dataFolderError", request.env.data_folder_error)) {
      return std::nullopt;
    }
    return request;
  });
}

std::optional<Reply> decode_reply(std::string_view message) {
  return with_object(message, [](const json& object) -> std::optional<Reply> {
    auto kind = kind_of<Reply::Kind>(object, kReplyKinds);
    if (!kind) return std::nullopt;
    Reply reply;
    reply.kind = *kind;
    switch (reply.kind) {
      case Reply::Kind::Ask:
      case Reply::Kind::Out:
      case Reply::Kind::Err: {
        std::string text;
        if (!read(object, "data", text)) return std::nullopt;
        auto data = from_base64(text);
        if (!data) return std::nullopt;
        reply.data = std::move(*data);
        break;
      }
      case Reply::Kind::Exit: {
        std::int64_t status = 0;
        if (!read(object, "status", status) || status < 0 || status > 255) return std::nullopt;
        reply.exit_status = static_cast<int>(status);
        break;
      }
      case Reply::Kind::Busy:
      case Reply::Kind::Cold:
      case Reply::Kind::Stale:
        if (!read(object, "reason", reply.reason)) return std::nullopt;
        break;
      case Reply::Kind::Status: {
        auto found = object.find("status");
        if (found == object.end() || !found->is_object()) return std::nullopt;
        const json& s = *found;
        AgentStatus& out = reply.status;
        if (!read(s, "pid", out.pid) || !read(s, "broker", out.broker) || !read(s, "baseUrl", out.base_url) ||
            !read(s, "config", out.config) || !read(s, "account", out.account) ||
            !read(s, "connected", out.connected) || !read(s, "connectedSince", out.connected_since_ms) ||
            !read(s, "lastEvent", out.last_event_ms) || !read(s, "lastMessage", out.last_message_ms) ||
            !read(s, "commandsServed", out.commands_served) || !read(s, "idleTimeout", out.idle_timeout_s) ||
            !read(s, "idleFor", out.idle_for_s) || !read(s, "logins", out.logins)) {
          return std::nullopt;
        }
        break;
      }
      case Reply::Kind::Ready:
        break;
    }
    return reply;
  });
}

std::optional<std::string> FrameReader::next() {
  if (oversized_ || buffer_.size() < 4) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(buffer_[i])); };
  const std::size_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  if (length > limit_) {
    oversized_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  if (buffer_.size() < 4 + length) return std::nullopt;
  std::string message = buffer_.substr(4, length);
  buffer_.erase(0, 4 + length);
  return message;
}

}  // namespace orvane::cli::agent
