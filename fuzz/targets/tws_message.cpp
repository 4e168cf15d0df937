// One TWS API message body (the bytes after the length prefix): split into fields,
// decoded as every message the client reads, and as the handshake answer; a decoded
// message goes through the connector's conversion into the common records.
// Fields written back through MessageWriter give the same body again.

#include <climits>
#include <cstdint>
#include <string>
#include <variant>

#include "ibkr/borrow.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/history.hpp"
#include "ibkr/streams.hpp"
#include "support/fuzz_support.hpp"
#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace ibkr = orvane::ibkr;
namespace tws = orvane::tws;

namespace {

void convert(const tws::Message& message) {
  std::visit(
      [](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, tws::PositionData>) {
          (void)ibkr::convert_position(m);
        } else if constexpr (std::is_same_v<M, tws::OpenOrder>) {
          (void)ibkr::convert_order(m, nullptr);
        } else if constexpr (std::is_same_v<M, tws::OrderStatus>) {
          (void)ibkr::convert_order(tws::OpenOrder{}, &m);
        } else if constexpr (std::is_same_v<M, tws::SymbolSamples>) {
          for (const auto& d : m.descriptions) (void)ibkr::convert_symbol_sample(d);
        } else if constexpr (std::is_same_v<M, tws::ContractData>) {
          (void)ibkr::convert_contract_details(m.details);
        } else if constexpr (std::is_same_v<M, tws::AccountSummary>) {
          if (auto value = tws::parse_decimal(m.value)) (void)ibkr::summary_metrics({{m.tag, *value}});
        } else if constexpr (std::is_same_v<M, tws::ErrorMessage>) {
          fuzz_check(tws::is_informational(m.code) == (tws::code_meaning(m.code) == tws::CodeMeaning::Informational));
          (void)tws::error_text(m);
        } else if constexpr (std::is_same_v<M, tws::ManagedAccounts>) {
          for (const std::string& id : m.accounts) (void)ibkr::account_record(id);
        } else if constexpr (std::is_same_v<M, tws::CompletedOrder>) {
          // Over the whole range the order is either shown or named as unreadable.
          auto history = ibkr::history_orders({m}, {}, m.order.account, INT64_MIN, INT64_MAX, nullptr);
          fuzz_check(history.orders.size() + history.unreadable.size() == 1);
        } else if constexpr (std::is_same_v<M, tws::ExecDetails>) {
          auto history = ibkr::history_orders({}, {m}, m.account, INT64_MIN, INT64_MAX, nullptr);
          fuzz_check(history.orders.size() + history.unreadable.size() == 1);
        } else if constexpr (std::is_same_v<M, tws::TickSize> || std::is_same_v<M, tws::TickGeneric>) {
          orvane::BorrowAvailability borrow;
          (void)ibkr::take_borrow_tick(borrow, m);
        }
      },
      message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = orvane::fuzz::as_text(data, size);
  auto fields = tws::split_fields(body);
  if (fields) {
    tws::MessageWriter writer;
    for (const std::string& field : *fields) {
      fuzz_check(field.find('\0') == std::string::npos);
      writer.text(field);
    }
    fuzz_check(writer.body() == body);
    auto framed = writer.frame();
    fuzz_check(framed.has_value() == (body.size() <= tws::kMaxMessageSize));
    if (framed) fuzz_check(*framed == tws::frame(body));

    auto hello = tws::decode_server_hello(*fields);
    if (hello) fuzz_check(hello->server_version == tws::kProtocolVersion);
  }

  auto message = tws::decode_body(body);
  if (!message) {
    fuzz_check(!message.error().text.empty());
    return 0;
  }
  convert(*message);
  // What the order stream makes of it, as an update and as part of an answer: a line only for
  // an error, and no event from an answer that repeats what the stream already knows.
  ibkr::OrderBook book;
  ibkr::SentRequests sent;
  auto taken = book.take(*message, false, "DU1", sent);
  fuzz_check(taken.lines.empty() || std::holds_alternative<tws::ErrorMessage>(*message));
  if (!std::holds_alternative<tws::ErrorMessage>(*message)) {
    fuzz_check(book.take(*message, true, "DU1", sent).events.empty());
  }
  return 0;
}
