#include "platform/dx_platform.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/dx_rest.hpp"
#include "platform/gzip.hpp"
#include "platform/query.hpp"
#include "test_cert.hpp"

namespace orvane::sandbox {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using asio::awaitable;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

std::string random_hex(std::size_t chars) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) out += kHex[rng() % 16];
  return out;
}

std::string random_uuid() {
  std::string h = random_hex(32);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" + h.substr(17, 3) + "-" +
         h.substr(20, 12);
}

std::optional<std::string> query_param(std::string_view target, const std::string& name) {
  auto q = query_of(target);
  auto it = q.find(name);
  if (it == q.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> cookies_of(const RecordedRequest& req) {
  std::map<std::string, std::string> out;
  for (const std::string& header : req.header("Cookie")) {
    std::string_view rest(header);
    while (!rest.empty()) {
      std::size_t semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos) out[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return out;
}

struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  HeaderList headers;
  std::uint32_t delay_ms = 0;
  bool close_connection = false;
  bool pass_through = false;    // the platform's own handling runs too; its answer is dropped
  bool rotate_session = false;  // the caller's session gets a fresh SESSION cookie (Reaction)
};

Answer json_answer(int status, const json& body) { return {status, "application/json", body.dump(), {}, 0, false}; }

struct PageSession {
  std::string csrf;
};

struct Session {
  std::string user;
  std::string csrf;
  std::string current_account;
  int push_channels_opened = 0;
};

struct Outgoing {
  std::string text;
  bool close = false;
  std::uint32_t delay_ms = 0;
  bool ping = false;  // a Ping frame with `text` as its payload
};

// One open push channel; touched only on the I/O thread, except that open_push_connections()
// reads `done` from the caller's.
struct PushConn {
  explicit PushConn(asio::any_io_executor ex) : wake(ex) {}
  int id = 0;
  std::shared_ptr<Session> session;
  std::deque<Outgoing> out;
  asio::steady_timer wake;
  std::atomic<bool> done{false};

  void enqueue(Outgoing o) {
    out.push_back(std::move(o));
    wake.cancel();
  }
};

}  // namespace

std::vector<std::string> RecordedRequest::header(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (beast::iequals(n, name)) out.push_back(v);
  }
  return out;
}

std::string push_envelope(std::string_view type, const json& account_id, const json& body) {
  return push_envelope_text(type, account_id, body.dump());
}

std::string push_envelope_text(std::string_view type, const json& account_id, std::string_view body) {
  // Written by hand to keep the platform's member order: type, accountId, body.
  return fmt::format(R"({{"type":{},"accountId":{},"body":{}}})", json(std::string(type)).dump(), account_id.dump(),
                     body);
}

std::string push_frame_of(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) {
    if (!out.empty()) out += '|';
    out += std::to_string(m.size());
    out += '|';
    out += m;
  }
  return out;
}

namespace {

std::string account_message(std::string_view type, const ScenarioAccount& a) {
  if (type == "ACCOUNT_METRICS") return push_envelope(type, a.account["id"], json{{"allMetrics", a.metrics}});
  if (type == "POSITIONS") return push_envelope_text(type, a.account["id"], a.positions_text());
  return push_envelope_text(type, a.account["id"], a.orders_text());
}

std::string accounts_message(const Scenario& scenario, const std::string& current) {
  json available = json::array();
  json current_json = nullptr;
  json current_id = nullptr;
  for (const auto& a : scenario.accounts) {
    available.push_back(a.account);
    if (a.id == current) {
      current_json = a.account;
      current_id = a.account["id"];
    }
  }
  return push_envelope("ACCOUNTS", current_id,
                       json{{"currentAccount", current_json}, {"availableAccounts", available}});
}

std::string user_settings_message(const Scenario& scenario) {
  json settings = json::object();
  for (const auto& [k, v] : scenario.user_settings) settings[k] = v;
  return push_envelope("USER_SETTINGS", nullptr, json{{"settings", settings}});
}

}  // namespace

