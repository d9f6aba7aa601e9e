#include "store/secret_service_store.h"

#include <cstring>

#include "store/secret_loader.h"

#if defined(__SANITIZE_ADDRESS__)
// libsecret's prompt objects and GLib's per-thread data are never freed; the
// fast unwinder sees only the GLib frame, so the suppression names the
// libraries (loaded with dlopen, and never unloaded, so LeakSanitizer still
// finds them by name when it checks at exit). Memory that ork allocates itself is still checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libsecret-1.so\n";
}
// A sanitized ork must still print only its own texts on stderr: without this
// every run that touched the keyring ends with the table of suppressions used.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace ork::store {
namespace {

constexpr const char* kService = "ork_cli";
constexpr const char* kCollectionPathPrefix = "/org/freedesktop/secrets/collection/";

// libsecret and GLib are called only through the table `lib` (see
// secret_loader.h); GLib's casting macros (G_DBUS_PROXY, G_OBJECT) are not
// used because they call *_get_type functions directly.

// Takes ownership of `e` and turns it into an error value.
Error FromGError(const SecretApi& lib, GError* e, const std::string& what) {
  std::string message = e && e->message ? e->message : "unknown failure";
  if (e) lib.g_error_free_(e);
  return Error::New(what + ": " + message);
}

// The attributes of the entry for `key`; the strings must outlive the table.
GHashTable* Attributes(const SecretApi& lib, const std::string& key) {
  GHashTable* attrs = lib.g_hash_table_new_(lib.g_str_hash_, lib.g_str_equal_);
  lib.g_hash_table_insert_(attrs, const_cast<char*>("service"), const_cast<char*>(kService));
  lib.g_hash_table_insert_(attrs, const_cast<char*>("account"), const_cast<char*>(key.c_str()));
  return attrs;
}

void FreeItems(const SecretApi& lib, GList* items) {
  lib.g_list_free_full_(items, lib.g_object_unref_);
}

// Collections and items are D-Bus proxies.
std::string ObjectPath(const SecretApi& lib, gpointer proxy) {
  const char* path = lib.g_dbus_proxy_get_object_path_(static_cast<GDBusProxy*>(proxy));
  return path ? path : "";
}

// The existing collection labelled `name` (or with that object path), or null.
SecretCollection* FindCollection(const SecretApi& lib, SecretService* service,
                                 const std::string& name) {
  GList* all = lib.secret_service_get_collections_(service);
  SecretCollection* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    auto* c = static_cast<SecretCollection*>(l->data);
    gchar* label = lib.secret_collection_get_label_(c);
    if ((label && name == label) || ObjectPath(lib, c) == kCollectionPathPrefix + name) {
      found = static_cast<SecretCollection*>(lib.g_object_ref_(c));
    }
    lib.g_free_(label);
  }
  FreeItems(lib, all);
  return found;
}

}  // namespace

struct SecretServiceStore::Handle {
  explicit Handle(const SecretApi& api) : lib(api) {}
  const SecretApi& lib;
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;
  ~Handle() {
    if (collection) lib.g_object_unref_(collection);
    if (service) lib.g_object_unref_(service);
  }
};

