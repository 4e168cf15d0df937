#include "agent_channel/agent_identity.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <filesystem>
#include <system_error>

#include "files.hpp"

namespace orvane::cli::agent {

namespace {

// SHA-256 of the parts, each followed by a zero byte so that no two part lists run together.
std::string digest(std::initializer_list<std::string_view> parts) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (std::string_view part : parts) {
    EVP_DigestUpdate(context, part.data(), part.size());
    EVP_DigestUpdate(context, "", 1);
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, hash, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", hash[i]);
  return hex;
}

}  // namespace

Result<Identity> identify(const std::string& config_path, std::string_view broker, std::string_view version) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path = fs::weakly_canonical(fs::absolute(files::to_path(config_path), ec), ec);
  if (ec) path = fs::absolute(files::to_path(config_path), ec);
  if (ec) return fail(CoreError::io(fmt::format("{}: {}", config_path, ec.message()), ErrorCode::system(ec.value())));
  auto bytes = files::read_file_bytes(path);
  if (!bytes) {
    return fail(CoreError::io(fmt::format("{}: {}", config_path, bytes.error().message()), bytes.error().code()));
  }
  Identity identity;
  identity.config_path = files::path_text(path);
  identity.broker = std::string(broker);
  identity.name = digest({identity.config_path, broker}).substr(0, 32);
  // The program's version too: after an upgrade, the agent a command finds runs the same code.
  identity.key = digest({identity.config_path, *bytes, broker, version});
  identity.text = std::move(*bytes);
  return identity;
}

}  // namespace orvane::cli::agent