std::vector<std::string> connect_burst(const Scenario& scenario, const std::string& account, bool first_channel) {
  std::vector<std::string> frames;
  const ScenarioAccount* current = scenario.find_account(account);
  std::vector<std::string> accounts{accounts_message(scenario, account)};
  if (current && !current->metrics.is_null()) accounts.push_back(account_message("ACCOUNT_METRICS", *current));
  frames.push_back(push_frame_of(accounts));
  std::vector<std::string> book;
  if (current) {
    book.push_back(account_message("POSITIONS", *current));
    book.push_back(account_message("ORDERS", *current));
  }
  book.push_back(push_envelope("INSTRUMENTS", nullptr, scenario.instruments));
  frames.push_back(push_frame_of(book));
  if (first_channel || scenario.push.short_locates_on_reconnect) {
    std::vector<std::string> locates;
    locates.push_back(push_envelope("SHORT_LOCATE_DESTINATIONS", nullptr,
                                    json{{"destinationCodes", scenario.short_locate_destinations}}));
    json requests = current ? current->short_locates : json::array();
    locates.push_back(push_envelope("SHORT_LOCATE_ORDER", current ? current->account["id"] : json(nullptr), requests));
    frames.push_back(push_frame_of(locates));
  }
  json routes = json::object();
  for (const auto& [id, by_type] : scenario.default_routes) routes[id] = by_type;
  frames.push_back(
      push_frame_of({user_settings_message(scenario),
                     push_envelope("RUZI_DEFAULT_BROKERAGE_ROUTING", nullptr, json{{"defaultRoutes", routes}})}));
  return frames;
}

std::vector<std::string> switch_frames(const ScenarioAccount& account) {
  return {push_frame_of(
              {push_envelope("ACCOUNT_SWITCHED", account.account["id"], json{{"accountId", account.account["id"]}}),
               account_message("ACCOUNT_METRICS", account)}),
          push_frame_of({account_message("POSITIONS", account), account_message("ORDERS", account)})};
}

struct DxPlatform::Impl {
  mutable std::mutex mutex;
  Scenario scenario;
  std::string current_account;  // shared by all sessions of the one simulated user
  std::vector<RecordedRequest> requests;
  std::vector<RecordedWsMessage> ws_messages;
  std::vector<std::string> pongs;
  std::map<std::string, std::shared_ptr<PageSession>> pages;  // by JSESSIONID
  std::map<std::string, std::shared_ptr<Session>> sessions;   // by SESSION token
  std::map<std::string, std::uint32_t> reaction_uses;
  std::vector<std::weak_ptr<PushConn>> conns;
  int next_conn_id = 1;
  std::uint32_t push_redirects_done = 0;
  RestState rest;
  std::vector<std::string> rest_pushes;
  std::vector<std::string> issued_cookies;
  std::vector<std::string> issued_csrf;
  std::set<std::string> hop_routes;  // DXROUTE values the start page hop handed out

  std::unique_ptr<asio::io_context> ioc = std::make_unique<asio::io_context>();
  std::optional<asio::ssl::context> ssl;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;
  bool tls = false;
  std::string ca_pem;
  std::atomic<bool> running{false};

  explicit Impl(Scenario s) : scenario(std::move(s)) {
    if (scenario.current_account) {
      current_account = *scenario.current_account;
    } else if (!scenario.accounts.empty()) {
      current_account = scenario.accounts.front().id;
    }
  }

  // --- canned reactions ----------------------------------------------------------------

  std::optional<Answer> reaction_for(const RecordedRequest& req) {
    std::lock_guard lock(mutex);
    auto it = scenario.reactions.find(req.method + " " + req.path());
    if (it == scenario.reactions.end()) return std::nullopt;
    const Reaction& r = it->second;
    if (!r.query_contains.empty()) {
      const std::size_t query = req.target.find('?');
      if (query == std::string::npos || req.target.find(r.query_contains, query) == std::string::npos) {
        return std::nullopt;
      }
    }
    std::uint32_t& used = reaction_uses[it->first];
    if (r.times && used >= *r.times) return std::nullopt;
    ++used;
    Answer a;
    a.status = r.status;
    a.body = r.body;
    a.content_type = r.content_type;
    a.headers = r.headers;
    // "{port}" in a header value is the platform's port: a Location on another host name
    // of this listener is another origin.
    for (auto& [name, value] : a.headers) {
      for (std::size_t at; (at = value.find("{port}")) != std::string::npos;)
        value.replace(at, 6, std::to_string(port));
    }
    if (r.gzip_zeros > 0) {
      a.body = gzip_of_zeros(r.gzip_zeros);
      a.headers.emplace_back("Content-Encoding", "gzip");
    }
    a.delay_ms = r.delay_ms;
    a.close_connection = r.close_connection;
    a.pass_through = r.pass_through;
    a.rotate_session = r.rotate_session;
    return a;
  }

