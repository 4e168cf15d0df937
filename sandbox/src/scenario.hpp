#pragma once
// A sandbox scenario: what the simulated platforms know (users, accounts with balances,
// positions, orders, instruments, short locates, settings) and how they misbehave.
// Loaded from JSON; unknown sections are kept in `raw` so other simulators can read theirs.

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rest_scenario.hpp"

namespace orvane::sandbox {

struct ScenarioUser {
  std::string username;
  std::string password;
};

struct ScenarioAccount {
  // The platform's account object as sent in ACCOUNTS (id, accountCode, paperMoney, ...).
  nlohmann::json account;
  std::string id;                                          // the account object's id, as text
  nlohmann::json metrics;                                  // ACCOUNT_METRICS allMetrics object, or null
  nlohmann::json positions = nlohmann::json::array();      // POSITIONS body
  nlohmann::json orders = nlohmann::json::array();         // ORDERS body (working orders)
  nlohmann::json order_history = nlohmann::json::array();  // orders answered to a history request
  nlohmann::json short_locates = nlohmann::json::array();  // SHORT_LOCATE_ORDER body elements

  // `positions` and `orders` as JSON text, written once and kept: a large book costs more to
  // write than to send, and every burst and account switch sends it. Whoever changes
  // `positions` or `orders` calls books_changed().
  const std::string& positions_text() const;
  const std::string& orders_text() const;
  void books_changed() {
    positions_cache.reset();
    orders_cache.reset();
  }

 private:
  mutable std::optional<std::string> positions_cache, orders_cache;
};

// A canned answer for one route, replacing the platform's own ("METHOD /path" keys).
struct Reaction {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, e.g. Location
  std::uint32_t delay_ms = 0;                                // wait before answering
  bool close_connection = false;                             // drop the connection instead of answering
  std::optional<std::uint32_t> times;                        // answer this many times, then behave normally
  // The platform still handles the request (a switch still switches); only the answer is this one.
  bool pass_through = false;
  // Only requests whose query contains this text get the reaction (empty: every request).
  std::string query_contains;
  // The body is a gzip stream (Content-Encoding: gzip) of this many zero bytes instead of
  // `body`: a small answer that inflates to a large one.
  std::uint64_t gzip_zeros = 0;
  // The answer also carries a fresh SESSION cookie for the caller's session, as a platform
  // that rotates its session cookie does; the cookie the request came with stops working.
  bool rotate_session = false;
};

// How the push channel behaves.
struct PushBehaviour {
  std::uint32_t heartbeat_ms = 10000;               // "X" frames while idle; 0 = none
  std::optional<std::string> tracking_id;           // fixed tracking id (36 characters); random otherwise
  bool tracking_id_with_burst = false;              // first frame carries the id and the accounts
  bool short_locates_on_reconnect = true;           // later channels of a session repeat the locate data
  std::uint32_t burst_delay_ms = 0;                 // pause between the tracking frame and the burst
  std::vector<std::string> garbage_frames;          // sent right after the tracking frame
  std::optional<std::uint32_t> close_after_frames;  // close after this many frames (mid-burst)
  bool close_after_burst = false;                   // send a Close frame once the burst is out
  bool silent = false;                              // accept the handshake, then send nothing
  std::optional<int> refuse_status;                 // answer the handshake with this status instead
  std::uint32_t redirects = 0;                      // answer the handshake with this many 302s first
  std::optional<std::string> redirect_location;     // their Location ("{port}": the platform's); default: own target
  bool echo_settings = true;                        // answer SAVE_USER_SETTINGS with USER_SETTINGS
};

struct Scenario {
  std::vector<ScenarioUser> users;
  std::vector<ScenarioAccount> accounts;
  std::optional<std::string> current_account;  // default: the first account
  nlohmann::json instruments = nlohmann::json::array();
  std::vector<std::string> short_locate_destinations;
  std::map<std::string, std::string> user_settings;
  std::map<std::string, std::map<std::string, std::string>> default_routes;
  PushBehaviour push;
  std::map<std::string, Reaction> reactions;  // "POST /api/auth/login" -> canned answer
  // The start page lies behind a redirect hop that sets a cookie, as a load balancer's
  // sticky-session hop does: "GET /" without the hop's cookie answers 302 to /login with
  // Set-Cookie DXROUTE, and /login is the start page for a request that carries it (one
  // without it is sent back to /).
  bool start_page_hop = false;
  RestBehaviour rest;  // order entry, lookup, market data, history, locates
  nlohmann::json raw;  // the whole document, for other simulators

  const ScenarioAccount* find_account(std::string_view id) const;
};

// Reads a scenario document; the error names the offending member.
std::expected<Scenario, std::string> parse_scenario(const nlohmann::json& document);
std::expected<Scenario, std::string> parse_scenario_text(std::string_view text);
std::expected<Scenario, std::string> load_scenario_file(const std::string& path);

}  // namespace orvane::sandbox
