#pragma once
// The scenario section "rest": how the simulated platform answers order entry, instrument
// lookup, market data, order history and short-locate requests, and with what timing.
//
//   "rest": {
//     "push_delay_ms": 150,            // before the pushes that answer a request
//     "history_delay_ms": 300,         // before the ORDERS push of a history request
//     "market": {"AAPL": {"bid": 189.1, "ask": 189.12, "last": 189.11, "volume": 51234000,
//                         "bid_size": 300, "ask_size": 200}},
//     "order_rejects": {"GME": "Short sale not allowed"},  // orders of these symbols are rejected
//     "locates": {                     // by symbol; "*" for every other symbol
//       "GME": {"rate": 0.035, "available": 300, "delay_ms": 800},
//       "AMC": {"reject": "No shares available to borrow"},
//       "*":   {"message_type": "SHORT_LOCATE_QUOTE", "status": "AVAILABLE"}
//     }
//   }
//
// Orders and locates of the accounts may give their times relative to when the scenario
// is loaded: "age_minutes" (created that long ago) and, on locates, "expires_in_minutes".

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvane::sandbox {

struct LocateReaction {
  std::optional<std::string> reject;                 // answer {"status":"FAILED","message":reject}, push nothing
  std::string message_type = "SHORT_LOCATE_UPDATE";  // or SHORT_LOCATE_QUOTE, ...
  std::string status = "QUOTED";
  double rate = 0.01;                      // per share
  std::optional<std::int64_t> available;   // shares offered; default: the requested quantity
  std::optional<std::string> destination;  // default: the scenario's first destination
  std::uint32_t delay_ms = 300;            // before the quote push
  std::uint32_t expires_in_ms = 120000;    // the offer's lifetime
  bool silent = false;                     // take the request, never quote
};

struct RestBehaviour {
  std::uint32_t push_delay_ms = 150;
  std::uint32_t history_delay_ms = 300;
  nlohmann::json market = nlohmann::json::object();  // symbol -> {bid, ask, last, volume, bid_size, ask_size}
  std::map<std::string, LocateReaction> locates;
  // Orders of these symbols are rejected with this reason (and any order whose value exceeds
  // the account's stock buying power with "Insufficient buying power").
  std::map<std::string, std::string> order_rejects;

  // The reaction for a symbol: its own, else "*", else the defaults.
  LocateReaction locate_for(const std::string& symbol) const;
};

// Throws nlohmann::json::exception on wrong types (the scenario loader reports it).
RestBehaviour parse_rest_behaviour(const nlohmann::json& section);

// Replaces "age_minutes" / "expires_in_minutes" of one order or locate object with
// absolute millisecond times: orders get createdTime, modifiedTime (and lastFillTime when
// filled) unless they carry them; locates get createdTime and expiresIn.
void resolve_order_times(nlohmann::json& order, std::int64_t now_ms);
void resolve_locate_times(nlohmann::json& locate, std::int64_t now_ms);

}  // namespace orvane::sandbox
