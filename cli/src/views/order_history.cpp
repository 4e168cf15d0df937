#include "views/order_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "console.hpp"
#include "numbers.hpp"
#include "views/columns.hpp"
#include "views/et_dates.hpp"
#include "views/events.hpp"
#include "views/formats.hpp"

namespace orvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

const OptionalString& time_key(const Order& order) {
  return order.transactionTime ? order.transactionTime : order.issueTime;
}

std::string_view or_text(const OptionalString& text, std::string_view fallback) {
  return text ? std::string_view(*text) : fallback;
}

// A number with `precision` decimals, or "--" when absent, right-aligned.
void append_optional(std::string& out, const OptionalDouble& value, int precision, std::size_t width) {
  if (value) {
    append_fixed(out, *value, precision, width);
  } else {
    append_right(out, "--", width);
  }
}

void append_csv_number(std::string& out, const OptionalDouble& value, int precision) {
  if (value) append_fixed(out, *value, precision);
}

}  // namespace

std::string_view order_time_key(const Order& order) { return or_text(time_key(order), ""); }

std::vector<const Order*> sort_by_time(const std::vector<Order>& orders) {
  return sort_by_time(std::span<const std::vector<Order>>(&orders, 1));
}

std::vector<const Order*> sort_by_time(std::span<const std::vector<Order>> batches) {
  struct Keyed {
    std::string_view key;
    const Order* order;
  };
  std::size_t count = 0;
  for (const std::vector<Order>& batch : batches) count += batch.size();
  std::vector<Keyed> keyed;
  keyed.reserve(count);
  for (const std::vector<Order>& batch : batches) {
    for (const Order& o : batch) keyed.push_back({order_time_key(o), &o});
  }
  // string_view compares bytes as unsigned char, and a prefix sorts first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<const Order*> sorted;
  sorted.reserve(keyed.size());
  for (const Keyed& k : keyed) sorted.push_back(k.order);
  return sorted;
}

