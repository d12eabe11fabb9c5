#pragma once
// The shell's one log.
//
// Every message goes to three sinks in order: the debugger output (no sink on Linux), standard output and
// the log file when one is open; each sink gets the text followed by "\n" and is flushed. The logger adds
// no prefix, time stamp or level: messages carry their own prefix.
//
// Threading: print and vprint may be called from any thread. One mutex is held while a message is written
// to the sinks, so messages never interleave. configure runs once on the main thread during start-up.
//
// Formatting: '%' signs that do not start a complete printf conversion print literally (escapeFormat), so
// "50%" and "100% done" need no doubling. A message whose formatting fails is written unformatted.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

class CommandLineConfig;

class Logger
{
public:
    static Logger* getInstance();

    // The log function of the whole shell; writes only while logging is enabled.
    static void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Formats and writes one message whatever the enabled state (the runtime's messages come this way).
    static void vprint(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

    // Start-up: "logging" decides whether print writes from now on; a non-empty "logFile" opens the file.
    void configure(const CommandLineConfig& config);
    // Creates or truncates the file (relative to the current directory). No-op when a file is open; a
    // failure leaves the file sink silent.
    void openFile(const std::string& path);

    // Doubles every '%' that does not start a complete conversion.
    static std::string escapeFormat(const char* format);
    // Writes one message (already formatted) to the sinks.
    void write(const char* text);
    // For a fatal-signal handler: writes to standard output and the log file (when logging is on)
    // with plain writes, taking no lock, so it works even when the signal interrupted a write.
    static void writeFromSignal(const char* text);

    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }

    // Tests only: back to the state of first use (enabled, no file).
    void resetForTest();

private:
    Logger() = default;

    std::atomic<bool> enabled{true};
    std::mutex sinkMutex; // guards file and the order of writes to the sinks
    FILE* file = nullptr;
    std::atomic<int> fileFd{-1}; // the file's descriptor, for writeFromSignal
};
