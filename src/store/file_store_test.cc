/*
 * Exercises FileStore against a real folder under a temporary home, so that what lands on disk
 * (names, permission bits, raw bytes) is checked along with what the calls return. The fixture
 * hands out the passphrase through a callback that counts its calls, which lets a test tell when
 * the store really needed it. To reach the failure paths, tests change `passphrase_` or rewrite
 * entry files between calls, then compare the error texts. An Error converts to true when it holds
 * a failure, so ASSERT_FALSE around Set or Delete means success.
 */
#include "store/file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <vector>

#include "support/scoped_override.h"
#include "support/temp_folder.h"

namespace ork::store {
namespace {

using testing::TempFolder;

/// The permission bits of `path`, or -1.
int Mode(const std::string& path) {
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // folder with st_mode 040700 gives 0700. No masked mode can equal -1.
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty home the folder would become "/.ork/" at the root of the file system, so the
    // test stops here.
    ASSERT_FALSE(home_.path().empty());
    // The trailing slash is part of the folder's name: error texts repeat it, and
    // KeysNeverEscapeTheFolder cuts a path at folder_.size() to get the bare entry name.
    folder_ = home_.path() + "/.ork/";
  }

  // A store that takes its passphrase from `passphrase_` and counts the asks.
  std::unique_ptr<FileStore> OpenStore() {
    // `passphrase_` is read when the store asks, not when it is opened, so a test may change it
    // after OpenStore. The callback holds `this`, so the store must not outlive the fixture.
    auto store = FileStore::Open(folder_, [this](const std::string& folder) -> Result<std::string> {
      ++asked_;
      asked_folder_ = folder;
      return passphrase_;
    });
    EXPECT_TRUE(store.ok()) << store.error().Text();
    // A failed open is recorded above and comes back as null; tests must check the pointer before
    // using it.
    return store.ok() ? std::move(*store) : nullptr;
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    // The order of the names is unspecified, so tests use only their count. Names that start with
    // a dot are listed too, which is how a leftover temporary file would show up.
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  void WriteRaw(const std::string& path, const std::string& bytes) const {
    // The stream is a temporary: it is closed at the end of this statement, so the bytes are in
    // the file before the next Get.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  TempFolder home_{"store"};
  std::string folder_;
  std::string passphrase_ = "correct horse battery staple";
  // Shared by all stores of one test: opening a second store does not reset it.
  int asked_ = 0;
  std::string asked_folder_;
};

TEST_F(FileStoreTest, RoundTripReplaceAndDelete) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // Blanks around the value are part of the value.
  const std::string first = "  key with blanks\t ";
  ASSERT_FALSE(store->Set("api.example.test", first));
  Result<std::string> got = store->Get("api.example.test");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, first);

  ASSERT_FALSE(store->Set("api.example.test", "second"));
  EXPECT_EQ(*store->Get("api.example.test"), "second");
  // Two Sets of one key must leave one name. A second one would be a duplicate entry or a
  // forgotten temporary file.
  EXPECT_EQ(FolderNames().size(), 1u) << "replacing keeps one entry and leaves no temporary file";

  ASSERT_FALSE(store->Delete("api.example.test"));
  EXPECT_TRUE(FolderNames().empty());
  Result<std::string> gone = store->Get("api.example.test");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Text(), "The specified item could not be found in the keyring");
  EXPECT_TRUE(IsItemNotFound(gone.error()));
  // Removing a key twice is reported, with the same error as reading a missing one.
  Error again = store->Delete("api.example.test");
  EXPECT_EQ(again.Text(), "The specified item could not be found in the keyring");
  EXPECT_TRUE(IsItemNotFound(again));
}

