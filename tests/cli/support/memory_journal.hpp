#pragma once
// A trade journal in memory, for the handlers' tests: the lines appended, and appends that
// fail on purpose (all of them, or one).

#include <string>
#include <string_view>
#include <vector>

#include "trading/journal.hpp"

namespace orvane::testing {

class MemoryJournal final : public cli::TradeJournal {
 public:
  Status append(std::string_view line) override {
    ++appends;
    if (broken || broken_at == appends) return fail(CoreError::io("disk full"));
    text += line;
    return {};
  }
  Result<std::string> read() const override { return text; }
  std::string location() const override { return "memory"; }
  std::vector<cli::JournalEntry> entries() const { return cli::read_journal(text).entries; }

  std::string text;
  bool broken = false;
  int broken_at = 0;  // the one append (counted from 1) that fails
  int appends = 0;
};

}  // namespace orvane::testing
