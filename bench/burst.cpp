#include "burst.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace orvane::bench {

namespace {

constexpr const char* kSymbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "GOOGL", "META", "AMD",  "NFLX",
                                    "INTC", "SPY",  "QQQ",  "IWM",  "GME",  "AMC",   "PLTR", "SOFI", "F",
                                    "BAC",  "JPM",  "XOM",  "CVX",  "KO",   "PEP",   "WMT",  "COST", "DIS"};
constexpr std::size_t kSymbolCount = std::size(kSymbols);
constexpr const char* kAccount = "ACC-0042-7781";
constexpr std::int64_t kBaseTime = 1709303405000;

// A small linear congruential generator: the burst is the same on every run.
struct Random {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  double price() { return static_cast<double>(500 + below(50000)) / 100.0; }
};

std::string instrument_json(std::size_t s) {
  return fmt::format(
      R"({{"id":{},"symbol":"{}","description":"{} Common Stock","type":"STOCK","currency":"USD",)"
      R"("currencyPrecision":2,"precision":2,"quantityIncrement":1.0,"priceIncrement":0.01,"lotSize":1.0}})",
      10000 + s, kSymbols[s], kSymbols[s]);
}

std::string order_json(Random& r, std::size_t index) {
  const std::size_t s = r.below(kSymbolCount);
  const bool sell = r.below(3) == 0;
  const std::int64_t qty = static_cast<std::int64_t>(1 + r.below(50)) * 100;
  const std::int64_t filled = r.below(4) == 0 ? qty / 2 : 0;
  const double price = r.price();
  const char* status = filled ? "PARTIALLY_FILLED" : (r.below(5) == 0 ? "REJECTED" : "WORKING");
  const std::int64_t created = kBaseTime - static_cast<std::int64_t>(r.below(3600000));
  return fmt::format(
      R"({{"orderId":{},"orderCode":"OC-{:08}","version":{},"clientOrderId":"web-{:012x}","actionCode":"NEW",)"
      R"("legCount":1,"type":"LIMIT","status":"{}","finalStatus":false,"timeInForce":"DAY",)"
      R"("legs":[{{"instrument":"{}","positionEffect":"{}","price":{:.2f},"legRatio":1,"quantity":{},)"
      R"("filledQuantity":{},"remainingQuantity":{},"averagePrice":{:.2f}}}],)"
      R"("orderChainId":{},"quantity":{},"limitPrice":{:.2f},"filledQuantity":{},"remainingQuantity":{},)"
      R"("averagePrice":{:.2f},"instruments":{{"{}":{}}},"createdTime":{},"modifiedTime":{},)"
      R"("priceOffset":null,"expireDate":null,"route":"SMART","orderSource":"WEB","hidden":false}})",
      900000000 + index, index, 1 + r.below(4), r.next(), status, kSymbols[s], sell ? "CLOSING" : "OPENING", price,
      sell ? -qty : qty, filled, qty - filled, filled ? price : 0.0, 900000000 + index, sell ? -qty : qty, price,
      filled, qty - filled, filled ? price : 0.0, kSymbols[s], instrument_json(s), created,
      created + static_cast<std::int64_t>(r.below(60000)));
}

std::string position_json(Random& r, std::size_t index) {
  const std::size_t s = index % kSymbolCount;
  const std::int64_t qty = static_cast<std::int64_t>(1 + r.below(20)) * 100 * (r.below(4) == 0 ? -1 : 1);
  const double price = r.price();
  const std::int64_t opened = kBaseTime - static_cast<std::int64_t>(r.below(86400000));
  return fmt::format(
      R"({{"uid":"pos-{:010}","accountId":"{}","positionKey":{{"instrumentId":{},"positionCode":"PC-{:08}"}},)"
      R"("quantity":{},"cost":{:.2f},"costBasis":{:.2f},"openCost":{:.2f},"marginRate":0.25,"time":{},)"
      R"("modifiedTime":{},"userLogin":"trader.one","takeProfit":{{"orderId":{},"price":{:.2f},"type":"LIMIT"}},)"
      R"("stopLoss":{{"orderId":{},"price":{:.2f},"type":"STOP","trailing":false}},"version":3}})",
      index, kAccount, 10000 + s, index, qty, price * static_cast<double>(qty), price, price * static_cast<double>(qty),
      opened, opened + 1000, 800000000 + index, price * 1.1, 810000000 + index, price * 0.9);
}

std::string message(std::string_view type, const std::string& body) {
  std::string json = fmt::format(R"({{"accountId":"{}","type":"{}","body":{}}})", kAccount, type, body);
  return fmt::format("{}|{}", json.size(), json);
}

std::string list(Random& r, std::size_t count, std::string (*item)(Random&, std::size_t)) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += item(r, i);
  }
  return out + "]";
}

}  // namespace

std::vector<std::string> make_burst(std::size_t target_bytes) {
  Random r;
  std::vector<std::string> frames;
  std::size_t total = 0;
  auto add = [&](std::string frame) {
    total += frame.size();
    frames.push_back(std::move(frame));
  };
  add("6c1e4f0a-2b3d-4e5f-9a8b-7c6d5e4f3a2b|1709303405000|X|");
  add(message("ACCOUNTS", fmt::format(R"({{"currentAccount":{{"id":"{0}","accountCode":"{0}","paperMoney":true,)"
                                      R"("cashType":"MARGIN","tradeAssetTypes":["STOCK","OPTION"],"currency":"USD"}},)"
                                      R"("availableAccounts":[{{"id":"{0}","paperMoney":true}},{{"id":"ACC-2"}}]}})",
                                      kAccount)));
  add(message("USER_SETTINGS", R"({"settings":{"DEFAULT_ORDER_ROUTE_ACC-0042-7781 STOCK":"SMART","theme":"dark"}})") +
      "|" + message("INSTRUMENTS", [&] {
        std::string out = "[";
        for (std::size_t s = 0; s < kSymbolCount; ++s) out += (s ? "," : "") + instrument_json(s);
        return out + "]";
      }()));
  const std::size_t orders_per_message = 2500;
  const std::size_t positions_per_message = 400;
  std::size_t round = 0;
  while (total < target_bytes) {
    add(message("ACCOUNT_METRICS",
                fmt::format(R"({{"allMetrics":{{"equity":{:.2f},"stockBuyingPower":{:.2f},"openPl":{:.2f}}}}})",
                            250000.0 + static_cast<double>(round), 1000000.0, -125.5)) +
        "|" + message("POSITIONS", list(r, positions_per_message, position_json)));
    add(message("ORDERS", list(r, orders_per_message, order_json)));
    ++round;
  }
  return frames;
}

bool write_frames(const std::string& path, const std::vector<std::string>& frames) {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& f : frames) out << f.size() << '\n' << f;
  return static_cast<bool>(out);
}

std::vector<std::string> read_frames(const std::string& path, std::size_t padding) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> frames;
  std::size_t size = 0;
  while (in >> size) {
    in.get();  // the line feed
    std::string frame;
    frame.reserve(size + padding);
    frame.resize(size);
    in.read(frame.data(), static_cast<std::streamsize>(size));
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace orvane::bench
