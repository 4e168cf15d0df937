#include "keys.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "unicode.hpp"

namespace orvane::screen {
namespace {

// The bytes a sequence may hold before its final byte; a longer one is dropped, so the
// decoder never holds more than this.
constexpr std::size_t kLongestSequence = 32;

// One step of decoding at the start of the bytes held: how many bytes it took (0: it needs
// more) and the key they make (none: they were dropped).
struct Step {
  std::size_t used = 0;
  std::optional<Key> key;
};

Step need_more() { return {}; }
Step drop(std::size_t used) { return {used, std::nullopt}; }
Step take(std::size_t used, Key key) { return {used, key}; }

Key ctrl_char(char32_t c) {
  Key key = Key::character(c);
  key.ctrl = true;
  return key;
}

Key alt_char(char32_t c) {
  Key key = Key::character(c);
  key.alt = true;
  return key;
}

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4, Meta 8 (taken as Alt).
Key with_modifiers(Key key, int param) {
  if (param < 2 || param > 16) return key;
  const int bits = param - 1;
  key.shift = (bits & 1) != 0;
  key.alt = (bits & 2) != 0 || (bits & 8) != 0;
  key.ctrl = (bits & 4) != 0;
  return key;
}

KeyCode function_key(int n) { return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + n - 1); }

bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

// A key without ESC: a control byte, an ASCII character or a UTF-8 sequence.
Step plain(std::string_view s, bool complete) {
  const auto b = static_cast<unsigned char>(s[0]);
  switch (b) {
    case '\r':
    case '\n':
      return take(1, Key::named(KeyCode::Enter));
    case '\t':
      return take(1, Key::named(KeyCode::Tab));
    case 0x08:
    case 0x7F:
      return take(1, Key::named(KeyCode::Backspace));
    case 0x00:
      return take(1, ctrl_char(U' '));
    case 0x1B:
      return take(1, Key::named(KeyCode::Escape));
    default:
      break;
  }
  if (b < 0x1B) return take(1, ctrl_char(U'a' + b - 1));
  if (b < 0x20) return take(1, ctrl_char(std::u32string_view(U"\\]^_")[b - 0x1C]));
  if (b < 0x80) return take(1, Key::character(b));
  const std::size_t length = utf8_sequence_length(b);
  if (length == 0) return drop(1);
  if (s.size() < length) {
    for (std::size_t i = 1; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return drop(1);
    }
    return complete ? drop(s.size()) : need_more();
  }
  std::size_t pos = 0;
  const char32_t cp = next_code_point(s, pos);
  if (pos == 1) return drop(1);                // malformed
  if (shown_char(cp) != cp) return drop(pos);  // a C1 control
  return take(pos, Key::character(cp));
}

// The numbers of a CSI sequence's parameters ("1;5": 1, 5; an empty one is 0), or nothing
// for a form this decoder does not read (private markers, sub-parameters, intermediates).
std::optional<std::array<int, 2>> csi_params(std::string_view body) {
  std::array<int, 2> params{0, 0};
  std::size_t index = 0;
  for (const char c : body) {
    if (c == ';') {
      if (++index >= params.size()) return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      params[index] = std::min(params[index] * 10 + (c - '0'), 9999);
    } else {
      return std::nullopt;
    }
  }
  return params;
}

std::optional<Key> csi_key(std::string_view body, char final) {
  const auto params = csi_params(body);
  if (!params) return std::nullopt;
  const auto [first, modifiers] = *params;
  switch (final) {
    case 'A':
      return with_modifiers(Key::named(KeyCode::Up), modifiers);
    case 'B':
      return with_modifiers(Key::named(KeyCode::Down), modifiers);
    case 'C':
      return with_modifiers(Key::named(KeyCode::Right), modifiers);
    case 'D':
      return with_modifiers(Key::named(KeyCode::Left), modifiers);
    case 'H':
      return with_modifiers(Key::named(KeyCode::Home), modifiers);
    case 'F':
      return with_modifiers(Key::named(KeyCode::End), modifiers);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return with_modifiers(Key::named(function_key(final - 'P' + 1)), modifiers);
    case 'Z': {
      Key key = with_modifiers(Key::named(KeyCode::Tab), modifiers);
      key.shift = true;
      return key;
    }
    case '~':
      break;
    default:
      return std::nullopt;
  }
  KeyCode code{};
  switch (first) {
    case 1:
    case 7:
      code = KeyCode::Home;
      break;
    case 2:
      code = KeyCode::Insert;
      break;
    case 3:
      code = KeyCode::Delete;
      break;
    case 4:
    case 8:
      code = KeyCode::End;
      break;
    case 5:
      code = KeyCode::PageUp;
      break;
    case 6:
      code = KeyCode::PageDown;
      break;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      code = function_key(first - 10);
      break;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      code = function_key(first - 11);
      break;
    case 23:
    case 24:
      code = function_key(first - 12);
      break;
    default:
      return std::nullopt;
  }
  return with_modifiers(Key::named(code), modifiers);
}

// ESC [ ...: parameter bytes, intermediate bytes, a final byte.
Step csi(std::string_view s, bool complete) {
  if (s.size() == 2) return complete ? take(2, alt_char(U'[')) : need_more();
  if (s[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A-E
    if (s.size() == 3) return complete ? drop(3) : need_more();
    if (s[3] >= 'A' && s[3] <= 'E') return take(4, Key::named(function_key(s[3] - 'A' + 1)));
    return drop(is_final(s[3]) ? 4 : 3);
  }
  const std::size_t end = std::min(s.size(), kLongestSequence);
  std::size_t i = 2;
  while (i < end && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  while (i < end && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i == kLongestSequence) return drop(i);
  if (i == s.size()) return complete ? drop(i) : need_more();
  // Another byte cuts the sequence off: what came before it goes, and it is read afresh.
  if (!is_final(s[i])) return drop(i);
  const std::optional<Key> key = csi_key(s.substr(2, i - 2), s[i]);
  return key ? take(i + 1, *key) : drop(i + 1);
}

// ESC O <final>, with the modifier digits some terminals put before the final byte.
Step ss3(std::string_view s, bool complete) {
  if (s.size() == 2) return complete ? take(2, alt_char(U'O')) : need_more();
  const std::size_t end = std::min(s.size(), kLongestSequence);
  std::size_t i = 2;
  int modifiers = 0;
  while (i < end && s[i] >= '0' && s[i] <= '9') {
    modifiers = std::min(modifiers * 10 + (s[i] - '0'), 9999);
    ++i;
  }
  if (i == kLongestSequence) return drop(i);
  if (i == s.size()) return complete ? drop(i) : need_more();
  if (!is_final(s[i])) return i == 2 ? take(2, alt_char(U'O')) : drop(i);
  KeyCode code{};
  switch (s[i]) {
    case 'A':
      code = KeyCode::Up;
      break;
    case 'B':
      code = KeyCode::Down;
      break;
    case 'C':
      code = KeyCode::Right;
      break;
    case 'D':
      code = KeyCode::Left;
      break;
    case 'H':
      code = KeyCode::Home;
      break;
    case 'F':
      code = KeyCode::End;
      break;
    case 'M':  // the keypad's Enter
      code = KeyCode::Enter;
      break;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      code = function_key(s[i] - 'P' + 1);
      break;
    default:
      return drop(i + 1);
  }
  return take(i + 1, with_modifiers(Key::named(code), modifiers));
}

// ESC and what follows it: a CSI or SS3 sequence, or Alt with a key.
Step escape(std::string_view s, bool complete, bool nested) {
  if (s.size() == 1) return complete ? take(1, Key::named(KeyCode::Escape)) : need_more();
  if (s[1] == '[') return csi(s, complete);
  if (s[1] == 'O') return ss3(s, complete);
  if (s[1] == '\x1b' && nested) return take(1, Key::named(KeyCode::Escape));
  Step inner = s[1] == '\x1b' ? escape(s.substr(1), complete, true) : plain(s.substr(1), complete);
  if (inner.used == 0) return inner;
  if (inner.key) inner.key->alt = true;
  ++inner.used;
  return inner;
}

struct KeyNameEntry {
  std::string_view name;
  KeyCode code;
};

// The first name of each key is the one key_name gives.
constexpr std::array kKeyNames = {
    KeyNameEntry{"Enter", KeyCode::Enter},
    KeyNameEntry{"Tab", KeyCode::Tab},
    KeyNameEntry{"Backspace", KeyCode::Backspace},
    KeyNameEntry{"Esc", KeyCode::Escape},
    KeyNameEntry{"Escape", KeyCode::Escape},
    KeyNameEntry{"Up", KeyCode::Up},
    KeyNameEntry{"Down", KeyCode::Down},
    KeyNameEntry{"Left", KeyCode::Left},
    KeyNameEntry{"Right", KeyCode::Right},
    KeyNameEntry{"Home", KeyCode::Home},
    KeyNameEntry{"End", KeyCode::End},
    KeyNameEntry{"PgUp", KeyCode::PageUp},
    KeyNameEntry{"PageUp", KeyCode::PageUp},
    KeyNameEntry{"PgDn", KeyCode::PageDown},
    KeyNameEntry{"PageDown", KeyCode::PageDown},
    KeyNameEntry{"Insert", KeyCode::Insert},
    KeyNameEntry{"Ins", KeyCode::Insert},
    KeyNameEntry{"Delete", KeyCode::Delete},
    KeyNameEntry{"Del", KeyCode::Delete},
    KeyNameEntry{"F1", KeyCode::F1},
    KeyNameEntry{"F2", KeyCode::F2},
    KeyNameEntry{"F3", KeyCode::F3},
    KeyNameEntry{"F4", KeyCode::F4},
    KeyNameEntry{"F5", KeyCode::F5},
    KeyNameEntry{"F6", KeyCode::F6},
    KeyNameEntry{"F7", KeyCode::F7},
    KeyNameEntry{"F8", KeyCode::F8},
    KeyNameEntry{"F9", KeyCode::F9},
    KeyNameEntry{"F10", KeyCode::F10},
    KeyNameEntry{"F11", KeyCode::F11},
    KeyNameEntry{"F12", KeyCode::F12},
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_lower(char32_t c) { return c >= U'a' && c <= U'z'; }
bool is_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A character key with the modifiers of its name, as a terminal reports it.
std::optional<Key> character_key(char32_t c, bool shift, bool alt, bool ctrl) {
  if (shift) {
    if (is_digit(c) || c == U' ') return std::nullopt;
    if (is_lower(c)) c = c - U'a' + U'A';
  }
  Key key = Key::character(c);
  if (ctrl) {
    if (shift) return std::nullopt;
    if (is_upper(c)) c = c - U'A' + U'a';
    if (c == U'i') {
      key = Key::named(KeyCode::Tab);
    } else if (c == U'm' || c == U'j') {
      key = Key::named(KeyCode::Enter);
    } else if (c == U'h') {
      key = Key::named(KeyCode::Backspace);
    } else if (c == U'[') {
      key = Key::named(KeyCode::Escape);
    } else if (is_lower(c) || c == U' ' || c == U'@' ||
               std::u32string_view(U"\\]^_").find(c) != std::u32string_view::npos) {
      key = ctrl_char(c == U'@' ? U' ' : c);
    } else {
      return std::nullopt;
    }
  }
  key.alt = alt;
  return key;
}

}  // namespace

std::string key_name(const Key& key) {
  std::string name;
  if (key.ctrl) name += "Ctrl+";
  if (key.alt) name += "Alt+";
  if (key.code == KeyCode::Char) {
    if (key.ch == U' ') {
      name += "Space";
    } else if (key.ctrl && is_lower(key.ch)) {
      name += static_cast<char>(key.ch - U'a' + U'A');
    } else {
      if (is_upper(key.ch)) name += "Shift+";
      append_utf8(name, key.ch);
    }
    return name;
  }
  if (key.shift) name += "Shift+";
  for (const KeyNameEntry& entry : kKeyNames) {
    if (entry.code == key.code) {
      name += entry.name;
      break;
    }
  }
  return name;
}

std::expected<Key, std::string> parse_key_name(std::string_view name) {
  const auto unknown = [&] { return std::unexpected("Unknown key name '" + std::string(name) + "'"); };
  if (name.empty()) return unknown();
  // The key comes last; it may be "+" itself ("+", "Alt++").
  std::string_view key_text, modifiers;
  if (name.back() == '+') {
    key_text = name.substr(name.size() - 1);
    modifiers = name.substr(0, name.size() - 1);
    if (!modifiers.empty() && modifiers.back() != '+') return unknown();
  } else {
    const std::size_t plus = name.rfind('+');
    key_text = plus == std::string_view::npos ? name : name.substr(plus + 1);
    modifiers = plus == std::string_view::npos ? std::string_view() : name.substr(0, plus + 1);
  }
  bool shift = false, alt = false, ctrl = false;
  while (!modifiers.empty()) {
    const std::size_t plus = modifiers.find('+');
    const std::string_view modifier = modifiers.substr(0, plus);
    modifiers.remove_prefix(plus + 1);
    bool* flag = same_ignoring_case(modifier, "shift")  ? &shift
                 : same_ignoring_case(modifier, "alt")  ? &alt
                 : same_ignoring_case(modifier, "ctrl") ? &ctrl
                                                        : nullptr;
    if (flag == nullptr || *flag) return unknown();
    *flag = true;
  }

  if (same_ignoring_case(key_text, "space")) key_text = " ";
  for (const KeyNameEntry& entry : kKeyNames) {
    if (!same_ignoring_case(key_text, entry.name)) continue;
    const KeyCode code = entry.code;
    // A terminal sends these the same with Shift or Ctrl as without (Tab with Ctrl too);
    // Shift+Tab is CSI Z.
    const bool bare = code == KeyCode::Enter || code == KeyCode::Backspace || code == KeyCode::Escape;
    if ((bare && (shift || ctrl)) || (code == KeyCode::Tab && ctrl)) return unknown();
    Key key = Key::named(code);
    key.shift = shift;
    key.alt = alt;
    key.ctrl = ctrl;
    return key;
  }

  std::size_t pos = 0;
  const char32_t c = next_code_point(key_text, pos);
  const bool malformed = c == kReplacementChar && pos != key_text.size();
  if (pos != key_text.size() || malformed || shown_char(c) != c || code_point_width(c) == 0) return unknown();
  const std::optional<Key> key = character_key(c, shift, alt, ctrl);
  if (!key) return unknown();
  return *key;
}

std::vector<Key> KeyDecoder::decode(bool complete) {
  std::vector<Key> keys;
  std::size_t pos = 0;
  while (pos < held_.size()) {
    const std::string_view rest = std::string_view(held_).substr(pos);
    const Step step = rest[0] == '\x1b' ? escape(rest, complete, false) : plain(rest, complete);
    if (step.used == 0) break;
    if (step.key) keys.push_back(*step.key);
    pos += step.used;
  }
  held_.erase(0, pos);
  return keys;
}

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
  held_.append(bytes);
  return decode(false);
}

std::vector<Key> KeyDecoder::flush() {
  std::vector<Key> keys = decode(true);
  held_.clear();
  return keys;
}

}  // namespace orvane::screen
