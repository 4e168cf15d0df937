// The journal: its lines written and read back (a cut-short line skipped), the date range of
// the journal command, and the locate lines in the table and CSV forms.
#include "trading/journal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/support/fake_broker.hpp"
#include "cli/support/memory_journal.hpp"

namespace orvane::cli {
namespace {

using ::testing::HasSubstr;
using testing::MemoryJournal;
using testing::RecordingOutput;

TEST(Journal, LinesReadBackAndTheRangeFilters) {
  JournalEntry request{
      "2024-03-01T14:30:05.123Z", "request",    "dxtrade",    "A-1",       "order buy AAPL 10 --tif day", "gwt-uid-1",
      R"({"quantity":10})",       std::nullopt, std::nullopt, std::nullopt};
  JournalEntry outcome = request;
  outcome.time = "2024-03-04T15:00:00.000Z";
  outcome.kind = "outcome";
  outcome.sent.reset();
  outcome.status = "WORKING";
  outcome.answer = "{\"orderId\":1}";
  const std::string line = journal_line(request);
  EXPECT_EQ(line, R"({"time":"2024-03-01T14:30:05.123Z","kind":"request","broker":"dxtrade","account":"A-1",)"
                  R"("command":"order buy AAPL 10 --tif day","requestId":"gwt-uid-1","sent":{"quantity":10}})"
                  "\n");
  JournalContents read = read_journal(line + journal_line(outcome) + "{\"cut short\n");
  EXPECT_EQ(read.entries, (std::vector<JournalEntry>{request, outcome}));
  EXPECT_EQ(read.skipped, 1u);

  RecordingOutput output;
  MemoryJournal journal;
  journal.text = line + journal_line(outcome);
  HandlerContext ctx{output};
  ctx.journal = &journal;
  EXPECT_EQ(run_journal({"2024-03-02", std::nullopt, "csv"}, ctx), 0);
  EXPECT_EQ(output.out_text,
            "time,kind,broker,account,command,requestId,status,answer,sent,order,locate\n"
            "2024-03-04T15:00:00.000Z,outcome,dxtrade,A-1,order buy AAPL 10 --tif day,gwt-uid-1,WORKING,"
            "\"{\"\"orderId\"\":1}\",,,\n");
  output = RecordingOutput();
  EXPECT_EQ(run_journal({"2024-03-05", "2024-03-01", "table"}, ctx), 1);
  EXPECT_THAT(output.err_text, HasSubstr("Invalid date range"));
}

// A locate request's line has no request id yet (the platform names the locate with its
// quote): the table shows none; the outcome carries the locate record, its own CSV column.
TEST(Journal, LocateLinesAreListed) {
  JournalEntry request{"2024-03-01T14:30:05.123Z",
                       "request",
                       "dxtrade",
                       "A-1",
                       "locate request gme 300",
                       "",
                       R"({"destination":"LOCA","quantity":300,"symbol":"GME"})"};
  JournalEntry outcome{"2024-03-01T14:30:06.000Z", "outcome", "dxtrade", "A-1", "locate request gme 300", "900001"};
  outcome.status = "QUOTED";
  outcome.locate = R"({"id":"900001","totalCost":10.5})";
  EXPECT_EQ(render_journal({request, outcome}, OutputFormat::Table),
            "Time                      Kind     Account         Status     Command  [Request]\n"
            "-------------------------------------------------------------------------------\n"
            "2024-03-01T14:30:05.123Z  request  A-1             -          locate request gme 300\n"
            "2024-03-01T14:30:06.000Z  outcome  A-1             QUOTED     locate request gme 300  [900001]\n");
  EXPECT_EQ(render_journal({request, outcome}, OutputFormat::Csv),
            "time,kind,broker,account,command,requestId,status,answer,sent,order,locate\n"
            "2024-03-01T14:30:05.123Z,request,dxtrade,A-1,locate request gme 300,,,,"
            "\"{\"\"destination\"\":\"\"LOCA\"\",\"\"quantity\"\":300,\"\"symbol\"\":\"\"GME\"\"}\",,\n"
            "2024-03-01T14:30:06.000Z,outcome,dxtrade,A-1,locate request gme 300,900001,QUOTED,,,,"
            "\"{\"\"id\"\":\"\"900001\"\",\"\"totalCost\"\":10.5}\"\n");
  EXPECT_EQ(read_journal(journal_line(request) + journal_line(outcome)).entries,
            (std::vector<JournalEntry>{request, outcome}));
}

}  // namespace
}  // namespace orvane::cli
