#include "entry/config_check.hpp"

#include <fmt/format.h>

#include "environment.hpp"

namespace orvane::cli {

namespace {

// The address `config init` writes when it is given none.
constexpr std::string_view kPlaceholderAddress = "https://trade.example-broker.com";
constexpr std::string_view kDefaultGateway = "127.0.0.1:4002";
constexpr std::int32_t kDefaultClientId = 2001;

bool set(const char* name) {
  auto value = environment_variable(name);
  return value && !value->empty();
}

CredentialFinding find_credentials(const Config& config, CredentialBackend& backend) {
  using Kind = CredentialFinding::Kind;
  if (config.broker.broker_type == BrokerKind::Ibkr) return {Kind::NotNeeded, {}};
  if (config.broker.username || config.broker.password) return {Kind::InFile, {}};
  if (set("ORVANE_USERNAME")) {
    // Read as a run reads them, so that a password file a run would refuse is named here.
    auto loaded = load_credentials();
    if (!loaded) return {Kind::Unreadable, loaded.error().message()};
    return {Kind::Environment, set("ORVANE_PASSWORD_FILE") ? "ORVANE_PASSWORD_FILE" : "ORVANE_PASSWORD"};
  }
  bool missing[2] = {false, false};
  const char* entries[2] = {"username", "password"};
  for (int i = 0; i < 2; ++i) {
    auto read = backend.read(entries[i]);
    if (read) continue;
    if (read.error().kind != CredentialErrorKind::NoEntry) {
      return {Kind::Unreadable,
              fmt::format("{} \u2014 {}", read.error().display(), credential_hint(read.error().kind))};
    }
    missing[i] = true;
  }
  if (missing[0]) return {Kind::Missing, missing[1] ? "user name and password" : "user name"};
  if (missing[1]) return {Kind::Missing, "password"};
  return {Kind::Stored, {}};
}

}  // namespace

ConfigCheckReport check_configuration(const std::string& path, const Config& config, bool broker_flag,
                                      const std::vector<UnknownKey>& unknown, const CredentialFinding& credentials) {
  using Kind = CredentialFinding::Kind;
  const bool ibkr = config.broker.broker_type == BrokerKind::Ibkr;
  std::vector<std::string> problems;
  std::string out = fmt::format("Configuration: {}\n", path);
  out += fmt::format("Broker:        {}{}\n", broker_kind_name(config.broker.broker_type),
                     broker_flag ? " (from --broker)" : "");
  if (ibkr) {
    out += fmt::format("Gateway:       {}, client id {}\n",
                       config.broker.gateway_address ? *config.broker.gateway_address
                                                     : fmt::format("{} (the default)", kDefaultGateway),
                       config.broker.client_id.value_or(kDefaultClientId));
  } else {
    out += fmt::format("Platform:      {}\n", config.broker.base_url);
    if (config.broker.base_url == kPlaceholderAddress) {
      problems.push_back("the platform address is the placeholder 'config init' writes: set base_url in [broker]");
    }
  }
  out += fmt::format("Account:       {}\n",
                     config.account.id ? *config.account.id : std::string("-- (the account the broker has current)"));
  out += fmt::format("Live accounts: {}\n",
                     config.account.allow_live ? "allowed (allow_live = true)" : "refused (allow_live = false)");
  if (config.account.allow_live && !config.account.id) {
    problems.push_back(
        "allow_live = true without an account id: a run would act on whatever account the broker has current; set "
        "id in [account]");
  }
  out += config.agent.enabled ? fmt::format("Agent:         on, ends after {} without a command\n",
                                            idle_timeout_text(config.agent.idle_timeout))
                              : std::string("Agent:         off\n");
  switch (credentials.kind) {
    case Kind::Stored:
      out += fmt::format("Credentials:   user name and password stored in {}\n", credential_store_name());
      break;
    case Kind::InFile:
      out += fmt::format("Credentials:   in the configuration file; the next run moves them into {}\n",
                         credential_store_name());
      break;
    case Kind::Environment:
      out += fmt::format("Credentials:   from the environment (ORVANE_USERNAME, {})\n", credentials.detail);
      break;
    case Kind::NotNeeded:
      out += "Credentials:   not used by IBKR\n";
      break;
    case Kind::Missing:
      out += fmt::format("Credentials:   no {} stored\n", credentials.detail);
      problems.push_back(fmt::format("no {} is stored: run 'orvane-cli login'", credentials.detail));
      break;
    case Kind::Unreadable:
      out += "Credentials:   cannot be read\n";
      problems.push_back(fmt::format("the credentials cannot be read: {}", credentials.detail));
      break;
  }
  for (const UnknownKey& key : unknown) problems.push_back(unknown_key_text(key));
  for (const std::string& problem : problems) out += fmt::format("Problem:       {}\n", problem);
  if (problems.empty()) {
    out += "Ready: a run would use the settings above.\n";
    return {out, 0};
  }
  out += fmt::format("{} {}: a run would fail or act on a guess.\n", problems.size(),
                     problems.size() == 1 ? "problem" : "problems");
  return {out, 1};
}

int run_config_check(const std::optional<std::string>& config_path, const std::optional<std::string>& broker,
                     HandlerContext& ctx, CredentialBackend& backend) {
  Output& output = ctx.output;
  auto file = read_config(config_path);
  if (!file) {
    output.err(fmt::format("Error loading config: {}\n", file.error().display()));
    return 1;
  }
  Config* config = &file->config;
  if (broker) {
    auto kind = parse_broker_kind(*broker);
    if (!kind) {
      output.err(fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)\n", *broker));
      return 1;
    }
    config->broker.broker_type = *kind;
  }
  const CredentialFinding credentials = find_credentials(*config, backend);
  auto unknown = unknown_config_keys(file->text);
  ConfigCheckReport check = check_configuration(file->path, *config, broker.has_value(),
                                                unknown.value_or(std::vector<UnknownKey>()), credentials);
  output.out(check.report);
  return check.status;
}

}  // namespace orvane::cli
