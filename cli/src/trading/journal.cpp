#include "trading/journal.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <iterator>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "json_text.hpp"
#include "private_file.hpp"
#include "views/et_dates.hpp"
#include "views/order_history.hpp"

namespace orvane::cli {

namespace {

using Record = nlohmann::ordered_json;

constexpr std::string_view kJournalName = "journal.jsonl";

// A JSON text as a value; text that is not JSON stays text.
Record json_or_text(const std::string& text) {
  Record value = Record::parse(text, nullptr, false);
  if (value.is_discarded()) return Record(text);
  return value;
}

Record entry_record(const JournalEntry& e) {
  Record r = {{"time", e.time},       {"kind", e.kind},       {"broker", e.broker},
              {"account", e.account}, {"command", e.command}, {"requestId", e.request_id}};
  if (e.sent) r["sent"] = json_or_text(*e.sent);
  if (e.status) r["status"] = *e.status;
  if (e.answer) r["answer"] = *e.answer;
  if (e.order) r["order"] = json_or_text(*e.order);
  if (e.locate) r["locate"] = json_or_text(*e.locate);
  return r;
}

std::string text_of(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A member kept as JSON text (sent, order), or nothing when absent.
std::optional<std::string> json_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return compact_json(*it);
}

std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string quoted_if_needed(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"'") == std::string::npos) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string words(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ' ';
    out += quoted_if_needed(part);
  }
  return out;
}

// The journal's time text back as milliseconds (whole milliseconds of UTC).
std::optional<std::int64_t> entry_millis(const std::string& time) { return time_key_millis(time); }

}  // namespace

std::string journal_line(const JournalEntry& entry) { return compact_json(entry_record(entry)) + "\n"; }

std::string journal_time(std::chrono::system_clock::time_point t) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", date::floor<std::chrono::milliseconds>(t));
}

JournalContents read_journal(std::string_view text) {
  JournalContents out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object() || !object.contains("time") || !object.contains("kind")) {
      ++out.skipped;
      continue;
    }
    JournalEntry e;
    e.time = text_of(object, "time");
    e.kind = text_of(object, "kind");
    e.broker = text_of(object, "broker");
    e.account = text_of(object, "account");
    e.command = text_of(object, "command");
    e.request_id = text_of(object, "requestId");
    e.sent = json_member(object, "sent");
    e.status = optional_text(object, "status");
    e.answer = optional_text(object, "answer");
    e.order = json_member(object, "order");
    e.locate = json_member(object, "locate");
    out.entries.push_back(std::move(e));
  }
  return out;
}

std::string render_journal(const std::vector<JournalEntry>& entries, OutputFormat format) {
  if (format == OutputFormat::Json) {
    Record all = Record::array();
    for (const JournalEntry& e : entries) all.push_back(entry_record(e));
    return json_document(all);
  }
  if (format == OutputFormat::Csv) {
    std::string out = "time,kind,broker,account,command,requestId,status,answer,sent,order,locate\n";
    for (const JournalEntry& e : entries) {
      for (const std::string* field : {&e.time, &e.kind, &e.broker, &e.account, &e.command, &e.request_id}) {
        append_csv_field(out, *field);
        out += ',';
      }
      for (const auto* field : {&e.status, &e.answer, &e.sent, &e.order}) {
        if (*field) append_csv_field(out, **field);
        out += ',';
      }
      if (e.locate) append_csv_field(out, *e.locate);
      out += '\n';
    }
    return out;
  }
  if (entries.empty()) return "No journal entries.\n";
  constexpr const char* kLine = "{:<24}  {:<7}  {:<14}  {:<9}  {}{}\n";
  std::string out = fmt::format(kLine, "Time", "Kind", "Account", "Status", "Command", "  [Request]");
  out.append(79, '-');
  out += '\n';
  auto it = std::back_inserter(out);
  for (const JournalEntry& e : entries) {
    fmt::format_to(it, kLine, e.time, e.kind, e.account, e.status.value_or("-"), e.command,
                   e.request_id.empty() ? std::string() : "  [" + e.request_id + "]");
  }
  return out;
}

FileJournal::FileJournal() : FileJournal(files::data_folder()) {}

FileJournal::FileJournal(Result<std::string> data_folder) : path_(std::move(data_folder)) {
  if (path_) path_ = files::path_text(files::to_path(*path_) / kJournalName);
}

Status FileJournal::append(std::string_view line) {
  if (!path_) return fail(path_.error());
  return append_private_file(files::to_path(*path_), line);
}

Result<std::string> FileJournal::read() const {
  if (!path_) return fail(path_.error());
  std::error_code ec;
  if (!std::filesystem::exists(files::to_path(*path_), ec)) return std::string();
  return files::read_file_bytes(files::to_path(*path_));
}

std::string FileJournal::location() const { return path_ ? *path_ : std::string(kJournalName); }

std::string command_text(const command::OrderPlace& c) {
  std::vector<std::string> parts = {"order", c.side == "BUY" ? "buy" : "sell", c.symbol, c.quantity};
  if (c.limit) parts.insert(parts.end(), {"--limit", *c.limit});
  if (c.stop) parts.insert(parts.end(), {"--stop", *c.stop});
  parts.insert(parts.end(), {"--tif", c.tif});
  return words(parts);
}

