#include "manual_sections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace orvane::cli {

namespace {

// The level of a Markdown heading line ("## x" is 2), or 0.
std::size_t heading_level(std::string_view line) {
  std::size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  return level > 0 && level < line.size() && line[level] == ' ' ? level : 0;
}

// The body under the heading `title`, or nothing. `to_first_subsection` ends it at any
// heading; otherwise at a heading of the same level or above. Code blocks hold no headings.
std::optional<std::string> section_body(std::string_view readme, std::string_view title, bool to_first_subsection) {
  std::size_t at = 0;
  std::size_t level = 0;
  bool code = false;
  std::optional<std::size_t> body_start;
  while (at < readme.size()) {
    const std::size_t end = std::min(readme.find('\n', at), readme.size());
    const std::string_view line = readme.substr(at, end - at);
    const std::size_t next = std::min(end + 1, readme.size());
    if (line.starts_with("```")) code = !code;
    const std::size_t this_level = code ? 0 : heading_level(line);
    if (body_start && this_level > 0 && (to_first_subsection || this_level <= level)) {
      return std::string(readme.substr(*body_start, at - *body_start));
    }
    if (!body_start && this_level > 0 && line.substr(this_level + 1) == title) {
      level = this_level;
      body_start = next;
    }
    at = next;
  }
  if (body_start) return std::string(readme.substr(*body_start));
  return std::nullopt;
}

// `see "Heading"` becomes `see TITLE`; a heading the page does not carry is an error.
std::expected<std::string, std::string> resolve_references(std::string body, std::string_view heading) {
  const std::string_view marker = "see \"";
  for (std::size_t at = 0; (at = body.find(marker, at)) != std::string::npos;) {
    const std::size_t name_start = at + marker.size();
    const std::size_t name_end = body.find('"', name_start);
    if (name_end == std::string::npos) break;
    const std::string name = body.substr(name_start, name_end - name_start);
    const auto* source = std::find_if(std::begin(kManualSources), std::end(kManualSources),
                                      [&](const ManualSource& s) { return s.heading == name; });
    if (source == std::end(kManualSources)) {
      return std::unexpected(fmt::format(
          "the section \"{}\" refers to the section \"{}\", which the manual page does not carry", heading, name));
    }
    const std::string replacement = "see " + std::string(source->title);
    body.replace(at, name_end + 1 - at, replacement);
    at += replacement.size();
  }
  return body;
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> manual_sections(std::string_view readme) {
  std::vector<std::pair<std::string, std::string>> sections;
  for (const ManualSource& source : kManualSources) {
    auto body = section_body(readme, source.heading, &source == std::begin(kManualSources));
    if (!body) return std::unexpected(fmt::format("the section \"{}\" is missing", source.heading));
    auto resolved = resolve_references(std::move(*body), source.heading);
    if (!resolved) return std::unexpected(resolved.error());
    sections.emplace_back(std::string(source.title), std::move(*resolved));
  }
  return sections;
}

}  // namespace orvane::cli
