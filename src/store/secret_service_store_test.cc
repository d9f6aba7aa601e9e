// These tests talk to a real Secret Service. They run only inside the
// private session of scripts/with-keyring (which sets
// ORK_TEST_SECRET_SERVICE=1), never against a user's own keyring.
#include "store/secret_service_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/native_store.h"

namespace ork::store {
namespace {

// Both variables have to be set. The flag is compared with the exact text "1", so "0" or "true"
// leaves the tests skipped, as does a session without a bus address.
bool PrivateSecretService() {
  const char* flag = std::getenv("ORK_TEST_SECRET_SERVICE");
  return flag && std::string(flag) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

// This has to be a macro, because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave only the helper, and the test body would go on to reach the keyring.
#define REQUIRE_PRIVATE_SECRET_SERVICE()                                      \
  if (!PrivateSecretService())                                                \
  GTEST_SKIP() << "no private Secret Service session; run the tests through " \
                  "scripts/with-keyring (scripts/test does)"

// What another Secret Service client finds for service=ork_cli, account=key
// in the collection with that alias or D-Bus path ("" when nothing).
std::string LookUp(const std::string& alias_or_path, const std::string& key) {
  GError* e = nullptr;
  // libsecret is called directly here rather than through the store, so an entry that the store
  // writes with wrong attributes or into the wrong collection comes back as an empty string. The
  // collections must be loaded now for the search by path below to have a list to walk.
  SecretService* service =
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              nullptr, &e);
  EXPECT_NE(service, nullptr) << (e ? e->message : "");
  if (!service) return "";
  SecretCollection* collection = nullptr;
  // D-Bus object paths begin with "/" and an alias such as SECRET_COLLECTION_DEFAULT does not, so
  // the first character decides how the collection is found.
  if (alias_or_path[0] != '/') {
    collection = secret_collection_for_alias_sync(service, alias_or_path.c_str(),
                                                  SECRET_COLLECTION_NONE, nullptr, &e);
  } else {
    GList* all = secret_service_get_collections(service);
    for (GList* l = all; l && !collection; l = l->next) {
      if (alias_or_path == g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data))) {
        // The list holds its own references and drops them when it is freed below, so the match
        // needs one more to outlive it.
        collection = static_cast<SecretCollection*>(g_object_ref(l->data));
      }
    }
    g_list_free_full(all, g_object_unref);
  }
  EXPECT_NE(collection, nullptr) << alias_or_path;
  std::string found;
  if (collection) {
    // The table is made without free functions and keeps only the pointers, so `key` has to stay
    // alive until the table is released.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("ork_cli"));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(key.c_str()));
    GList* items = secret_collection_search_sync(
        collection, nullptr, attrs,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &e);
    // The secrets of all matches are joined, so a duplicate shows up in the result: two entries
    // holding "second" would give "secondsecond". An item whose secret was not loaded adds
    // nothing.
    for (GList* l = items; l; l = l->next) {
      if (SecretValue* v = secret_item_get_secret(static_cast<SecretItem*>(l->data))) {
        found += secret_value_get_text(v);
        secret_value_unref(v);
      }
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(collection);
  }
  if (e) g_error_free(e);
  g_object_unref(service);
  return found;
}

// ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
// and null is returned. Callers therefore check the pointer before using it.
std::unique_ptr<SecretServiceStore> OpenStore(const std::string& collection = "orkvault") {
  auto store = SecretServiceStore::Open(collection);
  EXPECT_TRUE(store.ok()) << store.error().Text();
  return store.ok() ? std::move(*store) : nullptr;
}

TEST(SecretServiceStore, FallsBackToTheDefaultCollectionWhenOrkvaultCannotBeMade) {
  REQUIRE_PRIVATE_SECRET_SERVICE();
  // Without a display the prompt for a new collection fails at once.
  auto store = OpenStore("orkvault");
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->UsesNamedCollection());
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the call
  // succeeded.
  ASSERT_FALSE(store->Set("fallback.example.test", "in-default"));
  EXPECT_EQ(LookUp(SECRET_COLLECTION_DEFAULT, "fallback.example.test"), "in-default");
  // The default collection is shared by the tests of this session, so the entry is taken out
  // again, and the lookup after it confirms that nothing stays behind.
  ASSERT_FALSE(store->Delete("fallback.example.test"));
  EXPECT_EQ(LookUp(SECRET_COLLECTION_DEFAULT, "fallback.example.test"), "");
}

