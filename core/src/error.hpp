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

// A failure's number beside its text. Code that must tell failures apart reads the number,
// never the text: texts are for people and may be reworded. Which number goes with which
// failure:
//
//   Source  Set by                                        Value
//   Http    an answer with status 400 or above             the HTTP status ("HTTP {} from {}: {}"),
//           (HTTP kind; WebSocket kind for the push        also when a connector words the failure
//           channel's handshake)                           its own way
//   Tws     an error notice of TWS (IO kind in the TWS     TWS's error code ("TWS error {}: {}"):
//           layer, configuration kind once the IBKR        326 a client id in use, 200 no such
//           connector words it)                            contract, 321 a refused request
//   System  a failed call of the operating system: a      the system's error number: errno on
//           file, a socket connect, read or write (IO      POSIX; the Win32 or Winsock code on
//           kind, or the kind of the connector that        Windows
//           words it)
//   Credentials  load_credentials found no entry in the    0 (kNoEntry): no user name or no
//           credential store (configuration kind)          password is stored
//
// A failure of the program's own checks (a malformed message, a time limit, a refused
// argument) has no code.
struct ErrorCode {
  enum class Source { Http, Tws, System, Credentials };
  Source source = Source::System;
  int value = 0;

  static constexpr ErrorCode http(int status) { return {Source::Http, status}; }
  static constexpr ErrorCode tws(int code) { return {Source::Tws, code}; }
  static constexpr ErrorCode system(int number) { return {Source::System, number}; }
  // No user name or password is stored: `orvane-cli login` stores them.
  static constexpr ErrorCode no_credentials() { return {Source::Credentials, 0}; }

  bool operator==(const ErrorCode&) const = default;
};

class CoreError {
 public:
  using Code = std::optional<ErrorCode>;

  // A connector that words a lower layer's failure its own way passes that failure's code on.
  static CoreError config(std::string message, Code code = {}) { return {ErrorKind::Config, std::move(message), code}; }
  static CoreError login(std::string message, Code code = {}) { return {ErrorKind::Login, std::move(message), code}; }
  static CoreError http(std::string message, Code code = {}) { return {ErrorKind::Http, std::move(message), code}; }
  static CoreError websocket(std::string message, Code code = {}) {
    return {ErrorKind::WebSocket, std::move(message), code};
  }
  static CoreError json(std::string message) { return {ErrorKind::Json, std::move(message), {}}; }
  static CoreError io(std::string message, Code code = {}) { return {ErrorKind::Io, std::move(message), code}; }
  // The IO error of a failed system call, with its number (errno; GetLastError on Windows):
  // the system's text, after "<context>: " when a context is given.
  static CoreError system(int number, std::string_view context = {});
  static CoreError live_account_guard(std::string account, std::optional<bool> paper_money);

  ErrorKind kind() const { return kind_; }
  // The payload text: the message, the reader's or the OS error text, or (guard) the account.
  const std::string& message() const { return message_; }
  // The number of the failure, where it has one (see ErrorCode).
  Code code() const { return code_; }
  // Only meaningful for LiveAccountGuard.
  std::optional<bool> paper_money() const { return paper_money_; }

  // The text users read, e.g. "config error: Failed to parse ...". No trailing newline.
  std::string display() const;

  // Two errors are equal when they say the same: kind, text and paper flag. The code is not
  // compared; it is the number of the failure the text already describes.
  bool operator==(const CoreError& other) const {
    return kind_ == other.kind_ && message_ == other.message_ && paper_money_ == other.paper_money_;
  }

 private:
  CoreError(ErrorKind kind, std::string message, Code code, std::optional<bool> paper = std::nullopt)
      : kind_(kind), message_(std::move(message)), code_(code), paper_money_(paper) {}

  ErrorKind kind_;
  std::string message_;
  Code code_;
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
