#pragma once
// Runs compiled script files headless: a bare ABC block on a machine of its own, or a SWF file as a
// movie. Trace text (kind 0) and uncaught errors (level 1) go to the output stream in the order they
// happen; every other message goes to the error stream.
//
// A bare ABC block loads with its run flag on (its last script initialises at once). A SWF file is
// read by the loader with the engine's support state installed and played as a movie: the first
// advance starts the main timeline (frame 1's blocks load, the class SymbolClass names for id 0 is
// constructed, or a plain MovieClip without one, and frame 1's scripts run), each further advance
// plays a frame, Frames advances in all. A block without the lazy mark runs its entry script as it
// loads; a throwing constructor is an uncaught error and the movie goes on.
//
// A run that leaves script unrun is not a finished run: a movie whose main timeline class is not
// found or not a class, a movie that names none and has no eager block (so nothing runs), a block
// that does not load, a bare block that loads nothing. The runner then says "NAME: not run: WHY" on the error
// stream and answers Exit_NotRun, whatever the output so far.
//
// A SWF file may also be played a frame at a time (BeginSwf, StepSwf, EndSwf: the same loading and
// playing as RunBytes), for callers that look at the movie between frames.
//
// Ownership: one runner owns one machine, on the global heap, which every bare block shares; each SWF
// file plays on a movie (and machine) of its own.
// Needs a started kernel (System::Init) for the runner's whole life.
// Threading: one thread per runner.
// Errors: Run answers an exit code (Exit_*); nothing is thrown.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace Lodestone::Render
{
class ThreadCommandQueue;
}

namespace Lodestone::Fx
{
class MovieImpl;
}

namespace Lodestone::Fx::AS3
{

class VM;
struct InputEntry;
struct SocketStep;

// Told of each SWF movie's life, on the runner's thread: a drawing host shows the movie's tree and
// draws it after every frame.
class MovieObserver
{
public:
    virtual ~MovieObserver() = default;
    // The movie has its definition and is about to play its first frame.
    virtual void OnMovieStart(MovieImpl*) {}
    // After each frame the movie plays.
    virtual void OnMovieFrame(MovieImpl*) {}
    // The movie is about to be released.
    virtual void OnMovieEnd(MovieImpl*) {}
};

struct ScriptRunnerOptions
{
    // SWF files: the blocks of frames 1 to Frames load.
    uint32_t Frames = 1;
    // Off: property access stays by name.
    bool Specialise = true;
    // Verifier refusals and loader messages go to the error stream.
    bool Verbose = false;
    // After a SWF ends, its collector's work goes to the error stream: the objects made and the
    // objects its collections scanned, shutdown included.
    bool CollectorStats = false;
    // Recorded input for SWF files (InputScript.h), or none: after the first frame the entries up
    // to each wait go to the movie, each wait runs a frame, and the rest of the frames follow (a run
    // plays every wait, past Frames if need be). A cursor assertion is checked after the next frame;
    // a failed assertion prints "input assertion failed: MESSAGE" on the output stream. Borrowed.
    const std::vector<InputEntry>* Input = nullptr;
    // A scripted loopback peer (SocketScript.h) that every script socket of a SWF run reaches, or
    // none. Frames then take real time so the connection can make progress; a step that does not
    // match prints "socket script failed: STEP" on the output stream. Borrowed.
    const std::vector<SocketStep>* SocketScript = nullptr;
    // Frames after the first keep to the movie's frame rate on the wall clock, so that the script
    // timer (getTimer, which reads the clock) and the movie's timers (which count frame time) agree.
    bool RealTime = false;
    // The queue the movies' render commands go to (bitmap pixels), or none: without one, bitmap
    // operations have no image to work on. Borrowed; it outlives the runs.
    Render::ThreadCommandQueue* RenderQueue = nullptr;
    // Told of every SWF movie's start, frames and end, or none. Borrowed.
    MovieObserver* Observer = nullptr;
    FILE* Out = stdout;
    FILE* Err = stderr;
};

class ScriptRunner
{
public:
    enum ExitCode : int
    {
        Exit_Ok = 0,
        Exit_Uncaught = 1,   // an error reached the top level
        Exit_Unreadable = 2, // the file could not be opened or read
        Exit_NotRun = 3,     // script was left unrun (see above); said on the error stream
    };

    explicit ScriptRunner(const ScriptRunnerOptions& options = {});
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // A SWF file (FWS or CWS) or a bare ABC block, told apart by its first bytes.
    int RunFile(const char* path);
    // The same from memory; name is the file's name in messages.
    int RunBytes(const uint8_t* data, size_t size, const char* name);
    // A bare ABC block from memory; name is its name in messages.
    int RunAbc(const uint8_t* data, size_t size, const char* name = "ABC block");

    // A SWF file played a frame at a time. BeginSwf loads it and makes its movie: Exit_Ok, or
    // Exit_Unreadable (said on the error stream) with nothing left open. StepSwf plays the next frame,
    // the first starting the main timeline; false (nothing played) when no movie is open or it asked
    // to exit. EndSwf releases the movie and answers the run's exit code, as RunBytes would.
    // Recorded input plays as in RunBytes: each StepSwf hands the movie, after its frame, the entries
    // before the next wait, and the next StepSwf plays that wait's frame. HasInputWaits says whether a
    // wait is still to come; FinishInput plays the frame that cursor assertions on the entries after
    // the last wait need, as a whole run does at its end. The Frames option belongs to RunBytes alone.
    int BeginSwf(const uint8_t* data, size_t size, const char* name);
    bool StepSwf();
    bool HasInputWaits() const;
    void FinishInput();
    int EndSwf();
    // The open movie, or null.
    MovieImpl* GetSwfMovie() const;

    VM& GetVM();

private:
    // Hands the open movie its recorded entries up to the next wait, or to the end when none is left.
    void HandInput();
    // Takes the recorded wait that stands for the frame about to play, if one is next.
    void TakeInputWait();
    // Prints the cursor assertions the last frame did not meet.
    void CheckCursors();
    // The exit code of the run of name just ended: not run, an error reported during it, or fine.
    int Finish(const char* name);
    // A SWF file played as a movie of the engine's support state.
    int RunSwf(const uint8_t* data, size_t size, const char* name);

    struct State;
    struct SwfRun;
    std::unique_ptr<State> pState;
    std::unique_ptr<SwfRun> pSwf;
};

} // namespace Lodestone::Fx::AS3
