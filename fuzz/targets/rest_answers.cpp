// The readers of the platform's REST answers that are not plain records: the symbol
// suggestions, the instrument info, the order pre-check line, the short-locate answer
// check and the login answer. The first byte picks the reader, the rest is the body.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "dxtrade/history_locates.hpp"
#include "dxtrade/http_client.hpp"
#include "dxtrade/instrument_lookup.hpp"
#include "dxtrade/login.hpp"
#include "dxtrade/model_json.hpp"
#include "dxtrade/order_entry.hpp"
#include "support/fuzz_support.hpp"

namespace dx = orvane::dxtrade;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body = orvane::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto matches = dx::read_symbol_matches(body);
      if (!matches) fuzz_check(matches.error().message().starts_with("Failed to read JSON: "));
      break;
    }
    case 1:
      (void)dx::read_json_record<orvane::Instrument>(body);
      break;
    case 2: {
      const std::string line = dx::precheck_line(body);
      fuzz_check(line.starts_with("[order] pre-check") && line.ends_with("\n"));
      break;
    }
    case 3: {
      auto reason = dx::locate_rejection(body);
      // Only a JSON object can carry a rejection.
      if (reason) fuzz_check(nlohmann::json::accept(body));
      break;
    }
    case 4: {
      auto answer = dx::read_json_value(body);
      // The failure text of a refused login shows the whole answer.
      if (answer && !dx::login_succeeded(*answer)) (void)answer->dump(2);
      break;
    }
  }
  return 0;
}
