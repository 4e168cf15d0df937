// The IBKR connect procedure: from the configuration to a connection whose state holds
// the accounts, positions, open orders and balances known when it returns.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "diag.hpp"
#include "ibkr/client.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/ibkr.hpp"
#include "ibkr/streams.hpp"

namespace orvane::ibkr {

namespace {

// Every connect of the process, successful or not, takes the next client id, so that
// repeated connects never collide with a connection TWS still holds.
std::atomic<std::uint32_t> connects{0};

// Further client ids tried when TWS says the id is in use.
constexpr int kClientIdRetries = 3;

}  // namespace

Result<BrokerConnection> connect(const Config& config, const Timings& timings) {
  auto [address, base_id] = gateway_settings(config);
  std::int32_t client_id = effective_client_id(base_id, connects.fetch_add(1));
  diag_always("[ibkr] connecting to {} with client_id={}\n", address, client_id);

  // A client id that an earlier run left connected (or another program holds) is refused
  // by TWS; the next few ids are tried before giving up.
  auto connected = tws::Client::connect(address, client_id, timings.tws_connect_timeout);
  for (int retry = 0; retry < kClientIdRetries && !connected && tws::refused_client_id(connected.error()); ++retry) {
    const std::int32_t next_id = effective_client_id(client_id, 1);
    diag_always("[ibkr] client id {} is in use, trying {}\n", client_id, next_id);
    client_id = next_id;
    connected = tws::Client::connect(address, client_id, timings.tws_connect_timeout);
  }
  if (!connected) {
    const CoreError& error = connected.error();
    return fail(CoreError::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                                              client_id, error.message(), connect_hint(error)),
                                  error.code()));
  }
  std::shared_ptr<tws::Client> client = std::move(*connected);
  diag_always("[ibkr] connected successfully (server_version={})\n", client->server_version());

  auto managed = client->managed_accounts(timings.tws_connect_timeout);
  if (!managed) return fail(config_failure("Failed to get managed accounts", managed.error()));
  if (managed->empty()) return fail(CoreError::config("No managed accounts returned by TWS"));

  // The account the configuration names, or the first one TWS lists. Falling back to
  // another account than the one named would show or trade the wrong account.
  std::string current = managed->front();
  if (const auto& wanted = config.account.id) {
    if (std::find(managed->begin(), managed->end(), *wanted) == managed->end()) {
      return fail(account_not_available(*wanted, *managed));
    }
    current = *wanted;
  }

  std::vector<Account> accounts;
  for (const auto& id : *managed) accounts.push_back(account_record(id));
  BrokerState state;
  state.apply(event::Accounts{std::move(accounts), account_record(current)});

  if (!config.account.allow_live && state.current_account && state.current_account->paperMoney != true) {
    return fail(CoreError::live_account_guard(state.current_account->id, state.current_account->paperMoney));
  }

  // A snapshot that does not finish fails the connect: an empty list would pass for an
  // account without positions or orders.
  const auto wait = timings.tws_snapshot_timeout;
  auto positions = position_snapshot(*client, current, wait);
  if (!positions) return fail(config_failure("Position snapshot failed", positions.error()));
  if (!positions->empty()) state.apply(event::Positions{current, std::move(*positions)});
  KnownOrders known_orders;
  auto orders = open_order_snapshot(*client, wait, known_orders);
  if (!orders) return fail(config_failure("Open-order snapshot failed", orders.error()));
  if (!orders->empty()) state.apply(event::Orders{current, std::move(*orders)});
  auto metrics = account_summary(*client, current, wait);
  if (!metrics) return fail(config_failure("Account summary failed", metrics.error()));
  if (*metrics) state.apply(event::AccountMetrics{**metrics, current});

  auto updates = client->order_updates();
  if (!updates) return fail(config_failure("Failed to start order update stream", updates.error()));
  auto pnl = client->pnl(current, "");
  if (!pnl) return fail(config_failure("Failed to start P&L stream", pnl.error()));

  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto ibkr = std::make_shared<IbkrClient>(shutdown, std::move(client), current, timings);
  EventBundle bundle{std::move(*updates), std::move(*pnl), ibkr, shutdown, std::move(known_orders)};

  BrokerConnection connection;
  connection.state = std::move(state);
  connection.broker = ibkr;
  connection.start_events = EventStarter([bundle = std::move(bundle)](const EventOptions& options) mutable {
    return Result<EventStream>(start_event_threads(std::move(bundle), options));
  });
  return connection;
}

}  // namespace orvane::ibkr
