/*
 * Checks how message ids split into a kind and a channel, and how a message travels from the free
 * LogMessageById to the installed log. RecordingLog overrides the function that receives the
 * va_list and keeps ids and texts in parallel vectors. The LogTest cases run in the kernel
 * fixture, which compares heap use at the end, so a log made with new must also be released.
 */
#include "kernel/Log.h"

#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Lodestone;

namespace
{

using LogTest = LsTest::KernelFixture;

class RecordingLog : public Log
{
public:
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        // vsnprintf stores at most 255 characters and a terminator here, so a longer message would
        // be recorded cut short.
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, args);
        Ids.push_back(id.GetId());
        Texts.push_back(text);
    }
    std::vector<uint32_t> Ids;
    std::vector<std::string> Texts;
};

TEST(LogMessageIdTest, KindAndChannel)
{
    struct Case
    {
        uint32_t Id, Kind, Channel;
    };
    const Case cases[] = {
        {LogMessageId::Message, LogMessageId::Kind_Message, LogMessageId::Channel_General},
        {LogMessageId::Warning, LogMessageId::Kind_Warning, LogMessageId::Channel_General},
        {LogMessageId::Error, LogMessageId::Kind_Error, LogMessageId::Channel_General},
        {LogMessageId::ScriptWarning, LogMessageId::Kind_Warning, LogMessageId::Channel_Script},
        {LogMessageId::ScriptError, LogMessageId::Kind_Error, LogMessageId::Channel_Script},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Id);
        EXPECT_EQ(LogMessageId(c.Id).GetKind(), c.Kind);
        EXPECT_EQ(LogMessageId(c.Id).GetChannel(), c.Channel);
    }
}

TEST_F(LogTest, MessagesReachTheGlobalLogOnlyWhenOneIsInstalled)
{
    ASSERT_EQ(Log::GetGlobalLog(), nullptr);
    LogMessageById(LogMessageId::Error, "dropped %d", 1); // nothing to call

    RecordingLog* log = new RecordingLog;
    Log::SetGlobalLog(log);
    LogMessageById(LogMessageId::ScriptError, "%s is not implemented.", "LoadVars.send");
    log->LogMessageById(LogMessageId::Warning, "w%d", 2);
    // ScriptError is 0x34000 and Warning is 0x21000; the free function and the member call both
    // end in the same override, in call order.
    EXPECT_EQ(log->Ids, (std::vector<uint32_t>{0x34000, 0x21000}));
    EXPECT_EQ(log->Texts, (std::vector<std::string>{"LoadVars.send is not implemented.", "w2"}));

    // Destroying another log leaves the global one; destroying the global one clears it.
    RecordingLog* other = new RecordingLog;
    other->Release();
    EXPECT_EQ(Log::GetGlobalLog(), log);
    // The global pointer holds no reference of its own, so this one Release destroys the log.
    log->Release();
    EXPECT_EQ(Log::GetGlobalLog(), nullptr);
    LogMessageById(LogMessageId::Error, "dropped again");
}

TEST_F(LogTest, DefaultLogDiscardsMessages)
{
    Log* log = Log::GetDefaultLog();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(Log::GetDefaultLog(), log);
    log->LogMessageById(LogMessageId::Message, "nothing %s", "happens");
}

} // namespace
