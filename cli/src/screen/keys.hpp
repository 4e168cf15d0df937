#pragma once
// Keys: the values a terminal's input turns into, the decoder that reads them from the bytes
// a terminal sends, and the names the configuration gives hotkeys ("Shift+!", "Alt+1",
// "Ctrl+K", "F5", "Up", "q").
//
// A Key says what arrived, in the form a terminal can tell it: a character key carries the
// character typed, so Shift never goes with one ("Shift+C" is the key that types "C",
// "Shift+!" the one that types "!"); Ctrl with a letter is that lower-case letter with
// `ctrl`; Alt is the ESC a terminal sends before a key. The Windows console delivers input as
// key events rather than bytes: its input layer (not this file) turns each event into the
// same Key values (the event's character, or its virtual key for the named keys, with the
// Alt and Ctrl state and Shift only for named keys), so bindings match alike on both; a
// console in ENABLE_VIRTUAL_TERMINAL_INPUT mode sends bytes that KeyDecoder reads as they are.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::screen {

enum class KeyCode : std::uint8_t {
  Char,  // a character: Key::ch
  Enter,
  Tab,
  Backspace,
  Escape,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

struct Key {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;  // the character of a Char key (lower case with `ctrl`); 0 for the others
  bool shift = false, alt = false, ctrl = false;

  static constexpr Key character(char32_t c) { return {KeyCode::Char, c}; }
  static constexpr Key named(KeyCode code) { return {code, 0}; }
  bool operator==(const Key&) const = default;
};

// The name of `key` in the form the configuration uses, which parse_key_name reads back:
// "q", "Shift+C" (an upper-case letter), "!", "Space", "Alt+1", "Ctrl+K", "Ctrl+Alt+X",
// "Shift+Up", "F5", "PgDn". Modifiers come in the order Ctrl, Alt, Shift.
std::string key_name(const Key& key);

// The key a configured name stands for: modifiers Shift, Alt and Ctrl (any case) joined by
// "+" before a single character or a key's name (any case: Enter, Tab, Backspace, Esc,
// Space, Up, Down, Left, Right, Home, End, PgUp, PgDn, Insert, Delete, F1 to F12; Escape,
// PageUp, PageDown, Ins and Del too). "Shift+" with a character is that character ("Shift+c"
// is "C"); "Ctrl+" with I, M, J, H and [ is Tab, Enter, Enter, Backspace and Esc, as a
// terminal sends them. A chord a terminal cannot report (Shift with a digit, Enter,
// Backspace, Esc or Space; Ctrl with a digit or with Shift and a character; Ctrl with Tab,
// Enter, Backspace or Esc), an unknown modifier or key, or an empty name is an error:
// "Unknown key name '<name>'".
std::expected<Key, std::string> parse_key_name(std::string_view name);

// Reads keys from a terminal's input bytes, fed in chunks as they arrive: a sequence may be
// cut anywhere between two chunks. It reads UTF-8 characters, Enter (CR or LF), Tab,
// Backspace (DEL or BS), Ctrl with a letter and with Space \ ] ^ _, Alt as an ESC before any
// key, the cursor keys, Home, End, Insert, Delete, PgUp and PgDn in their CSI and SS3 forms,
// F1-F12 (SS3 P-S, CSI 11-24 ~, CSI P-S, and the Linux console's CSI [ A-E), Shift+Tab
// (CSI Z), and the Shift, Alt and Ctrl modifiers xterm reports (CSI 1;2A, CSI 15;5~). An
// unknown or malformed sequence and malformed UTF-8 are dropped whole.
//
// A lone ESC is the Esc key only when nothing follows it soon, so the decoder holds it, and
// any sequence cut off, until more bytes come: when pending() is true after feed, the caller
// waits up to 25 ms for more input and calls flush() if none came. Time stays outside.
class KeyDecoder {
 public:
  // The keys that the bytes held so far and `bytes` complete.
  std::vector<Key> feed(std::string_view bytes);
  // Whether bytes are held that more input may complete (33 bytes at most: a longer
  // sequence is dropped).
  bool pending() const { return !held_.empty(); }
  // The keys of the bytes held, taken as complete: ESC alone is Esc, ESC with the first byte
  // of a sequence ("ESC [", "ESC O") is Alt with that character, and a longer sequence or a
  // UTF-8 character cut off is dropped. Holds nothing afterwards.
  std::vector<Key> flush();

 private:
  std::vector<Key> decode(bool complete);

  std::string held_;
};

}  // namespace orvane::screen