  // Gives the caller's session a fresh SESSION cookie on this answer; the one the request
  // carried is retired. Nothing happens for a request without a session.
  void rotate_session(const RecordedRequest& req, Answer& a) {
    std::lock_guard lock(mutex);
    auto cookies = cookies_of(req);
    auto old = cookies.find("SESSION");
    if (old == cookies.end()) return;
    auto session = sessions.find(old->second);
    if (session == sessions.end()) return;
    std::string token = random_hex(40);
    sessions[token] = session->second;
    sessions.erase(session);
    a.headers.emplace_back("Set-Cookie", "SESSION=" + token + "; Path=/; HttpOnly; SameSite=Lax");
  }

  // --- push messages -------------------------------------------------------------------

  // Everything below runs with `mutex` held.
  std::string settings_message() const { return user_settings_message(scenario); }

  // The frames a new push channel receives after its tracking frame.
  std::vector<std::string> burst(const Session& session, bool first_channel) const {
    return connect_burst(scenario, session.current_account, first_channel);
  }

  void push_to_session(const std::shared_ptr<Session>& session, const std::string& frame) {
    for (auto& weak : conns) {
      if (auto c = weak.lock(); c && !c->done && c->session == session) c->enqueue({frame});
    }
  }

  // --- HTTP routes ---------------------------------------------------------------------

  std::shared_ptr<Session> session_of(const RecordedRequest& req) {
    auto cookies = cookies_of(req);
    auto it = cookies.find("SESSION");
    if (it == cookies.end()) return nullptr;
    auto s = sessions.find(it->second);
    return s == sessions.end() ? nullptr : s->second;
  }

  // The sticky-session hop in front of the start page (Scenario::start_page_hop): the page
  // itself only for a request that carries the hop's cookie.
  std::optional<Answer> start_page_hop(const RecordedRequest& req) {
    auto cookies = cookies_of(req);
    auto route = cookies.find("DXROUTE");
    const bool routed = route != cookies.end() && hop_routes.contains(route->second);
    if (req.path() == "/login" && routed) return std::nullopt;
    Answer a{302, "text/plain", "", {}, 0, false};
    if (req.path() == "/login") {
      a.headers.emplace_back("Location", "/");
      return a;
    }
    a.headers.emplace_back("Location", "/login");
    if (!routed) {
      std::string value = random_hex(16);
      hop_routes.insert(value);
      a.headers.emplace_back("Set-Cookie", "DXROUTE=" + value + "; Path=/; HttpOnly");
    }
    return a;
  }

  Answer start_page(const RecordedRequest& req) {
    if (scenario.start_page_hop) {
      if (auto hop = start_page_hop(req)) return std::move(*hop);
    }
    auto cookies = cookies_of(req);
    std::string jsession;
    if (auto it = cookies.find("JSESSIONID"); it != cookies.end() && pages.count(it->second)) jsession = it->second;
    Answer a;
    a.content_type = "text/html; charset=utf-8";
    if (jsession.empty()) {
      jsession = random_hex(32);
      pages[jsession] = std::make_shared<PageSession>(PageSession{random_uuid()});
      issued_csrf.push_back(pages[jsession]->csrf);
      a.headers.emplace_back("Set-Cookie", "JSESSIONID=" + jsession + "; Path=/; HttpOnly");
      a.headers.emplace_back("Set-Cookie", "dx_locale=en_US; Path=/; Max-Age=31536000");
    }
    a.body = fmt::format(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<meta name=\"csrf\" content=\"{}\">\n"
        "<title>Sandbox Trading Platform</title></head>\n<body><div id=\"app\"></div></body></html>\n",
        pages[jsession]->csrf);
    return a;
  }

