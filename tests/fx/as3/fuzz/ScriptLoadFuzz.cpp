// Script loads of hostile bytes on a started movie of the engine's support state: Loader.loadBytes of
// the input played one frame, or the input as the text a URLLoader read (text or variables, with the
// movie core's text rules). Nothing may read out of bounds, crash or leak.
//
// Input: byte 0 picks the path (0: loadBytes, 1: text, 2: variables); the rest is the payload.
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/ScriptLoadQueue.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "kernel/Log.h"
#include "kernel/MemoryFile.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdarg>
#include <cstdint>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

namespace
{

// Message arguments are never read, so a payload that sets off many messages costs no formatting
// and prints nothing.
class QuietLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId, const char*, va_list) override {}
};

// Both statics are set up on the first call and last to the end of the process, so later calls,
// one for each input, do nothing. The allocator is declared first because Init takes its address.
void StartKernel()
{
    static AlignedSysAlloc sys;
    static bool started = System::Init(&sys);
    (void)started;
}

// Takes the place of a script loader. Object getters return null and the callbacks do nothing, so
// a load runs without script listeners. It borrows the display object and does not keep it alive.
class SinkLoader final : public instance::LoaderOperations
{
public:
    explicit SinkLoader(Fx::DisplayObject* display) : Display(display) {}
    Object* GetScriptObject() override { return nullptr; }
    Fx::DisplayObject* GetLoaderDisplayObject() override { return Display; }
    Object* GetContentLoaderInfo() override { return nullptr; }
    void DispatchIOErrorEvent(const char*) override {}
    void DispatchOpenEvent() override {}
    void DispatchProgressEvent(uint32_t, uint32_t) override {}
    void CompleteMovieContent(Fx::DisplayObject*, LoadCompletionListener*) override {}
    void CompleteImageContent(Fx::DisplayObject*) override {}
    void CompleteLoad() override {}
    void DispatchUnloadEvent() override {}
    void ResetLoadState() override {}
    Fx::DisplayObject* Display;
};

// Takes the place of a script URLLoader. The format fixed at construction is its one real answer;
// text, variables and events handed to it are dropped.
class SinkURLLoader final : public instance::URLLoaderOperations
{
public:
    explicit SinkURLLoader(DataFormat format) : Format(format) {}
    Object* GetScriptObject() override { return nullptr; }
    DataFormat GetDataFormat() override { return Format; }
    void SetTextData(const String&) override {}
    void SetVariablesData(const String&) override {}
    void SetBinaryData(const uint8_t*, uint32_t) override {}
    void DispatchOpenEvent() override {}
    void DispatchProgressEvent(uint32_t, uint32_t) override {}
    void DispatchCompleteEvent() override {}
    void DispatchIOErrorText(const char*) override {}
    DataFormat Format;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartKernel();
    // The mode byte must exist, or size - 1 would wrap around. The upper limit of 262144 bytes
    // keeps the later casts of sizes to uint32_t and int lossless.
    if (size < 1 || size > (1u << 18)) return 0;
    // The remainder makes each byte value a valid path: 7 gives 1, text, and 5 gives 2, variables.
    const uint8_t mode = data[0] % 3;

    // The host movie is the same single empty frame for each input; the payload reaches the engine
    // only later, through the chosen load path.
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    const std::vector<uint8_t> main = LsTest::BuildMovie(layout, tags.Data);
    {
        Ptr<QuietLog> log;
        log.Adopt(new QuietLog);
        Loader loader(nullptr, nullptr);
        loader.SetLog(log.GetPtr());
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        Ptr<AS3SupportImpl> support;
        support.Adopt(new AS3SupportImpl);
        Ptr<MovieDef> def;
        def.Adopt(loader.GetLoaderImpl()->CreateMovieFromMemory(states.GetPtr(), main.data(), uint32_t(main.size()),
                                                                Loader::LoadWaitCompletion));
        // This return and the next one come before a movie exists, so there is nothing to release
        // by hand.
        if (!def) return 0;
        Ptr<MemoryContext> context;
        context.Adopt(support->CreateMemoryContext("Fuzz movie", MemoryParams(), false));
        auto* movie = context ? static_cast<MovieImpl*>(support->CreateMovie(context.GetPtr())) : nullptr;
        if (!movie) return 0;
        movie->SetLog(log.GetPtr());
        movie->SetState(State_AS3Support, support.GetPtr());
        if (movie->InitDefinition(def.GetPtr()))
        {
            // A step of zero time runs before the script root is fetched and its stage is tested.
            movie->Advance(0.0f, 0, false);
            auto& root = *static_cast<MovieRoot*>(movie->ScriptRoot.GetPtr());
            if (mode == 0 && root.GetAvmStage())
            {
                // The root is given the address of this stack object, so UnloadLoader has to run
                // before the block ends.
                SinkLoader target(root.GetAvmStage()->GetRootChild());
                // An input of one byte makes this an empty load, with a length of zero.
                root.AddLoaderBytesRequest(&target, data + 1, uint32_t(size - 1));
                movie->ProcessLoadQueue();
                movie->Advance(movie->FrameTime, 0, false);
                root.UnloadLoader(&target, true, true);
            }
            else if (mode != 0)
            {
                SinkURLLoader target(mode == 1 ? instance::URLLoaderOperations::Format_Text
                                               : instance::URLLoaderOperations::Format_Variables);
                Ptr<MemoryFile> file;
                file.Adopt(new MemoryFile(String("fuzz"), data + 1, int(size - 1)));
                String text;
                int length = 0;
                // The result is passed on rather than tested, so text that could not be read goes
                // through CompleteTextLoad too.
                const bool ok = MovieImpl::ReadFileText(&text, file.GetPtr(), &length, false);
                ScriptLoadQueueEntry entry(ScriptLoadQueueEntry::Type_Text, String("fuzz"));
                entry.SetURLLoader(&target);
                root.CompleteTextLoad(&entry, text, length, ok);
            }
        }
        // This stands outside the InitDefinition test so that a movie whose setup failed is
        // released as well.
        movie->Release();
    }
    return 0;
}
