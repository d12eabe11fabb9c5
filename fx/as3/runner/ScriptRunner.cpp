#include "ScriptRunner.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/MovieClip.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/load/Loader.h"
#include "fx/load/States.h"
#include "fx/load/Stream.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/MemoryFile.h"
#include "kernel/MemoryHeap.h"

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace Lodestone::Fx::AS3
{

namespace
{

constexpr uint32_t Tag_End = 0;
constexpr uint32_t Tag_ShowFrame = 1;
constexpr uint32_t Tag_SymbolClass = 76;
constexpr uint32_t Tag_DoABC = 82;
// The older DoABC form: no flags, no name.
constexpr uint32_t Tag_DoABCPlain = 72;
// Compilers mark their blocks lazy: loading runs nothing. A block without the mark runs its entry
// script as it loads, else a movie whose main timeline names no class would never run it.
constexpr uint32_t DoABC_Lazy = 1;

class StreamSink final : public VMOutputSink
{
public:
    StreamSink(FILE* out, FILE* err) : Out(out), Err(err) {}
    void Output(int level, const char* text, size_t size) override
    {
        // Trace and uncaught errors share one stream so their order survives.
        FILE* f = level <= 1 ? Out : Err;
        if (level == 1) Uncaught = true;
        std::fwrite(text, 1, size, f);
        if (level != 0 && (size == 0 || text[size - 1] != '\n')) std::fputc('\n', f);
        if (level != 0) std::fflush(f);
    }

    // Set by every error report, those the machine makes itself while loading included.
    bool Uncaught = false;

private:
    FILE* Out;
    FILE* Err;
};

class StreamLog final : public Log
{
public:
    StreamLog(FILE* err, bool verbose) : Err(err), Verbose(verbose) {}
    void LogMessageVarg(LogMessageId, const char* fmt, va_list args) override
    {
        if (!Verbose) return;
        std::vfprintf(Err, fmt, args);
    }

private:
    FILE* Err;
    bool Verbose;
};

struct SwfBlocks
{
    std::vector<std::vector<uint8_t>> Blocks;
    // Per block: its entry script runs as it loads.
    std::vector<bool> Eager;
    std::string RootClass;
    bool HasRoot = false;
    uint32_t FrameCount = 1;
};

} // namespace

struct ScriptRunner::State
{
    ScriptRunnerOptions Options;
    StreamSink Sink;
    ASStringManager* RuntimeStrings = nullptr;
    StringManager* Strings = nullptr;
    RefCountCollector* Collector = nullptr;
    VM* Machine = nullptr;
    // A loaded file reads its bytes for as long as it lives: they stay until the machine ends.
    std::vector<std::vector<uint8_t>> Bytes;
    std::vector<Ptr<AbcFile>> Files;
    std::vector<SPtr<VMAbcFile>> Loaded;
    // Why the current run left script unrun (the first reason); empty while nothing was.
    std::string NotRun;

    explicit State(const ScriptRunnerOptions& options) : Options(options), Sink(options.Out, options.Err)
    {
        RuntimeStrings = new ASStringManager(Memory::GetGlobalHeap());
        Strings = new StringManager(RuntimeStrings);
        Collector = new RefCountCollector;
        Machine = new VM(Memory::GetGlobalHeap(), &Sink, Strings, Collector, Classes::GetCoreClassTable());
        Machine->SetSpecialising(options.Specialise);
    }
    ~State()
    {
        Loaded.clear();
        if (Machine->IsException()) Machine->ClearException();
        delete Machine;
        Files.clear();
        Collector->Release();
        delete Strings;
        RuntimeStrings->Release();
    }

    // Reports a pending exception as uncaught and clears it; true when there was one.
    bool ReportPending()
    {
        VM& vm = *Machine;
        if (Options.Verbose)
        {
            const TracerRefusal& refusal = Tracer::GetLastRefusal();
            if (refusal.Id != 0)
                std::fprintf(Options.Err, "verifier: Error #%d at %u: %s\n", int(refusal.Id),
                             unsigned(refusal.Offset), refusal.Reason);
            Tracer::ClearLastRefusal();
        }
        if (!vm.IsException()) return false;
        const Value thrown = vm.GetExceptionValue();
        vm.ClearException();
        vm.OutputError(thrown);
        if (vm.IsException()) vm.ClearException();
        return true;
    }

    // Runs the frame scripts of the main timeline's first Frames frames, in frame order; a timeline
    // of more frames than that loops back to its first. Each script's error is reported and the
    // next frame still plays.
    void PlayFrameScripts(instance::MovieClip& clip, const Value& self, uint32_t totalFrames)
    {
        VM& vm = *Machine;
        for (uint32_t step = 0; step < Options.Frames; ++step)
        {
            // A one-frame timeline stays on its frame: its script runs once.
            if (totalFrames == 1 && step > 0) break;
            const uint32_t frame = step % totalFrames;
            clip.SetTimeline(totalFrames, frame);
            Value script, result;
            if (!clip.GetFrameScript(frame, script)) continue;
            std::fflush(Options.Out);
            if (!vm.ExecuteValue(script, self, result, 0, nullptr)) ReportPending();
        }
    }

    void SetNotRun(std::string why)
    {
        if (NotRun.empty()) NotRun = std::move(why);
    }

    // Reads and loads one block; false (with the reader's reason) when it cannot be read.
    bool Load(std::vector<uint8_t> bytes, bool runInit, std::string& refusal)
    {
        Bytes.push_back(std::move(bytes));
        const std::vector<uint8_t>& kept = Bytes.back();
        Ptr<AbcFile> abc;
        abc.Adopt(new AbcFile());
        if (!abc->Read(kept.data(), kept.size()))
        {
            refusal = std::string(abc->GetErrorReason()) + " at " + std::to_string(abc->GetErrorOffset());
            return false;
        }
        Files.push_back(abc);
        bool reported = false;
        SPtr<VMAbcFile> file = Machine->LoadFile(*abc, *Machine->GetUserAppDomain(), runInit, &reported);
        const bool raised = Machine->IsException();
        if (file)
            Loaded.push_back(file);
        else if (Options.Verbose)
            std::fprintf(Options.Err, "ABC block not loaded: %s\n",
                         reported ? "a class could not be set up (its error is reported)"
                         : raised ? "its script raised an error"
                                  : "its classes exist already");
        // A block that runs at once and loads nothing without an error has run nothing.
        if (!file && runInit && !reported && !raised)
            SetNotRun("ABC block not loaded: its classes exist already");
        ReportPending();
        return true;
    }
};

namespace
{

bool IsSwfSignature(const uint8_t* data, size_t size)
{
    return size >= 3 && (data[0] == 'F' || data[0] == 'C' || data[0] == 'Z') && data[1] == 'W' &&
           data[2] == 'S';
}

// The DoABC blocks of frames 1 to frames and the main timeline's class; false when the loader
// refuses the file.
bool ReadSwf(const uint8_t* data, size_t size, const char* name, uint32_t frames, Log* log, SwfBlocks& out,
             std::string& reason)
{
    if (size >= 3 && data[0] == 'Z')
    {
        reason = "LZMA-compressed (ZWS) files are not read";
        return false;
    }
    Ptr<MemoryFile> file;
    file.Adopt(new MemoryFile(String(name), data, int(size)));
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<LogState> logState;
    logState.Adopt(new LogState(log));
    Stream stream(nullptr, nullptr, nullptr, nullptr);
    SWFHeaderRecord header;
    if (!ReadSWFHeader(&header, &stream, file.GetPtr(), logState.GetPtr(), zlib.GetPtr(), nullptr, false))
    {
        reason = "header refused";
        return false;
    }
    out.FrameCount = header.FrameCount ? header.FrameCount : 1;
    uint32_t frame = 1;
    TagInfo tag;
    while (frame <= frames && stream.HasDataBefore(header.FileEndPos))
    {
        const uint32_t code = stream.ReadTagHeader(&tag);
        if (code == Tag_DoABC || code == Tag_DoABCPlain)
        {
            uint32_t flags = 0;
            if (code == Tag_DoABC)
            {
                flags = stream.ReadU32();
                while (stream.GetTagBytesLeft() > 0 && stream.ReadU8() != 0)
                {
                }
            }
            const int32_t left = stream.GetTagBytesLeft();
            ArrayPOD<uint8_t> bytes;
            stream.ReadTagRest(&bytes);
            if (left < 0 || int32_t(bytes.GetSize()) != left)
                logState->LogError("Can't read completely ABCData at offset %d\n", int(tag.TagStart));
            else
            {
                out.Blocks.emplace_back(bytes.begin(), bytes.end());
                out.Eager.push_back((flags & DoABC_Lazy) == 0);
            }
        }
        else if (code == Tag_SymbolClass)
        {
            const uint32_t count = stream.ReadU16();
            for (uint32_t i = 0; i < count && stream.GetTagBytesLeft() > 0; ++i)
            {
                const uint32_t id = stream.ReadU16();
                std::string symbol;
                while (stream.GetTagBytesLeft() > 0)
                {
                    const uint8_t c = stream.ReadU8();
                    if (!c) break;
                    symbol.push_back(char(c));
                }
                if (id == 0)
                {
                    out.RootClass = symbol;
                    out.HasRoot = true;
                }
            }
        }
        stream.CloseTag();
        if (code == Tag_ShowFrame) ++frame;
        if (code == Tag_End) break;
    }
    return true;
}

} // namespace

ScriptRunner::ScriptRunner(const ScriptRunnerOptions& options) : pState(std::make_unique<State>(options)) {}

ScriptRunner::~ScriptRunner() = default;

int ScriptRunner::Finish(const char* name)
{
    State& s = *pState;
    std::fflush(s.Options.Out);
    const bool uncaught = s.Sink.Uncaught;
    s.Sink.Uncaught = false;
    if (!s.NotRun.empty())
    {
        std::fprintf(s.Options.Err, "%s: not run: %s\n", name, s.NotRun.c_str());
        s.NotRun.clear();
        return Exit_NotRun;
    }
    return uncaught ? Exit_Uncaught : Exit_Ok;
}

VM& ScriptRunner::GetVM()
{
    return *pState->Machine;
}

int ScriptRunner::RunFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(pState->Options.Err, "%s: cannot open\n", path);
        return Exit_Unreadable;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return RunBytes(bytes.data(), bytes.size(), path);
}

