// The messages between a command and the agent: what goes in comes out, bytes that are not
// text included, every kind as its literal bytes, and anything else is refused.

#include "agent_channel/agent_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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

// The exchange around a command, byte for byte: what each side writes is what the other reads.
TEST(AgentWire, TheCommandExchangeInBytes) {
  Request run;
  run.kind = Request::Kind::Run;
  run.key = "k";
  run.args = {"order", "buy", "AAPL", "10"};
  run.env.stdin_terminal = true;
  run.env.data_folder = "/home/me/.local/share/orvane";
  EXPECT_EQ(body(encode(run)),
            R"({"args":["order","buy","AAPL","10"],"env":{"NO_COLOR":null,"TZ":null,"dataFolder":)"
            R"("/home/me/.local/share/orvane","dataFolderError":"","stderrTerminal":false,"stdinTerminal":true,)"
            R"("stdoutTerminal":false},"key":"k","type":"run"})");
  EXPECT_EQ(decode_request(body(encode(run))), run);

  Request go;
  go.kind = Request::Kind::Go;
  EXPECT_EQ(encode(go), std::string("\x00\x00\x00\x0d{\"type\":\"go\"}", 17));
  Request answer;
  answer.kind = Request::Kind::Answer;
  answer.answer = "y";
  EXPECT_EQ(body(encode(answer)), R"({"answer":"y","type":"answer"})");
  answer.answer.reset();  // the input ended
  EXPECT_EQ(body(encode(answer)), R"({"answer":null,"type":"answer"})");
  EXPECT_EQ(decode_request(body(encode(answer))), answer);

  EXPECT_EQ(decode_reply(R"({"type":"ready"})")->kind, Reply::Kind::Ready);
  auto busy = decode_reply(R"({"type":"busy","reason":"order-history"})");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->kind, Reply::Kind::Busy);
  EXPECT_EQ(busy->reason, "order-history");
  Reply ask;
  ask.kind = Reply::Kind::Ask;
  ask.data = "Send this order? [y/N] ";
  EXPECT_EQ(body(encode(ask)), R"({"data":"U2VuZCB0aGlzIG9yZGVyPyBbeS9OXSA=","type":"ask"})");
  EXPECT_EQ(decode_reply(body(encode(ask))), ask);
}

