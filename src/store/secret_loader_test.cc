#include "store/secret_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace ork::store {
namespace {

// Every entry of the table is resolved, GLib's functions included (they live
// in libsecret's dependencies, not in libsecret itself).
TEST(SecretLoaderTest, ResolvesEveryFunction) {
  Result<const SecretApi*> api = LoadSecretApi();
  ASSERT_TRUE(api) << api.error().Text();
#define ORK_SECRET_CHECK(name) EXPECT_NE((*api)->name##_, nullptr) << #name;
  ORK_SECRET_FUNCTIONS(ORK_SECRET_CHECK)
#undef ORK_SECRET_CHECK
  // The resolved functions work: a GLib string hash of "a" is 'a' (5381*33+'a').
  EXPECT_EQ((*api)->g_str_hash_("a"), 5381u * 33u + 'a');
  // Loading again gives the same table.
  Result<const SecretApi*> again = LoadSecretApi();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *api);
}

// A library that cannot be loaded is an error with the reason, not a crash,
// and leaves the caller's table untouched.
TEST(SecretLoaderTest, MissingLibraryIsAClearError) {
  SecretApi api;
  Error e = LoadSecretApiFrom("libork-no-such-secret.so.0", &api);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("Secret Service unavailable: cannot load libsecret: ", 0), 0u)
      << e.Text();
  EXPECT_NE(e.Text().find("libork-no-such-secret.so.0"), std::string::npos) << e.Text();
  EXPECT_EQ(api.secret_service_get_sync_, nullptr);
}

// A library that loads but lacks the functions is refused the same way.
TEST(SecretLoaderTest, LibraryWithoutTheFunctionsIsAClearError) {
  SecretApi api;
  Error e = LoadSecretApiFrom("libm.so.6", &api);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("Secret Service unavailable: cannot load libsecret: ", 0), 0u)
      << e.Text();
  EXPECT_EQ(api.g_free_, nullptr);
}

}  // namespace
}  // namespace ork::store
