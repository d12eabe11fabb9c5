/*
 * Points the process-wide logger at a temporary file and lets a test search only what was written
 * after a point it marked. A test takes mark() before it acts, then passes that offset to
 * contains() or since(), so lines from earlier cases cannot match. Each query rereads the file
 * from disk.
 */
#pragma once
// The shell log of a test process, written to a temporary file so tests can look for lines.
#include "services/Logger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace testlog
{

class LogFile
{
public:
    LogFile()
    {
        char tmpl[] = "/tmp/ws-log-XXXXXX";
        int fd = mkstemp(tmpl);
        ::close(fd);
        path_ = tmpl;
        Logger::getInstance()->openFile(path_);
    }
    ~LogFile() { std::remove(path_.c_str()); }

    std::string text() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    size_t mark() const { return text().size(); }
    std::string since(size_t mark) const
    {
        std::string t = text();
        return mark < t.size() ? t.substr(mark) : std::string();
    }
    bool contains(size_t mark, const std::string& line) const
    {
        return since(mark).find(line) != std::string::npos;
    }

private:
    std::string path_;
};

inline LogFile& log()
{
    // Built on the first call, so the logger is redirected from then on and later callers share
    // the one file.
    static LogFile file;
    return file;
}

} // namespace testlog
