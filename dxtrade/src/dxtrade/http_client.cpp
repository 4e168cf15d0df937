#include "dxtrade/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <array>
#include <mutex>


namespace orvane::dxtrade {

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]);
    auto lb = static_cast<char>(b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i]);
    if (la != lb) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Inflates a gzip body (one or more members). False when the data is not valid gzip.
bool gunzip(std::string_view in, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::array<char, 16384> chunk{};
  int rc = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - z.avail_out);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      inflateReset(&z);  // another gzip member follows
      continue;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer collects through the callbacks.
struct Transfer {
  long status = 0;
  bool headers_complete = false;
  Headers headers;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response of the redirect chain (or after 100 Continue): start over.
    t->headers.clear();
    t->headers_complete = false;
    return n;
  }
  if (trim_ows(line).empty()) {
    t->headers_complete = true;
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                            std::string(trim_ows(line.substr(colon + 1))));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  return size * count;
}

// Adds the extra trusted certificates to the TLS context, next to the system store.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return CURLE_SSL_CERTPROBLEM;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  return added > 0 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) out.push_back(v);
  }
  return out;
}

// Connections, DNS answers and TLS sessions are shared between the easy handles of all
// requests, so requests from several threads reuse connections.
struct HttpClient::Impl {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->options = std::move(options);
  impl_->share = curl_share_init();
  if (impl_->share) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() {
  if (impl_ && impl_->share) curl_share_cleanup(impl_->share);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  CURL* curl = curl_easy_init();
  if (!curl) return fail(CoreError::http("failed to create an HTTP request handle"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> guard(curl, &curl_easy_cleanup);

  Transfer transfer;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // "Name;" sends a header with an empty value; "Name: " would drop it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  // No "Expect: 100-continue" on larger bodies and no default Accept: the headers are
  // exactly those the request names.
  header_list = curl_slist_append(header_list, "Expect:");
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) has_accept = has_accept || iequals(name, "Accept");
  if (!has_accept) header_list = curl_slist_append(header_list, "Accept:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list_guard(header_list, &curl_slist_free_all);

  const HttpClientOptions& o = impl_->options;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.deadline.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // No proxy, whatever the environment says.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Bodies arrive as sent; gzip, and only gzip, is decoded below. The Accept-Encoding
  // header is the one of the header set.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.extra_ca_pem.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&o.extra_ca_pem));
  }
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 100L);
  if (impl_->share) curl_easy_setopt(curl, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  switch (request.method) {
    case Method::Get:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      break;
    case Method::Put:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
      break;
    case Method::Delete:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  if (request.body || request.method == Method::Post) {
    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  char* effective_url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.status);

  HttpResponse response;
  response.status = transfer.status;
  response.url = effective_url ? effective_url : request.url;
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);

  if (code != CURLE_OK) {
    std::string text = error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(code));
    bool answered =
        transfer.headers_complete && response.status >= 200 && !(response.status >= 300 && response.status < 400);
    if (!answered) return fail(CoreError::http(text));
    response.body.clear();
    response.body_error = fmt::format("error reading the response body: {}", text);
    return response;
  }
  auto encoding = response.header_values("Content-Encoding");
  if (encoding.size() == 1 && (iequals(encoding.front(), "gzip") || iequals(encoding.front(), "x-gzip"))) {
    std::string plain;
    if (gunzip(response.body, plain)) {
      response.body = std::move(plain);
    } else {
      response.body.clear();
      response.body_error = "error decoding response body: invalid gzip data";
    }
  }
  return response;
}

CoreError status_error(const HttpResponse& response) {
  return CoreError::http(fmt::format("HTTP {} from {}: {}", response.status, response.url, response.body));
}

Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request) {
  auto response = client.send(request);
  if (!response) return response;
  if (response->status >= 400) return fail(status_error(*response));
  if (response->body_error) return fail(CoreError::io(*response->body_error));
  return response;
}

CoreError json_read_error(std::string_view reader_message) {
  return CoreError::io(fmt::format("Failed to read JSON: {}", reader_message));
}

Result<nlohmann::json> read_json_value(std::string_view body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
      if (std::size_t close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return fail(json_read_error(text));
  }
}

}  // namespace orvane::dxtrade
