// The messages between a command and the agent: what goes in comes out, bytes that are not
// text included, and anything else is refused.

#include "agent_wire.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::cli::agent {
namespace {

// The message without its 4-byte length.
std::string body(const std::string& framed) { return framed.substr(4); }

TEST(AgentWire, MessagesReadBackAsWritten) {
  Request request;
  request.kind = Request::Kind::Run;
  request.key = std::string(64, 'a');
  request.args = {"-c", "/tmp/c\xc3\xa9.toml", "order-history", "-o", "csv"};
  request.env = {"America/New_York", std::nullopt, true, false};
  EXPECT_EQ(decode_request(body(encode(request))), request);

  Reply out;
  out.kind = Reply::Kind::Out;
  out.data = std::string("caf\xe9 \x00\xff\n", 8);  // Latin-1, a zero byte: bytes, not text
  EXPECT_EQ(decode_reply(body(encode(out))), out);

  Reply exit;
  exit.kind = Reply::Kind::Exit;
  exit.exit_status = 2;
  EXPECT_EQ(decode_reply(body(encode(exit))), exit);

  Reply status;
  status.kind = Reply::Kind::Status;
  status.status.pid = 42;
  status.status.broker = "ibkr";
  status.status.account = "DU1";
  status.status.last_event_ms = 1700000000000;
  status.status.last_message_ms = 1700000000500;
  status.status.commands_served = 3;
  EXPECT_EQ(decode_reply(body(encode(status))), status);
}

TEST(AgentWire, MalformedMessagesAreRefused) {
  for (const char* text : {"", "{", "[]", "null", "{\"type\":\"launch\"}", "{\"type\":\"run\",\"args\":[1]}",
                           "{\"type\":\"run\",\"key\":\"k\",\"args\":\"status\"}"}) {
    EXPECT_FALSE(decode_request(text)) << text;
  }
  for (const char* text :
       {"{\"type\":\"out\",\"data\":\"not base64!\"}", "{\"type\":\"exit\",\"status\":\"0\"}", "{\"type\":\"out\"}"}) {
    EXPECT_FALSE(decode_reply(text)) << text;
  }
}

TEST(AgentWire, FramesAreCutWhereTheirLengthsSay) {
  Reply a;
  a.kind = Reply::Kind::Err;
  a.data = "Connecting...\n";
  Reply b;
  b.kind = Reply::Kind::Exit;
  const std::string bytes = encode(a) + encode(b);
  FrameReader reader;
  // One byte at a time: a message comes out only when it is whole.
  std::vector<std::string> messages;
  for (char c : bytes) {
    reader.feed(std::string_view(&c, 1));
    while (auto message = reader.next()) messages.push_back(*message);
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(decode_reply(messages[0]), a);
  EXPECT_EQ(decode_reply(messages[1]), b);
  EXPECT_FALSE(reader.partial());

  // A length above the limit is refused before its bytes arrive.
  FrameReader small(16);
  small.feed(std::string("\x00\x00\x00\x11", 4));
  EXPECT_FALSE(small.next());
  EXPECT_TRUE(small.oversized());
}

}  // namespace
}  // namespace orvane::cli::agent
