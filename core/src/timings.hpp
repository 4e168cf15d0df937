#pragma once
// Every fixed wait of the broker protocols and of the front end, in one place.
// The shipped program always uses the defaults; in-process tests pass shorter ones.

#include <chrono>

namespace orvane {

using namespace std::chrono_literals;

struct Timings {
  // HTTP client
  std::chrono::milliseconds http_connect_timeout = 30s;
  std::chrono::milliseconds http_deadline = 30s;
  // Push channel, connect time
  std::chrono::milliseconds push_phase1 = 12s;        // until the accounts frame
  std::chrono::milliseconds push_phase2 = 3s;         // after the accounts frame
  std::chrono::milliseconds push_read_timeout = 15s;  // socket read timeout while connecting
  std::chrono::milliseconds push_handshake_timeout = 30s;
  std::chrono::milliseconds push_close_wait = 1s;  // for the peer's answer to our Close frame
  // Push channel, reader thread
  std::chrono::milliseconds reader_read_timeout = 5s;  // each timeout sends Idle
  std::chrono::milliseconds keepalive_interval = 30s;
  // Connect
  std::chrono::milliseconds drain_sleep = 2s;
  std::chrono::milliseconds drain_duration = 2s;
  std::chrono::milliseconds drain_read_timeout = 500ms;
  std::chrono::milliseconds settings_write_pause = 500ms;
  // IBKR
  std::chrono::milliseconds tws_connect_timeout = 10s;
  std::chrono::milliseconds position_poll_tick = 1s;  // ten ticks per poll
  std::chrono::milliseconds order_stream_idle_sleep = 100ms;
  // From a snapshot request to its end marker (positions, open orders, account
  // summary), and for the answer of a symbol search or a contract details request.
  std::chrono::milliseconds tws_snapshot_timeout = 30s;
  // From a borrow (shortable) market data request to the first values of its ticks.
  std::chrono::milliseconds borrow_wait = 3s;
  // After a quote's prices and sizes are in, for the time of its last trade, which TWS sends
  // after them (within the quote wait).
  std::chrono::milliseconds quote_time_wait = 250ms;
  // The agent (the per-user process that keeps the session between commands)
  std::chrono::milliseconds agent_login_window = 10min;  // at most three logins within it
  std::chrono::milliseconds agent_start_wait = 10s;      // for a started agent to listen
  std::chrono::milliseconds agent_request_wait = 5s;     // for a connected command's request
  // For the agent to answer a command (take it, or say that another one runs).
  std::chrono::milliseconds agent_accept_wait = 5s;
  // Between the agent's notices to a waiting command that another one still runs.
  std::chrono::milliseconds agent_busy_notice = 1s;
  std::chrono::milliseconds agent_config_check = 2s;  // between checks of the configuration file
  // Front end waits
  std::chrono::milliseconds order_history_wait = 15s;
  std::chrono::milliseconds probe_history_wait = 10s;
  std::chrono::milliseconds locate_quote_wait = 30s;
  // From a quote request to the first quote of each symbol (quote, order previews).
  std::chrono::milliseconds quote_wait = 5s;
  // From a sent order, cancel or close to its outcome in the broker's stream.
  std::chrono::milliseconds order_outcome_wait = 10s;
  // Between the heartbeat lines of `events` while nothing else happens.
  std::chrono::milliseconds events_heartbeat = 10s;
  // From a rejected order without its reason to the notice that gives the reason.
  std::chrono::milliseconds rejection_reason_wait = 1s;
};

}  // namespace orvane
