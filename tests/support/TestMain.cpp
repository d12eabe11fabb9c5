// The main of every test program. Besides GoogleTest's own flags it answers --ls_list_tests: one
// line per case, in the order --gtest_list_tests prints them, with the source file that defines it,
// so that the build can give each file's cases that file's test options.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace
{

// Tabs and line ends would break the listing's fields; test names never hold them, parameters may.
void PrintField(const char* text)
{
    for (const char* p = text ? text : ""; *p != 0; ++p)
    {
        std::putchar(*p == '\t' || *p == '\n' || *p == '\r' ? ' ' : *p);
    }
}

int ListTests()
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i)
    {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j)
        {
            const testing::TestInfo& info = *suite.GetTestInfo(j);
            // suite, name, type parameter, value parameter, file
            PrintField(info.test_suite_name());
            std::putchar('\t');
            PrintField(info.name());
            std::putchar('\t');
            PrintField(info.type_param());
            std::putchar('\t');
            PrintField(info.value_param());
            std::putchar('\t');
            PrintField(info.file());
            std::putchar('\n');
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--ls_list_tests") == 0) return ListTests();
    }
    return RUN_ALL_TESTS();
}
