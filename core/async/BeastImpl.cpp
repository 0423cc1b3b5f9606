// The one translation unit that holds Boost.Beast's compiled implementation and that of
// Boost.Asio's OpenSSL layer.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