// The test has two halves. The outer run only starts this same binary again in a session that has
// the collection, and the nested run does the actual checks.
TEST(SecretServiceStore, UsesTheOrkvaultCollectionWhenItExists) {
  REQUIRE_PRIVATE_SECRET_SERVICE();
  // The nested command sets this variable, which sends that run to the second half and keeps it
  // from starting yet another session.
  if (!std::getenv("ORK_TEST_HAS_ORKVAULT")) {
    // Run this test again in a nested private session that has "orkvault".
    char self[4096];
    // readlink does not write a terminating NUL, so one byte is held back for it: at most 4095
    // bytes are read, and index 4095 is the last that can be written.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The single quotes keep paths with spaces in one piece for the shell. The filter is built
    // from the running test's own name, so it still matches after a rename within this suite.
    const std::string command = std::string("'") + ORK_SOURCE_DIR +
                                "/scripts/with-keyring' --collection orkvault env "
                                "ORK_TEST_HAS_ORKVAULT=1 '" +
                                self + "' --gtest_filter=SecretServiceStore." +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A failed check in the nested run makes that process exit with a nonzero status, which is how
    // it reaches this run.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  const std::string orkvault = "/org/freedesktop/secrets/collection/orkvault";
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->UsesNamedCollection());
  EXPECT_EQ(store->CollectionPath(), orkvault);
  // The entry is written through NativeStore and read back both by the independent lookup and by
  // `store`, which shows that both classes settle on the same collection. The empty lookup in the
  // default collection rules out the fallback.
  NativeStore native;
  ASSERT_FALSE(native.Set("named.example.test", "in-orkvault"));
  EXPECT_EQ(*native.BackendName(), "secret-service");
  EXPECT_EQ(LookUp(orkvault, "named.example.test"), "in-orkvault");
  EXPECT_EQ(LookUp(SECRET_COLLECTION_DEFAULT, "named.example.test"), "");
  EXPECT_EQ(*store->Get("named.example.test"), "in-orkvault");
  ASSERT_FALSE(native.Delete("named.example.test"));
  EXPECT_EQ(LookUp(orkvault, "named.example.test"), "");
}

// This needs a "login" collection in the session. Without one, Open would try to create it and
// then fall back, and UsesNamedCollection would be false if the creation failed.
TEST(SecretServiceStore, UsesAnExistingCollectionByName) {
  REQUIRE_PRIVATE_SECRET_SERVICE();
  auto store = OpenStore("login");
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->UsesNamedCollection());
  EXPECT_EQ(store->CollectionPath(), "/org/freedesktop/secrets/collection/login");
}

TEST(SecretServiceStore, RoundTripReplaceDeleteAndMissing) {
  REQUIRE_PRIVATE_SECRET_SERVICE();
  auto store = OpenStore();
  ASSERT_TRUE(store);
  const std::string key = "roundtrip.example.test";
  // A missing entry is an error that IsItemNotFound recognizes, so callers can tell it from a
  // keyring that cannot be reached.
  Result<std::string> missing = store->Get(key);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "The specified item could not be found in the keyring");
  EXPECT_TRUE(IsItemNotFound(missing.error()));

  // The leading space and the trailing tab would be lost if the value were trimmed anywhere on its
  // way in or out.
  ASSERT_FALSE(store->Set(key, " first value\t"));
  EXPECT_EQ(*store->Get(key), " first value\t");
  // The same key gives the same attributes, so this Set has to replace the item instead of adding
  // one beside it. Get reads just the first match and could miss a leftover, which is why LookUp
  // checks as well.
  ASSERT_FALSE(store->Set(key, "second"));
  EXPECT_EQ(*store->Get(key), "second");
  EXPECT_EQ(LookUp(SECRET_COLLECTION_DEFAULT, key), "second") << "one entry after replacing";

  // A fresh connection sees the same entry: nothing is cached in the store.
  auto other = OpenStore();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other->Get(key), "second");

  ASSERT_FALSE(store->Delete(key));
  EXPECT_EQ(store->Get(key).error().Text(), "The specified item could not be found in the keyring");
  // Deleting twice is not a silent success: the second call finds no items and reports the same
  // error as Get.
  Error again = store->Delete(key);
  EXPECT_EQ(again.Text(), "The specified item could not be found in the keyring");
  EXPECT_TRUE(IsItemNotFound(again));
}

// The keys differ only in the "account" attribute. The second one holds a colon and a port, which
// must be kept as part of the name, and deleting the first must leave it readable.
TEST(SecretServiceStore, TwoHostsAreIndependent) {
  REQUIRE_PRIVATE_SECRET_SERVICE();
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_FALSE(store->Set("one.example.test", "key-one"));
  ASSERT_FALSE(store->Set("api-local.localhost:8080", "key-two"));
  EXPECT_EQ(*store->Get("one.example.test"), "key-one");
  EXPECT_EQ(*store->Get("api-local.localhost:8080"), "key-two");
  ASSERT_FALSE(store->Delete("one.example.test"));
  EXPECT_FALSE(store->Get("one.example.test").ok());
  EXPECT_EQ(*store->Get("api-local.localhost:8080"), "key-two");
  ASSERT_FALSE(store->Delete("api-local.localhost:8080"));
}

}  // namespace
}  // namespace ork::store
