/*
 * Routes the plain GLib and libsecret names to forwarders that find the real functions at run
 * time. The library headers are read first for their types and signatures, the forwarders are
 * declared from those, and the macros at the end take over the names for whatever code follows the
 * include. That order matters, because the macros would otherwise rename the libraries' own
 * declarations. There is no platform switch here, so the renaming applies wherever the header is
 * included.
 */
#pragma once
// libsecret and the GLib libraries under it, opened the first time the program reads or
// stores a credential (see lazy_library.hpp). Include this instead of <libsecret/secret.h>:
// the GLib and libsecret functions the credential store calls are renamed to forwarders of
// the same signatures. A call to a function not listed here fails to link.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "lazy_library.hpp"

namespace orvane::lazy {
// Passed to Forwarder as its Library argument, which reads the soname from it at a function's
// first call.
struct Secret {
  // The GLib functions are found through libsecret's dependencies.
  static constexpr const char* soname = "libsecret-1.so.0";
};
}  // namespace orvane::lazy

// For g_error_free this declares orvane_lazy_g_error_free, bound to the forwarder whose lookup
// name is "g_error_free". Where GLib also has a function-like macro of that name, decltype(::name)
// still means the function, because no opening parenthesis follows the name.
#define ORVANE_LAZY_SECRET(name)              \
  inline constexpr auto& orvane_lazy_##name = \
      ::orvane::lazy::Forwarder<::orvane::lazy::Secret, decltype(::name)>::call<#name>;

// An entry works together with its #undef and #define below; the #undef removes a macro the
// library headers may have defined under the same name. The quark and get_type functions are
// listed because macros such as G_IO_ERROR and SECRET_TYPE_SERVICE expand to calls of them.
// g_str_hash and g_str_equal can still be passed as callbacks: the name then yields the
// forwarder's address, which has the same signature.
ORVANE_LAZY_SECRET(g_bus_get_sync)
ORVANE_LAZY_SECRET(g_dbus_connection_is_closed)
ORVANE_LAZY_SECRET(g_dbus_connection_set_exit_on_close)
ORVANE_LAZY_SECRET(g_dbus_error_quark)
ORVANE_LAZY_SECRET(g_dbus_error_strip_remote_error)
ORVANE_LAZY_SECRET(g_error_free)
ORVANE_LAZY_SECRET(g_hash_table_insert)
ORVANE_LAZY_SECRET(g_hash_table_new)
ORVANE_LAZY_SECRET(g_hash_table_unref)
ORVANE_LAZY_SECRET(g_io_error_quark)
ORVANE_LAZY_SECRET(g_list_free_full)
ORVANE_LAZY_SECRET(g_object_unref)
ORVANE_LAZY_SECRET(g_str_equal)
ORVANE_LAZY_SECRET(g_str_hash)
ORVANE_LAZY_SECRET(secret_error_get_quark)
ORVANE_LAZY_SECRET(secret_item_get_locked)
ORVANE_LAZY_SECRET(secret_item_get_modified)
ORVANE_LAZY_SECRET(secret_item_get_secret)
ORVANE_LAZY_SECRET(secret_service_clear_sync)
ORVANE_LAZY_SECRET(secret_service_get_type)
ORVANE_LAZY_SECRET(secret_service_open_sync)
ORVANE_LAZY_SECRET(secret_service_search_sync)
ORVANE_LAZY_SECRET(secret_service_store_sync)
ORVANE_LAZY_SECRET(secret_value_get)
ORVANE_LAZY_SECRET(secret_value_new)
ORVANE_LAZY_SECRET(secret_value_unref)
#undef ORVANE_LAZY_SECRET

#undef g_bus_get_sync
#define g_bus_get_sync orvane_lazy_g_bus_get_sync
#undef g_dbus_connection_is_closed
#define g_dbus_connection_is_closed orvane_lazy_g_dbus_connection_is_closed
#undef g_dbus_connection_set_exit_on_close
#define g_dbus_connection_set_exit_on_close orvane_lazy_g_dbus_connection_set_exit_on_close
#undef g_dbus_error_quark
#define g_dbus_error_quark orvane_lazy_g_dbus_error_quark
#undef g_dbus_error_strip_remote_error
#define g_dbus_error_strip_remote_error orvane_lazy_g_dbus_error_strip_remote_error
#undef g_error_free
#define g_error_free orvane_lazy_g_error_free
#undef g_hash_table_insert
#define g_hash_table_insert orvane_lazy_g_hash_table_insert
#undef g_hash_table_new
#define g_hash_table_new orvane_lazy_g_hash_table_new
#undef g_hash_table_unref
#define g_hash_table_unref orvane_lazy_g_hash_table_unref
#undef g_io_error_quark
#define g_io_error_quark orvane_lazy_g_io_error_quark
#undef g_list_free_full
#define g_list_free_full orvane_lazy_g_list_free_full
#undef g_object_unref
#define g_object_unref orvane_lazy_g_object_unref
#undef g_str_equal
#define g_str_equal orvane_lazy_g_str_equal
#undef g_str_hash
#define g_str_hash orvane_lazy_g_str_hash
#undef secret_error_get_quark
#define secret_error_get_quark orvane_lazy_secret_error_get_quark
#undef secret_item_get_locked
#define secret_item_get_locked orvane_lazy_secret_item_get_locked
#undef secret_item_get_modified
#define secret_item_get_modified orvane_lazy_secret_item_get_modified
#undef secret_item_get_secret
#define secret_item_get_secret orvane_lazy_secret_item_get_secret
#undef secret_service_clear_sync
#define secret_service_clear_sync orvane_lazy_secret_service_clear_sync
#undef secret_service_get_type
#define secret_service_get_type orvane_lazy_secret_service_get_type
#undef secret_service_open_sync
#define secret_service_open_sync orvane_lazy_secret_service_open_sync
#undef secret_service_search_sync
#define secret_service_search_sync orvane_lazy_secret_service_search_sync
#undef secret_service_store_sync
#define secret_service_store_sync orvane_lazy_secret_service_store_sync
#undef secret_value_get
#define secret_value_get orvane_lazy_secret_value_get
#undef secret_value_new
#define secret_value_new orvane_lazy_secret_value_new
#undef secret_value_unref
#define secret_value_unref orvane_lazy_secret_value_unref
