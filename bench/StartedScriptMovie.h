#pragma once
// A started movie of the engine's root over a SWF written in memory, for benchmarks: the real loader,
// the support's memory context and movie root, one advance to start it, its log lines dropped.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/MovieRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"

#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace LsBench
{

class QuietLog final : public Lodestone::Log
{
public:
    void LogMessageVarg(Lodestone::LogMessageId, const char*, va_list) override {}
};

#ifdef LS_SOURCE_ROOT
// The bytes of a file under the source tree; empty when it cannot be read.
inline std::vector<uint8_t> SourceFileBytes(const std::string& relative)
{
    std::ifstream in(std::string(LS_SOURCE_ROOT) + "/" + relative, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}
#endif

class StartedScriptMovie
{
public:
    explicit StartedScriptMovie(const std::vector<uint8_t>& bytes) : TheLoader(nullptr, nullptr)
    {
        using namespace Lodestone::Fx;
        Quiet.Adopt(new QuietLog);
        TheLoader.SetLog(Quiet.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
        Support.Adopt(new AS3SupportImpl);
        Def.Adopt(TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            States.GetPtr(), bytes.data(), uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        if (!Def) return;
        Context.Adopt(Support->CreateMemoryContext("Bench movie", MemoryParams(), false));
        Movie = Context ? static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr())) : nullptr;
        if (!Movie) return;
        Movie->SetLog(Quiet.GetPtr());
        if (!Movie->InitDefinition(Def.GetPtr())) return;
        Movie->Advance(0.0f, 0, false);
        Advanced = true;
    }
    ~StartedScriptMovie()
    {
        if (Movie) Movie->Release();
        Context.Clear();
        Def.Clear();
    }
    StartedScriptMovie(const StartedScriptMovie&) = delete;
    StartedScriptMovie& operator=(const StartedScriptMovie&) = delete;

    Lodestone::Fx::AS3::MovieRoot& Root() const
    {
        return *static_cast<Lodestone::Fx::AS3::MovieRoot*>(Movie->ScriptRoot.GetPtr());
    }

    Lodestone::Fx::Loader TheLoader;
    Lodestone::Ptr<QuietLog> Quiet;
    Lodestone::Ptr<Lodestone::Fx::LoadStates> States;
    Lodestone::Ptr<Lodestone::Fx::AS3SupportImpl> Support;
    Lodestone::Ptr<Lodestone::Fx::MovieDef> Def;
    Lodestone::Ptr<Lodestone::Fx::MemoryContext> Context;
    Lodestone::Fx::MovieImpl* Movie = nullptr;
    bool Advanced = false; // loaded, started and advanced once
};

} // namespace LsBench
