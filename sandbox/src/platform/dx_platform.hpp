#pragma once
// A simulated DXtrade platform on loopback: the start page with its CSRF token, login,
// account switch, user settings, and the push channel at /client/connector speaking
// Atmosphere-style frames. It records everything clients send so tests can check the
// exact wire form, and misbehaves on request (see Reaction and PushBehaviour).
//
// Runs its own I/O thread; every public function may be called from any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scenario.hpp"

namespace orvane::sandbox {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  HeaderList headers;  // in wire order, names as sent
  std::string body;

  std::string path() const { return target.substr(0, target.find('?')); }
  // All values of a header (case-insensitive name).
  std::vector<std::string> header(std::string_view name) const;
};

struct RecordedWsMessage {
  int connection = 0;  // 1 for the first push channel opened, 2 for the next, ...
  std::string text;
};

struct PlatformOptions {
  bool tls = false;  // https/wss with a certificate generated at start
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0 picks a free port
};

class DxPlatform {
 public:
  explicit DxPlatform(Scenario scenario);
  ~DxPlatform();
  DxPlatform(const DxPlatform&) = delete;
  DxPlatform& operator=(const DxPlatform&) = delete;

  std::expected<void, std::string> start(const PlatformOptions& options = {});
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT", or "https://localhost:PORT" with TLS.
  std::string base_url() const;
  // The authority clients must trust for TLS (empty without TLS).
  std::string ca_pem() const;

  // What clients sent, in arrival order. Push-channel handshakes are recorded as requests
  // too (method GET, target /client/connector?...).
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::vector<RecordedWsMessage> ws_messages() const;
  std::vector<std::string> pongs() const;  // payloads of the Pong frames received
  std::size_t open_push_connections() const;
  std::map<std::string, std::string> user_settings() const;
  // The account the sessions currently work on (the last switch, or the scenario's).
  std::string current_account() const;
  // Frames pushed in answer to REST requests (orders, quotes, locates, ...), in the order
  // they went out, whether or not a push channel was open to receive them.
  std::vector<std::string> rest_pushes() const;
  // The values of every cookie the platform set (Set-Cookie answers, canned ones included)
  // and every CSRF token its start page handed out: what a client must never disclose.
  std::vector<std::string> issued_cookie_values() const;
  std::vector<std::string> issued_csrf_tokens() const;

  // Steering while running.
  void set_reaction(const std::string& route, Reaction reaction);
  void clear_reaction(const std::string& route);
  void set_push_behaviour(PushBehaviour behaviour);
  void push_frame(std::string frame);               // to every open push channel
  void close_push_connections();                    // Close frame on every open push channel
  void ping_push_connections(std::string payload);  // Ping frame on every open push channel

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// {"type":...,"accountId":...,"body":...} as compact JSON.
std::string push_envelope(std::string_view type, const nlohmann::json& account_id, const nlohmann::json& body);
// The same with the body given as JSON text.
std::string push_envelope_text(std::string_view type, const nlohmann::json& account_id, std::string_view body);
// Atmosphere framing with message sizes: "{len}|{msg}|{len}|{msg}".
std::string push_frame_of(const std::vector<std::string>& messages);
// The frames a new push channel of a session on `account` receives after its tracking frame
// (the account list and balances, the book and the instruments, the locates unless a later
// channel goes without them, the settings and routes), as a DxPlatform sends them.
std::vector<std::string> connect_burst(const Scenario& scenario, const std::string& account, bool first_channel = true);
// The frames a session's push channels receive when it switches to `account`: the switch with
// the account's balances, then its book.
std::vector<std::string> switch_frames(const ScenarioAccount& account);

}  // namespace orvane::sandbox
