#include "port/sys/Library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

// Declared only: no library defines it.
extern "C" int ls_test_entry_point_nobody_defines(int);

namespace
{

#define LS_TEST_LIBC(X) X(strlen) X(strcmp)
struct Libc
{
    LS_TEST_LIBC(LS_LIBRARY_ENTRY)
};
bool bindLibc(port::sys::SharedLibrary& lib, Libc& api)
{
    return LS_TEST_LIBC(LS_LIBRARY_BIND) true;
}

#define LS_TEST_BROKEN(X) X(strlen) X(ls_test_entry_point_nobody_defines)
struct Broken
{
    LS_TEST_BROKEN(LS_LIBRARY_ENTRY)
};
bool bindBroken(port::sys::SharedLibrary& lib, Broken& api)
{
    return LS_TEST_BROKEN(LS_LIBRARY_BIND) true;
}

// A name that does not load gives way to the next; the bound entry points are the library's own.
TEST(LazyLibrary, TriesTheNamesInTurnAndBindsEveryEntryPoint)
{
    port::sys::LazyLibrary<Libc> lazy({"libls-absent-for-test.so.7", "libc.so.6"}, &bindLibc);
    const Libc* libc = lazy.get();
    ASSERT_NE(libc, nullptr) << lazy.error();
    EXPECT_TRUE(lazy.error().empty());
    EXPECT_EQ(libc->strlen("seven!!"), 7u);
    EXPECT_EQ(libc->strcmp("a", "a"), 0);
    EXPECT_EQ(lazy.get(), libc);
}

// A missing library or entry point is an error that names it, the same on every later call, never
// a crash at the first use.
TEST(LazyLibrary, MissingLibraryOrEntryPointIsNamedAndStays)
{
    port::sys::LazyLibrary<Libc> absent({"libls-absent-for-test.so.7"}, &bindLibc);
    EXPECT_EQ(absent.get(), nullptr);
    EXPECT_NE(absent.error().find("libls-absent-for-test.so.7"), std::string::npos) << absent.error();
    EXPECT_EQ(absent.get(), nullptr);

    port::sys::LazyLibrary<Broken> broken({"libc.so.6"}, &bindBroken);
    EXPECT_EQ(broken.get(), nullptr);
    EXPECT_NE(broken.error().find("ls_test_entry_point_nobody_defines"), std::string::npos) << broken.error();

    port::sys::LazyLibrary<Libc> unnamed({}, &bindLibc);
    EXPECT_EQ(unnamed.get(), nullptr);
    EXPECT_FALSE(unnamed.error().empty());
}

// Threads asking at once see one load and the same table.
TEST(LazyLibrary, ConcurrentFirstUsesShareOneLoad)
{
    port::sys::LazyLibrary<Libc> lazy({"libc.so.6"}, &bindLibc);
    std::vector<const Libc*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = lazy.get(); });
    for (auto& t : threads)
        t.join();
    for (const Libc* p : seen)
        EXPECT_EQ(p, seen[0]);
    ASSERT_NE(seen[0], nullptr);
}

} // namespace
