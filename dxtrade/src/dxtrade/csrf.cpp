#include "dxtrade/csrf.hpp"

namespace orvane::dxtrade {

std::string extract_csrf_token(std::string_view page) {
  constexpr std::string_view kName = R"(name="csrf")";
  constexpr std::string_view kContent = R"(content=")";
  std::size_t name = page.find(kName);
  if (name == std::string_view::npos) return {};
  std::string_view after = page.substr(name + kName.size());
  std::size_t content = after.find(kContent);
  if (content == std::string_view::npos) return {};
  std::string_view value = after.substr(content + kContent.size());
  std::size_t quote = value.find('"');
  if (quote == std::string_view::npos) return {};
  return std::string(value.substr(0, quote));
}

}  // namespace orvane::dxtrade
