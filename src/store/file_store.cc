/*
 * Seals each value into its own file and opens it again with a key derived from a passphrase. Open
 * prepares a private folder and hands out the store; after that, every operation first turns its
 * key into a path with PathFor. Get checks the file's framing before it asks for the passphrase,
 * then derives the entry key and decrypts. Set builds the header, seals the value and swaps the
 * finished file into place. Both draw on one passphrase cached in the store, which a failed
 * decryption or the store's destruction drops.
 */
#include "store/file_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/keyring_prompt.h"
#include "util/fd_io.h"
#include "util/standard_streams.h"

namespace ork::store {
namespace {

// File layout (all integers little-endian):
//   0  magic "orkk"        4
//   4  format version (1)  1
//   5  algorithm (1 = Argon2id v1.3 + XChaCha20-Poly1305) 1
//   6  reserved, zero      2
//   8  Argon2id opslimit   8
//  16  Argon2id memlimit   8   (bytes)
//  24  salt               16
//  40  nonce              24
//  64  ciphertext of the value, then its 16-byte tag
// The header and the entry's key are authenticated as associated data, so a
// file moved to another key's name does not open.
constexpr char kMagic[4] = {'o', 'r', 'k', 'k'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kAlgorithm = 1;
constexpr size_t kSaltSize = 16;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kHeaderSize = 64;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kMaxValueSize = 64 * 1024;
// Set refuses values above kMaxValueSize, so no file it writes exceeds this bound of 64 + 65536 +
// 16 = 65616 bytes, and the read side can reject larger ones.
constexpr size_t kMaxFileSize = kHeaderSize + kMaxValueSize + kTagSize;
constexpr const char* kFilePrefix = "ork_cli-";
static_assert(kSaltSize == crypto_pwhash_SALTBYTES);
// Ties the offsets used in the code to the library's nonce size: 24 + 16 + 24 = 64. If a size
// changed, the ciphertext would no longer start where the header ends, and the build stops here.
static_assert(24 + kSaltSize + kNonceSize == kHeaderSize);

// Writes the lowest byte first whatever the machine's own byte order, so 0x0102 becomes 02 01
// followed by six zero bytes. GetU64 is the exact inverse.
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

std::string Errno(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// A buffer wiped when it goes away.
class Wiped {
 public:
  // The size is fixed at construction, so the vector never reallocates and leaves an unwiped copy
  // of its bytes behind.
  explicit Wiped(size_t size) : bytes_(size) {}
  ~Wiped() { sodium_memzero(bytes_.data(), bytes_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

void Wipe(std::string* s) {
  sodium_memzero(s->data(), s->size());
  s->clear();
}

Error EnsureSodium() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and calling this repeatedly is harmless.
  if (sodium_init() < 0) return Error::New("cannot initialise the encryption library");
  return Error();
}

// Derives the entry key from the passphrase and the file's salt.
Error DeriveKey(const std::string& passphrase, const uint8_t* salt, uint64_t ops, uint64_t mem,
                Wiped* key) {
  // The salt and both limits must be the ones in the entry's header, since a change in any of them
  // gives a different key. The algorithm constant goes with kAlgorithm and would have to change
  // together with it.
  if (crypto_pwhash(key->data(), key->size(), passphrase.data(), passphrase.size(), salt, ops,
                    static_cast<size_t>(mem), crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Error::New("deriving the keyring key failed (out of memory?)");
  }
  return Error();
}

// Builds the bytes that are authenticated but not encrypted: the 64 header bytes, then the key, so
// the key "abc" gives 67 bytes. The header has a fixed length, so no separator is needed. Get and
// Set must build this identically or decryption fails.
std::vector<uint8_t> AssociatedData(const uint8_t* header, const std::string& key) {
  std::vector<uint8_t> ad(kHeaderSize + key.size());
  std::memcpy(ad.data(), header, kHeaderSize);
  if (!key.empty()) std::memcpy(ad.data() + kHeaderSize, key.data(), key.size());
  return ad;
}

// Flushes the folder itself, because a rename or unlink changes the folder's contents and flushing
// the file alone does not make that change durable.
Error SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::New(Errno("opening " + folder, errno));
  int rc = fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  close(fd);
  // EINVAL means that this file system does not support syncing a folder, which is not treated as
  // a failed save.
  if (rc != 0 && err != EINVAL) return Error::New(Errno("syncing " + folder, err));
  return Error();
}

Error WriteAll(int fd, const uint8_t* data, size_t size) {
  const int e = ::ork::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(data), size));
  return e ? Error::New(Errno("writing", e)) : Error();
}

// Reads the whole file; `*missing` is set when it does not exist. Only a
// regular file is read: it is opened without blocking, so that a FIFO or a
// device put in its place is an error, never a hang.
Error ReadFile(const std::string& path, std::vector<uint8_t>* out, bool* missing) {
  *missing = false;
  SmallFile file = ReadSmallRegularFile(path, kMaxFileSize, O_NOFOLLOW);
  switch (file.status) {
    case SmallFile::Status::kRead:
      out->assign(file.bytes.begin(), file.bytes.end());
      return Error();
    case SmallFile::Status::kOpenFailed:
      // A missing file is reported as success with the flag set, so callers must test the flag
      // before using the bytes. This lets Get answer with ItemNotFoundError instead of a general
      // opening error.
      if (file.error == ENOENT) {
        *missing = true;
        return Error();
      }
      return Error::New(Errno("opening the keyring entry " + path, file.error));
    case SmallFile::Status::kStatFailed:
    case SmallFile::Status::kNotRegular:
      return Error::New("the keyring entry " + path + " is not a regular file");
    case SmallFile::Status::kTooLarge:
      return Error::New("the keyring entry " + path + " is damaged (too large)");
    case SmallFile::Status::kReadFailed:
      break;
  }
  return Error::New(Errno("reading the keyring entry " + path, file.error));
}

}  // namespace

namespace internal {

// The returned pointers refer into `file`, so the vector must outlive the entry and must not be
// resized while the entry is in use.
Result<SealedEntry> ReadSealedEntry(const std::vector<uint8_t>& file, const std::string& path) {
  auto damaged = [&](const std::string& why) {
    return Error::New("the keyring entry " + path + " is damaged (" + why + ")");
  };
  // The smallest valid file holds an empty value: 64 + 16 = 80 bytes. This check has to come
  // first, as it makes the fixed header offsets below readable and keeps Get's subtraction of the
  // tag size from going below zero.
  if (file.size() < kHeaderSize + kTagSize) return damaged("too short");
  if (file.size() > kMaxFileSize) return damaged("too large");
  const uint8_t* h = file.data();
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return damaged("not a keyring entry");
  // Tested before the remaining header bytes, so that a file in another format version is reported
  // as unsupported rather than as damaged.
  if (h[4] != kVersion) {
    return Error::New("the keyring entry " + path + " has an unsupported format version (" +
                      std::to_string(h[4]) + ")");
  }
  if (h[5] != kAlgorithm || h[6] != 0 || h[7] != 0) return damaged("unknown algorithm");
  SealedEntry entry;
  entry.ops = GetU64(h + 8);
  entry.mem = GetU64(h + 16);
  // Bounds keep a damaged or hostile file from asking for absurd work.
  if (entry.ops < crypto_pwhash_OPSLIMIT_MIN || entry.ops > crypto_pwhash_OPSLIMIT_SENSITIVE ||
      entry.mem < crypto_pwhash_MEMLIMIT_MIN || entry.mem > crypto_pwhash_MEMLIMIT_SENSITIVE) {
    return damaged("key derivation settings out of range");
  }
  entry.header = h;
  entry.salt = h + 24;
  entry.nonce = h + 24 + kSaltSize;
  entry.sealed = h + kHeaderSize;
  entry.sealed_size = file.size() - kHeaderSize;
  return entry;
}

void WriteEntryHeader(uint8_t* header, uint64_t ops, uint64_t mem, const uint8_t* salt,
                      const uint8_t* nonce) {
  std::memcpy(header, kMagic, sizeof kMagic);
  header[4] = kVersion;
  header[5] = kAlgorithm;
  header[6] = header[7] = 0;
  PutU64(header + 8, ops);
  PutU64(header + 16, mem);
  std::memcpy(header + 24, salt, kSaltSize);
  std::memcpy(header + 24 + kSaltSize, nonce, kNonceSize);
}

}  // namespace internal

Result<std::string> DefaultPassphrase(const std::string& folder) {
  // A variable that is set but empty is still returned here and suppresses the prompt;
  // FileStore::Passphrase then refuses the empty passphrase.
  if (store_variables.passphrase) return *store_variables.passphrase;
  constexpr const char* kWayOut = " (without a terminal, give it in ORK_KEYRING_PASSPHRASE)";
  // Standard input that gave the API key, or has nothing more to give, is
  // not asked: the prompt would only wait for what cannot come.
  if (!StandardInputCanAnswer()) {
    return Error::Make<NoPassphraseError>(
        std::string("no passphrase: standard input has been read to its end") + kWayOut);
  }
  Result<std::string> typed = keyringPrompt("Enter passphrase to unlock " + folder);
  // Only a failure without a terminal becomes a NoPassphraseError with the hint about the
  // variable. A prompt that fails at a terminal keeps its own error.
  if (!typed && !Streams().InputIsTerminal()) {
    return Error::Make<NoPassphraseError>(typed.error().Text() + kWayOut);
  }
  return typed;
}

bool IsNoPassphrase(const Error& err) { return err.As<NoPassphraseError>() != nullptr; }

Result<std::string> FileStore::DefaultFolder() {
  std::string home;
  if (store_variables.home && !store_variables.home->empty()) {
    home = *store_variables.home;
  } else if (const struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    return Error::New("cannot find the home folder for the keyring files");
  }
  // Avoids a doubled slash: both "/home/a" and "/home/a/" give "/home/a/.ork/". Neither branch
  // above leaves `home` empty, which back() requires.
  if (home.back() != '/') home += '/';
  return home + ".ork/";
}

Result<std::unique_ptr<FileStore>> FileStore::Open(std::string folder,
                                                   PassphraseSource passphrase) {
  if (Error err = EnsureSodium()) return err;
  if (folder.empty()) return Error::New("no folder given for the keyring files");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string shown = folder + "/";
  // Creates only the last folder of the path; its parents must exist. EEXIST may also mean that a
  // plain file has the name, so the type is checked below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error::New(Errno("creating the keyring folder " + shown, errno));
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    return Error::New(Errno("opening the keyring folder " + shown, errno));
  }
  if (!S_ISDIR(st.st_mode)) return Error::New("the keyring folder " + shown + " is not a folder");
  if (st.st_uid != geteuid()) {
    return Error::New("the keyring folder " + shown + " belongs to another user");
  }
  // Corrects a folder that already existed with wider permissions, or one whose mode the umask
  // narrowed at creation. The mask 07777 includes the set-id and sticky bits, so those are cleared
  // too.
  if ((st.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
    return Error::New(Errno("restricting the keyring folder " + shown, errno));
  }
  folder += '/';
  return std::unique_ptr<FileStore>(new FileStore(std::move(folder), std::move(passphrase)));
}

FileStore::FileStore(std::string folder, PassphraseSource passphrase)
    : folder_(std::move(folder)), source_(std::move(passphrase)) {}

FileStore::~FileStore() { ForgetPassphrase(); }

void FileStore::ForgetPassphrase() {
  Wipe(&passphrase_);
  have_passphrase_ = false;
}

// Asks the source only while nothing is cached, and caches only a non-empty answer, so a failed or
// empty one leads to a new question on the next call. The caller gets its own copy and has to wipe
// it, as Get and Set do.
Result<std::string> FileStore::Passphrase() {
  if (!have_passphrase_) {
    if (!source_) return Error::New("no passphrase for the keyring in " + folder_);
    Result<std::string> got = source_(folder_);
    if (!got) return Wrap(got.error(), "cannot unlock the keyring in " + folder_ + ": ");
    if (got->empty()) {
      return Error::New("cannot unlock the keyring in " + folder_ + ": the passphrase is empty");
    }
    passphrase_ = std::move(*got);
    Wipe(&*got);
    have_passphrase_ = true;
  }
  return passphrase_;
}

Result<std::string> FileStore::PathFor(const std::string& key) const {
  if (key.empty()) return Error::New("the keyring key is empty");
  const size_t encoded_size =
      sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded size counts a terminating zero byte. A key of 180 bytes gives 8 + 241 = 249 and
  // passes; 181 bytes give 8 + 243 = 251 and are refused. This keeps the name within the usual
  // 255-byte limit for file names.
  if (std::strlen(kFilePrefix) + encoded_size > 250) {
    return Error::New("the keyring key is too long (" + std::to_string(key.size()) + " bytes)");
  }
  std::string encoded(encoded_size, '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const uint8_t*>(key.data()),
                    key.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Drops the terminating zero that sodium_bin2base64 writes, which would otherwise stay inside
  // the string as part of the path.
  encoded.resize(std::strlen(encoded.c_str()));
  return folder_ + kFilePrefix + encoded;
}

Error FileStore::Delete(const std::string& key) {
  Result<std::string> path = PathFor(key);
  if (!path) return path.error();
  if (unlink(path->c_str()) != 0) {
    if (errno == ENOENT) return ErrItemNotFound();
    return Error::New(Errno("removing the keyring entry " + *path, errno));
  }
  // The entry is already gone at this point, so an error from here means that the removal may not
  // survive a crash, not that the file is still there.
  return SyncFolder(folder_);
}

Result<bool> FileStore::Contains(const std::string& key) {
  Result<std::string> path = PathFor(key);
  if (!path) return path.error();
  struct stat st;
  // Looks at the name alone, without following a symbolic link or reading the content, so true
  // does not promise that Get will succeed.
  if (lstat(path->c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Error::New(Errno("opening the keyring entry " + *path, errno));
}

Result<std::string> FileStore::Get(const std::string& key) {
  Result<std::string> path = PathFor(key);
  if (!path) return path.error();
  std::vector<uint8_t> file;
  bool missing = false;
  if (Error err = ReadFile(*path, &file, &missing)) return err;
  if (missing) return ErrItemNotFound();

  // Comes before Passphrase(), so a damaged file is reported without troubling the user for a
  // passphrase. `file` stays alive to the end of the method because the entry points into it.
  Result<internal::SealedEntry> entry = internal::ReadSealedEntry(file, *path);
  if (!entry) return entry.error();
  const uint8_t* h = entry->header;

  Result<std::string> passphrase = Passphrase();
  if (!passphrase) return passphrase.error();
  Wiped entry_key(kKeySize);
  // Uses the limits stored in the file, not the ones Set currently writes, so existing entries
  // still open if Set's settings are changed.
  Error err = DeriveKey(*passphrase, entry->salt, entry->ops, entry->mem, &entry_key);
  Wipe(&*passphrase);
  if (err) return err;

  const std::vector<uint8_t> ad = AssociatedData(h, key);
  Wiped plain(entry->sealed_size - kTagSize);
  unsigned long long plain_size = 0;
  // A wrong passphrase, altered bytes and a file stored under another key's name all fail the same
  // tag check and cannot be told apart. The cached passphrase is dropped in each case, since
  // keeping a wrong one would make every later call fail without asking.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_size, nullptr, entry->sealed,
                                                 entry->sealed_size, ad.data(), ad.size(),
                                                 entry->nonce, entry_key.data()) != 0) {
    ForgetPassphrase();  // ask again next time
    return Error::New("cannot unlock the keyring entry " + *path +
                      ": wrong passphrase, or the file is damaged");
  }
  return std::string(reinterpret_cast<const char*>(plain.data()), plain_size);
}

Error FileStore::Set(const std::string& key, const std::string& value) {
  Result<std::string> path = PathFor(key);
  if (!path) return path.error();
  if (value.size() > kMaxValueSize) return Error::New("the keyring value is too large");
  if (Error err = EnsureSodium()) return err;

  std::vector<uint8_t> file(kHeaderSize + value.size() + kTagSize);
  uint8_t* h = file.data();
  uint8_t salt[kSaltSize];
  uint8_t nonce[kNonceSize];
  // Both are drawn anew on each save, so even storing the same value twice gives a different entry
  // key and different sealed bytes.
  randombytes_buf(salt, kSaltSize);
  randombytes_buf(nonce, kNonceSize);
  internal::WriteEntryHeader(h, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                             crypto_pwhash_MEMLIMIT_INTERACTIVE, salt, nonce);

  Result<std::string> passphrase = Passphrase();
  if (!passphrase) return passphrase.error();
  Wiped entry_key(kKeySize);
  Error err = DeriveKey(*passphrase, h + 24, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE, &entry_key);
  Wipe(&*passphrase);
  if (err) return err;

  // The header must be complete by now: it is authenticated byte for byte, and any change to it
  // after sealing would make the entry impossible to open.
  const std::vector<uint8_t> ad = AssociatedData(h, key);
  unsigned long long sealed_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      file.data() + kHeaderSize, &sealed_size, reinterpret_cast<const uint8_t*>(value.data()),
      value.size(), ad.data(), ad.size(), nullptr, h + 40, entry_key.data());

  // Only the sealed bytes ever reach the disk: write a temporary file beside
  // the entry, flush it, then rename it over the entry.
  std::string temp = folder_ + ".tmp-XXXXXX";
  // Replaces the X characters in `temp` with the name actually chosen, which the later unlink and
  // rename rely on. Being in the same folder keeps the rename within one file system, where it
  // replaces the old entry in one step.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Error::New(Errno("creating a file in " + folder_, errno));
  // The error code is passed in as a value because close and unlink may change errno before the
  // message is built.
  auto fail = [&](const std::string& what, int code) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    return Error::New(Errno(what + " " + *path, code));
  };
  if (fchmod(fd, 0600) != 0) return fail("protecting the keyring entry", errno);
  if (Error werr = WriteAll(fd, file.data(), file.size())) {
    close(fd);
    unlink(temp.c_str());
    return Wrap(werr, "saving the keyring entry " + *path + ": ");
  }
  if (fsync(fd) != 0) return fail("flushing the keyring entry", errno);
  if (close(fd) != 0) {
    // The descriptor must not be closed again even though close reported an error, so -1 tells
    // `fail` to remove only the temporary file.
    fd = -1;
    return fail("writing the keyring entry", errno);
  }
  fd = -1;
  if (rename(temp.c_str(), path->c_str()) != 0) return fail("saving the keyring entry", errno);
  // The new entry is already in place here, so an error means only that the rename may not be
  // durable; the previous value is not restored.
  return SyncFolder(folder_);
}

}  // namespace ork::store
