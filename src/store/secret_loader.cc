#include "store/secret_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace ork::store {
namespace {

Error LoadFailure(const std::string& reason) {
  return Error::New("Secret Service unavailable: cannot load libsecret: " + reason);
}

std::string DlError() {
  const char* e = dlerror();
  return e ? e : "unknown failure";
}

}  // namespace

Error LoadSecretApiFrom(const char* soname, SecretApi* api) {
  dlerror();
  // A lookup through this handle also searches the library's dependencies,
  // which is where the GLib, GObject and GIO functions are found.
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return LoadFailure(DlError());
  SecretApi table;
#define ORK_SECRET_RESOLVE(name)                                                \
  table.name##_ = reinterpret_cast<decltype(table.name##_)>(dlsym(lib, #name)); \
  if (!table.name##_) {                                                         \
    std::string reason = DlError();                                             \
    dlclose(lib);                                                               \
    return LoadFailure(reason);                                                 \
  }
  ORK_SECRET_FUNCTIONS(ORK_SECRET_RESOLVE)
#undef ORK_SECRET_RESOLVE
  // The handle stays open on purpose: GLib starts threads and registers
  // types that must outlive every object made through the table.
  *api = table;
  return Error();
}

Result<const SecretApi*> LoadSecretApi() {
  static std::once_flag once;
  static SecretApi api;
  static Error failure;
  std::call_once(once, [] { failure = LoadSecretApiFrom("libsecret-1.so.0", &api); });
  if (failure) return failure;
  return static_cast<const SecretApi*>(&api);
}

}  // namespace ork::store
