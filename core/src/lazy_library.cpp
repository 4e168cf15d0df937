#include "lazy_library.hpp"

#ifndef _WIN32

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace orvane::lazy {

namespace {

[[noreturn]] void cannot_load(const char* what) {
  std::string message = program_invocation_short_name;
  message += ": error while loading shared libraries: ";
  message += what ? what : "unknown error";
  message += '\n';
  // Written directly: the failure may come from any thread, before or after other output.
  [[maybe_unused]] auto written = ::write(2, message.data(), message.size());
  std::_Exit(127);
}

}  // namespace

void* symbol(const char* soname, const char* name) {
  // Opening an already open library only raises its reference count.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) cannot_load(::dlerror());
  ::dlerror();
  void* address = ::dlsym(library, name);
  if (!address) cannot_load(::dlerror());
  return address;
}

}  // namespace orvane::lazy

#endif  // !_WIN32
