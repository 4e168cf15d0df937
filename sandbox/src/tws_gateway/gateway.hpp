#pragma once
// A simulated TWS / IB Gateway: speaks the TWS API socket protocol at version 176 and
// answers from a Scenario. Runs on its own thread; start it on port 0 for tests and read
// back what clients sent. Fault hooks make it misbehave on purpose: drop the connection
// in the handshake or in the middle of an answer, answer with another server version,
// refuse a client id already in use, or replace the answer to any request with raw bytes;
// the scenario's faults withhold end markers or answer with errors.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tws_gateway/ids.hpp"
#include "tws_gateway/scenario.hpp"
#include "tws_gateway/server_messages.hpp"
#include "tws_gateway/wire.hpp"

namespace orvane::sandbox::tws {

// One message a client sent. The handshake's version range is recorded as a single
// field (for example "v176..176") with client id -1.
struct Recorded {
  std::int32_t client_id = -1;  // -1 until the client's startApi
  Fields fields;
};

// One step of a replaced answer.
struct Reply {
  enum class Kind { Bytes, Normal, Close };
  Kind kind = Kind::Normal;
  std::string bytes;

  static Reply message(const Fields& fields) { return {Kind::Bytes, to_frame(fields)}; }
  static Reply raw(std::string bytes) { return {Kind::Bytes, std::move(bytes)}; }
  static Reply normal() { return {Kind::Normal, {}}; }  // the gateway's own answer
  static Reply close() { return {Kind::Close, {}}; }    // drop the connection
};

struct GatewayOptions {
  int server_version = 176;        // what the handshake answer announces
  bool drop_in_handshake = false;  // close after reading the version range, unanswered
  bool reject_duplicate_client_id = true;
  bool farm_notices = true;  // the informational 2104/2106/2158 notices after startApi
};

class Gateway {
 public:
  explicit Gateway(Scenario scenario, GatewayOptions options = {});
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Listens on host:port (0 picks a free port) and starts serving. Returns the port.
  Result<std::uint16_t> start(const std::string& host = "127.0.0.1", std::uint16_t port = 0);
  // Closes every connection and the listener; waits for the gateway's thread.
  void stop();

  std::uint16_t port() const;
  std::string address() const;  // "{host}:{port}", e.g. "127.0.0.1:4002"

  // Everything below may be called from any thread while the gateway runs.

  // Answers `request` by `replies` instead of the normal answer (an empty list answers
  // nothing). Applies to later requests until cleared.
  void override_reply(FromClient request, std::vector<Reply> replies);
  void clear_overrides();
  void set_options(const GatewayOptions& options);
  void update_scenario(const std::function<void(Scenario&)>& change);

  std::vector<Recorded> received() const;
  std::vector<Recorded> received(FromClient request) const;  // by the first field
  // Waits until at least `count` such requests were received and answered.
  bool wait_for(FromClient request, std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<PlacedOrder> placed_orders() const;
  // Client ids of accepted startApi requests, in order.
  std::vector<std::int32_t> client_ids() const;
  std::size_t open_connections() const;

  // Sends to every client that finished startApi.
  void push(const Fields& fields);
  void push_raw(const std::string& bytes);
  // A pnl update to every client subscribed to P&L of `account`.
  void push_pnl(const std::string& account, std::optional<double> daily, std::optional<double> unrealized,
                std::optional<double> realized);
  // Changes a position as a trade elsewhere would: the row of that account and symbol takes
  // `row`'s size and cost (a new one goes last; size 0 removes it), and every client whose
  // position subscription is open gets the row.
  void set_position(const PositionRow& row);
  // An order placed by the client with this id (through another path than its own
  // placeOrder): it joins the open orders, and that client's connections get its openOrder
  // and orderStatus, as TWS tells a client of its own orders.
  void add_order(const OpenOrderRow& row, std::int32_t client_id);
  void drop_connections();

  // The gateway's state, shared with the connections it serves (defined in the source).
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvane::sandbox::tws
