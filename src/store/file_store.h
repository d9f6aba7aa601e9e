// A keyring of encrypted files in one folder (by default "~/.ork/").
//
// Each entry is one file, 0600, in a 0700 folder, named "ork_cli-" followed by
// the key in unpadded base64url (so a key can never name another path). The
// value is sealed with XChaCha20-Poly1305 under a key derived from the
// passphrase with Argon2id; see docs/notes/store.md for the layout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/credential_store.h"

namespace ork::store {

/// Gives the passphrase that unlocks `folder`.
using PassphraseSource = std::function<Result<std::string>(const std::string& folder)>;

/// ORK_KEYRING_PASSPHRASE when set, else keyringPrompt("Enter passphrase to
/// unlock " + folder) when standard input can answer (StandardInputCanAnswer);
/// without a terminal, a NoPassphraseError.
Result<std::string> DefaultPassphrase(const std::string& folder);

/// No passphrase could be had: none in ORK_KEYRING_PASSPHRASE, and no
/// terminal to ask on.
class NoPassphraseError final : public ErrorValue {
 public:
  explicit NoPassphraseError(std::string text) : text_(std::move(text)) {}
  std::string Error() const override { return text_; }

 private:
  std::string text_;
};

/// Whether `err` (or a cause it wraps) is a NoPassphraseError.
bool IsNoPassphrase(const Error& err);

class FileStore final : public CredentialStore {
 public:
  /// Opens (creating if needed) the folder; the passphrase is asked for only
  /// when an entry is read or written, at most once per store while it works.
  static Result<std::unique_ptr<FileStore>> Open(std::string folder,
                                                 PassphraseSource passphrase = DefaultPassphrase);
  /// "~/.ork/" with the home folder filled in.
  static Result<std::string> DefaultFolder();
  ~FileStore() override;

  Error Delete(const std::string& key) override;
  Result<std::string> Get(const std::string& key) override;
  Error Set(const std::string& key, const std::string& value) override;
  /// Whether the entry's file exists; no passphrase is asked.
  Result<bool> Contains(const std::string& key) override;

  /// The entry file of `key` (for tests and messages).
  Result<std::string> PathFor(const std::string& key) const;

 private:
  FileStore(std::string folder, PassphraseSource passphrase);
  Result<std::string> Passphrase();
  void ForgetPassphrase();

  std::string folder_;  // ends with '/'
  PassphraseSource source_;
  std::string passphrase_;
  bool have_passphrase_ = false;
};

namespace internal {

/// The parts of an entry file, its framing checked (magic, version,
/// algorithm, key derivation settings within bounds, size): nothing derived
/// or decrypted yet. Pointers are into the file's bytes.
struct SealedEntry {
  uint64_t ops = 0;                 ///< Argon2id operations limit
  uint64_t mem = 0;                 ///< Argon2id memory limit, bytes
  const uint8_t* header = nullptr;  ///< the whole header, authenticated with the value
  const uint8_t* salt = nullptr;    ///< 16 bytes
  const uint8_t* nonce = nullptr;   ///< 24 bytes
  const uint8_t* sealed = nullptr;  ///< the ciphertext and its tag
  size_t sealed_size = 0;           ///< at least the tag's 16 bytes
};

/// Reads the framing of an entry file; errors name `path` ("the keyring
/// entry PATH is damaged (too short)").
Result<SealedEntry> ReadSealedEntry(const std::vector<uint8_t>& file, const std::string& path);

/// Writes the 64-byte header of an entry sealed with these settings.
void WriteEntryHeader(uint8_t* header, uint64_t ops, uint64_t mem, const uint8_t* salt,
                      const uint8_t* nonce);

}  // namespace internal
}  // namespace ork::store
