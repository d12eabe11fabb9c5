#pragma once
// The home of a test program: one temporary folder, made at the first call, that HOME and
// XDG_DATA_HOME (its "data" folder) point to until the program ends, when it is removed. Services
// that are process-wide by design (the store session, the save and temporary folders) keep the paths
// they saw first, so every test of a program that reaches them works in this one home; a test that
// needs an empty data folder empties it itself.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace LsTest
{

inline const std::string& ProgramHome()
{
    // Never destroyed: the removal at exit reads it.
    static const std::string& home = *[]
    {
        char tmpl[] = "/tmp/test-home-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        const std::string dir = tmpl;
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        std::atexit(
            []
            {
                std::error_code ignored;
                std::filesystem::remove_all(ProgramHome(), ignored);
            });
        return new std::string(dir);
    }();
    return home;
}

} // namespace LsTest
