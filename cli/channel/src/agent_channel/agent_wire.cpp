#include "agent_channel/agent_wire.hpp"

#include <openssl/evp.h>
#include <simdjson.h>

#include <limits>
#include <nlohmann/json.hpp>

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
using Object = simdjson::dom::object;

bool read(const Object& object, std::string_view key, std::string& out) {
  std::string_view text;
  if (object[key].get_string().get(text) != simdjson::SUCCESS) return false;
  out = std::string(text);
  return true;
}

bool read(const Object& object, std::string_view key, bool& out) {
  return object[key].get_bool().get(out) == simdjson::SUCCESS;
}

bool read(const Object& object, std::string_view key, std::int64_t& out) {
  return object[key].get_int64().get(out) == simdjson::SUCCESS;
}

// A member that is text or null.
bool read(const Object& object, std::string_view key, std::optional<std::string>& out) {
  simdjson::dom::element element;
  if (object[key].get(element) != simdjson::SUCCESS) return false;
  if (element.is_null()) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (element.get_string().get(text) != simdjson::SUCCESS) return false;
  out = std::string(text);
  return true;
}

bool read(const Object& object, std::string_view key, std::optional<std::int64_t>& out) {
  simdjson::dom::element element;
  if (object[key].get(element) != simdjson::SUCCESS) return false;
  if (element.is_null()) {
    out.reset();
    return true;
  }
  std::int64_t n = 0;
  if (element.get_int64().get(n) != simdjson::SUCCESS) return false;
  out = n;
  return true;
}

template <class Kind, std::size_t N>
std::optional<Kind> kind_of(const Object& object, const std::string_view (&names)[N]) {
  std::string name;
  if (!read(object, "type", name)) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// Parses `message` as a JSON object; simdjson bounds the nesting depth, so no input can
// exhaust the stack.
template <class Fn>
auto with_object(std::string_view message, Fn&& fn) -> decltype(fn(std::declval<const Object&>())) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(message);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  Object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  return fn(object);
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
  return with_length(message.dump(-1, ' ', false, json::error_handler_t::replace));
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
  return with_length(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<Request> decode_request(std::string_view message) {
  return with_object(message, [](const Object& object) -> std::optional<Request> {
    auto kind = kind_of<Request::Kind>(object, kRequestKinds);
    if (!kind) return std::nullopt;
    Request request;
    request.kind = *kind;
    if (request.kind == Request::Kind::Run || request.kind == Request::Kind::Start) {
      if (!read(object, "key", request.key)) return std::nullopt;
    }
    if (request.kind == Request::Kind::Start) {
      Object env;
      if (object["env"].get_object().get(env) != simdjson::SUCCESS) return std::nullopt;
      if (!read(env, "stderrTerminal", request.env.stderr_terminal)) return std::nullopt;
    }
    if (request.kind == Request::Kind::Answer && !read(object, "answer", request.answer)) return std::nullopt;
    if (request.kind != Request::Kind::Run) return request;
    simdjson::dom::array args;
    if (object["args"].get_array().get(args) != simdjson::SUCCESS) return std::nullopt;
    for (simdjson::dom::element arg : args) {
      std::string_view text;
      if (arg.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
      request.args.emplace_back(text);
    }
    Object env;
    if (object["env"].get_object().get(env) != simdjson::SUCCESS) return std::nullopt;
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
  return with_object(message, [](const Object& object) -> std::optional<Reply> {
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
        Object s;
        if (object["status"].get_object().get(s) != simdjson::SUCCESS) return std::nullopt;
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
