// The encrypted keyring entry file: its header and framing only. Deriving
// the key (Argon2id, up to a gigabyte per run) and decrypting stay out.
//
// A file whose framing reads has settings within the bounds, room for the
// tag, and a header that writing the same settings, salt and nonce gives
// back byte for byte. A file that does not read is refused with an error
// naming the entry.
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "store/file_store.h"

ORK_FUZZ_TARGET(credential_file) {
  using ork::fuzz::Show;
  const std::vector<uint8_t> file(data.begin(), data.end());
  auto entry = ork::store::internal::ReadSealedEntry(file, "/k/ork_cli-x");
  if (!entry) {
    FUZZ_CHECK(entry.error().Text().starts_with("the keyring entry /k/ork_cli-x "),
               "error without the entry: " + entry.error().Text());
    return;
  }
  FUZZ_CHECK(entry->ops >= crypto_pwhash_OPSLIMIT_MIN &&
                 entry->ops <= crypto_pwhash_OPSLIMIT_SENSITIVE &&
                 entry->mem >= crypto_pwhash_MEMLIMIT_MIN &&
                 entry->mem <= crypto_pwhash_MEMLIMIT_SENSITIVE,
             "settings out of bounds accepted");
  FUZZ_CHECK(entry->sealed_size >= crypto_aead_xchacha20poly1305_ietf_ABYTES &&
                 entry->sealed + entry->sealed_size == file.data() + file.size(),
             "sealed part outside the file");
  uint8_t header[64];
  ork::store::internal::WriteEntryHeader(header, entry->ops, entry->mem, entry->salt, entry->nonce);
  FUZZ_CHECK(std::memcmp(header, file.data(), sizeof header) == 0,
             "header does not write back: " + Show(data.substr(0, 64)));
}