TEST_F(FileStoreTest, PassphraseAskedOnceAndOnlyWhenAnEntryIsOpened) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->Get("missing.example.test").ok());
  EXPECT_TRUE(IsItemNotFound(store->Delete("missing.example.test")));
  EXPECT_EQ(asked_, 0) << "neither a missing entry nor a removal needs the passphrase";
  Result<bool> before = store->Contains("a.example.test");
  ASSERT_TRUE(before.ok()) << before.error().Text();
  EXPECT_FALSE(*before);
  ASSERT_FALSE(store->Set("a.example.test", "v"));
  ASSERT_TRUE(store->Get("a.example.test").ok());
  // Set asked and Get reused the answer; asking per call would make this 2.
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(asked_folder_, folder_);

  // Whether an entry is there is told without unlocking it.
  auto other = OpenStore();
  // This store has not been unlocked, so if Contains needed the passphrase the shared count would
  // rise to 2.
  ASSERT_TRUE(other);
  Result<bool> saved = other->Contains("a.example.test");
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_TRUE(*saved);
  EXPECT_EQ(asked_, 1);
}

TEST_F(FileStoreTest, TwoHostsAreIndependent) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  ASSERT_FALSE(store->Set("api.example.test", "key-one"));
  ASSERT_FALSE(store->Set("api-local.localhost:8080", "key-two"));
  EXPECT_EQ(*store->Get("api.example.test"), "key-one");
  EXPECT_EQ(*store->Get("api-local.localhost:8080"), "key-two");
  // Removing one host must leave the other readable, which the last line checks.
  ASSERT_FALSE(store->Delete("api.example.test"));
  EXPECT_FALSE(store->Get("api.example.test").ok());
  EXPECT_EQ(*store->Get("api-local.localhost:8080"), "key-two");
}

TEST_F(FileStoreTest, PermissionsAndNoSecretOnDisk) {
  // A folder that already exists with loose permissions is tightened.
  std::filesystem::create_directory(folder_);
  // Done before the store is opened, so that Open meets an existing folder with mode 0777 and has
  // to narrow it to 0700.
  std::filesystem::permissions(folder_, std::filesystem::perms::all);
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(Mode(folder_), 0700);
  const std::string secret = "sk_live_PLAINTEXT_MARKER_1234";
  ASSERT_FALSE(store->Set("api.example.test", secret));
  Result<std::string> path = store->PathFor("api.example.test");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(Mode(*path), 0600);
  const std::string raw = testing::ReadFile(*path);
  EXPECT_EQ(raw.find(secret), std::string::npos);
  EXPECT_EQ(raw.find(passphrase_), std::string::npos);
  // The entry starts with "orkk" and a byte of value 1. That fifth byte is the format version:
  // DamagedFilesAreClearErrors flips its lowest bit and gets version 0 reported.
  EXPECT_EQ(raw.substr(0, 5), std::string("orkk\x01", 5));
}

TEST_F(FileStoreTest, KeysNeverEscapeTheFolder) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  // Parent steps, an absolute path, an inner slash, a bare "..", a leading dot and a port: each
  // must become one plain name inside the folder.
  const char* keys[] = {"../../escape", "/etc/passwd", "a/b", "..", ".tmp-x", "host:443"};
  for (const char* key : keys) {
    Result<std::string> path = store->PathFor(key);
    ASSERT_TRUE(path.ok()) << key;
    const std::string name = path->substr(folder_.size());
    EXPECT_EQ(path->substr(0, folder_.size()), folder_);
    EXPECT_EQ(name.find('/'), std::string::npos) << key;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind("ork_cli-", 0), 0u) << key;
    // Each value contains its key. If two keys shared a file, the later Set would overwrite the
    // earlier one and the reading loop below would see the wrong value.
    ASSERT_FALSE(store->Set(key, std::string("v:") + key)) << key;
  }
  for (const char* key : keys) EXPECT_EQ(*store->Get(key), std::string("v:") + key);
  // Six keys give six files: no two names collide and no temporary file stays.
  EXPECT_EQ(FolderNames().size(), std::size(keys));
  EXPECT_FALSE(store->Set("", "v").Text().empty());
  // An overlong key is refused with its length, not cut to fit.
  EXPECT_EQ(store->Get(std::string(300, 'h')).error().Text(),
            "the keyring key is too long (300 bytes)");
}

