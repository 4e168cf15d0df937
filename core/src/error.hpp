#pragma once
// CoreError: the one error type of the core library, and the result types built on it.
// Every fallible operation returns Result<T> (or Status); nothing is signalled by exceptions.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

enum class ErrorKind {
  Config,            // "config error: {}"
  Login,             // "login failed: {}"
  Http,              // "HTTP error: {}"
  WebSocket,         // "WebSocket error: {}"
  Json,              // "JSON error: {}"
  Io,                // "IO error: {}"
  LiveAccountGuard,  // "live account guard: account {} is not a paper account (paperMoney={}). ..."
};

class CoreError {
 public:
  static CoreError config(std::string message) { return {ErrorKind::Config, std::move(message)}; }
  static CoreError login(std::string message) { return {ErrorKind::Login, std::move(message)}; }
  static CoreError http(std::string message) { return {ErrorKind::Http, std::move(message)}; }
  static CoreError websocket(std::string message) { return {ErrorKind::WebSocket, std::move(message)}; }
  static CoreError json(std::string message) { return {ErrorKind::Json, std::move(message)}; }
  static CoreError io(std::string message) { return {ErrorKind::Io, std::move(message)}; }
  static CoreError live_account_guard(std::string account, std::optional<bool> paper_money);

  ErrorKind kind() const { return kind_; }
  // The payload text: the message, the reader's or the OS error text, or (guard) the account.
  const std::string& message() const { return message_; }
  // Only meaningful for LiveAccountGuard.
  std::optional<bool> paper_money() const { return paper_money_; }

  // The text users read, e.g. "config error: Failed to parse ...". No trailing newline.
  std::string display() const;

  bool operator==(const CoreError&) const = default;

 private:
  CoreError(ErrorKind kind, std::string message, std::optional<bool> paper = std::nullopt)
      : kind_(kind), message_(std::move(message)), paper_money_(paper) {}

  ErrorKind kind_;
  std::string message_;
  std::optional<bool> paper_money_;
};

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

// The configuration-kind error for an account that the login or the gateway does not offer:
// "Account {id} is not available; available accounts: {ids}", ids in the given order.
CoreError account_not_available(std::string_view id, std::span<const std::string> available);

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

}  // namespace orvane
