/*
 * Formats log messages and stores them under a mutex, so that a test can hand the log to a loader
 * and afterwards look messages up, count them or take them all.
 */
#pragma once
// A log that keeps every message it receives (id and formatted text); safe from several threads.
#include "kernel/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace LsTest
{

class RecordingLog final : public Lodestone::Log
{
public:
    struct Message
    {
        uint32_t Id;
        std::string Text;
    };

    void LogMessageVarg(Lodestone::LogMessageId id, const char* fmt, va_list args) override
    {
        char text[1024];
        // Text is cut at 1023 characters plus the terminator. Formatting happens before the lock
        // is taken, so threads wait for each other only during the append.
        std::vsnprintf(text, sizeof text, fmt, args);
        std::lock_guard<std::mutex> lock(Mutex);
        Messages.push_back({id.GetId(), text});
    }

    std::vector<Message> Take()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        // Moving the vector out leaves Messages empty, so the next Take returns just what was
        // logged since this one.
        return std::move(Messages);
    }
    bool Has(uint32_t id, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        for (const Message& m : Messages)
            if (m.Id == id && m.Text == text) return true;
        return false;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Messages.size();
    }

private:
    std::mutex Mutex;
    std::vector<Message> Messages;
};

} // namespace LsTest
