#pragma once
// The DXtrade platform's own account record, as its ACCOUNTS message carries it.

#include <optional>
#include <string>
#include <vector>

#include "model.hpp"

namespace orvane {

// The platform's wire form of an account: `id` is required and may be any JSON value.
struct DxTradeAccount {
  std::string id;
  OptionalString accountCode;
  OptionalBool paperMoney;
  OptionalString cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  OptionalString currency;
  Account to_account() const { return {id, accountCode, paperMoney, cashType, tradeAssetTypes, currency}; }
  bool operator==(const DxTradeAccount&) const = default;
};

}  // namespace orvane
