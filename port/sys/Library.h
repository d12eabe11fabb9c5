#pragma once
// Shared libraries opened on first use. A program that never plays sound or fetches a URL never
// loads the audio or transfer libraries: loading and relocating the many libraries behind them is
// most of a short run's start-up.
//
// An interface is a struct of entry points, one member per function, named and typed as the
// library's header declares it (LS_LIBRARY_ENTRY), with a function that binds them (LS_LIBRARY_BIND).
// LazyLibrary<Api> opens the library and binds the whole struct once per process, on the first
// get(); a missing library or entry point leaves get() null for the process and error() telling
// which, in the loader's own words.
// Threading: get() may be called from any thread; the first caller loads, the others wait.
// Lifetime: keep instances for the whole process (made with new, never deleted), so that threads of
// the libraries and exit-time clean-up can still call through them.
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace port::sys
{

class SharedLibrary final
{
public:
    SharedLibrary() = default;
    ~SharedLibrary(); // the library stays loaded: its threads and exit hooks may outlive this object
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Opens the first of `names` (file names, searched as the loader searches) that loads; false
    // with error() naming what failed.
    bool open(const std::vector<const char*>& names);
    // Resolves `symbol` into `slot`; false (slot null) with error() naming the symbol.
    template <class F>
    bool bind(const char* symbol, F*& slot)
    {
        void* p = find(symbol);
        slot = reinterpret_cast<F*>(p);
        return p != nullptr;
    }
    const std::string& error() const { return error_; }

private:
    void* find(const char* symbol);

    void* handle_ = nullptr;
    std::string error_;
};

template <class Api>
class LazyLibrary final
{
public:
    using Binder = bool (*)(SharedLibrary&, Api&);
    LazyLibrary(std::initializer_list<const char*> names, Binder bind) : names_(names), bind_(bind) {}

    // The bound interface, or null when the library or one of its entry points is missing (*why,
    // when given, then says which).
    const Api* get(std::string* why = nullptr)
    {
        std::call_once(once_, [this] { ready_ = library_.open(names_) && bind_(library_, api_); });
        if (!ready_ && why) *why = library_.error();
        return ready_ ? &api_ : nullptr;
    }
    // Why get() is null (empty before the first get() and after a successful one).
    const std::string& error() const { return library_.error(); }

private:
    std::vector<const char*> names_;
    Binder bind_;
    std::once_flag once_;
    SharedLibrary library_;
    Api api_{};
    bool ready_ = false;
};

} // namespace port::sys

// One member of an interface struct: X(name) with the function declared by the library's header.
#define LS_LIBRARY_ENTRY(name) decltype(&::name) name = nullptr;
// One step of a binder `bool bind(port::sys::SharedLibrary& lib, Api& api)`:
//     return LIST(LS_LIBRARY_BIND) true;
// The symbol is the name after macro expansion: headers rename some entry points that way.
#define LS_LIBRARY_BIND(name) lib.bind(LS_LIBRARY_TEXT(name), api.name) &&
#define LS_LIBRARY_TEXT(name) #name