int ScriptRunner::RunAbc(const uint8_t* data, size_t size, const char* name)
{
    State& s = *pState;
    std::string refusal;
    if (!s.Load(std::vector<uint8_t>(data, data + size), true, refusal))
    {
        std::fprintf(s.Options.Err, "ABC block refused: %s\n", refusal.c_str());
        return Exit_Unreadable;
    }
    return Finish(name);
}

int ScriptRunner::RunBytes(const uint8_t* data, size_t size, const char* name)
{
    State& s = *pState;
    if (!IsSwfSignature(data, size))
    {
        const int result = RunAbc(data, size, name);
        if (result == Exit_Unreadable)
            std::fprintf(s.Options.Err, "%s: neither a SWF file nor an ABC block\n", name);
        return result;
    }
    Ptr<StreamLog> log;
    log.Adopt(new StreamLog(s.Options.Err, s.Options.Verbose));
    SwfBlocks swf;
    std::string reason;
    if (!ReadSwf(data, size, name, s.Options.Frames, log.GetPtr(), swf, reason))
    {
        std::fprintf(s.Options.Err, "%s: %s\n", name, reason.c_str());
        return Exit_Unreadable;
    }
    for (size_t i = 0; i < swf.Blocks.size(); ++i)
    {
        std::string refusal;
        if (!s.Load(std::move(swf.Blocks[i]), swf.Eager[i], refusal))
        {
            // A block the reader refuses fails to execute; the movie goes on without it.
            std::fprintf(s.Options.Err, "%s: can't execute ABC block %zu\n", name, i);
            s.SetNotRun("ABC block " + std::to_string(i) + " refused: " + refusal);
        }
    }
    if (!swf.HasRoot)
    {
        // Eager blocks ran as they loaded; lazy ones wait for a class look-up that never comes.
        bool anyEager = false;
        for (const bool eager : swf.Eager)
            anyEager = anyEager || eager;
        if (swf.Blocks.empty())
            s.SetNotRun("no ABC block");
        else if (!anyEager)
            s.SetNotRun("no main timeline class runs the ABC blocks");
        return Finish(name);
    }

    VM& vm = *s.Machine;
    std::fflush(s.Options.Out);
    const Multiname mn =
        Multiname::FromQualifiedName(vm, vm.GetStringManager().CreateString(swf.RootClass.c_str()));
    PropRef ref;
    ArrayLH<Object*>& globals = vm.GetGlobalObjectList();
    FindScriptProperty(ref, vm, globals.GetSize() ? &globals[0] : nullptr, globals.GetSize(), mn, nullptr);
    // An error from the class's script ends the run as it would in a movie: the class cannot be made.
    if (s.ReportPending()) return Finish(name);
    if (!ref.IsFound())
    {
        s.SetNotRun("main timeline class " + swf.RootClass + " not found");
        return Finish(name);
    }
    Value found;
    if (!ref.GetSlotValue(found, vm) || s.ReportPending()) return Finish(name);
    Object* object = found.IsObject() ? static_cast<Object*>(found.GetObject()) : nullptr;
    if (!object || !object->GetTraits().IsClassTraits())
    {
        s.SetNotRun("main timeline class " + swf.RootClass + " is not a class");
        return Finish(name);
    }
    // The main timeline's object, paired with the movie's timeline before its constructor runs (which
    // may add frame scripts): a throwing constructor is reported as uncaught and the movie goes on.
    Classes::SetNextMovieClipTimeline(vm, swf.FrameCount);
    Value root;
    object->Construct(root, 0, nullptr, true);
    Classes::SetNextMovieClipTimeline(vm, 0);
    s.ReportPending();
    auto* clip = root.IsObject() ? dynamic_cast<instance::MovieClip*>(static_cast<Object*>(root.GetObject()))
                                 : nullptr;
    if (clip) s.PlayFrameScripts(*clip, root, swf.FrameCount);
    return Finish(name);
}

// ---- stand-ins
// The class library declares QName without its members yet and the machine calls these, so the
// runner carries them (here, where the linker always takes them) until the library defines them.
// QName instances carry no name (any name in any namespace). Weak, so any real definition (or a
// test fake) wins.

[[gnu::weak]] ASString instance::QName::GetLocalName() const
{
    return GetVM().GetStringManager().CreateEmptyString();
}

[[gnu::weak]] Namespace* instance::QName::GetNamespace() const
{
    return nullptr;
}

} // namespace Lodestone::Fx::AS3
