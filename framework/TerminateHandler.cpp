#include <cstdlib>

// The exception runtime's default terminate handler prints the type of an
// uncaught exception and brings in the C++ demangler and printf, about 60 KB
// of a release that is fetched over a modem. Nothing escapes the dispatch
// point, so terminating quietly is all that is needed.
namespace __gnu_cxx
{
void __verbose_terminate_handler()
{
    std::abort();
}
}