  Answer login(const RecordedRequest& req) {
    auto cookies = cookies_of(req);
    auto page = cookies.count("JSESSIONID") ? pages.find(cookies["JSESSIONID"]) : pages.end();
    if (page == pages.end()) return json_answer(403, {{"error", "No session: open the start page first"}});
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("username") || !body.contains("password")) {
      return json_answer(400, {{"error", "Malformed login request"}});
    }
    for (const auto& u : scenario.users) {
      if (body["username"] == u.username && body["password"] == u.password) {
        std::string token = random_hex(40);
        sessions[token] = std::make_shared<Session>(Session{u.username, page->second->csrf, current_account, 0});
        Answer a = json_answer(200, {{"loginInfoTO", {{"successful", true}, {"username", u.username}}}});
        a.headers.emplace_back("Set-Cookie", "SESSION=" + token + "; Path=/; HttpOnly; SameSite=Lax");
        return a;
      }
    }
    return json_answer(200, {{"loginInfoTO", {{"successful", false}, {"message", "Invalid username or password"}}}});
  }

  // Checks the session cookie and the CSRF token of a state-changing request.
  std::optional<Answer> refuse(const RecordedRequest& req, const std::shared_ptr<Session>& session) {
    if (!session) return json_answer(401, {{"error", "Not authenticated"}});
    auto token = req.header("X-CSRF-Token");
    if (token.size() != 1 || token.front() != session->csrf) return json_answer(403, {{"error", "Invalid CSRF token"}});
    return std::nullopt;
  }

  Answer switch_account(const RecordedRequest& req) {
    auto session = session_of(req);
    if (auto refused = refuse(req, session)) return *refused;
    auto id = query_param(req.target, "accountId");
    const ScenarioAccount* account = id ? scenario.find_account(*id) : nullptr;
    if (!account) return json_answer(404, {{"error", "Unknown account"}});
    session->current_account = account->id;
    current_account = account->id;
    // The platform issues a fresh session cookie bound to the new account.
    std::string token = random_hex(40);
    sessions[token] = session;
    for (const std::string& frame : switch_frames(*account)) push_to_session(session, frame);
    Answer a = json_answer(200, {{"accountId", account->account["id"]}, {"status", "OK"}});
    a.headers.emplace_back("Set-Cookie", "SESSION=" + token + "; Path=/; HttpOnly; SameSite=Lax");
    return a;
  }

  void store_settings(const json& settings) {
    if (!settings.is_object()) return;
    for (const auto& [k, v] : settings.items()) {
      if (v.is_string()) scenario.user_settings[k] = v.get<std::string>();
    }
  }

  Answer put_settings(const RecordedRequest& req) {
    auto session = session_of(req);
    if (auto refused = refuse(req, session)) return *refused;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("settings")) return json_answer(400, {{"error", "Malformed settings"}});
    store_settings(body["settings"]);
    push_to_session(session, push_frame_of({settings_message()}));
    return json_answer(200, {{"status", "OK"}});
  }

  // Trading, lookup, market data, history and locates (dx_rest.cpp).
  Answer rest_route(const RecordedRequest& req) {
    auto session = session_of(req);
    if (auto refused = refuse(req, session)) return *refused;
    RestExchange exchange{req, scenario, rest, session->current_account,
                          [this, session](std::string frame, std::uint32_t delay_ms) {
                            push_later(session, std::move(frame), delay_ms);
                          }};
    RestAnswer a = serve_rest(exchange);
    return {a.status, std::move(a.content_type), std::move(a.body), {}, 0, false};
  }

  // Called with `mutex` held on the I/O thread; the frame goes out when the delay is over.
  void push_later(std::shared_ptr<Session> session, std::string frame, std::uint32_t delay_ms) {
    auto timer = std::make_shared<asio::steady_timer>(*ioc, std::chrono::milliseconds(delay_ms));
    timer->async_wait(
        [this, timer, session = std::move(session), frame = std::move(frame)](const boost::system::error_code& ec) {
          if (ec) return;
          std::lock_guard lock(mutex);
          rest_pushes.push_back(frame);
          push_to_session(session, frame);
        });
  }

  // The route table. An endpoint is a member function taking the recorded request and
  // answering an Answer; it runs on the I/O thread with `mutex` held, finds the caller's
  // session with session_of, checks it (and the CSRF token) with refuse, and pushes with
  // push_to_session / push_later. Canned reactions of the scenario are consulted before
  // this table.
  Answer route(const RecordedRequest& req) {
    std::lock_guard lock(mutex);
    std::string path = req.path();
    if (req.method == "GET" && (path == "/" || path.empty())) return start_page(req);
    if (req.method == "GET" && path == "/login" && scenario.start_page_hop) return start_page(req);
    if (req.method == "POST" && path == "/api/auth/login") return login(req);
    if (req.method == "POST" && path == "/api/accounts/switch") return switch_account(req);
    if (req.method == "PUT" && path == "/api/users/settings") return put_settings(req);
    if (is_rest_path(path)) return rest_route(req);
    return json_answer(404, {{"error", "Not found"}, {"path", path}});
  }

  // --- push channel --------------------------------------------------------------------

  void on_push_message(const std::shared_ptr<PushConn>& conn, const std::string& text) {
    std::lock_guard lock(mutex);
    ws_messages.push_back({conn->id, text});
    json message = json::parse(text, nullptr, false);
    if (!message.is_object() || message.value("type", "") != "SAVE_USER_SETTINGS") return;
    if (message.contains("body") && message["body"].is_object() && message["body"].contains("settings")) {
      store_settings(message["body"]["settings"]);
    }
    if (scenario.push.echo_settings) conn->enqueue({push_frame_of({settings_message()})});
  }

  template <class WS>
  awaitable<void> push_writer(std::shared_ptr<WS> ws, std::shared_ptr<PushConn> conn, std::uint32_t heartbeat_ms,
                              std::optional<std::uint32_t> close_after) {
    std::uint32_t sent = 0;
    while (!conn->done) {
      while (!conn->out.empty() && !conn->done) {
        Outgoing o = std::move(conn->out.front());
        conn->out.pop_front();
        if (o.delay_ms) {
          asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(o.delay_ms));
          co_await pause.async_wait(use_tuple);
        }
        if (o.close) {
          conn->done = true;
          co_await ws->async_close(websocket::close_code::normal, use_tuple);
          co_return;
        }
        if (o.ping) {
          auto [pec] = co_await ws->async_ping(websocket::ping_data(o.text.substr(0, 125)), use_tuple);
          if (pec) {
            conn->done = true;
            co_return;
          }
          continue;
        }
        ws->text(true);
        auto [ec, n] = co_await ws->async_write(asio::buffer(o.text), use_tuple);
        if (ec) {
          conn->done = true;
          co_return;
        }
        if (close_after && ++sent >= *close_after) {
          conn->done = true;
          co_await ws->async_close(websocket::close_code::going_away, use_tuple);
          co_return;
        }
      }
      if (conn->done) break;
      conn->wake.expires_after(heartbeat_ms ? std::chrono::milliseconds(heartbeat_ms) : std::chrono::hours(24));
      auto [ec] = co_await conn->wake.async_wait(use_tuple);
      if (!ec && heartbeat_ms && conn->out.empty()) conn->out.push_back({"X"});
    }
  }

  template <class Stream>
  awaitable<void> serve_push(Stream stream, http::request<http::string_body> req, RecordedRequest recorded) {
    PushBehaviour behaviour;
    std::shared_ptr<Session> session;
    std::optional<Answer> refusal;
    {
      std::lock_guard lock(mutex);
      behaviour = scenario.push;
      session = session_of(recorded);
      if (push_redirects_done < behaviour.redirects) {
        ++push_redirects_done;
        std::string location = recorded.target;
        if (behaviour.redirect_location) {
          location = *behaviour.redirect_location;
          const std::string placeholder = "{port}";
          for (std::size_t at; (at = location.find(placeholder)) != std::string::npos;) {
            location.replace(at, placeholder.size(), std::to_string(port));
          }
        }
        refusal = Answer{302, "text/plain", "", {{"Location", location}}, 0, false};
      } else if (behaviour.refuse_status) {
        refusal = json_answer(*behaviour.refuse_status, {{"error", "push channel refused"}});
      } else if (!session) {
        refusal = json_answer(403, {{"error", "Not authenticated"}});
      }
    }
    if (refusal) {
      http::response<http::string_body> res{static_cast<http::status>(refusal->status), 11};
      for (const auto& [k, v] : refusal->headers) res.insert(k, v);
      res.set(http::field::content_type, refusal->content_type);
      res.body() = refusal->body;
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(stream, res, use_tuple);
      co_return;
    }
    auto ws = std::make_shared<websocket::stream<Stream>>(std::move(stream));
    ws->read_message_max(64u << 20);
    // Large pushes go out in 64 KB frames, as a web server's WebSocket layer sends them;
    // Beast's default would be 4 KB frames.
    ws->write_buffer_bytes(64u << 10);
    ws->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(mutex);
      pongs.emplace_back(payload);
    });
    auto [ec] = co_await ws->async_accept(req, use_tuple);
    if (ec) co_return;

    auto conn = std::make_shared<PushConn>(co_await asio::this_coro::executor);
    {
      std::lock_guard lock(mutex);
      conn->id = next_conn_id++;
      conn->session = session;
      bool first = session->push_channels_opened++ == 0;
      conns.push_back(conn);
      if (!behaviour.silent) {
        std::string tracking = behaviour.tracking_id.value_or(random_uuid());
        std::string tracking_frame = tracking + "|" + std::to_string(behaviour.heartbeat_ms) + "|X|";
        std::vector<std::string> frames = burst(*session, first);
        if (behaviour.tracking_id_with_burst) {
          frames.front() = tracking + "|" + frames.front();
        } else {
          conn->out.push_back({tracking_frame});
        }
        for (const auto& g : behaviour.garbage_frames) conn->out.push_back({g});
        for (std::size_t i = 0; i < frames.size(); ++i) {
          conn->out.push_back({frames[i], false, i == 0 ? behaviour.burst_delay_ms : 0});
        }
        if (behaviour.close_after_burst) conn->out.push_back({"", true});
      }
    }
    asio::co_spawn(co_await asio::this_coro::executor,
                   push_writer(ws, conn, behaviour.silent ? 0 : behaviour.heartbeat_ms, behaviour.close_after_frames),
                   asio::detached);
    for (;;) {
      beast::flat_buffer buffer;
      auto [rec, n] = co_await ws->async_read(buffer, use_tuple);
      if (rec) break;
      on_push_message(conn, beast::buffers_to_string(buffer.data()));
    }
    conn->done = true;
    conn->wake.cancel();
  }

  // --- connections ---------------------------------------------------------------------

  void record_cookies(const HeaderList& headers) {
    std::lock_guard lock(mutex);
    for (const auto& [name, value] : headers) {
      if (!beast::iequals(name, "Set-Cookie")) continue;
      std::string pair = value.substr(0, value.find(';'));
      std::size_t eq = pair.find('=');
      if (eq != std::string::npos && eq + 1 < pair.size()) issued_cookies.push_back(pair.substr(eq + 1));
    }
  }

  template <class Stream>
  awaitable<void> serve_http(Stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64u << 20);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (ec) co_return;
      http::request<http::string_body> req = parser.release();
      RecordedRequest recorded;
      recorded.method = std::string(req.method_string());
      recorded.target = std::string(req.target());
      for (const auto& field : req) recorded.headers.emplace_back(field.name_string(), field.value());
      recorded.body = req.body();
      {
        std::lock_guard lock(mutex);
        requests.push_back(recorded);
      }
      if (websocket::is_upgrade(req) && recorded.path() == "/client/connector") {
        co_await serve_push(std::move(stream), std::move(req), std::move(recorded));
        co_return;
      }
      Answer answer;
      if (auto canned = reaction_for(recorded)) {
        if (canned->pass_through) route(recorded);
        answer = std::move(*canned);
        if (answer.rotate_session) rotate_session(recorded, answer);
      } else {
        answer = route(recorded);
      }
      if (answer.delay_ms) {
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(answer.delay_ms));
        co_await pause.async_wait(use_tuple);
      }
      if (answer.close_connection) co_return;
      record_cookies(answer.headers);
      http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
      res.set(http::field::server, "orvane-sandbox");
      res.set(http::field::content_type, answer.content_type);
      for (const auto& [k, v] : answer.headers) res.insert(k, v);
      res.body() = std::move(answer.body);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
      if (wec || !res.keep_alive()) co_return;
    }
  }

  awaitable<void> serve_connection(tcp::socket socket) {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await serve_http(std::move(stream));
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *ssl);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec) co_return;
    co_await serve_http(std::move(stream));
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(*ioc, serve_connection(std::move(socket)), asio::detached);
    }
  }
};

