#pragma once
// Boost.Asio's and Beast's TLS streams, calling OpenSSL through the forwarders of
// lazy_openssl.hpp. Every file of the project that uses these streams includes this header
// and never the Boost SSL headers themselves: their code is inline and compiled into each
// file that includes it, and a program in which some files call OpenSSL directly and others
// through the forwarders would hold two different definitions of the same functions, of
// which the linker keeps one. core/CMakeLists.txt refuses a source that includes them directly.

#include "lazy_openssl.hpp"
// lazy_openssl.hpp must come first.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
