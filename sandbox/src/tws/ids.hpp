#pragma once
// Message ids as the simulated gateway knows them: the requests it reads from a client
// and the messages it writes back. The gateway keeps this table apart from the client's,
// so a wrong id on either side fails the exchange instead of agreeing with itself.

namespace orvane::sandbox::tws {

// The first field of a message a client sends.
enum class FromClient : int {
  PlaceOrder = 3,
  CancelOrder = 4,
  RequestIds = 8,
  RequestContractDetails = 9,
  RequestOpenOrders = 16,  // every open order of the login, not only this client's
  RequestManagedAccounts = 17,
  RequestPositions = 61,
  RequestAccountSummary = 62,
  CancelAccountSummary = 63,
  CancelPositions = 64,
  StartApi = 71,
  RequestMatchingSymbols = 81,
  RequestPnl = 92,
  CancelPnl = 93,
};

// The first field of a message the gateway sends.
enum class ToClient : int {
  OrderStatus = 3,
  Error = 4,
  OpenOrder = 5,
  NextValidId = 9,
  ContractData = 10,
  ManagedAccounts = 15,
  ContractDataEnd = 52,
  OpenOrderEnd = 53,
  Position = 61,
  PositionEnd = 62,
  AccountSummary = 63,
  AccountSummaryEnd = 64,
  SymbolSamples = 79,
  Pnl = 94,
};

}  // namespace orvane::sandbox::tws
