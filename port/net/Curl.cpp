/*
 * Binds the listed libcurl functions into one table through a lazily opened library object that is
 * never destroyed.
 */
#include "port/net/Curl.h"

namespace port::net
{

namespace
{
bool bindAll(port::sys::SharedLibrary& lib, Curl& api)
{
    return LS_CURL_FUNCTIONS(LS_LIBRARY_BIND) true;
}
} // namespace

const Curl* curl(std::string* why)
{
    static auto* lazy = new port::sys::LazyLibrary<Curl>({"libcurl.so.4"}, &bindAll);
    return lazy->get(why);
}

} // namespace port::net