TEST_F(FileStoreTest, WrongPassphraseIsAnErrorNeverAnEmptyValue) {
  {
    // The scope destroys this store, so the one opened below has no unlocked state to reuse and
    // must ask again.
    auto store = OpenStore();
    ASSERT_FALSE(store->Set("api.example.test", "the-key"));
  }
  passphrase_ = "not the passphrase";
  // Forgets the ask made by the Set above; the count at the end covers only the second store.
  asked_ = 0;
  auto store = OpenStore();
  Result<std::string> got = store->Get("api.example.test");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "cannot unlock the keyring entry " +
                                    *store->PathFor("api.example.test") +
                                    ": wrong passphrase, or the file is damaged");
  EXPECT_FALSE(IsItemNotFound(got.error()));
  // After a wrong passphrase the store asks again.
  passphrase_ = "correct horse battery staple";
  // Same store object: had it held on to the rejected passphrase, this Get would fail as well.
  got = store->Get("api.example.test");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, "the-key");
  // One ask for the failed Get and one for the retry.
  EXPECT_EQ(asked_, 2);
}

TEST_F(FileStoreTest, EmptyOrFailedPassphraseIsAnError) {
  auto store = OpenStore();
  passphrase_ = "";
  Error err = store->Set("api.example.test", "v");
  EXPECT_EQ(err.Text(), "cannot unlock the keyring in " + folder_ + ": the passphrase is empty");
  // The passphrase is needed before anything is written, so a Set that fails here leaves no file.
  EXPECT_TRUE(FolderNames().empty());

  auto failing = FileStore::Open(folder_, [](const std::string&) -> Result<std::string> {
    return Error::New("reading the passphrase: end of input");
  });
  // Opening succeeds although this callback can only fail, because it is not called until an entry
  // has to be locked or unlocked.
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ((*failing)->Set("api.example.test", "v").Text(),
            "cannot unlock the keyring in " + folder_ + ": reading the passphrase: end of input");
}

TEST_F(FileStoreTest, DamagedFilesAreClearErrors) {
  auto store = OpenStore();
  ASSERT_FALSE(store->Set("api.example.test", "the-key"));
  const std::string path = *store->PathFor("api.example.test");
  const std::string good = testing::ReadFile(path);
  // The cases below change bytes up to index 64, so the entry must have at least 65.
  ASSERT_GT(good.size(), 64u);

  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Returns a copy with one bit changed and leaves `good` alone, so each case carries a single
  // fault.
  auto flip = [&](size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  const std::string damaged = "the keyring entry " + path + " is damaged (";
  const std::string unlock =
      "cannot unlock the keyring entry " + path + ": wrong passphrase, or the file is damaged";
  // The errors fall into two groups. What the header alone gives away (length, magic, version,
  // algorithm, settings) is named, while changes to the salt, nonce, ciphertext or tag cannot be
  // told from a wrong passphrase and share its text.
  const Case cases[] = {
      {"empty", "", damaged + "too short)"},
      {"truncated header", good.substr(0, 40), damaged + "too short)"},
      {"truncated tag", good.substr(0, good.size() - 1), unlock},
      {"appended byte", good + "x", unlock},
      {"magic", flip(0), damaged + "not a keyring entry)"},
      {"version", flip(4), "the keyring entry " + path + " has an unsupported format version (0)"},
      {"algorithm", flip(5), damaged + "unknown algorithm)"},
      {"absurd memory limit",
       [&] {
         // Byte 23 is overwritten, not flipped: 0x7f puts the setting outside the accepted range,
         // so the entry is refused for that and not as a failed unlock.
         std::string b = good;
         b[23] = '\x7f';
         return b;
       }(),
       damaged + "key derivation settings out of range)"},
      {"salt", flip(30), unlock},
      {"nonce", flip(50), unlock},
      {"ciphertext", flip(64), unlock},
      {"tag", flip(good.size() - 1), unlock},
  };
  for (const Case& c : cases) {
    WriteRaw(path, c.bytes);
    Result<std::string> got = store->Get("api.example.test");
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Text(), c.error) << c.name;
  }
  // A file renamed to another key's name does not open either.
  WriteRaw(path, good);
  // The bytes are intact and the passphrase is right, so only the name differs. The failure shows
  // that an entry is bound to its key.
  std::filesystem::copy_file(path, *store->PathFor("other.example.test"));
  EXPECT_EQ(store->Get("other.example.test").error().Text(),
            "cannot unlock the keyring entry " + *store->PathFor("other.example.test") +
                ": wrong passphrase, or the file is damaged");
  // The restored original still opens, so the failure above came from the name and not from the
  // bytes.
  EXPECT_EQ(*store->Get("api.example.test"), "the-key");
}

