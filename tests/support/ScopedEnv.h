#pragma once
// Environment variables set for one test and put back as they were when it ends, so that the other
// cases of the same test program (run in one process by hand or by a debugger) see the process's own.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LsTest
{

class ScopedEnv
{
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { Restore(); }

    void Set(const char* name, const std::string& value)
    {
        Remember(name);
        setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name)
    {
        Remember(name);
        unsetenv(name);
    }
    // Puts every variable back, latest change first.
    void Restore()
    {
        for (auto it = Saved.rbegin(); it != Saved.rend(); ++it)
        {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        Saved.clear();
    }

private:
    void Remember(const char* name)
    {
        const char* now = std::getenv(name);
        Saved.emplace_back(name, now ? std::optional<std::string>(now) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

} // namespace LsTest
