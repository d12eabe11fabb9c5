/*
 * Collects reported messages as two lists of strings that a test can query afterwards. The coded
 * callback finds its recorder through a shared static pointer, while the sink callback receives it
 * as its user argument. Both append under one mutex, and the readers return copies taken under it,
 * so a report from another thread cannot disturb a list being examined.
 */
#pragma once
// Records what the video library reports: the coded notifications (both callback slots) and the second
// error sink. One recorder at a time; it installs itself on construction and empties the slots at the end.
#include "vix/base/VixBase.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vixtest
{

class ErrorRecorder
{
public:
    ErrorRecorder()
    {
        // Set before the callbacks are registered, because recordCoded drops a message while this
        // pointer is null.
        current() = this;
        vixErr_ResetCounts();
        vixErr_SetCallbacks(&recordCoded, nullptr, 0);
        VIXERR_SetCallback(&recordSink, this);
        VIXERR_SetLevel(0);
    }
    ~ErrorRecorder()
    {
        // The callbacks are detached first, while the lists and the mutex still exist; members are
        // destroyed only after this body.
        vixErr_SetCallbacks(nullptr, nullptr, 0);
        VIXERR_SetCallback(nullptr, nullptr);
        current() = nullptr;
    }
    // The library holds this object's address, and a copy's destructor would empty the slots the
    // first one still uses.
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    std::vector<std::string> coded() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return coded_;
    }
    std::vector<std::string> sink() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return sink_;
    }
    bool sawCoded(const std::string& text) const
    {
        auto all = coded();
        // Matches the whole message, not a part of it.
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool sawSink(const std::string& text) const
    {
        auto all = sink();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        coded_.clear();
        sink_.clear();
        vixErr_ResetCounts();
    }

private:
    static ErrorRecorder*& current()
    {
        static ErrorRecorder* recorder = nullptr;
        return recorder;
    }
    static void recordCoded(const char* text, intptr_t, intptr_t, void*)
    {
        if (ErrorRecorder* r = current())
        {
            std::lock_guard<std::mutex> hold(r->mutex_);
            r->coded_.emplace_back(text ? text : "");
        }
    }
    static void recordSink(void* user, const char* text)
    {
        auto* r = static_cast<ErrorRecorder*>(user);
        std::lock_guard<std::mutex> hold(r->mutex_);
        r->sink_.emplace_back(text ? text : "");
    }

    mutable std::mutex mutex_;
    std::vector<std::string> coded_;
    std::vector<std::string> sink_;
};

} // namespace vixtest
