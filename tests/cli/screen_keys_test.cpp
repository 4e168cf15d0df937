#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/support/screen_print.hpp"
#include "screen/keys.hpp"

namespace orvane::screen {
namespace {

// The names of keys, joined by spaces.
std::string key_names(const std::vector<Key>& keys) {
  std::string names;
  for (const Key& key : keys) names += (names.empty() ? "" : " ") + key_name(key);
  return names;
}

// Feeds `chunks` in turn and flushes at the end, as the caller does once no more input came.
std::string decode_chunks(const std::vector<std::string>& chunks) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const std::string& chunk : chunks) {
    const std::vector<Key> more = decoder.feed(chunk);
    keys.insert(keys.end(), more.begin(), more.end());
  }
  const std::vector<Key> rest = decoder.flush();
  keys.insert(keys.end(), rest.begin(), rest.end());
  EXPECT_FALSE(decoder.pending());
  return key_names(keys);
}

struct DecodeCase {
  std::string bytes, keys;
};

const std::vector<DecodeCase>& decode_cases() {
  static const std::vector<DecodeCase> cases = {
      {"q", "q"},
      {"C", "Shift+C"},
      {"!@?", "! @ ?"},
      {"\r\n\t", "Enter Enter Tab"},
      {"\x7f\x08", "Backspace Backspace"},
      {std::string("\x0b\x01\x00\x1c\x1f", 5), "Ctrl+K Ctrl+A Ctrl+Space Ctrl+\\ Ctrl+_"},
      {"\x1b"
       "1\x1b"
       "2",
       "Alt+1 Alt+2"},
      {"\x1b"
       "C\x1b\x7f\x1b\x0b",
       "Alt+Shift+C Alt+Backspace Ctrl+Alt+K"},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "Up Down Right Left"},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", "Up Down Right Left"},
      {"\x1b[H\x1b[F\x1bOH\x1bOF", "Home End Home End"},
      {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~", "Home Home End End"},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "Insert Delete PgUp PgDn"},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", "F1 F2 F3 F4"},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "F1 F2 F3 F4 F5"},
      {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~", "F6 F7 F8 F9 F10 F11 F12"},
      {"\x1b[[A\x1b[[E", "F1 F5"},  // the Linux console
      {"\x1b[1;2A\x1b[1;5C\x1b[1;3D\x1b[1;6B", "Shift+Up Ctrl+Right Alt+Left Ctrl+Shift+Down"},
      {"\x1b[3;5~\x1b[15;2~\x1b[1;2P\x1bO2Q", "Ctrl+Delete Shift+F5 Shift+F1 Shift+F2"},
      {"\x1b[Z\x1b\x1b[A\x1bOM", "Shift+Tab Alt+Up Enter"},
      {"\xc3\xa9\xe4\xb8\xad\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9 \xe4\xb8\xad \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\x1b\xe4\xb8\xad", "Alt+\xe4\xb8\xad"},
      {"j\x1b[Bk\x1bOAq", "j Down k Up q"},
      // Unknown sequences and malformed UTF-8 are dropped whole.
      {"\x1b[200~ok\x1b[201~", "o k"},
      {"\x1b[?1;2c\x1b[I\x1b[1;5;7A\x1b[1:5A\x1b[E\x1bOx", ""},
      {"\xff\xc3(\xc2\x85\xed\xa0\x80", "("},
      // A sequence cut off by another one is dropped; the other one is read.
      {"\x1b[1;\x1b[A", "Up"},
      {"\x1b[" + std::string(40, '1') + "A", "1 1 1 1 1 1 1 1 1 1 Shift+A"},
  };
  return cases;
}

TEST(ScreenKeys, DecodesInOneChunkByteByByteAndSplitAnywhere) {
  for (const DecodeCase& c : decode_cases()) {
    EXPECT_EQ(decode_chunks({c.bytes}), c.keys) << c.bytes;
    std::vector<std::string> bytes;
    for (const char b : c.bytes) bytes.emplace_back(1, b);
    EXPECT_EQ(decode_chunks(bytes), c.keys) << c.bytes;
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      EXPECT_EQ(decode_chunks({c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.keys) << c.bytes << " cut at " << cut;
    }
  }
}

TEST(ScreenKeys, HoldsWhatMoreInputMayComplete) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_TRUE(decoder.pending());
  EXPECT_TRUE(decoder.feed("[1;").empty());
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(key_names(decoder.feed("5A")), "Ctrl+Up");
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(key_names(decoder.feed("x\xe4\xb8")), "x");
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(key_names(decoder.feed("\xad")), "\xe4\xb8\xad");
  EXPECT_FALSE(decoder.pending());
}

TEST(ScreenKeys, FlushEndsWhatIsHeld) {
  struct Case {
    std::string bytes, keys;
  };
  const std::vector<Case> cases = {
      {"\x1b", "Esc"},           // a lone ESC is the Esc key
      {"\x1b\x1b", "Alt+Esc"},   //
      {"\x1b[", "Alt+["},        // Alt+[ sends what starts a CSI sequence
      {"\x1bO", "Alt+Shift+O"},  // and Alt+Shift+O what starts an SS3 one
      {"\x1b[1;", ""},           // a sequence cut off
      {"\x1bO2", ""},            //
      {"\x1b[[", ""},            //
      {"a\xe4\xb8", "a"},        // a character cut off
      {"\x1b\xe4\xb8", ""},      //
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    std::vector<Key> keys = decoder.feed(c.bytes);
    EXPECT_TRUE(decoder.pending()) << c.bytes;
    const std::vector<Key> rest = decoder.flush();
    keys.insert(keys.end(), rest.begin(), rest.end());
    EXPECT_EQ(key_names(keys), c.keys) << c.bytes;
    EXPECT_FALSE(decoder.pending());
    EXPECT_TRUE(decoder.flush().empty());
  }
}

