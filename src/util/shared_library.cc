/*
 * Opens a library at run time and looks up symbols in it, turning a failure into one error text
 * that a later failed lookup overwrites.
 */
#include "util/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace ork {

SharedLibrary::SharedLibrary(const char* soname, std::string what) : what_(std::move(what)) {
  // Discards any stale message, so the dlerror() below describes this dlopen.
  dlerror();
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = "cannot load " + what_ + ": " + (why ? why : soname);
  }
}

void* SharedLibrary::Symbol(const char* name) {
  if (!handle_) return nullptr;
  dlerror();
  void* sym = dlsym(handle_, name);
  if (!sym) {
    const char* why = dlerror();
    error_ = "cannot load " + what_ + ": " + (why ? why : std::string(name) + " not found");
  }
  return sym;
}

}  // namespace ork
