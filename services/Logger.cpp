#include "services/Logger.h"

#include <unistd.h>

#include "port/crt/DebugOutput.h"
#include "port/fs/Path.h"
#include "services/CommandLineConfig.h"
#include "services/JsonUtil.h"

#include <cstring>
#include <vector>

Logger* Logger::getInstance()
{
    // Never destroyed: threads may log while the process exits.
    static Logger* instance = new Logger();
    return instance;
}

void Logger::print(const char* format, ...)
{
    if (!getInstance()->isEnabled()) return;
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void Logger::vprint(const char* format, va_list args)
{
    if (!format) return;
    std::string escaped = escapeFormat(format);
    va_list measureArgs;
    va_copy(measureArgs, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(nullptr, 0, escaped.c_str(), measureArgs);
    va_end(measureArgs);
    if (n < 0)
    {
        // An argument that cannot be formatted (a wide string the locale cannot convert): keep the text.
        getInstance()->write(format);
        return;
    }
    std::vector<char> buffer(size_t(n) + 1, '\0');
    va_list formatArgs;
    va_copy(formatArgs, args);
    std::vsnprintf(buffer.data(), buffer.size(), escaped.c_str(), formatArgs);
    va_end(formatArgs);
#pragma GCC diagnostic pop
    getInstance()->write(buffer.data());
}

namespace
{
// The blank and apostrophe flags are left out: "50% done" and "100%'s" are prose far more often than
// conversions, and reading them as conversions would consume arguments meant for later ones.
bool isFlag(char c)
{
    return c == '-' || c == '+' || c == '#' || c == '0';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the complete conversion starting at p (p[0] == '%'), or 0 when none starts there:
// flags, width (digits or '*'), precision ('.' then digits or '*'), length modifier, conversion letter.
// '%n' is not accepted: a log message never stores through its arguments.
size_t conversionLength(const char* p)
{
    const char* q = p + 1;
    while (isFlag(*q))
        ++q;
    if (*q == '*')
        ++q;
    else
        while (isDigit(*q))
            ++q;
    if (*q == '.')
    {
        ++q;
        if (*q == '*')
            ++q;
        else
            while (isDigit(*q))
                ++q;
    }
    if ((q[0] == 'h' && q[1] == 'h') || (q[0] == 'l' && q[1] == 'l'))
        q += 2;
    else if (*q && std::strchr("hlLqjzt", *q))
        ++q;
    if (*q && std::strchr("diouxXeEfFgGaAcspCS", *q)) return size_t(q + 1 - p);
    return 0;
}
} // namespace

std::string Logger::escapeFormat(const char* format)
{
    std::string out;
    out.reserve(std::strlen(format) + 8);
    for (const char* p = format; *p;)
    {
        if (*p != '%')
        {
            out += *p++;
            continue;
        }
        size_t len = conversionLength(p);
        if (len)
        {
            out.append(p, len);
            p += len;
        }
        else
        {
            out += "%%";
            ++p;
        }
    }
    return out;
}

void Logger::write(const char* text)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    port::crt::debugOutput(text);
    port::crt::debugOutput("\n");

    size_t len = std::strlen(text);
    std::fwrite(text, 1, len, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    if (file)
    {
        std::fwrite(text, 1, len, file);
        std::fputc('\n', file);
        std::fflush(file);
    }
}

void Logger::openFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (file) return;
    file = std::fopen(port::fs::nativePath(path).c_str(), "wb");
    if (file) fileFd.store(fileno(file));
}

void Logger::writeFromSignal(const char* text)
{
    Logger* self = getInstance();
    if (!self->isEnabled()) return;
    size_t len = std::strlen(text);
    auto writeAll = [](int fd, const char* p, size_t n) {
        while (n > 0)
        {
            ssize_t w = ::write(fd, p, n);
            if (w <= 0) return;
            p += w;
            n -= size_t(w);
        }
    };
    writeAll(STDOUT_FILENO, text, len);
    writeAll(STDOUT_FILENO, "\n", 1);
    int fd = self->fileFd.load();
    if (fd >= 0)
    {
        writeAll(fd, text, len);
        writeAll(fd, "\n", 1);
    }
}

void Logger::configure(const CommandLineConfig& config)
{
    enabled.store(JsonUtil::toBool(config.get("logging", false)), std::memory_order_relaxed);
    std::string logFile = config.getString("logFile", "");
    if (!logFile.empty()) openFile(logFile);
}

void Logger::resetForTest()
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    fileFd.store(-1);
    if (file) std::fclose(file);
    file = nullptr;
    enabled.store(true, std::memory_order_relaxed);
}
