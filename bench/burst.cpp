#include "burst.hpp"

#include <fmt/format.h>

#include <algorithm>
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

std::string position_json(Random& r, std::size_t index, std::string_view account) {
  const std::size_t s = index % kSymbolCount;
  const std::int64_t qty = static_cast<std::int64_t>(1 + r.below(20)) * 100 * (r.below(4) == 0 ? -1 : 1);
  const double price = r.price();
  const std::int64_t opened = kBaseTime - static_cast<std::int64_t>(r.below(86400000));
  return fmt::format(
      R"({{"uid":"pos-{:010}","accountId":"{}","positionKey":{{"instrumentId":{},"positionCode":"PC-{:08}"}},)"
      R"("quantity":{},"cost":{:.2f},"costBasis":{:.2f},"openCost":{:.2f},"marginRate":0.25,"time":{},)"
      R"("modifiedTime":{},"userLogin":"trader.one","takeProfit":{{"orderId":{},"price":{:.2f},"type":"LIMIT"}},)"
      R"("stopLoss":{{"orderId":{},"price":{:.2f},"type":"STOP","trailing":false}},"version":3}})",
      index, account, 10000 + s, index, qty, price * static_cast<double>(qty), price, price * static_cast<double>(qty),
      opened, opened + 1000, 800000000 + index, price * 1.1, 810000000 + index, price * 0.9);
}

std::string message(std::string_view type, const std::string& body) {
  std::string json = fmt::format(R"({{"accountId":"{}","type":"{}","body":{}}})", kAccount, type, body);
  return fmt::format("{}|{}", json.size(), json);
}

template <class Item>
std::string list(Random& r, std::size_t count, Item item) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += item(r, i);
  }
  return out + "]";
}

// A finished order as an order-history answer carries it. Times fall on whole seconds
// within 30 days, so some orders share a time and the sort's stability matters.
std::string history_order_json(Random& r, std::size_t index) {
  const std::size_t s = r.below(kSymbolCount);
  const bool sell = r.below(3) == 0;
  const std::int64_t qty = static_cast<std::int64_t>(1 + r.below(50)) * 100;
  const double price = r.price();
  const std::uint64_t kind = r.below(10);
  const char* status = kind < 6 ? "COMPLETED" : kind < 8 ? "CANCELED" : kind < 9 ? "EXPIRED" : "REJECTED";
  const std::int64_t filled = kind < 6 ? qty : 0;
  const bool market = r.below(4) == 0;
  const std::int64_t created = kBaseTime - static_cast<std::int64_t>(r.below(30 * 86400)) * 1000;
  const std::int64_t modified = created + static_cast<std::int64_t>(r.below(600)) * 1000;
  const std::string fill_time = filled ? fmt::format(R"("lastFillTime":{},)", modified) : std::string();
  const std::string limit = market ? std::string("null") : fmt::format("{:.2f}", price);
  const std::string reject = kind == 9 ? R"("Insufficient buying power")" : "null";
  return fmt::format(
      R"({{"orderId":{},"orderCode":"OC-{:08}","version":{},"clientOrderId":"web-{:012x}","actionCode":"NEW",)"
      R"("legCount":1,"type":"{}","status":"{}","finalStatus":true,"timeInForce":"{}",)"
      R"("legs":[{{"instrument":"{}","positionEffect":"{}","price":{},"legRatio":1,"quantity":{},)"
      R"("filledQuantity":{},"remainingQuantity":{},"averagePrice":{:.2f}}}],)"
      R"("orderChainId":{},"quantity":{},"limitPrice":{},"filledQuantity":{},"remainingQuantity":{},)"
      R"("averagePrice":{:.2f},"rejectReason":{},"instruments":{{"{}":{{"id":{},"symbol":"{}"}}}},)"
      R"("createdTime":{},"modifiedTime":{},{}"route":"SMART","orderSource":"WEB","hidden":false}})",
      700000000 + index, index, 1 + r.below(4), r.next(), market ? "MARKET" : "LIMIT", status,
      r.below(3) == 0 ? "GTC" : "DAY", kSymbols[s], sell ? "CLOSING" : "OPENING", limit, sell ? -qty : qty, filled,
      qty - filled, filled ? price : 0.0, 700000000 + index, sell ? -qty : qty, limit, filled, qty - filled,
      filled ? price : 0.0, reject, kSymbols[s], 10000 + s, kSymbols[s], created, modified, fill_time);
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
        "|" + message("POSITIONS", list(r, positions_per_message, [](Random& g, std::size_t i) {
                        return position_json(g, i, kAccount);
                      })));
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

Book make_book(std::size_t target_bytes, std::string_view account) {
  Random r;
  Book book;
  std::size_t total = 0;
  for (std::size_t i = 0; total < target_bytes; ++i) {
    std::string& list = i % 4 == 0 ? book.positions : book.orders;
    std::size_t& count = i % 4 == 0 ? book.position_count : book.order_count;
    std::string item = i % 4 == 0 ? position_json(r, count, account) : order_json(r, count);
    list += list.empty() ? '[' : ',';
    list += item;
    total += item.size() + 1;
    ++count;
  }
  book.positions += book.positions.empty() ? "[]" : "]";
  book.orders += book.orders.empty() ? "[]" : "]";
  return book;
}

std::size_t write_history(const std::string& path, const std::string& jq_path, std::size_t orders,
                          std::size_t per_message) {
  Random r;
  std::ofstream out(path, std::ios::binary);
  std::ofstream jq(jq_path, std::ios::binary);
  std::size_t bytes = 0;
  for (std::size_t first = 0; first < orders; first += per_message) {
    std::string body = "[";
    for (std::size_t i = first; i < std::min(orders, first + per_message); ++i) {
      if (i != first) body += ',';
      body += history_order_json(r, i);
    }
    body += ']';
    std::string json = fmt::format(R"({{"accountId":"{}","type":"ORDERS","body":{}}})", kAccount, body);
    std::string frame = fmt::format("{}|{}", json.size(), json);
    out << frame.size() << '\n' << frame;
    jq << json << '\n';
    bytes += frame.size();
  }
  return out && jq ? bytes : 0;
}

FrameReader::FrameReader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}

FrameReader::~FrameReader() {
  if (file_) std::fclose(file_);
}

const std::string* FrameReader::next() {
  std::size_t size = 0;
  if (!file_ || std::fscanf(file_, "%zu", &size) != 1 || std::fgetc(file_) != '\n') return nullptr;
  frame_.resize(size);
  if (std::fread(frame_.data(), 1, size, file_) != size) return nullptr;
  return &frame_;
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
