#pragma once
// A credential store in memory that records every operation and fails the ones a test
// names, for the rules that span both entries.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "credentials.hpp"

namespace orvane::test_support {

class FakeCredentialBackend final : public CredentialBackend {
 public:
  // The entries and their secrets.
  std::map<std::string, std::string> entries;
  // Operations that fail, as "read username", "store password", "remove username" (every
  // attempt) or "store username#2" (the second attempt only).
  std::set<std::string> failing;
  // Like the Secret Service, a failed store may have cleared the entry already.
  bool failed_store_clears = true;
  // Every operation attempted, in order, in the form used by `failing`.
  std::vector<std::string> calls;

  std::expected<std::string, CredentialError> read(std::string_view entry) override {
    if (auto failure = attempt("read", entry)) return std::unexpected(*failure);
    auto found = entries.find(std::string(entry));
    if (found == entries.end()) return std::unexpected(CredentialError{CredentialErrorKind::NoEntry, {}});
    return found->second;
  }

  std::expected<void, CredentialError> store(std::string_view entry, std::string_view secret) override {
    if (auto failure = attempt("store", entry)) {
      if (failed_store_clears) entries.erase(std::string(entry));
      return std::unexpected(*failure);
    }
    entries[std::string(entry)] = std::string(secret);
    return {};
  }

  std::expected<bool, CredentialError> remove(std::string_view entry) override {
    if (auto failure = attempt("remove", entry)) return std::unexpected(*failure);
    return entries.erase(std::string(entry)) > 0;
  }

 private:
  std::optional<CredentialError> attempt(std::string_view operation, std::string_view entry) {
    std::string call = std::string(operation) + " " + std::string(entry);
    calls.push_back(call);
    const auto attempts = std::count(calls.begin(), calls.end(), call);
    if (failing.count(call) == 0 && failing.count(call + "#" + std::to_string(attempts)) == 0) return std::nullopt;
    return CredentialError{CredentialErrorKind::PlatformFailure, call + " refused"};
  }
};

}  // namespace orvane::test_support
