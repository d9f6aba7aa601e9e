#include "store/secret_service_store.h"

#include <libsecret/secret.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// libsecret's prompt objects and GLib's per-thread data are never freed; the
// fast unwinder sees only the GLib frame, so the suppression names the
// libraries. Memory that ork allocates itself is still checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libsecret-1.so\n";
}
#endif

namespace ork {
namespace {

constexpr const char* kService = "ork_cli";
constexpr const char* kCollectionPathPrefix = "/org/freedesktop/secrets/collection/";

// Takes ownership of `e` and turns it into an error value.
Error FromGError(GError* e, const std::string& what) {
  std::string message = e && e->message ? e->message : "unknown failure";
  if (e) g_error_free(e);
  return Error::New(what + ": " + message);
}

// The attributes of the entry for `key`; the strings must outlive the table.
GHashTable* Attributes(const std::string& key) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(key.c_str()));
  return attrs;
}

void FreeItems(GList* items) { g_list_free_full(items, g_object_unref); }

std::string ObjectPath(gpointer proxy) {
  const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy));
  return path ? path : "";
}

// The existing collection labelled `name` (or with that object path), or null.
SecretCollection* FindCollection(SecretService* service, const std::string& name) {
  GList* all = secret_service_get_collections(service);
  SecretCollection* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    auto* c = static_cast<SecretCollection*>(l->data);
    gchar* label = secret_collection_get_label(c);
    if ((label && name == label) || ObjectPath(c) == kCollectionPathPrefix + name) {
      found = static_cast<SecretCollection*>(g_object_ref(c));
    }
    g_free(label);
  }
  FreeItems(all);
  return found;
}

}  // namespace

struct SecretServiceStore::Handle {
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;
  ~Handle() {
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
  }
};

Result<std::unique_ptr<SecretServiceStore>> SecretServiceStore::Open(
    const std::string& collection) {
  auto handle = std::make_unique<Handle>();
  GError* e = nullptr;
  handle->service =
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              nullptr, &e);
  if (!handle->service) return FromGError(e, "cannot reach the Secret Service");

  bool named = true;
  handle->collection = FindCollection(handle->service, collection);
  if (!handle->collection) {
    // Asks the user for the new collection's password through the system
    // prompter; where none can be shown this fails at once.
    handle->collection = secret_collection_create_sync(handle->service, collection.c_str(), nullptr,
                                                       SECRET_COLLECTION_CREATE_NONE, nullptr, &e);
    if (e) g_clear_error(&e);
  }
  if (!handle->collection) {
    named = false;
    handle->collection = secret_collection_for_alias_sync(
        handle->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e);
    if (!handle->collection) {
      if (e) return FromGError(e, "cannot open the default Secret Service collection");
      return Error::New("the Secret Service has no collection \"" + collection +
                        "\" and no default collection");
    }
  }
  auto store = std::unique_ptr<SecretServiceStore>(new SecretServiceStore(std::move(handle)));
  store->named_ = named;
  store->collection_path_ = ObjectPath(store->handle_->collection);
  return store;
}

SecretServiceStore::SecretServiceStore(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}

SecretServiceStore::~SecretServiceStore() = default;

Result<std::string> SecretServiceStore::Get(const std::string& key) {
  GHashTable* attrs = Attributes(key);
  GError* e = nullptr;
  GList* items = secret_collection_search_sync(
      handle_->collection, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &e);
  g_hash_table_unref(attrs);
  if (e) {
    FreeItems(items);
    return FromGError(e, "searching the Secret Service");
  }
  if (!items) return ErrItemNotFound();
  SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(items->data));
  FreeItems(items);
  if (!value) return Error::New("the Secret Service did not give the entry's secret (locked?)");
  gsize size = 0;
  const gchar* bytes = secret_value_get(value, &size);
  std::string result(bytes ? bytes : "", bytes ? size : 0);
  secret_value_unref(value);
  return result;
}

Error SecretServiceStore::Set(const std::string& key, const std::string& value) {
  GError* e = nullptr;
  if (secret_collection_get_locked(handle_->collection)) {
    GList* objects = g_list_append(nullptr, handle_->collection);
    secret_service_unlock_sync(handle_->service, objects, nullptr, nullptr, &e);
    g_list_free(objects);
    if (e) return FromGError(e, "unlocking the Secret Service collection");
  }
  GHashTable* attrs = Attributes(key);
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  SecretItem* item = secret_item_create_sync(handle_->collection, nullptr, attrs, "", secret,
                                             SECRET_ITEM_CREATE_REPLACE, nullptr, &e);
  secret_value_unref(secret);
  g_hash_table_unref(attrs);
  if (!item) return FromGError(e, "storing in the Secret Service");
  g_object_unref(item);
  return Error();
}

Error SecretServiceStore::Delete(const std::string& key) {
  GHashTable* attrs = Attributes(key);
  GError* e = nullptr;
  GList* items = secret_collection_search_sync(handle_->collection, nullptr, attrs,
                                               SECRET_SEARCH_ALL, nullptr, &e);
  g_hash_table_unref(attrs);
  if (e) {
    FreeItems(items);
    return FromGError(e, "searching the Secret Service");
  }
  if (!items) return ErrItemNotFound();
  Error result;
  for (GList* l = items; l; l = l->next) {
    if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &e)) {
      result = FromGError(e, "removing from the Secret Service");
      e = nullptr;
      break;
    }
  }
  FreeItems(items);
  return result;
}

}  // namespace ork