namespace {

// The value of the `count` digits at `at`, when they are all digits.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (char c : text.substr(at, count)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> time_key_millis(std::string_view text) {
  // YYYY-MM-DD?hh:mm:ss, with T or a space between date and time.
  const auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  // A fraction of a second: its first three digits are the milliseconds.
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    for (int scale = 100; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
      millis += std::int64_t{text[at] - '0'} * scale;
    }
    if (at == first) return std::nullopt;
  }
  // The zone: Z, or an offset +hh:mm / +hhmm (east of UTC) or -hh:mm / -hhmm.
  std::int64_t offset_minutes = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    const auto hours = digits_at(text, at + 1, 2);
    const bool colon = at + 3 < text.size() && text[at + 3] == ':';
    const auto minutes = digits_at(text, at + (colon ? 4 : 3), 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offset_minutes = std::int64_t{sign} * (*hours * 60 + *minutes);
    at += colon ? 6 : 5;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  const std::int64_t seconds =
      days * 86400 + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

std::size_t keep_in_history(std::vector<Order>& orders, std::string_view event_account, const HistoryFilter& filter) {
  const std::size_t before = orders.size();
  if (!filter.account.empty() && !event_account.empty() && event_account != filter.account) {
    orders.clear();
    return before;
  }
  std::erase_if(orders, [&](const Order& order) {
    const auto at = time_key_millis(order_time_key(order));
    return at && (*at < filter.from_ms || *at > filter.to_ms);
  });
  return before - orders.size();
}

namespace {

// Collects rendered text. With a sink, every megabyte gathered goes to it at the end of a
// row; without one, the whole text stays and is returned.
class Rendered {
 public:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  Rendered(Output* sink, std::size_t expected) : sink_(sink) { text.reserve(sink ? kPiece + kPiece / 8 : expected); }
  void row_done() {
    if (sink_ && text.size() >= kPiece) {
      sink_->out(text);
      text.clear();
    }
  }
  std::string finish() {
    if (sink_ && !text.empty()) {
      sink_->out(text);
      text.clear();
    }
    return std::move(text);
  }

  std::string text;

 private:
  Output* sink_;
};

void table_rows(Rendered& r, std::span<const Order* const> orders) {
  std::string& out = r.text;
  fmt::format_to(std::back_inserter(out), "{:<20} {:<8} {:>6} {:>8} {:>8} {:>10} {:>10} {:>8} {:>10}\n", "Time",
                 "Symbol", "Side", "Type", "Qty", "Limit", "Fill", "Filled", "Status");
  out.append(96, '-');
  out += '\n';
  for (const Order* o : orders) {
    const OptionalString& key = time_key(*o);
    append_left(out, key ? truncate_chars(*key, 19) : std::string_view("--"), 20);
    out += ' ';
    append_left(out, or_text(o->instrument, "?"), 8);
    out += ' ';
    append_right(out, or_text(o->side, "?"), 6);
    out += ' ';
    append_right(out, or_text(o->type, "?"), 8);
    out += ' ';
    append_fixed(out, o->quantity.value_or(0), 1, 8);
    out += ' ';
    append_optional(out, o->limitPrice, 2, 10);
    out += ' ';
    append_optional(out, o->averagePrice, 2, 10);
    out += ' ';
    append_optional(out, o->filledQuantity, 1, 8);
    out += ' ';
    append_right(out, or_text(o->status, "?"), 10);
    out += '\n';
    r.row_done();
  }
}

void csv_rows(Rendered& r, std::span<const Order* const> orders) {
  std::string& out = r.text;
  out += "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n";
  for (const Order* o : orders) {
    append_csv_field(out, order_time_key(*o));
    out += ',';
    append_csv_field(out, or_text(o->instrument, ""));
    out += ',';
    append_csv_field(out, or_text(o->side, ""));
    out += ',';
    append_csv_field(out, or_text(o->type, ""));
    out += ',';
    append_csv_field(out, or_text(o->status, ""));
    out += ',';
    append_csv_number(out, o->quantity, 1);
    out += ',';
    append_csv_number(out, o->limitPrice, 4);
    out += ',';
    append_csv_number(out, o->averagePrice, 4);
    out += ',';
    append_csv_number(out, o->filledQuantity, 1);
    out += ',';
    append_csv_field(out, o->tif ? std::string_view(*o->tif) : or_text(o->timeInForce, ""));
    out += ',';
    append_csv_field(out, or_text(o->orderChainId, ""));
    out += '\n';
    r.row_done();
  }
}

void json_rows(Rendered& r, std::span<const Order* const> orders) {
  append_orders_json_pretty(r.text, orders, [&r] { r.row_done(); });
  r.text += '\n';
}

void render_rows(Rendered& r, std::span<const Order* const> orders, std::string_view output) {
  if (output == "json") {
    json_rows(r, orders);
  } else if (output == "csv") {
    csv_rows(r, orders);
  } else {
    table_rows(r, orders);
  }
}

}  // namespace

std::string render_history_table(std::span<const Order* const> orders) {
  Rendered r(nullptr, 200 + orders.size() * 100);
  table_rows(r, orders);
  return r.finish();
}

std::string render_history_csv(std::span<const Order* const> orders) {
  Rendered r(nullptr, 100 + orders.size() * 120);
  csv_rows(r, orders);
  return r.finish();
}

std::string render_history_json(std::span<const Order* const> orders) {
  Rendered r(nullptr, orders.size() * 1000);
  json_rows(r, orders);
  return r.finish();
}

std::string render_order_history(const std::vector<Order>& orders, std::string_view output) {
  std::vector<const Order*> sorted = sort_by_time(orders);
  if (output == "json") return render_history_json(sorted);
  if (output == "csv") return render_history_csv(sorted);
  return render_history_table(sorted);
}

void write_order_history(std::span<const std::vector<Order>> batches, std::string_view output, Output& out) {
  std::vector<const Order*> sorted = sort_by_time(batches);
  Rendered r(&out, 0);
  render_rows(r, sorted, output);
  r.finish();
}

Status check_history_account(const BrokerState& state, const std::string& id, bool allow_live) {
  if (state.accounts.empty()) return {};
  auto listed =
      std::find_if(state.accounts.begin(), state.accounts.end(), [&](const Account& a) { return a.id == id; });
  if (listed == state.accounts.end()) {
    std::vector<std::string> ids;
    ids.reserve(state.accounts.size());
    for (const Account& a : state.accounts) ids.push_back(a.id);
    return fail(account_not_available(id, ids));
  }
  if (!allow_live && listed->paperMoney != true) return fail(CoreError::live_account_guard(id, listed->paperMoney));
  return {};
}

namespace {

// Everything of order-history after the account switch: the range, the request, the
// collection and the output.
int collect_history(const command::OrderHistory& args, BrokerConnection& connection, HandlerContext& ctx) {
  Output& output = ctx.output;
  const auto now = ctx.now();
  auto range = order_history_range(args.from, args.to, now);
  if (!range) {
    output.err(range.error().message() + "\n");
    return 1;
  }
  output.err(fmt::format("Requesting order history: {} to {} (ET)\n", utc_instant_text(range->from_ms),
                         utc_instant_text(range->to_ms)));

  auto stream = connection.start_events();
  if (!stream) {
    output.err(fmt::format("Failed to start WS stream: {}\n", stream.error().display()));
    return 1;
  }
  drain_events(stream->receiver, [](const StateEvent&) {});

  if (auto requested = connection.broker->request_order_history(range->from_ms, range->to_ms); !requested) {
    output.err(fmt::format("Request failed: {}\n", requested.error().display()));
    return 1;
  }

  // The channel carries more than the answer: the live order updates of the account (a switch
  // sends its working orders again), of whatever date, and of another account. Only the
  // range and the account asked for are kept.
  const HistoryFilter filter{range->from_ms, range->to_ms,
                             args.account ? *args.account : connection.state.current_account_id().value_or("")};
  // Each event's orders stay in the vector they arrived in: no order is moved again.
  std::vector<std::vector<Order>> collected;
  std::size_t count = 0;
  std::size_t left_out = 0;
  const auto deadline = Clock::now() + ctx.timings.order_history_wait;
  {
    console::WaitIndicator waiting("Collecting order history", deadline);
    receive_until(stream->receiver, deadline, [&](StateEvent& event) {
      auto* orders = std::get_if<event::Orders>(&event);
      if (!orders) return;
      left_out += keep_in_history(orders->orders, orders->accountId, filter);
      if (orders->orders.empty()) return;
      count += orders->orders.size();
      collected.push_back(std::move(orders->orders));
    });
  }
  if (left_out > 0) output.err(fmt::format("{} orders outside the range or account left out\n", left_out));

  if (count == 0) {
    output.err("No orders found for the specified date range.\n");
  } else {
    output.err(fmt::format("{} orders found.\n", count));
  }
  // An empty history is still a document for a script: [] or the CSV header. The table
  // shows nothing.
  if (count > 0 || args.output == "json" || args.output == "csv") write_order_history(collected, args.output, output);
  return 0;
}

}  // namespace

int run_order_history(const command::OrderHistory& args, BrokerConnection& connection, HandlerContext& ctx) {
  Output& output = ctx.output;
  if (args.output != "table" && args.output != "json" && args.output != "csv") {
    output.err(
        fmt::format("Unknown output format '{}' (expected table, csv or json); printing the table\n", args.output));
  }
  if (!args.account) return collect_history(args, connection, ctx);

  const std::string& account = *args.account;
  Status switched = check_history_account(connection.state, account, ctx.allow_live);
  if (switched) switched = connection.broker->switch_account(account);
  if (!switched) {
    output.err(fmt::format("Failed to switch to account {}: {}\n", account, switched.error().display()));
    return 1;
  }
  output.err(fmt::format("Switched to account {}\n", account));

  // The switch changes the platform's session, not only this run: every later command would
  // find the other account current. So the account that was current is selected again,
  // whatever became of the history.
  const int status = collect_history(args, connection, ctx);
  const std::optional<std::string> previous = connection.state.current_account_id();
  if (!previous || *previous == account) return status;
  if (Status back = connection.broker->switch_account(*previous); !back) {
    output.err(fmt::format("Failed to switch back to account {}: {}\n", *previous, back.error().display()));
    return 1;
  }
  output.err(fmt::format("Switched back to account {}\n", *previous));
  return status;
}

int run_probe_history(BrokerConnection& connection, HandlerContext& ctx) {
  Output& output = ctx.output;
  const std::vector<Order>& known = connection.state.orders;
  std::string handshake = fmt::format("Orders from WS handshake: {}\n", known.size());
  for (const Order& o : known) {
    fmt::format_to(std::back_inserter(handshake), "  [handshake] {} {} chain={}\n", or_text(o.instrument, "?"),
                   or_text(o.status, "?"), or_text(o.orderChainId, "?"));
  }
  output.err(handshake);

  auto stream = connection.start_events();
  if (!stream) {
    output.err(fmt::format("Failed to start WS stream: {}\n", stream.error().display()));
    return 1;
  }
  drain_events(stream->receiver, [&](const StateEvent& event) {
    if (const auto* orders = std::get_if<event::Orders>(&event)) {
      output.err(fmt::format("[pre-POST ws] got {} orders\n", orders->orders.size()));
    }
  });

  const auto now = ctx.now();
  const date::time_zone* local = ctx.local_zone ? ctx.local_zone : machine_zone();
  const auto midnight = et_midnight_today(now);
  if (!midnight) {
    output.err(fmt::format("internal error: {}\n", midnight.error().message()));
    return 1;
  }
  const std::int64_t from = *midnight;
  const std::int64_t to = to_millis(now);
  output.err(fmt::format("POST /api/orders/historyToOrders from={} to={} ({} -> {})\n", from, to, et_instant_text(from),
                         local_instant_text(now, local)));
  if (auto requested = connection.broker->request_order_history(from, to); !requested) {
    output.err(fmt::format("POST failed: {}\n", requested.error().display()));
    return 1;
  }
  output.err("POST sent, listening for WS response...\n");

  std::size_t total = 0;
  const auto deadline = Clock::now() + ctx.timings.probe_history_wait;
  RecvStatus ended;
  {
    console::WaitIndicator waiting("Listening for order history", deadline);
    ended = receive_until(stream->receiver, deadline, [&](const StateEvent& event) {
      if (const auto* orders = std::get_if<event::Orders>(&event)) {
        total += orders->orders.size();
        std::string text =
            fmt::format("=== ORDERS event: account={} count={} ===\n", orders->accountId, orders->orders.size());
        for (const Order& o : orders->orders) {
          append_order_json(text, o, 2, 0);
          text += '\n';
        }
        output.out(text);
      } else if (!std::holds_alternative<event::Idle>(event)) {
        output.err(fmt::format("[ws] other event: Discriminant({})\n", event.index()));
      }
    });
  }
  if (ended == RecvStatus::Disconnected) output.err("[ws] disconnected\n");

  if (total == 0) {
    output.out("No ORDERS events received within 10s after POST.\n");
  } else {
    output.out(fmt::format("Total orders received: {}\n", total));
  }
  return 0;
}

}  // namespace orvane::cli
