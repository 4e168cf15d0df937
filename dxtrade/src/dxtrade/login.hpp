#pragma once
// Login: start page, CSRF token, credentials POST.

#include <functional>
#include <memory>
#include <string>

#include "credentials.hpp"
#include "dxtrade/http_client.hpp"

namespace orvane::dxtrade {

using CredentialLoader = std::function<Result<Credentials>()>;

struct LoginSession {
  std::unique_ptr<HttpClient> http;  // its jar holds the session's cookies
  std::string csrf_token;
};

// {"password":"...","username":"..."}, compact, JSON-escaped.
std::string login_body(const Credentials& credentials);

// Whether "/loginInfoTO/successful" is the JSON boolean true.
bool login_succeeded(const nlohmann::json& response);

// Loads the credentials (nothing is sent when that fails), GETs the start page with the
// navigation headers, takes the CSRF token, POSTs the credentials and checks the answer.
// Errors: the loader's, the HTTP errors of the client, IO "Failed to read JSON: {}", login
// "Login failed: {}" with the answer pretty-printed.
Result<LoginSession> login(const std::string& base_url, const CredentialLoader& load_credentials,
                           HttpClientOptions http_options);

}  // namespace orvane::dxtrade
