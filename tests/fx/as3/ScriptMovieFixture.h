#pragma once
// A movie of the engine's own support state over a SWF written in memory: the real loader, the
// support's memory context and movie root, and the movie's log lines captured with their ids.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "tests/kernel/KernelFixture.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace LsTest
{

struct LogLine
{
    uint32_t Id;
    std::string Text;
};

class RecordingLog final : public Lodestone::Log
{
public:
    void LogMessageVarg(Lodestone::LogMessageId id, const char* fmt, va_list args) override
    {
        // By the formatted length: a NUL the text holds is kept.
        char buffer[2048];
        const int n = std::vsnprintf(buffer, sizeof(buffer), fmt, args);
        Lines.push_back({id.GetId(), std::string(buffer, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof(buffer) - 1))});
    }
    // The texts of the lines with that id, joined.
    std::string Text(uint32_t id) const
    {
        std::string out;
        for (const LogLine& l : Lines)
            if (l.Id == id) out += l.Text;
        return out;
    }
    std::vector<LogLine> Lines;
};

class ScriptMovieFixture : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        TheLoader = new Lodestone::Fx::Loader(nullptr, nullptr);
        Record.Adopt(new RecordingLog);
        TheLoader->SetLog(Record.GetPtr());
        States.Adopt(new Lodestone::Fx::LoadStates(TheLoader->GetLoaderImpl()));
        Support.Adopt(new Lodestone::Fx::AS3SupportImpl);
    }
    void TearDown() override
    {
        Close();
        Support.Clear();
        States.Clear();
        delete TheLoader;
        Record.Clear();
        KernelFixture::TearDown();
    }

    // Loads bytes and starts a movie of them; false when the loader refuses them.
    bool Open(const std::vector<uint8_t>& bytes)
    {
        Def.Adopt(TheLoader->GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), bytes.data(), uint32_t(bytes.size()),
            Lodestone::Fx::Loader::LoadWaitCompletion));
        if (!Def) return false;
        Context.Adopt(Support->CreateMemoryContext("Script movie", Lodestone::Fx::MemoryParams(), false));
        if (!Context) return false;
        Movie = static_cast<Lodestone::Fx::MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        if (!Movie) return false;
        Movie->SetLog(Record.GetPtr());
        return Movie->InitDefinition(Def.GetPtr());
    }
    Lodestone::Fx::AS3::MovieRoot& Root() const
    {
        return *static_cast<Lodestone::Fx::AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr());
    }
    // The first advance starts the main timeline; each further one plays a frame.
    void Play(unsigned frames)
    {
        Movie->Advance(0.0f, 0, false);
        for (unsigned i = 1; i < frames; ++i)
            Movie->Advance(Movie->FrameTime, 0, false);
    }
    void Close()
    {
        if (Movie)
        {
            Movie->Release();
            Movie = nullptr;
        }
        Context.Clear();
        Def.Clear();
    }

    Lodestone::Fx::Loader* TheLoader = nullptr;
    Lodestone::Ptr<RecordingLog> Record;
    Lodestone::Ptr<Lodestone::Fx::LoadStates> States;
    Lodestone::Ptr<Lodestone::Fx::AS3SupportImpl> Support;
    Lodestone::Ptr<Lodestone::Fx::MovieDef> Def;
    Lodestone::Ptr<Lodestone::Fx::MemoryContext> Context;
    Lodestone::Fx::MovieImpl* Movie = nullptr;
};

} // namespace LsTest
