/*
 * Checks how NativeStore chooses its backend, when it opens it and which error it gives when
 * nothing opens. The fixture points the home, passphrase and backend settings at test values, so
 * that the file backend works in a temporary folder without a terminal. Cases that need an
 * unreachable bus run as death tests and report back through their exit code and standard error.
 */
#include "store/native_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/scoped_override.h"
#include "support/temp_folder.h"

namespace ork::store {
namespace {

using Handed = testing::ScopedOverride<std::optional<std::string>>;
using testing::TempFolder;

// No socket exists at this path, so connecting to the bus fails.
constexpr const char* kNowhere = "unix:path=/nonexistent/ork-test-bus";

bool PrivateSecretService() {
  const char* flag = std::getenv("ORK_TEST_SECRET_SERVICE");
  // Both are required: the flag must be exactly "1" and a bus address must be set, otherwise the
  // Secret Service test is skipped.
  return flag && std::string(flag) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

class NativeStoreTest : public ::testing::Test {
 protected:
  // In this style the child starts the test binary afresh and runs the test up to its death
  // statement, so it inherits no D-Bus connection from earlier tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  bool FolderExists() const { return std::filesystem::exists(home_.path() + "/.ork"); }

  // Must stay before `env_home_`, whose initializer reads its path.
  TempFolder home_{"store"};
  Handed env_home_{store_variables.home, home_.path()};
  Handed env_pass_{store_variables.passphrase, "test passphrase"};
  // Clears any choice from the surrounding environment, so tests start with automatic selection.
  Handed env_backend_{store_variables.backend, std::nullopt};
};

TEST_F(NativeStoreTest, OpensNothingUntilFirstUse) {
  Handed backend(store_variables.backend, "file");
  NativeStore store;
  EXPECT_FALSE(FolderExists());
  Result<std::string> got = store.Get("api.example.test");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "The specified item could not be found in the keyring");
  // The Get found no entry, yet the folder now exists: the first call opened the backend, building
  // the store did not.
  EXPECT_TRUE(FolderExists());
}

TEST_F(NativeStoreTest, UnknownBackendIsAnErrorOnEveryCall) {
  Handed backend(store_variables.backend, "kwallet");
  NativeStore store;
  // The text stands alone, without the "cannot open the keyring: " prefix that a failed open gets.
  const std::string want =
      "ORK_KEYRING_BACKEND must be \"secret-service\" or \"file\", not \"kwallet\"";
  EXPECT_EQ(store.Get("h").error().Text(), want);
  EXPECT_EQ(store.Set("h", "v").Text(), want);
  EXPECT_EQ(store.Delete("h").Text(), want);
  EXPECT_FALSE(FolderExists());
}

TEST_F(NativeStoreTest, ForcedFileBackendKeepsEntriesInDotOrk) {
  Handed backend(store_variables.backend, "file");
  NativeStore store;
  ASSERT_FALSE(store.Set("api.example.test", "the-key"));
  EXPECT_EQ(*store.BackendName(), "file");
  EXPECT_EQ(*store.Get("api.example.test"), "the-key");
  EXPECT_FALSE(std::filesystem::is_empty(home_.path() + "/.ork"));
  // Another store (a later run) reads it back.
  NativeStore later;
  EXPECT_EQ(*later.Get("api.example.test"), "the-key");
  ASSERT_FALSE(later.Delete("api.example.test"));
  EXPECT_TRUE(std::filesystem::is_empty(home_.path() + "/.ork"));
}

TEST_F(NativeStoreTest, SecretServiceComesFirst) {
  if (!PrivateSecretService())
    GTEST_SKIP() << "no private Secret Service; see scripts/with-keyring";
  // An empty setting counts as unset, so both rounds must reach the Secret Service.
  for (const char* forced : {"", "secret-service"}) {
    Handed backend(store_variables.backend, forced);
    NativeStore store;
    ASSERT_FALSE(store.Set("native.example.test", "ss-key")) << forced;
    EXPECT_EQ(*store.BackendName(), "secret-service");
    EXPECT_EQ(*store.Get("native.example.test"), "ss-key");
    EXPECT_FALSE(FolderExists()) << "no file written when the Secret Service works";
    // The service is shared by both rounds, so the item is removed before the next one.
    ASSERT_FALSE(store.Delete("native.example.test"));
  }
}

// The cases below need a process whose D-Bus connection has not been made
// yet, so each runs in a child process.

TEST_F(NativeStoreTest, FallsBackToFilesWithoutASecretService) {
  // The changed bus address stays in the child. The three checks are folded into the exit code,
  // since the parent sees none of the child's variables.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", kNowhere, 1);
        NativeStore store;
        bool ok = !store.Set("h.example.test", "file-key") && *store.BackendName() == "file" &&
                  *store.Get("h.example.test") == "file-key";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(NativeStoreTest, ForcedSecretServiceWithoutOneIsAnError) {
  // The child prints the error in brackets, so the pattern can pin where the text begins. The exit
  // code adds that no folder was made, which shows that files were not tried.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", kNowhere, 1);
        store_variables.backend = "secret-service";
        NativeStore store;
        Error err = store.Set("h.example.test", "v");
        fprintf(stderr, "[%s]\n", err.Text().c_str());
        std::exit(err && !std::filesystem::exists(home_.path() + "/.ork") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "\\[cannot open the keyring: cannot reach the Secret Service: ");
}

TEST_F(NativeStoreTest, NothingOpensIsOneClearError) {
  // The child runs this line again in its own temporary home, so the file is in the way there as
  // well.
  std::ofstream(home_.path() + "/.ork") << "not a folder";
  // The child exits with 0 in any case, so the pattern decides: both causes must appear, the
  // Secret Service first.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", kNowhere, 1);
        NativeStore store;
        fprintf(stderr, "[%s]\n", store.Get("h").error().Text().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[cannot open the keyring: cannot reach the Secret Service: .*; encrypted files: the "
      "keyring folder .*/\\.ork/ is not a folder\\]");
}

}  // namespace
}  // namespace ork::store
