#pragma once
// The trade journal: one JSON line for every trade request, written before the request is
// sent, and one for its outcome, in journal.jsonl of the user's data folder (readable by the
// user only). It holds what was asked and answered, never a credential, cookie or token.
// `orvane-cli journal` lists it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "error.hpp"
#include "formats.hpp"
#include "handler_context.hpp"

namespace orvane::cli {

// One line of the journal. Requests carry `sent`; outcomes `status`, `answer` and, once the
// broker reported it, `order` (the order record as JSON text).
struct JournalEntry {
  std::string time;  // UTC, "2024-03-01T14:30:05.123Z"
  std::string kind;  // "request" or "outcome"
  std::string broker;
  std::string account;
  std::string command;  // the command as a person would type it, after the program name
  std::string request_id;
  std::optional<std::string> sent;  // the request as it went out (JSON text)
  std::optional<std::string> status;
  std::optional<std::string> answer;
  std::optional<std::string> order;  // JSON text
  bool operator==(const JournalEntry&) const = default;
};

// The entry as one compact JSON line with its line end: sent and order as JSON values (as text
// when they are not JSON), absent members left out.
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

// The journal as the command lists it: a table, or the entries as JSON (an array of the
// lines' objects) or CSV (time, kind, broker, account, command, requestId, status, answer,
// sent, order).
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

// journal.jsonl in the user's data folder (journal_file.hpp).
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

// The command text of a trading command, for the journal: "order buy AAPL 10 --limit 190".
std::string command_text(const command::OrderPlace& c);
std::string command_text(const command::OrderCancel& c);
std::string command_text(const command::PositionClose& c);

// journal [--from] [--to]: the entries whose time lies within the range (the days in New
// York, as for order-history; without --from and --to, the whole journal). Returns the exit
// status.
int run_journal(const command::Journal& args, HandlerContext& ctx);

}  // namespace orvane::cli
