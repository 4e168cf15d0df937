// Credential store backend for the freedesktop Secret Service (gnome-keyring, KWallet, ...),
// spoken to through libsecret on the D-Bus session bus.
//
// Items live in the default collection and carry exactly two attributes, service="orvane"
// and username=<entry>, so that other programs (secret-tool among them) find them by those
// attributes alone; lookups likewise match on those two attributes only.
//
// libsecret, and the GLib stack under it (a dozen shared libraries), is loaded when the store
// is first used, not at every start: most runs never reach the store (--version, help, the
// agent's answers, credentials from the environment), and loading those libraries was most
// of the time a start took. A machine without libsecret then runs everything else.
#ifndef _WIN32

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <type_traits>

#include "credentials.hpp"
#include "numbers.hpp"

namespace orvane {

namespace {

constexpr const char* kService = "orvane";

// Every function of libsecret, GIO, GObject and GLib this file calls, by its own name.
// clang-format off
#define ORVANE_SECRET_SERVICE_FUNCTIONS(X) \
  X(g_bus_get_sync) X(g_dbus_connection_is_closed) X(g_dbus_connection_set_exit_on_close) \
  X(g_dbus_error_quark) X(g_dbus_error_strip_remote_error) X(g_error_free) X(g_hash_table_insert) \
  X(g_hash_table_new) X(g_hash_table_unref) X(g_io_error_quark) X(g_list_free_full) \
  X(g_object_unref) X(g_str_equal) X(g_str_hash) X(secret_error_get_quark) \
  X(secret_item_get_locked) X(secret_item_get_modified) X(secret_item_get_secret) \
  X(secret_service_clear_sync) X(secret_service_get_type) X(secret_service_open_sync) \
  X(secret_service_search_sync) X(secret_service_store_sync) X(secret_value_get) \
  X(secret_value_new) X(secret_value_unref)
// clang-format on

struct SecretServiceApi {
// The argument is the name of the member declared, which parentheses would not be.
#define ORVANE_DECLARE(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
  ORVANE_SECRET_SERVICE_FUNCTIONS(ORVANE_DECLARE)
#undef ORVANE_DECLARE
};

// Loaded once for the whole process and never unloaded (GLib cannot be).
std::expected<SecretServiceApi, std::string> load_api() {
  void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return std::unexpected(reason != nullptr ? reason : "libsecret-1.so.0 could not be loaded");
  }
  SecretServiceApi api;
  std::string missing;
  // dlsym on the library's handle also finds the symbols of the libraries it depends on.
  const auto bind = [&](auto& slot, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr && missing.empty()) missing = name;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
#define ORVANE_BIND(name) bind(api.name, #name);
  ORVANE_SECRET_SERVICE_FUNCTIONS(ORVANE_BIND)
#undef ORVANE_BIND
  if (!missing.empty()) return std::unexpected("libsecret-1.so.0 lacks " + missing);
  return api;
}

const std::expected<SecretServiceApi, std::string>& loaded_api() {
  static const std::expected<SecretServiceApi, std::string> api = load_api();
  return api;
}

// Only called once loaded_api() has succeeded (open_session checks it first).
const SecretServiceApi& api() { return *loaded_api(); }

// Used for lookups: DONT_MATCH_NAME keeps libsecret from adding its own "xdg:schema"
// attribute to the search, which would miss items stored by other programs.
const SecretSchema kSchema = {
    "orvane",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct GObjectDeleter {
  void operator()(gpointer object) const { api().g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { api().g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct HashTableDeleter {
  void operator()(GHashTable* table) const { api().g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct SecretValueDeleter {
  void operator()(SecretValue* value) const { api().secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

struct ItemListDeleter {
  void operator()(GList* list) const { api().g_list_free_full(list, api().g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

std::unexpected<CredentialError> failure(CredentialErrorKind kind, std::string reason = {}) {
  return std::unexpected(CredentialError{kind, std::move(reason)});
}

// Errors that mean the store cannot be reached at all: no bus, no Secret Service on it,
// the service went away, or the collection stayed locked.
bool is_unreachable(const GError& error) {
  if (error.domain == api().g_io_error_quark()) return error.code != G_IO_ERROR_DBUS_ERROR;
  if (error.domain == api().g_dbus_error_quark()) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  if (error.domain == api().secret_error_get_quark()) {
    return error.code == SECRET_ERROR_IS_LOCKED;
  }
  return false;
}

std::unexpected<CredentialError> from_gerror(GErrorPtr error) {
  api().g_dbus_error_strip_remote_error(error.get());
  std::string reason = error->message != nullptr ? error->message : "unknown error";
  return failure(is_unreachable(*error) ? CredentialErrorKind::NoStorageAccess : CredentialErrorKind::PlatformFailure,
                 std::move(reason));
}

struct Session {
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<SecretService> service;
};

std::expected<Session, CredentialError> open_session() {
  if (!loaded_api()) return failure(CredentialErrorKind::NoStorageAccess, loaded_api().error());
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(api().g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) return from_gerror(GErrorPtr(raw));
  // GLib ends the whole process with SIGTERM when the shared session connection closes;
  // losing the credential store must never take the program down with it.
  api().g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  if (api().g_dbus_connection_is_closed(bus.get())) {
    return failure(CredentialErrorKind::NoStorageAccess, "the D-Bus session connection is closed");
  }
  // A fresh (not process-wide) service object, so each operation starts from the bus as it is now.
  GObjectPtr<SecretService> service(api().secret_service_open_sync(api().secret_service_get_type(), nullptr,
                                                                   SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  if (!service) return from_gerror(GErrorPtr(raw));
  return Session{std::move(bus), std::move(service)};
}

// What every operation on one entry starts with: the entry name checked, then a session.
std::expected<Session, CredentialError> open_entry_session(const std::string& entry) {
  if (entry.empty() || entry.find('\0') != std::string::npos) {
    return failure(CredentialErrorKind::Invalid, "the entry name must be non-empty text");
  }
  return open_session();
}

// The two identifying attributes; the hash table borrows the strings.
AttributesPtr entry_attributes(const std::string& entry) {
  AttributesPtr attributes(api().g_hash_table_new(api().g_str_hash, api().g_str_equal));
  api().g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(kService));
  api().g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(entry.c_str()));
  return attributes;
}

}  // namespace

std::expected<std::string, CredentialError> read_credential(std::string_view entry_name) {
  const std::string entry(entry_name);
  auto session = open_entry_session(entry);
  if (!session) return std::unexpected(session.error());

  AttributesPtr attributes = entry_attributes(entry);
  GError* raw = nullptr;
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  ItemListPtr items(
      api().secret_service_search_sync(session->service.get(), &kSchema, attributes.get(), flags, nullptr, &raw));
  if (raw != nullptr) return from_gerror(GErrorPtr(raw));
  if (!items) return failure(CredentialErrorKind::NoEntry);

  // Several items can match when another program stored the entry with extra attributes
  // after this program did: the most recently modified one wins.
  SecretValuePtr chosen;
  guint64 chosen_modified = 0;
  bool any_locked = false;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (api().secret_item_get_locked(item)) {
      any_locked = true;
      continue;
    }
    SecretValuePtr value(api().secret_item_get_secret(item));
    if (!value) continue;
    guint64 modified = api().secret_item_get_modified(item);
    if (!chosen || modified > chosen_modified) {
      chosen = std::move(value);
      chosen_modified = modified;
    }
  }
  if (!chosen) {
    if (any_locked) return failure(CredentialErrorKind::NoStorageAccess, "the collection holding the entry is locked");
    return failure(CredentialErrorKind::PlatformFailure, "the secret of the entry could not be read");
  }
  gsize length = 0;
  const gchar* bytes = api().secret_value_get(chosen.get(), &length);
  std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  if (!is_utf8(secret)) return failure(CredentialErrorKind::BadEncoding);
  return secret;
}

std::expected<void, CredentialError> store_credential(std::string_view entry_name, std::string_view secret) {
  const std::string entry(entry_name);
  auto session = open_entry_session(entry);
  if (!session) return std::unexpected(session.error());
  SecretService* service = session->service.get();

  AttributesPtr attributes = entry_attributes(entry);
  SecretValuePtr value(api().secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label = std::string(kService) + "/" + entry;
  GError* raw = nullptr;

  // Earlier secrets of the entry go first, including items of other programs that carry
  // further attributes and would not be replaced by the store below. Should the store then
  // fail, the entry is empty rather than stale; the configuration file still holds the
  // credentials in that case, as it is only rewritten after both entries are stored.
  api().secret_service_clear_sync(service, &kSchema, attributes.get(), nullptr, &raw);
  if (raw != nullptr) return from_gerror(GErrorPtr(raw));

  // No schema here: with one, libsecret adds an "xdg:schema" attribute, and the item must
  // carry exactly the two identifying attributes.
  gboolean stored = api().secret_service_store_sync(service, nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value.get(), nullptr, &raw);
  if (!stored) {
    if (raw != nullptr) return from_gerror(GErrorPtr(raw));
    return failure(CredentialErrorKind::PlatformFailure, "the secret could not be stored");
  }
  return {};
}

std::expected<bool, CredentialError> remove_credential(std::string_view entry_name) {
  const std::string entry(entry_name);
  auto session = open_entry_session(entry);
  if (!session) return std::unexpected(session.error());
  AttributesPtr attributes = entry_attributes(entry);
  GError* raw = nullptr;
  const gboolean removed =
      api().secret_service_clear_sync(session->service.get(), &kSchema, attributes.get(), nullptr, &raw);
  if (raw != nullptr) return from_gerror(GErrorPtr(raw));
  return removed != FALSE;
}

std::string_view credential_store_name() { return "the Secret Service (service \"orvane\")"; }

}  // namespace orvane

#endif  // !_WIN32