std::string command_text(const command::OrderCancel& c) {
  std::vector<std::string> parts = {"order", "cancel"};
  if (c.order_id) parts.push_back(*c.order_id);
  if (c.all) parts.push_back("--all");
  if (c.symbol) parts.insert(parts.end(), {"--symbol", *c.symbol});
  return words(parts);
}

std::string command_text(const command::PositionClose& c) {
  std::vector<std::string> parts = {"position", "close"};
  if (c.symbol) parts.push_back(*c.symbol);
  if (c.all) parts.push_back("--all");
  return words(parts);
}

std::string command_text(const command::LocateRequest& c) {
  std::vector<std::string> parts = {"locate", "request", c.symbol, std::to_string(c.quantity)};
  if (c.destination) parts.insert(parts.end(), {"--destination", *c.destination});
  return words(parts);
}

std::string command_text(const command::LocateAccept& c) { return words({"locate", "accept", c.locate_id}); }

std::string command_text(const command::LocateDecline& c) { return words({"locate", "decline", c.locate_id}); }

JournalWriter::JournalWriter(HandlerContext& ctx, std::string broker, std::string account, std::string command)
    : ctx_(ctx), broker_(std::move(broker)), account_(std::move(account)), command_(std::move(command)) {}

std::optional<std::string> JournalWriter::request(const TradeRequest& request) {
  return this->request(request.id(), request.text());
}

std::optional<std::string> JournalWriter::request(const std::string& request_id, const std::string& sent) {
  JournalEntry e = entry("request", request_id);
  e.sent = sent;
  return append(e);
}

void JournalWriter::outcome(const std::string& request_id, std::string_view status, const std::string& answer,
                            const std::optional<Order>& order) {
  JournalEntry e = entry("outcome", request_id);
  e.status = std::string(status);
  if (!answer.empty()) e.answer = answer;
  if (order) e.order = order_json(*order);
  append_outcome(e);
}

void JournalWriter::locate_outcome(const std::string& request_id, std::string_view status, const std::string& answer,
                                   const std::optional<ShortLocateRequest>& locate) {
  JournalEntry e = entry("outcome", request_id);
  e.status = std::string(status);
  if (!answer.empty()) e.answer = answer;
  if (locate) e.locate = format_locate(&*locate, OutputFormat::Json);
  append_outcome(e);
}

JournalEntry JournalWriter::entry(std::string kind, const std::string& request_id) const {
  JournalEntry e;
  e.time = journal_time(ctx_.now());
  e.kind = std::move(kind);
  e.broker = broker_;
  e.account = account_;
  e.command = command_;
  e.request_id = request_id;
  return e;
}

std::optional<std::string> JournalWriter::append(const JournalEntry& e) {
  if (!ctx_.journal) return std::string("Cannot write the journal: there is none\n");
  if (auto written = ctx_.journal->append(journal_line(e)); !written) {
    return fmt::format("Cannot write the journal {}: {}\n", ctx_.journal->location(), written.error().message());
  }
  return std::nullopt;
}

void JournalWriter::append_outcome(const JournalEntry& e) {
  if (auto failed = append(e)) ctx_.output.err(*failed);
}

int run_journal(const command::Journal& args, HandlerContext& ctx) {
  Output& output = ctx.output;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  for (const auto& [text, name, is_from] : {std::tuple{&args.from, "--from", true}, {&args.to, "--to", false}}) {
    if (!*text) continue;
    auto day = parse_date(**text);
    if (!day) {
      output.err(fmt::format("Invalid {} date '{}': {}\n", name, **text, day.error().message()));
      return 1;
    }
    auto bound = is_from ? et_start_of_day(*day) : et_end_of_day(*day);
    if (!bound) {
      output.err(fmt::format("Invalid {} date '{}': no such time in New York\n", name, **text));
      return 1;
    }
    (is_from ? from : to) = bound;
  }
  if (from && to && *from > *to) {
    output.err(fmt::format("Invalid date range: --from {} is later than --to {}\n", *args.from, *args.to));
    return 1;
  }
  if (!ctx.journal) {
    output.err("internal error: no trade journal\n");
    return 1;
  }
  auto text = ctx.journal->read();
  if (!text) {
    output.err(fmt::format("Cannot read the journal {}: {}\n", ctx.journal->location(), text.error().message()));
    return 1;
  }
  JournalContents contents = read_journal(*text);
  if (contents.skipped > 0) {
    output.err(fmt::format("{} line(s) of {} are not journal entries and were left out\n", contents.skipped,
                           ctx.journal->location()));
  }
  std::vector<JournalEntry> shown;
  for (JournalEntry& e : contents.entries) {
    auto at = entry_millis(e.time);
    if ((from || to) && !at) continue;
    if (from && *at < *from) continue;
    if (to && *at > *to) continue;
    shown.push_back(std::move(e));
  }
  output.out(render_journal(shown, parse_output_format(args.output).value_or(OutputFormat::Table)));
  return 0;
}

}  // namespace orvane::cli