// Only regular files are opened: a FIFO or a folder in an entry's place is
// an error at once, never a wait for a writer that does not come.
TEST_F(FileStoreTest, EntryThatIsNotARegularFileIsAnError) {
  auto store = OpenStore();
  ASSERT_TRUE(store);
  struct Case {
    const char* key;
    // Puts something other than a regular file at the path; returns 0 on success, as mkfifo and
    // mkdir do.
    std::function<int(const std::string&)> make;
  };
  const Case cases[] = {
      {"fifo.example.test", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"folder.example.test", [](const std::string& p) { return mkdir(p.c_str(), 0700); }},
  };
  for (const Case& c : cases) {
    const std::string path = *store->PathFor(c.key);
    ASSERT_EQ(c.make(path), 0) << c.key;
    // Bounded: a blocking open would never return.
    auto got = std::async(std::launch::async, [&] { return store->Get(c.key); });
    // The async policy gives Get its own thread. A deferred one would run only inside get(), and
    // this wait could not catch a block.
    if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "Get(%s) blocked\n", c.key);
      // A failed assertion would not do here: leaving the scope destroys the future, which waits
      // for the blocked thread. _Exit ends the process without running destructors.
      std::_Exit(1);
    }
    Result<std::string> r = got.get();
    ASSERT_FALSE(r.ok()) << c.key;
    EXPECT_EQ(r.error().Text(), "the keyring entry " + path + " is not a regular file") << c.key;
    EXPECT_FALSE(IsItemNotFound(r.error())) << c.key;
  }
  EXPECT_EQ(asked_, 0) << "no passphrase is asked for what is not an entry";
}

TEST_F(FileStoreTest, FailedWriteKeepsTheOldEntryAndLeavesNoTemporaryFile) {
  auto store = OpenStore();
  ASSERT_FALSE(store->Set("kept.example.test", "old"));
  // The entry's name taken by a non-empty folder makes the final rename fail.
  const std::string blocked = *store->PathFor("blocked.example.test");
  std::filesystem::create_directory(blocked);
  WriteRaw(blocked + "/x", "x");
  Error err = store->Set("blocked.example.test", "new");
  ASSERT_TRUE(err);
  // Only the start is compared; the cause after the colon is left open.
  EXPECT_EQ(err.Text().rfind("saving the keyring entry " + blocked + ": ", 0), 0u) << err.Text();
  // The two names are the kept entry and the blocking folder itself.
  EXPECT_EQ(FolderNames().size(), 2u) << "no temporary file is left behind";
  EXPECT_EQ(*store->Get("kept.example.test"), "old");
}

TEST_F(FileStoreTest, FolderThatIsAFileIsAnError) {
  // Written without the trailing slash of `folder_`, which would make the system look for a
  // folder.
  WriteRaw(home_.path() + "/.ork", "x");
  auto store = FileStore::Open(folder_);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().Text(), "the keyring folder " + folder_ + " is not a folder");
}

TEST(FileStoreDefaults, FolderIsDotOrkInHomeAndPassphraseFromEnvironment) {
  TempFolder home;
  testing::ScopedOverride<std::optional<std::string>> env_home(store_variables.home, home.path());
  EXPECT_EQ(*FileStore::DefaultFolder(), home.path() + "/.ork/");
  testing::ScopedOverride<std::optional<std::string>> pass(store_variables.passphrase,
                                                           "  spaced pass  ");
  // Taken as it is: only a typed passphrase is trimmed.
  EXPECT_EQ(*DefaultPassphrase("/x/"), "  spaced pass  ");
}

}  // namespace
}  // namespace ork::store
