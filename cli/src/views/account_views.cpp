#include "views/account_views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace orvane::cli {

namespace {

std::string_view or_placeholder(const OptionalString& text, std::string_view placeholder = "?") {
  return text ? std::string_view(*text) : placeholder;
}

void metric_line(std::string& out, std::string_view label, const OptionalDouble& value) {
  if (value) fmt::format_to(std::back_inserter(out), "{}{:>12.2f}\n", label, *value);
}

}  // namespace

std::string render_status(const BrokerState& state) {
  std::string out = "=== Account Status ===\n";
  auto it = std::back_inserter(out);
  if (const auto& account = state.current_account) {
    fmt::format_to(it, "Account:  {} ({})\n", account->id, or_placeholder(account->accountCode));
    fmt::format_to(it, "Type:     {}\n", account->paperMoney.value_or(false) ? "Paper" : "Live");
    if (account->currency) fmt::format_to(it, "Currency: {}\n", *account->currency);
  }
  if (const auto& m = state.metrics) {
    out += "\n--- Metrics ---\n";
    metric_line(out, "Equity:          ", m->equity);
    metric_line(out, "Cash Balance:    ", m->cashWithoutLoan);
    metric_line(out, "Available Funds: ", m->availableFunds);
    metric_line(out, "Open P&L:        ", m->openPl);
    metric_line(out, "Initial Margin:  ", m->initialMargin);
  }
  fmt::format_to(it, "\nPositions: {}\nOrders:    {}\n", state.positions.size(), state.orders.size());
  return out;
}

std::string render_positions(const std::vector<Position>& positions) {
  if (positions.empty()) return "No open positions.\n";
  std::string out = fmt::format("{:<10} {:>8} {:>12} {:>12}\n", "Symbol", "Qty", "Cost", "Cost Basis");
  out.append(46, '-');
  out += '\n';
  auto it = std::back_inserter(out);
  for (const Position& p : positions) {
    std::string_view symbol = "?";
    if (p.symbol) {
      symbol = *p.symbol;
    } else if (p.positionKey && p.positionKey->positionCode) {
      symbol = *p.positionKey->positionCode;
    }
    fmt::format_to(it, "{:<10} {:>8.1f} {:>12.2f} {:>12.2f}\n", symbol, p.quantity.value_or(0), p.cost.value_or(0),
                   p.costBasis.value_or(0));
  }
  return out;
}

std::string render_orders(const std::vector<Order>& orders) {
  if (orders.empty()) return "No pending orders.\n";
  // The last column is the id `order cancel` takes, as long as the longest one.
  std::vector<std::string> ids;
  std::size_t id_width = 2;
  for (const Order& o : orders) {
    ids.emplace_back(or_placeholder(o.orderChainId ? o.orderChainId : o.orderId));
    id_width = std::max(id_width, ids.back().size());
  }
  std::string out =
      fmt::format("{:<10} {:>6} {:>8} {:>8} {:>10} {:>10} ID\n", "Symbol", "Side", "Type", "Qty", "Price", "Status");
  out.append(57 + 1 + id_width, '-');
  out += '\n';
  auto it = std::back_inserter(out);
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const Order& o = orders[i];
    const OrderLeg* leg = o.legs && !o.legs->empty() ? &o.legs->front() : nullptr;
    OptionalDouble quantity = leg && leg->quantity ? leg->quantity : o.quantity;
    OptionalDouble price = leg && leg->price ? leg->price : o.limitPrice;
    fmt::format_to(it, "{:<10} {:>6} {:>8} {:>8.1f} {:>10.2f} {:>10} {}\n", or_placeholder(o.instrument),
                   or_placeholder(o.side), or_placeholder(o.type), quantity.value_or(0), price.value_or(0),
                   or_placeholder(o.status), ids[i]);
  }
  return out;
}

std::string render_accounts(const std::vector<Account>& accounts, const std::optional<std::string>& current_id) {
  std::string out = "=== Accounts ===\n";
  auto it = std::back_inserter(out);
  for (const Account& a : accounts) {
    std::string assets = a.tradeAssetTypes ? fmt::format("{}", fmt::join(*a.tradeAssetTypes, ", ")) : std::string();
    fmt::format_to(it, "  {} ({}) - {} {}{}\n", a.id, or_placeholder(a.accountCode),
                   a.paperMoney.value_or(false) ? "Paper" : "Live", assets,
                   current_id && a.id == *current_id ? " *" : "");
  }
  return out;
}

}  // namespace orvane::cli
