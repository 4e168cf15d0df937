#include <fmt/format.h>

#include <thread>

#include "console.hpp"
#include "debug_text.hpp"
#include "diag.hpp"
#include "dxtrade/account_switch.hpp"
#include "dxtrade/client.hpp"
#include "dxtrade/connect_options.hpp"
#include "dxtrade/dxtrade.hpp"
#include "dxtrade/push_message.hpp"
#include "dxtrade/url.hpp"
#include "dxtrade/ws_channel.hpp"
#include "model.hpp"
#include "numbers.hpp"

namespace orvane::dxtrade {

using Clock = std::chrono::steady_clock;

namespace {

std::optional<std::string> route_of(const BrokerState& state, const std::string& account, std::string_view type) {
  auto by_account = state.default_routes.find(account);
  if (by_account == state.default_routes.end()) return std::nullopt;
  auto route = by_account->second.find(std::string(type));
  if (route == by_account->second.end()) return std::nullopt;
  return route->second;
}

// Fails for a configured account missing from the accounts the login offers; passes when it
// is offered or when no account list arrived (nothing to judge by).
Status check_account_offered(const BrokerState& state, const std::string& id) {
  if (state.accounts.empty()) return {};
  std::vector<std::string> ids;
  ids.reserve(state.accounts.size());
  for (const Account& account : state.accounts) {
    if (account.id == id) return {};
    ids.push_back(account.id);
  }
  return fail(account_not_available(id, ids));
}

// The live-account guard, before the switch: a target account that the login's account list
// shows with a paperMoney other than true is refused before the platform's session is moved
// to it (the switch changes the session of every later run too). An account the list does
// not show is judged after the switch.
Status check_target_paper(const BrokerState& state, const std::string& target, bool allow_live) {
  if (allow_live) return {};
  for (const Account& account : state.accounts) {
    if (account.id == target && account.paperMoney != true) {
      return fail(CoreError::live_account_guard(target, account.paperMoney));
    }
  }
  return {};
}

// Reads what the platform pushes after the account switch request into the state. The wait
// is a switch to the person watching only when the account actually changes.
void drain(PushSocket& socket, BrokerState& state, const Timings& timings, bool switching) {
  console::WaitIndicator wait(switching ? "Switching account" : "Receiving account data",
                              Clock::now() + timings.drain_sleep + timings.drain_duration);
  std::this_thread::sleep_for(timings.drain_sleep);
  const Clock::time_point end = Clock::now() + timings.drain_duration;
  while (Clock::now() < end) {
    WsRead read = socket.read(timings.drain_read_timeout);
    if (read.kind == WsReadKind::Timeout) continue;
    if (read.kind == WsReadKind::Closed || read.kind == WsReadKind::Error) break;
    if (read.kind != WsReadKind::Text) continue;
    apply_frame(state, read.message);
  }
}

// Makes sure the user's settings hold a default stock route for the target account: over
// the push channel, or over REST when the channel cannot take it. Never fails.
void repair_stock_route(const std::string& target, const BrokerState& state, PushSocket& socket, const HttpClient& http,
                        const std::string& base_url, const std::string& csrf_token, const Timings& timings) {
  std::string route = route_of(state, target, "STOCK").value_or("SMART");
  std::string key = fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", target);
  diag_debug("[connect] USER_SETTINGS missing STOCK route \u2014 setting {}={}\n", key, route);
  std::string message = settings_write_message(key, route);
  diag_debug("[ws] Writing user settings: {}\n", message);
  auto sent = socket.send_text(message, timings.push_handshake_timeout);
  if (sent) {
    diag_debug("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route\n");
    std::this_thread::sleep_for(timings.settings_write_pause);
    return;
  }
  diag_debug("[connect] WS settings write failed: {} \u2014 trying REST fallback\n", sent.error().message());
  std::string body = settings_body(key, route);
  const std::string url = base_url + "/api/users/settings";
  HttpRequest request{Method::Put, url, settings_put_headers(csrf_token, http.cookie_header(url)), std::move(body)};
  auto answer = send_checked(http, request);
  if (answer) {
    diag_debug("[connect] userSettings REST response: {}\n", truncate_chars(answer->body, 200));
  } else {
    diag_always("[connect] WARNING: Could not set default stock route via REST: {}\n", answer.error().display());
  }
}

}  // namespace

Result<BrokerConnection> connect(const Config& config, const Timings& timings, const ConnectOptions& options) {
  const std::string base_url = trim_base_url(config.broker.base_url);
  CredentialLoader load = options.load_credentials ? options.load_credentials : CredentialLoader(&load_credentials);

  // Log in: the session cookies and the CSRF token every later request carries.
  auto session = [&] {
    console::WaitIndicator wait("Logging in");
    return login(base_url, load, {timings.http_connect_timeout, timings.http_deadline, options.extra_ca_pem});
  }();
  if (!session) return fail(std::move(session.error()));

  // Open the push channel; its first frames describe the accounts and their state.
  auto channel = open_push_channel(base_url, *session->http, timings, options.extra_ca_pem);
  if (!channel) return fail(std::move(channel.error()));
  BrokerState state = std::move(channel->state);
  std::string tracking_id = std::move(channel->tracking_id);
  PushSocket socket = std::move(channel->socket);

  // The target account: the configured one, else the platform's current one. A configured
  // account that the login does not offer is refused before anything is switched.
  if (config.account.id) {
    if (auto offered = check_account_offered(state, *config.account.id); !offered) return fail(offered.error());
  }
  std::optional<std::string> target = config.account.id ? config.account.id : state.current_account_id();
  if (target) {
    if (auto paper = check_target_paper(state, *target, config.account.allow_live); !paper) return fail(paper.error());
    std::optional<std::string> current = state.current_account_id();
    const bool needs_new_ws = !current || *current != *target;
    diag_always("[connect] Account switch: target={}, current={}, needs_new_ws={}\n", *target, debug_text(current),
                needs_new_ws);
    diag_always("[connect] Pre-drain short locate: {} destinations, {} requests\n",
                state.short_locate_destinations.size(), state.short_locates.size());

    // The switch is sent even when the platform already works on the target.
    auto switched = switch_account_request(*session->http, base_url, session->csrf_token, *target);
    if (!switched) return fail(std::move(switched.error()));

    // Take in what the switch pushes on the old channel.
    drain(socket, state, timings, needs_new_ws);
    diag_always("[connect] Post-drain short locate: {} destinations, {} requests\n",
                state.short_locate_destinations.size(), state.short_locates.size());

    // A new channel with the switch's cookies, keeping the locate data of the old one.
    if (needs_new_ws) {
      std::vector<std::string> saved_destinations = state.short_locate_destinations;
      std::vector<ShortLocateRequest> saved_locates = state.short_locates;
      diag_always("[connect] Saved {} destinations and {} locates before new WS\n", saved_destinations.size(),
                  saved_locates.size());
      socket.close(timings.push_close_wait);
      socket = PushSocket();
      auto reopened = open_push_channel(base_url, *session->http, timings, options.extra_ca_pem);
      if (!reopened) return fail(std::move(reopened.error()));
      state = std::move(reopened->state);
      tracking_id = std::move(reopened->tracking_id);
      socket = std::move(reopened->socket);
      diag_always("[connect] New WS handshake: {} destinations, {} requests\n", state.short_locate_destinations.size(),
                  state.short_locates.size());
      if (state.short_locate_destinations.empty() && !saved_destinations.empty()) {
        diag_debug("[connect] Merging {} saved short locate destinations from pre-switch WS\n",
                   saved_destinations.size());
        state.short_locate_destinations = std::move(saved_destinations);
      }
      if (state.short_locates.empty() && !saved_locates.empty()) {
        diag_debug("[connect] Merging {} saved short locate requests from pre-switch WS\n", saved_locates.size());
        state.short_locates = std::move(saved_locates);
      }
    }
    diag_always("[connect] Final short locate: {} destinations, {} requests\n", state.short_locate_destinations.size(),
                state.short_locates.size());

    // A configured account the platform did not move to: requests would act on one account
    // while the pushed state describes another.
    std::optional<std::string> now_current = state.current_account_id();
    if (config.account.id && now_current && *now_current != *target) {
      return fail(CoreError::config(
          fmt::format("Account {} could not be selected; the platform stayed on {}", *target, *now_current)));
    }
  }

  // Refuse a live account unless the configuration allows it.
  if (!config.account.allow_live) {
    const std::optional<Account>& account = state.current_account;
    if (!account || account->paperMoney != true) {
      return fail(CoreError::live_account_guard(account ? account->id : "unknown",
                                                account ? account->paperMoney : std::nullopt));
    }
  }

  // The current account's default route for stock orders.
  std::optional<std::string> current = state.current_account_id();
  std::optional<std::string> default_stock_route = current ? route_of(state, *current, "STOCK") : std::nullopt;
  diag_debug("[connect] default_stock_route={} user_has_stock_route={}\n", debug_text(default_stock_route),
             state.user_has_stock_route());

  // The user's settings must name a stock route for the target account.
  if (target && !state.user_has_stock_route()) {
    repair_stock_route(*target, state, socket, *session->http, base_url, session->csrf_token, timings);
  }

  // The connector and the starter of live events.
  std::optional<std::string> account_id = config.account.id ? config.account.id : current;
  auto client = std::make_shared<DxTradeClient>(ClientFields{
      .base_url = base_url,
      .csrf_token = std::move(session->csrf_token),
      .tracking_id = std::move(tracking_id),
      .default_stock_route = std::move(default_stock_route),
      .http = std::move(session->http),
      .account_id = std::move(account_id),
      .allow_live = config.account.allow_live,
  });
  EventStarter start_events(
      [socket = std::move(socket), timings]() mutable { return start_push_reader(std::move(socket), timings); });
  return BrokerConnection{std::move(state), std::move(client), std::move(start_events)};
}

Result<BrokerConnection> connect(const Config& config, const Timings& timings) {
  return connect(config, timings, ConnectOptions{});
}

}  // namespace orvane::dxtrade