// Every kind of message byte for byte, written and read: a change made to the writer and the
// reader alike fails here, as a command and an agent of different builds would.
TEST(AgentWire, EveryKindInBytes) {
  Request run;
  run.kind = Request::Kind::Run;
  run.key = "0f3c";
  run.args = {"-o", "json", "status"};
  run.env = {"Europe/Berlin", "1", true, true, false, std::nullopt, "HOME is not set"};
  Request start;
  start.kind = Request::Kind::Start;
  start.key = "0f3c";
  start.env.stderr_terminal = true;
  Request status;
  status.kind = Request::Kind::Status;
  Request stop;
  stop.kind = Request::Kind::Stop;
  Request go;
  go.kind = Request::Kind::Go;
  Request answer;
  answer.kind = Request::Kind::Answer;
  answer.answer = "DX-LIVE-9";
  const std::pair<Request, std::string> requests[] = {
      {run, R"({"args":["-o","json","status"],"env":{"NO_COLOR":"1","TZ":"Europe/Berlin","dataFolder":null,)"
            R"("dataFolderError":"HOME is not set","stderrTerminal":true,"stdinTerminal":false,"stdoutTerminal":true},)"
            R"("key":"0f3c","type":"run"})"},
      {start, R"({"env":{"stderrTerminal":true},"key":"0f3c","type":"start"})"},
      {status, R"({"type":"status"})"},
      {stop, R"({"type":"stop"})"},
      {go, R"({"type":"go"})"},
      {answer, R"({"answer":"DX-LIVE-9","type":"answer"})"},
  };
  for (const auto& [request, bytes] : requests) {
    EXPECT_EQ(body(encode(request)), bytes);
    EXPECT_EQ(decode_request(bytes), request) << bytes;
  }

  auto reply = [](Reply::Kind kind) {
    Reply r;
    r.kind = kind;
    return r;
  };
  Reply busy = reply(Reply::Kind::Busy);
  busy.reason = "order-history";
  Reply ask = reply(Reply::Kind::Ask);
  ask.data = "Send this order? [y/N] ";
  Reply out = reply(Reply::Kind::Out);
  out.data = "Order 7000001: WORKING\n";
  Reply err = reply(Reply::Kind::Err);
  err.data = "caf\xe9\n";  // Latin-1: bytes, not text
  Reply exit = reply(Reply::Kind::Exit);
  exit.exit_status = 3;
  Reply cold = reply(Reply::Kind::Cold);
  cold.reason = "--no-agent";
  Reply stale = reply(Reply::Kind::Stale);
  stale.reason = "/home/me/.config/orvane/config.toml";
  Reply described = reply(Reply::Kind::Status);
  described.status = {4242,
                      "dxtrade",
                      "https://dx.example.test",
                      "/home/me/.config/orvane/config.toml",
                      "DX-PAPER-1",
                      true,
                      1700000000000,
                      1700000000250,
                      std::nullopt,
                      7,
                      1800,
                      12,
                      1};
  const std::pair<Reply, std::string> replies[] = {
      {reply(Reply::Kind::Ready), R"({"type":"ready"})"},
      {busy, R"({"reason":"order-history","type":"busy"})"},
      {ask, R"({"data":"U2VuZCB0aGlzIG9yZGVyPyBbeS9OXSA=","type":"ask"})"},
      {out, R"({"data":"T3JkZXIgNzAwMDAwMTogV09SS0lORwo=","type":"out"})"},
      {err, R"({"data":"Y2Fm6Qo=","type":"err"})"},
      {exit, R"({"status":3,"type":"exit"})"},
      {cold, R"({"reason":"--no-agent","type":"cold"})"},
      {stale, R"({"reason":"/home/me/.config/orvane/config.toml","type":"stale"})"},
      {described, R"({"status":{"account":"DX-PAPER-1","baseUrl":"https://dx.example.test","broker":"dxtrade",)"
                  R"("commandsServed":7,"config":"/home/me/.config/orvane/config.toml","connected":true,)"
                  R"("connectedSince":1700000000000,"idleFor":12,"idleTimeout":1800,"lastEvent":1700000000250,)"
                  R"("lastMessage":null,"logins":1,"pid":4242},"type":"status"})"},
  };
  for (const auto& [message, bytes] : replies) {
    EXPECT_EQ(body(encode(message)), bytes);
    EXPECT_EQ(decode_reply(bytes), message) << bytes;
  }
}

TEST(AgentWire, MalformedMessagesAreRefused) {
  for (const char* text : {"", "{", "[]", "null", "{\"type\":\"launch\"}", "{\"type\":\"run\",\"args\":[1]}",
                           "{\"type\":\"run\",\"key\":\"k\",\"args\":\"status\"}", "{\"type\":\"answer\"}",
                           "{\"type\":\"answer\",\"answer\":1}"}) {
    EXPECT_FALSE(decode_request(text)) << text;
  }
  for (const char* text :
       {"{\"type\":\"out\",\"data\":\"not base64!\"}", "{\"type\":\"exit\",\"status\":\"0\"}", "{\"type\":\"out\"}",
        "{\"type\":\"busy\"}", "{\"type\":\"ask\"}", "{\"type\":\"accepted\"}"}) {
    EXPECT_FALSE(decode_reply(text)) << text;
  }
}

// Numbers are whole numbers of the members' range, and a message nests no deeper than its
// kinds do: a deep one is refused, however it ends.
TEST(AgentWire, NumbersAndNestingOfAMessage) {
  EXPECT_EQ(decode_reply(R"({"type":"exit","status":3})")->exit_status, 3);
  for (const char* status : {"3.0", "-1", "256", "true", "null", "18446744073709551615"}) {
    const std::string text = std::string(R"({"type":"exit","status":)") + status + "}";
    EXPECT_FALSE(decode_reply(text)) << text;
  }
  const std::string deep =
      std::string(R"({"type":"ready","x":)") + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(decode_reply(deep));
  const std::string nested = R"({"type":"ready","x":[[[[1]]]]})";
  EXPECT_EQ(decode_reply(nested)->kind, Reply::Kind::Ready) << "members a kind does not read are let be";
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
