#pragma once
// The account-switch request, shared by connect and DxTradeClient::switch_account.

#include <string>
#include <string_view>

#include "dxtrade/http_client.hpp"

namespace orvane::dxtrade {

// POST "{base}/api/accounts/switch?accountId={id}" with the XHR headers without the tracking
// id. The answer's cookies (also those of a failed one) go into the client's jar. A status of
// 400 or above is only reported on the diagnostic stream; a transport failure is the HTTP
// error.
Status switch_account_request(const HttpClient& http, std::string_view base_url, const std::string& csrf_token,
                              std::string_view account_id);

}  // namespace orvane::dxtrade
