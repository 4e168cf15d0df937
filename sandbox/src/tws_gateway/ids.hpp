#pragma once
// Message ids as the simulated gateway knows them: the requests it reads from a client
// and the messages it writes back. The gateway keeps this table apart from the client's,
// so a wrong id on either side fails the exchange instead of agreeing with itself.

namespace orvane::sandbox::tws {

// The first field of a message a client sends.
enum class FromClient : int {
  RequestMarketData = 1,
  CancelMarketData = 2,
  PlaceOrder = 3,
  CancelOrder = 4,
  RequestExecutions = 7,
  RequestIds = 8,
  RequestContractDetails = 9,
  RequestOpenOrders = 16,  // every open order of the login, not only this client's
  RequestManagedAccounts = 17,
  RequestMarketDataType = 59,
  RequestPositions = 61,
  RequestAccountSummary = 62,
  CancelAccountSummary = 63,
  CancelPositions = 64,
  StartApi = 71,
  RequestMatchingSymbols = 81,
  RequestPnl = 92,
  CancelPnl = 93,
  RequestCompletedOrders = 99,
};

// The first field of a message the gateway sends.
enum class ToClient : int {
  TickPrice = 1,
  TickSize = 2,
  OrderStatus = 3,
  Error = 4,
  OpenOrder = 5,
  NextValidId = 9,
  ContractData = 10,
  ExecutionData = 11,
  ManagedAccounts = 15,
  TickGeneric = 45,
  TickString = 46,
  ContractDataEnd = 52,
  OpenOrderEnd = 53,
  ExecutionDataEnd = 55,
  Position = 61,
  PositionEnd = 62,
  AccountSummary = 63,
  AccountSummaryEnd = 64,
  SymbolSamples = 79,
  Pnl = 94,
  CompletedOrder = 101,
  CompletedOrdersEnd = 102,
};

}  // namespace orvane::sandbox::tws
