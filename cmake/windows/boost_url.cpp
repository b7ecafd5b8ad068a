// Boost.URL compiled from its headers for the Windows build (no Windows build of the library on
// the build machine).
#include <boost/url/src.hpp>
