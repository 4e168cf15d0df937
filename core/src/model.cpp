#include "model.hpp"

#include <fmt/format.h>

#include <charconv>

#include "numbers.hpp"

namespace orvane {

std::string_view display_text(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending:
      return "Pending";
    case ShortLocateStatus::Quoted:
      return "Quoted";
    case ShortLocateStatus::Accepted:
      return "Accepted";
    case ShortLocateStatus::Declined:
      return "Declined";
    case ShortLocateStatus::Expired:
      return "Expired";
    case ShortLocateStatus::Failed:
      return "Failed";
  }
  return "Pending";
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

}  // namespace

bool is_open(const Order& order) {
  if (order.finalStatus == true) return false;
  const std::string status = order.status ? to_upper_unicode(*order.status) : std::string();
  return status != "FILLED" && status != "COMPLETED" && status != "CANCELLED" && status != "CANCELED" &&
         status != "REJECTED" && status != "EXPIRED" && status != "INACTIVE";
}

std::string utc_time_text(std::int64_t millis) {
  std::int64_t secs = millis / 1000;
  if (millis % 1000 < 0) --secs;  // round towards the past
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  if (year < kMinYear || year > kMaxYear) return {};
  if (year >= 0 && year <= 9999) {
    // The common case, written by hand: orders carry two of these each.
    char text[20];
    auto two = [&](int at, unsigned value) {
      text[at] = static_cast<char>('0' + value / 10);
      text[at + 1] = static_cast<char>('0' + value % 10);
    };
    two(0, static_cast<unsigned>(year / 100));
    two(2, static_cast<unsigned>(year % 100));
    text[4] = '-';
    two(5, month);
    text[7] = '-';
    two(8, day);
    text[10] = 'T';
    two(11, static_cast<unsigned>(rem / 3600));
    text[13] = ':';
    two(14, static_cast<unsigned>((rem / 60) % 60));
    text[16] = ':';
    two(17, static_cast<unsigned>(rem % 60));
    text[19] = 'Z';
    return std::string(text, 20);
  }
  std::string year_text;
  if (year >= 0 && year <= 9999) {
    year_text = fmt::format("{:04}", year);
  } else if (year > 9999) {
    year_text = fmt::format("+{}", year);
  } else {
    year_text = fmt::format("-{:04}", -year);
  }
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year_text, month, day, rem / 3600, (rem / 60) % 60, rem % 60);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs of characters that need no escape are appended whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (u) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0xf]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

namespace {

// Writes the members of one object, handling commas, line breaks and indentation.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int indent, int level) : out_(out), indent_(indent), level_(level) { out_ += '{'; }

  // `name` is one of the writer's own member names, which need no escaping.
  void key(std::string_view name) {
    if (count_++) out_ += ',';
    newline(level_ + 1);
    out_ += '"';
    out_ += name;
    out_ += indent_ < 0 ? "\":" : "\": ";
  }
  void text(std::string_view name, const OptionalString& v) {
    key(name);
    if (v) {
      append_json_string(out_, *v);
    } else {
      out_ += "null";
    }
  }
  void number(std::string_view name, const OptionalDouble& v) {
    key(name);
    if (v) {
      append_float_form(out_, *v);
    } else {
      out_ += "null";
    }
  }
  void integer(std::string_view name, const OptionalInt64& v) {
    key(name);
    if (!v) {
      out_ += "null";
      return;
    }
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text, *v);
    out_.append(text, written.ptr);
  }
  void boolean(std::string_view name, const OptionalBool& v) {
    key(name);
    out_ += v ? (*v ? "true" : "false") : "null";
  }
  void close() {
    newline(level_);
    out_ += '}';
  }
  void newline(int level) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * static_cast<std::size_t>(indent_), ' ');
  }
  int level() const { return level_; }

 private:
  std::string& out_;
  int indent_;
  int level_;
  int count_ = 0;
};

void append_leg_json(std::string& out, const OrderLeg& leg, int indent, int level) {
  ObjectWriter w(out, indent, level);
  w.text("instrument", leg.instrument);
  w.text("positionEffect", leg.positionEffect);
  w.number("price", leg.price);
  w.number("legRatio", leg.legRatio);
  w.number("quantity", leg.quantity);
  w.number("filledQuantity", leg.filledQuantity);
  w.number("remainingQuantity", leg.remainingQuantity);
  w.number("averagePrice", leg.averagePrice);
  w.close();
}

}  // namespace

void append_order_json(std::string& out, const Order& o, int indent, int level) {
  ObjectWriter w(out, indent, level);
  w.text("account", o.account);
  w.text("orderId", o.orderId);
  w.text("orderCode", o.orderCode);
  w.integer("version", o.version);
  w.text("clientOrderId", o.clientOrderId);
  w.text("actionCode", o.actionCode);
  w.integer("legCount", o.legCount);
  w.text("type", o.type);
  w.text("instrument", o.instrument);
  w.text("status", o.status);
  w.boolean("finalStatus", o.finalStatus);
  w.text("side", o.side);
  w.text("tif", o.tif);
  w.key("legs");
  if (!o.legs) {
    out += "null";
  } else if (o.legs->empty()) {
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < o.legs->size(); ++i) {
      if (i) out += ',';
      w.newline(level + 2);
      append_leg_json(out, (*o.legs)[i], indent, level + 2);
    }
    w.newline(level + 1);
    out += ']';
  }
  w.text("issueTime", o.issueTime);
  w.text("transactionTime", o.transactionTime);
  w.text("orderChainId", o.orderChainId);
  w.number("quantity", o.quantity);
  w.number("limitPrice", o.limitPrice);
  w.number("averagePrice", o.averagePrice);
  w.number("filledQuantity", o.filledQuantity);
  w.number("remainingQuantity", o.remainingQuantity);
  w.text("rejectReason", o.rejectReason);
  w.text("timeInForce", o.timeInForce);
  w.close();
}

std::string order_json(const Order& order, int indent) {
  std::string out;
  append_order_json(out, order, indent, 0);
  return out;
}

void append_orders_json_pretty(std::string& out, std::span<const Order* const> orders,
                               const std::function<void()>& order_done) {
  if (orders.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (i) out += ',';
    out += "\n  ";
    append_order_json(out, *orders[i], 2, 1);
    if (order_done) order_done();
  }
  out += "\n]";
}

std::string orders_json_pretty(const std::vector<Order>& orders) {
  std::vector<const Order*> view;
  view.reserve(orders.size());
  for (const Order& order : orders) view.push_back(&order);
  std::string out;
  out.reserve(orders.size() * 900);
  append_orders_json_pretty(out, view);
  return out;
}

}  // namespace orvane
