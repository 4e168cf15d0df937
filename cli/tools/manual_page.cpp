#include "manual_page.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "commands/command_grammar.hpp"
#include "numbers.hpp"
#include "revision.hpp"

namespace orvane::cli {

namespace {

// roff text: backslashes and hyphens escaped, a leading dot or quote kept from being a
// request, and characters beyond ASCII written as \[uXXXX], which troff reads whatever the
// locale (the page itself stays ASCII).
std::string roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (byte < 0x80) {
      out += c;
    } else {
      // A UTF-8 sequence: its length from the lead byte, its code point from all of it.
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      char32_t code = length == 1 ? byte : byte & (0x7F >> length);
      for (std::size_t k = 1; k < length && i + 1 < text.size(); ++k) {
        code = (code << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
      }
      out += fmt::format("\\[u{:04X}]", static_cast<std::uint32_t>(code));
    }
  }
  return out;
}

// Markdown inline marks taken out: code ticks, bold stars, and links reduced to their text.
std::string plain_text(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '`') continue;
    if (c == '*' && i + 1 < line.size() && line[i + 1] == '*') {
      ++i;
      continue;
    }
    if (c == ']' && i + 1 < line.size() && line[i + 1] == '(') {
      const auto close = line.find(')', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    if (c == '[' && line.find("](", i) != std::string_view::npos) continue;
    out += c;
  }
  return out;
}

// A section of the page from Markdown: paragraphs stay paragraphs, list items become
// indented paragraphs, code blocks keep their lines.
std::string manual_section(const std::string& title, const std::string& body) {
  std::string out = ".SH " + roff(ascii_upper(title)) + "\n";
  bool code = false;
  std::string_view rest = body;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("```")) {
      out += code ? ".fi\n" : ".nf\n";
      code = !code;
      continue;
    }
    if (code) {
      out += roff(line) + "\n";
      continue;
    }
    if (line.empty()) {
      out += ".PP\n";
      continue;
    }
    // List items become indented paragraphs; their continuation lines join them.
    if (line.starts_with("- ")) {
      out += ".IP \\(bu 2\n";
      line.remove_prefix(2);
    }
    while (line.starts_with(" ")) line.remove_prefix(1);
    out += roff(plain_text(line)) + "\n";
  }
  if (code) out += ".fi\n";
  return out;
}

}  // namespace

std::string manual_page(const std::vector<std::pair<std::string, std::string>>& sections) {
  const std::vector<CommandShape> shapes = grammar_shapes();
  std::string out = fmt::format(".TH ORVANE\\-CLI 1 \"\" \"orvane-cli {}\" \"User Commands\"\n", ORVANE_VERSION_NUMBER);
  out += ".SH NAME\norvane\\-cli \\- " + roff(shapes.front().description) + "\n";
  out += ".SH SYNOPSIS\n.B orvane\\-cli\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n";
  if (!sections.empty()) out += manual_section(sections.front().first, sections.front().second);
  out += ".SH OPTIONS\n";
  for (const OptionShape& o : shapes.front().options) {
    out += fmt::format(".TP\n.B {}{}\n{}\n", roff(fmt::format("{}", fmt::join(o.spellings, ", "))),
                       o.takes_value ? " " + roff(o.value_name) : "", roff(o.description));
  }
  out += ".SH COMMANDS\n";
  for (std::size_t i = 1; i < shapes.size(); ++i) {
    const CommandShape& shape = shapes[i];
    std::string usage = shape.path;
    for (const std::string& p : shape.positionals) usage += " " + p;
    out += fmt::format(".TP\n.B {}\n{}\n", roff(usage), roff(shape.description));
    for (const OptionShape& o : shape.options) {
      if (o.spellings.front() == "--help") continue;
      out += fmt::format(".br\n{}{} \\- {}\n", roff(fmt::format("{}", fmt::join(o.spellings, ", "))),
                         o.takes_value ? " " + roff(o.value_name) : "", roff(o.description));
    }
  }
  for (std::size_t i = 1; i < sections.size(); ++i) out += manual_section(sections[i].first, sections[i].second);
  return out;
}

}  // namespace orvane::cli