DxPlatform::DxPlatform(Scenario scenario) : impl_(std::make_unique<Impl>(std::move(scenario))) {}

DxPlatform::~DxPlatform() { stop(); }

std::expected<void, std::string> DxPlatform::start(const PlatformOptions& options) {
  Impl& m = *impl_;
  if (m.running) return std::unexpected("already running");
  try {
    m.tls = options.tls;
    if (options.tls) {
      auto cert = generate_test_certificate();
      if (!cert) return std::unexpected(cert.error());
      m.ca_pem = cert->ca_pem;
      m.ssl.emplace(asio::ssl::context::tls_server);
      m.ssl->use_certificate_chain(asio::buffer(cert->cert_pem));
      m.ssl->use_private_key(asio::buffer(cert->key_pem), asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
    m.acceptor.emplace(*m.ioc);
    m.acceptor->open(endpoint.protocol());
    m.acceptor->set_option(asio::socket_base::reuse_address(true));
    m.acceptor->bind(endpoint);
    m.acceptor->listen();
    m.port = m.acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot start the platform: ") + e.what());
  }
  asio::co_spawn(*m.ioc, m.accept_loop(), asio::detached);
  m.running = true;
  m.thread = std::thread([&m] { m.ioc->run(); });
  return {};
}

void DxPlatform::stop() {
  Impl& m = *impl_;
  if (!m.running.exchange(false)) return;
  m.ioc->stop();
  if (m.thread.joinable()) m.thread.join();
  m.acceptor.reset();
  // Destroying the context destroys the suspended connections and closes their sockets.
  std::lock_guard lock(m.mutex);
  m.conns.clear();
  m.ioc.reset();
}

std::uint16_t DxPlatform::port() const { return impl_->port; }

std::string DxPlatform::base_url() const {
  return impl_->tls ? fmt::format("https://localhost:{}", impl_->port)
                    : fmt::format("http://127.0.0.1:{}", impl_->port);
}

std::string DxPlatform::ca_pem() const { return impl_->ca_pem; }

std::vector<RecordedRequest> DxPlatform::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> DxPlatform::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.path() == path) out.push_back(r);
  }
  return out;
}

