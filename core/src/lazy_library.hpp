#pragma once
// Shared libraries that only some commands need are opened the first time one of their
// functions is called, not when the program starts. libcurl and libsecret bring some forty
// further libraries with them (TLS stacks, Kerberos, LDAP, GLib, D-Bus): loading and
// relocating those cost far more than everything `orvane-cli --version` or a usage error
// does. The lazy_*.hpp headers rename the functions the program calls to forwarders that
// look the real ones up here.

#include <algorithm>
#include <cstddef>

namespace orvane::lazy {

// The address of `name` in the shared library `soname` or in the libraries it depends on.
// The library is opened on first use and stays loaded. A library or function that cannot
// be found ends the process with the dynamic loader's message and its exit status (127),
// as a library missing at start-up would.
void* symbol(const char* soname, const char* name);

template <class F>
F* function(const char* soname, const char* name) {
  return reinterpret_cast<F*>(symbol(soname, name));
}

// A function's name as a template argument.
template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// Forwarder<Library, R(A...)>::call<"name"> has the signature of the real function `name`
// of `Library` (a type with a static `soname`) and calls it, looking it up on first use.
template <class Library, class F>
struct Forwarder;

template <class Library, class R, class... A>
struct Forwarder<Library, R(A...)> {
  template <Name name>
  static R call(A... args) {
    static R (*const real)(A...) = function<R(A...)>(Library::soname, name.text);
    return real(args...);
  }
};

}  // namespace orvane::lazy
