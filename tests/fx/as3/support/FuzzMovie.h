#pragma once

// A movie made from SWF bytes by the real loader and script support, started and advanced once,
// for the fuzz targets that drive scripts on it.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <cstdarg>
#include <cstdint>
#include <vector>

namespace LsTest
{

class QuietLog final : public Lodestone::Log
{
public:
    void LogMessageVarg(Lodestone::LogMessageId, const char*, va_list) override {}
};

inline void StartFuzzKernel()
{
    static Lodestone::AlignedSysAlloc sys;
    static bool started = Lodestone::System::Init(&sys);
    (void)started;
}

class FuzzMovie
{
public:
    // installSupport also hands the support state to the movie, which then makes script objects
    // for what its timeline places.
    explicit FuzzMovie(const std::vector<uint8_t>& bytes, bool installSupport = true)
        : MovieLoader(nullptr, nullptr)
    {
        using namespace Lodestone::Fx;
        QuietSink.Adopt(new QuietLog);
        MovieLoader.SetLog(QuietSink.GetPtr());
        States.Adopt(new LoadStates(MovieLoader.GetLoaderImpl()));
        Support.Adopt(new AS3SupportImpl);
        Def.Adopt(MovieLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), bytes.data(), uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        if (!Def) return;
        Context.Adopt(Support->CreateMemoryContext("Fuzz movie", MemoryParams(), false));
        pMovie = Context ? static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr())) : nullptr;
        if (!pMovie) return;
        pMovie->SetLog(QuietSink.GetPtr());
        if (installSupport) pMovie->SetState(State_AS3Support, Support.GetPtr());
        Started = pMovie->InitDefinition(Def.GetPtr());
        if (Started) pMovie->Advance(0.0f, 0, false);
    }
    ~FuzzMovie()
    {
        if (pMovie) pMovie->Release();
        Context.Clear();
        Def.Clear();
    }
    FuzzMovie(const FuzzMovie&) = delete;
    FuzzMovie& operator=(const FuzzMovie&) = delete;

    // Null unless the movie was made and its definition started.
    Lodestone::Fx::MovieImpl* GetStarted() const { return Started ? pMovie : nullptr; }

private:
    Lodestone::Ptr<QuietLog> QuietSink;
    Lodestone::Fx::Loader MovieLoader;
    Lodestone::Ptr<Lodestone::Fx::LoadStates> States;
    Lodestone::Ptr<Lodestone::Fx::AS3SupportImpl> Support;
    Lodestone::Ptr<Lodestone::Fx::MovieDef> Def;
    Lodestone::Ptr<Lodestone::Fx::MemoryContext> Context;
    Lodestone::Fx::MovieImpl* pMovie = nullptr;
    bool Started = false;
};

} // namespace LsTest
