#include "error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <system_error>

#include "debug_text.hpp"

namespace orvane {

CoreError CoreError::system(int number, std::string_view context) {
  // The system category's text is strerror's on POSIX and FormatMessage's on Windows.
  std::string text = std::system_category().message(number);
  if (!context.empty()) text = fmt::format("{}: {}", context, text);
  return io(std::move(text), ErrorCode::system(number));
}

CoreError CoreError::live_account_guard(std::string account, std::optional<bool> paper_money) {
  return CoreError(ErrorKind::LiveAccountGuard, std::move(account), std::nullopt, paper_money);
}

CoreError account_not_available(std::string_view id, std::span<const std::string> available) {
  return CoreError::config(
      fmt::format("Account {} is not available; available accounts: {}", id, fmt::join(available, ", ")));
}

std::string CoreError::display() const {
  switch (kind_) {
    case ErrorKind::Config:
      return "config error: " + message_;
    case ErrorKind::Login:
      return "login failed: " + message_;
    case ErrorKind::Http:
      return "HTTP error: " + message_;
    case ErrorKind::WebSocket:
      return "WebSocket error: " + message_;
    case ErrorKind::Json:
      return "JSON error: " + message_;
    case ErrorKind::Io:
      return "IO error: " + message_;
    case ErrorKind::LiveAccountGuard:
      return fmt::format(
          "live account guard: account {} is not a paper account (paperMoney={}). Set allow_live = "
          "true to trade on live accounts.",
          message_, debug_text(paper_money_));
  }
  return message_;
}

}  // namespace orvane
