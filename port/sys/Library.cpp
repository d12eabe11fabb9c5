#include "port/sys/Library.h"

#include <dlfcn.h>

namespace port::sys
{

SharedLibrary::~SharedLibrary() = default;

bool SharedLibrary::open(const std::vector<const char*>& names)
{
    error_.clear();
    for (const char* name : names)
    {
        // Local: the library's symbols stay out of the program's global scope; now: a missing
        // symbol of its own shows here, not as a crash at the first call.
        handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle_)
        {
            error_.clear();
            return true;
        }
        const char* why = dlerror();
        if (!error_.empty()) error_ += "; ";
        error_ += why ? why : name;
    }
    if (names.size() == 0) error_ = "no library named";
    return false;
}

void* SharedLibrary::find(const char* symbol)
{
    if (!handle_)
    {
        if (error_.empty()) error_ = std::string("no library open for ") + symbol;
        return nullptr;
    }
    dlerror();
    void* p = dlsym(handle_, symbol);
    if (!p)
    {
        const char* why = dlerror();
        error_ = why ? why : std::string("entry point ") + symbol + " missing from the library";
    }
    return p;
}

} // namespace port::sys
