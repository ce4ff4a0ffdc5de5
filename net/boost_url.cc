// Boost.URL's implementation, compiled once into the provider library (the
// library is used header-only).
#include <boost/url/src.hpp>
