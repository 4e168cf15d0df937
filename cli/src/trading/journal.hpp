#pragma once
// The trade journal: one JSON line for every request that may change the account (an order,
// a cancel, a position close, a locate request, accept or decline), written before the
// request is sent, and one for its outcome, in journal.jsonl of the user's data folder
// (readable by the user only). It holds what was asked and answered, never a credential,
// cookie or token. `orvane-cli journal` lists it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "commands/command_line.hpp"
#include "commands/handler_context.hpp"
#include "error.hpp"
#include "views/formats.hpp"

namespace orvane::cli {

// One line of the journal. Requests carry `sent`; outcomes `status`, `answer` and, once the
// broker reported it, `order` (the order record as JSON text) or `locate` (the locate record).
struct JournalEntry {
  std::string time;  // UTC, "2024-03-01T14:30:05.123Z"
  std::string kind;  // "request" or "outcome"
  std::string broker;
  std::string account;
  std::string command;  // the command as a person would type it, after the program name
  // The id the broker knows the request by; for a locate, the locate's id (empty in the
  // request line of `locate request`: the platform names it only with its quote).
  std::string request_id;
  std::optional<std::string> sent;  // the request as it went out (JSON text)
  std::optional<std::string> status;
  std::optional<std::string> answer;
  std::optional<std::string> order;   // JSON text
  std::optional<std::string> locate;  // JSON text
  bool operator==(const JournalEntry&) const = default;
};

// The entry as one compact JSON line with its line end: sent, order and locate as JSON values
// (as text when they are not JSON), absent members left out.
std::string journal_line(const JournalEntry& entry);

// "2024-03-01T14:30:05.123Z" of an instant.
std::string journal_time(std::chrono::system_clock::time_point t);

// The entries of a journal's text, in file order. Lines that are not journal entries (a line
// cut short by a crash, for one) are counted in `skipped`.
struct JournalContents {
  std::vector<JournalEntry> entries;
  std::size_t skipped = 0;
};
JournalContents read_journal(std::string_view text);

// The journal as the command lists it: a table (the request id in brackets where there is
// one), or the entries as JSON (an array of the lines' objects) or CSV (time, kind, broker,
// account, command, requestId, status, answer, sent, order, locate).
std::string render_journal(const std::vector<JournalEntry>& entries, OutputFormat format);

// Where the journal lives. Abstract so that tests (and a process that trades for a client)
// keep it elsewhere.
class TradeJournal {
 public:
  virtual ~TradeJournal() = default;
  // Appends one line; the reason when it could not be written.
  virtual Status append(std::string_view line) = 0;
  // The whole journal's text (empty when there is none yet), or why it cannot be read.
  virtual Result<std::string> read() const = 0;
  // The file's path, for messages.
  virtual std::string location() const = 0;
};

// journal.jsonl in the user's data folder (files::data_folder), a private file.
class FileJournal final : public TradeJournal {
 public:
  // The folder this process's environment names.
  FileJournal();
  // The folder another process's environment names (the agent journals for its commands), or
  // why it names none.
  explicit FileJournal(Result<std::string> data_folder);
  Status append(std::string_view line) override;
  Result<std::string> read() const override;
  std::string location() const override;

 private:
  Result<std::string> path_;
};

// One run's journal lines: each request before it is sent, and its outcome after.
class JournalWriter {
 public:
  JournalWriter(HandlerContext& ctx, std::string broker, std::string account, std::string command);

  // The request's line; the message line when it could not be written (then nothing may be
  // sent).
  std::optional<std::string> request(const TradeRequest& request);
  // The same for a request known by `request_id` (possibly empty) and its text `sent`.
  std::optional<std::string> request(const std::string& request_id, const std::string& sent);

  // The outcome's line. The request is out already: a journal that cannot be written is
  // reported on standard error, and the caller goes on.
  void outcome(const std::string& request_id, std::string_view status, const std::string& answer,
               const std::optional<Order>& order);
  // The same for a locate, with its record when it is known.
  void locate_outcome(const std::string& request_id, std::string_view status, const std::string& answer,
                      const std::optional<ShortLocateRequest>& locate);

 private:
  JournalEntry entry(std::string kind, const std::string& request_id) const;
  std::optional<std::string> append(const JournalEntry& e);
  void append_outcome(const JournalEntry& e);

  HandlerContext& ctx_;
  const std::string broker_;
  const std::string account_;
  const std::string command_;
};

// The command text of a command that may change the account, for the journal: "order buy
// AAPL 10 --limit 190 --tif day", "locate accept 900001".
std::string command_text(const command::OrderPlace& c);
std::string command_text(const command::OrderCancel& c);
std::string command_text(const command::PositionClose& c);
std::string command_text(const command::LocateRequest& c);
std::string command_text(const command::LocateAccept& c);
std::string command_text(const command::LocateDecline& c);

// journal [--from] [--to]: the entries whose time lies within the range (the days in New
// York, as for order-history; without --from and --to, the whole journal). Returns the exit
// status.
int run_journal(const command::Journal& args, HandlerContext& ctx);

}  // namespace orvane::cli
