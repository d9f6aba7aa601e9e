// libsecret, loaded on first use.
//
// Linking libsecret pulls GLib, GObject and GIO into every start of the
// program (their loading and constructors cost several milliseconds), while
// most commands never touch the keyring. So the library is opened with
// dlopen() when the Secret Service backend is first opened, and every
// function the backend calls goes through the table below. The headers are
// still included for the types only.
#pragma once

#include <libsecret/secret.h>

#include "util/error.h"

namespace ork::store {

// X(symbol) for every libsecret, GLib, GObject and GIO function the backend
// calls. Names that GLib also defines as function-like macros (g_object_ref)
// are safe here: they are never followed by "(" in the expansion.
#define ORK_SECRET_FUNCTIONS(X)       \
  X(g_clear_error)                    \
  X(g_dbus_proxy_get_object_path)     \
  X(g_error_free)                     \
  X(g_free)                           \
  X(g_hash_table_insert)              \
  X(g_hash_table_new)                 \
  X(g_hash_table_unref)               \
  X(g_list_append)                    \
  X(g_list_free)                      \
  X(g_list_free_full)                 \
  X(g_object_ref)                     \
  X(g_object_unref)                   \
  X(g_str_equal)                      \
  X(g_str_hash)                       \
  X(secret_collection_create_sync)    \
  X(secret_collection_for_alias_sync) \
  X(secret_collection_get_label)      \
  X(secret_collection_get_locked)     \
  X(secret_collection_search_sync)    \
  X(secret_item_create_sync)          \
  X(secret_item_delete_sync)          \
  X(secret_item_get_secret)           \
  X(secret_service_get_collections)   \
  X(secret_service_get_sync)          \
  X(secret_service_unlock_sync)       \
  X(secret_value_get)                 \
  X(secret_value_new)                 \
  X(secret_value_unref)

/// The functions of a loaded libsecret. Members carry a trailing underscore
/// so that GLib's function-like macros of the same name do not apply.
struct SecretApi {
#define ORK_SECRET_MEMBER(name) decltype(&::name) name##_ = nullptr;
  ORK_SECRET_FUNCTIONS(ORK_SECRET_MEMBER)
#undef ORK_SECRET_MEMBER
};

/// Loads libsecret once per process (later calls return the first outcome).
/// The library stays loaded until the process ends. On failure the error
/// reads "Secret Service unavailable: cannot load libsecret: <reason>".
Result<const SecretApi*> LoadSecretApi();

/// Opens `soname` and fills `api` from it, without caching; for tests.
Error LoadSecretApiFrom(const char* soname, SecretApi* api);

}  // namespace ork::store
