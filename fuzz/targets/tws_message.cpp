// One TWS API message body (the bytes after the length prefix): split into fields,
// decoded as every message the client reads, and as the handshake answer.
// Fields written back through MessageWriter give the same body again.

#include <cstdint>
#include <string>
#include <variant>

#include "ibkr/tws/messages.hpp"
#include "ibkr/tws/wire.hpp"
#include "support/fuzz_support.hpp"

namespace tws = orvane::ibkr::tws;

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
  if (const auto* error = std::get_if<tws::ErrorMessage>(&*message)) {
    (void)tws::is_informational(error->code);
    (void)tws::error_text(*error);
  }
  return 0;
}