std::vector<RecordedWsMessage> DxPlatform::ws_messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_messages;
}

std::size_t DxPlatform::open_push_connections() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& weak : impl_->conns) {
    if (auto c = weak.lock(); c && !c->done) ++n;
  }
  return n;
}

std::map<std::string, std::string> DxPlatform::user_settings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->scenario.user_settings;
}

std::vector<std::string> DxPlatform::rest_pushes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->rest_pushes;
}

std::vector<std::string> DxPlatform::issued_cookie_values() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issued_cookies;
}

std::vector<std::string> DxPlatform::issued_csrf_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issued_csrf;
}

std::string DxPlatform::current_account() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->current_account;
}

void DxPlatform::set_reaction(const std::string& route, Reaction reaction) {
  std::lock_guard lock(impl_->mutex);
  impl_->scenario.reactions[route] = std::move(reaction);
  impl_->reaction_uses.erase(route);
}

void DxPlatform::clear_reaction(const std::string& route) {
  std::lock_guard lock(impl_->mutex);
  impl_->scenario.reactions.erase(route);
}

void DxPlatform::set_push_behaviour(PushBehaviour behaviour) {
  std::lock_guard lock(impl_->mutex);
  impl_->scenario.push = std::move(behaviour);
  impl_->push_redirects_done = 0;
}

void DxPlatform::push_frame(std::string frame) {
  if (!impl_->running) return;
  asio::post(*impl_->ioc, [m = impl_.get(), frame = std::move(frame)] {
    std::lock_guard lock(m->mutex);
    for (auto& weak : m->conns) {
      if (auto c = weak.lock(); c && !c->done) c->enqueue({frame});
    }
  });
}

std::vector<std::string> DxPlatform::pongs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pongs;
}

void DxPlatform::ping_push_connections(std::string payload) {
  if (!impl_->running) return;
  asio::post(*impl_->ioc, [m = impl_.get(), payload = std::move(payload)] {
    std::lock_guard lock(m->mutex);
    for (auto& weak : m->conns) {
      if (auto c = weak.lock(); c && !c->done) c->enqueue({payload, false, 0, true});
    }
  });
}

void DxPlatform::close_push_connections() {
  if (!impl_->running) return;
  asio::post(*impl_->ioc, [m = impl_.get()] {
    std::lock_guard lock(m->mutex);
    for (auto& weak : m->conns) {
      if (auto c = weak.lock(); c && !c->done) c->enqueue({"", true});
    }
  });
}

}  // namespace orvane::sandbox
