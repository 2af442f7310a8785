// Boost.JSON's implementation, compiled once for the gateway (header-only use).
#include <boost/json/src.hpp>
