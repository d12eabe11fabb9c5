#pragma once
// The URL transfer library, opened on the first request: a program that fetches nothing never loads
// it and the many protocol and security libraries behind it.
// The calls go through the table, so the header's type-checking wrappers (macros named as the
// functions) are off here; include this header, not the library's, in code that calls it.
#define CURL_DISABLE_TYPECHECK 1
#include "port/sys/Library.h"

#include <curl/curl.h>

#include <string>

namespace port::net
{

#define LS_CURL_FUNCTIONS(X)                                                                         \
    X(curl_global_init)                                                                              \
    X(curl_easy_init)                                                                                \
    X(curl_easy_setopt)                                                                              \
    X(curl_easy_perform)                                                                             \
    X(curl_easy_getinfo)                                                                             \
    X(curl_easy_cleanup)                                                                             \
    X(curl_slist_append)                                                                             \
    X(curl_slist_free_all)

struct Curl
{
    LS_CURL_FUNCTIONS(LS_LIBRARY_ENTRY)
};

// Null when the library cannot be loaded; *why (when given) then says why.
const Curl* curl(std::string* why = nullptr);

} // namespace port::net
