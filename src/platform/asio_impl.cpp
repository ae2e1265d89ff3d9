// The one translation unit that compiles Asio, its TLS layer and Beast, so
// no other file pays for their implementation.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