// What the terminal sends for a key; its only key.
Key sent(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys = decoder.feed(bytes);
  const std::vector<Key> rest = decoder.flush();
  keys.insert(keys.end(), rest.begin(), rest.end());
  EXPECT_EQ(keys.size(), 1u) << bytes;
  return keys.empty() ? Key{} : keys[0];
}

TEST(ScreenKeys, ConfiguredNamesMatchWhatTheTerminalSends) {
  struct Case {
    std::string name, bytes;
  };
  const std::vector<Case> cases = {
      // The default bindings.
      {"Shift+!", "!"},
      {"Shift+@", "@"},
      {"Alt+1",
       "\x1b"
       "1"},
      {"Alt+2",
       "\x1b"
       "2"},
      {"Shift+C", "C"},
      {"Shift+X", "X"},
      // Others, in any case where case does not make the key.
      {"q", "q"},
      {"?", "?"},
      {"shift+c", "C"},
      {"Ctrl+K", "\x0b"},
      {"ctrl+k", "\x0b"},
      {"Ctrl+Alt+K", "\x1b\x0b"},
      {"Ctrl+Space", std::string(1, '\0')},
      {"Ctrl+@", std::string(1, '\0')},
      {"Ctrl+]", "\x1d"},
      {"Ctrl+I", "\t"},
      {"Ctrl+M", "\r"},
      {"Ctrl+H", "\x08"},
      {"Ctrl+[", "\x1b"},
      {"Space", " "},
      {"Alt+Space", "\x1b "},
      {"+", "+"},
      {"Alt++", "\x1b+"},
      {"F5", "\x1b[15~"},
      {"f12", "\x1b[24~"},
      {"Shift+F1", "\x1b[1;2P"},
      {"Up", "\x1b[A"},
      {"Shift+Up", "\x1b[1;2A"},
      {"Ctrl+Shift+Left", "\x1b[1;6D"},
      {"Alt+Down", "\x1b\x1b[B"},
      {"Shift+Tab", "\x1b[Z"},
      {"Enter", "\r"},
      {"Esc", "\x1b"},
      {"Escape", "\x1b"},
      {"Alt+Esc", "\x1b\x1b"},
      {"Backspace", "\x7f"},
      {"PgDn", "\x1b[6~"},
      {"PageUp", "\x1b[5~"},
      {"Del", "\x1b[3~"},
      {"Ins", "\x1b[2~"},
      {"Alt+Shift+C",
       "\x1b"
       "C"},
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    const auto key = parse_key_name(c.name);
    ASSERT_TRUE(key.has_value()) << c.name << ": " << key.error();
    EXPECT_EQ(*key, sent(c.bytes)) << c.name;
  }
}

TEST(ScreenKeys, UnknownNamesAreRefused) {
  for (const std::string name : {"Hyper+Q",       "",
                                 "Shift+",        "Alt+",
                                 "++a",           "Shift+1",
                                 "Shift+Enter",   "Shift+Space",
                                 "Ctrl+Shift+K",  "Ctrl+1",
                                 "Ctrl+Tab",      "Ctrl+Esc",
                                 "F13",           "F0",
                                 "Shift+Shift+A", "ab",
                                 "Up+Alt",        "\xe4\xb8",
                                 "e\xcc\x81",     "\x01",
                                 "Control+K",     "Ctrl+\xc3\xa9"}) {
    const auto key = parse_key_name(name);
    ASSERT_FALSE(key.has_value()) << name;
    EXPECT_EQ(key.error(), "Unknown key name '" + name + "'");
  }
}

TEST(ScreenKeys, NamesReadBack) {
  // The name of every key the decoder reads stands for that key.
  for (const DecodeCase& c : decode_cases()) {
    KeyDecoder decoder;
    for (const Key& key : decoder.feed(c.bytes)) {
      const auto back = parse_key_name(key_name(key));
      ASSERT_TRUE(back.has_value()) << key_name(key);
      EXPECT_EQ(*back, key) << key_name(key);
    }
  }
  // A name comes back in one spelling.
  for (const auto& [name, canonical] :
       std::vector<std::pair<std::string, std::string>>{{"shift+c", "Shift+C"},
                                                        {"ctrl+k", "Ctrl+K"},
                                                        {"alt+ctrl+x", "Ctrl+Alt+X"},
                                                        {"pageup", "PgUp"},
                                                        {"Escape", "Esc"},
                                                        {"Ctrl+@", "Ctrl+Space"},
                                                        {"shift+alt+f5", "Alt+Shift+F5"},
                                                        {"Shift+!", "!"}}) {
    EXPECT_EQ(key_name(parse_key_name(name).value()), canonical) << name;
  }
}

}  // namespace
}  // namespace orvane::screen