Result<std::unique_ptr<SecretServiceStore>> SecretServiceStore::Open(
    const std::string& collection) {
  Result<const SecretApi*> api = LoadSecretApi();
  if (!api) return api.error();
  const SecretApi& lib = **api;
  auto handle = std::make_unique<Handle>(lib);
  GError* e = nullptr;
  handle->service =
      lib.secret_service_get_sync_(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                   SECRET_SERVICE_LOAD_COLLECTIONS),
                                   nullptr, &e);
  if (!handle->service) return FromGError(lib, e, "cannot reach the Secret Service");

  bool named = true;
  handle->collection = FindCollection(lib, handle->service, collection);
  if (!handle->collection) {
    // Asks the user for the new collection's password through the system
    // prompter; where none can be shown this fails at once.
    handle->collection = lib.secret_collection_create_sync_(
        handle->service, collection.c_str(), nullptr, SECRET_COLLECTION_CREATE_NONE, nullptr, &e);
    if (e) lib.g_clear_error_(&e);
  }
  if (!handle->collection) {
    named = false;
    handle->collection = lib.secret_collection_for_alias_sync_(
        handle->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e);
    if (!handle->collection) {
      if (e) return FromGError(lib, e, "cannot open the default Secret Service collection");
      return Error::New("the Secret Service has no collection \"" + collection +
                        "\" and no default collection");
    }
  }
  auto store = std::unique_ptr<SecretServiceStore>(new SecretServiceStore(std::move(handle)));
  store->named_ = named;
  store->collection_path_ = ObjectPath(lib, store->handle_->collection);
  return store;
}

SecretServiceStore::SecretServiceStore(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}

SecretServiceStore::~SecretServiceStore() = default;

Result<std::string> SecretServiceStore::Get(const std::string& key) {
  const SecretApi& lib = handle_->lib;
  GHashTable* attrs = Attributes(lib, key);
  GError* e = nullptr;
  GList* items = lib.secret_collection_search_sync_(
      handle_->collection, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &e);
  lib.g_hash_table_unref_(attrs);
  if (e) {
    FreeItems(lib, items);
    return FromGError(lib, e, "searching the Secret Service");
  }
  if (!items) return ErrItemNotFound();
  SecretValue* value = lib.secret_item_get_secret_(static_cast<SecretItem*>(items->data));
  FreeItems(lib, items);
  if (!value) return Error::New("the Secret Service did not give the entry's secret (locked?)");
  gsize size = 0;
  const gchar* bytes = lib.secret_value_get_(value, &size);
  std::string result(bytes ? bytes : "", bytes ? size : 0);
  lib.secret_value_unref_(value);
  return result;
}

Error SecretServiceStore::Set(const std::string& key, const std::string& value) {
  const SecretApi& lib = handle_->lib;
  GError* e = nullptr;
  if (lib.secret_collection_get_locked_(handle_->collection)) {
    GList* objects = lib.g_list_append_(nullptr, handle_->collection);
    lib.secret_service_unlock_sync_(handle_->service, objects, nullptr, nullptr, &e);
    lib.g_list_free_(objects);
    if (e) return FromGError(lib, e, "unlocking the Secret Service collection");
  }
  GHashTable* attrs = Attributes(lib, key);
  SecretValue* secret =
      lib.secret_value_new_(value.data(), static_cast<gssize>(value.size()), "text/plain");
  SecretItem* item = lib.secret_item_create_sync_(handle_->collection, nullptr, attrs, "", secret,
                                                  SECRET_ITEM_CREATE_REPLACE, nullptr, &e);
  lib.secret_value_unref_(secret);
  lib.g_hash_table_unref_(attrs);
  if (!item) return FromGError(lib, e, "storing in the Secret Service");
  lib.g_object_unref_(item);
  return Error();
}

Error SecretServiceStore::Delete(const std::string& key) {
  const SecretApi& lib = handle_->lib;
  GHashTable* attrs = Attributes(lib, key);
  GError* e = nullptr;
  GList* items = lib.secret_collection_search_sync_(handle_->collection, nullptr, attrs,
                                                    SECRET_SEARCH_ALL, nullptr, &e);
  lib.g_hash_table_unref_(attrs);
  if (e) {
    FreeItems(lib, items);
    return FromGError(lib, e, "searching the Secret Service");
  }
  if (!items) return ErrItemNotFound();
  Error result;
  for (GList* l = items; l; l = l->next) {
    if (!lib.secret_item_delete_sync_(static_cast<SecretItem*>(l->data), nullptr, &e)) {
      result = FromGError(lib, e, "removing from the Secret Service");
      e = nullptr;
      break;
    }
  }
  FreeItems(lib, items);
  return result;
}

}  // namespace ork::store
