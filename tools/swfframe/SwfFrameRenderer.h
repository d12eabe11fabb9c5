#pragma once
// A SWF played as the script runner plays it (the loader with the engine's support state, blocks
// loading as frames run, the main class constructed, frame scripts, timers and enterFrame) and drawn
// after each frame (recorded input, if any, handed over between frames) by the player's render
// thread and the Direct3D 11 HAL on the gl device (EGL surfaceless) into a back buffer of the stage's
// size, read back as RGBA rows, top row first. Bitmap commands of its scripts run on the same device.
// Its trace lines and messages go to standard error.
//
// Needs a started kernel (System::Init) for its whole life. Threading: one thread.
// Errors: Open and Frame answer false with the reason.
#include "fx/as3/runner/InputScript.h"
#include "fx/as3/runner/ScriptRunner.h"
#include "tools/stage/GpuStage.h"
#include "tools/swfframe/PngImage.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace LsTools
{

class SwfFrameRenderer
{
public:
    SwfFrameRenderer() = default;
    ~SwfFrameRenderer() { Close(); }
    SwfFrameRenderer(const SwfFrameRenderer&) = delete;
    SwfFrameRenderer& operator=(const SwfFrameRenderer&) = delete;

    // The movie loaded and made, the device at the stage's size (or width x height when given).
    bool Open(const std::vector<uint8_t>& swf, std::string* why, uint32_t width = 0, uint32_t height = 0)
    {
        return Open(swf, why, width, height, std::string());
    }
    // The same for the movie at path: files it loads by relative URL (images, fonts, movies) are
    // read from path's folder. The bytes are the file's (read by the caller). Recorded input, when
    // given, is replayed as the script runner replays it: each frame's picture shows the entries
    // handed over after it. Borrowed for the movie's life.
    bool Open(const std::vector<uint8_t>& swf, std::string* why, uint32_t width, uint32_t height,
              const std::string& path, const std::vector<Lodestone::Fx::AS3::InputEntry>* input = nullptr)
    {
        Close();
        Stage = std::make_unique<GpuStage>();
        Stage->SetSize(width, height);
        // The movie's frames are drawn when Frame asks, not as they play.
        Stage->DrawEachFrame = false;
        Stage->EdgeAA = EdgeAA;
        Lodestone::Fx::AS3::ScriptRunnerOptions options;
        options.RenderQueue = Stage->GetQueue();
        options.Observer = Stage.get();
        options.Input = input;
        options.Out = stderr;
        options.Err = stderr;
        Runner = std::make_unique<Lodestone::Fx::AS3::ScriptRunner>(options);
        const std::string name = path.empty() ? std::string("movie.swf") : path;
        if (Runner->BeginSwf(swf.data(), swf.size(), name.c_str()) !=
            Lodestone::Fx::AS3::ScriptRunner::Exit_Ok)
        {
            *why = "not a playable SWF";
            return false;
        }
        if (!Stage->GetHAL())
        {
            *why = Stage->GetFailure().empty() ? std::string("not a playable SWF") : Stage->GetFailure();
            return false;
        }
        Width = Stage->Width;
        Height = Stage->Height;
        return true;
    }

    // Plays one frame and draws it; false when no frame was played (the movie ended or asked to).
    bool Frame()
    {
        if (!Runner || !Stage) return false;
        Lodestone::Fx::MovieImpl* movie = Runner->GetSwfMovie();
        if (!Runner->StepSwf()) return false;
        // Input handed over after the frame has already moved focus or redrawn in handlers; the
        // frame update brings drawings and focus rectangles up to date only on the next frame, so
        // the picture would show the input's effect without them.
        movie->UpdateDrawingContexts();
        if (movie->FocusRectDirty) movie->DrawFocusRects();
        Stage->Draw(movie);
        return true;
    }

    RgbaImage ReadBack() { return Stage ? Stage->ReadBack() : RgbaImage(); }

    void Close()
    {
        // The movie goes before the device its images live on.
        if (Runner) (void)Runner->EndSwf();
        Runner.reset();
        Stage.reset();
    }

    Lodestone::Render::D3D1x::HAL* GetHAL() const { return Stage ? Stage->GetHAL() : nullptr; }
    uint32_t Width = 0, Height = 0;
    // Off: edges are drawn without anti-aliasing, as at a low stage quality; read by Open.
    bool EdgeAA = true;

private:
    std::unique_ptr<GpuStage> Stage;
    std::unique_ptr<Lodestone::Fx::AS3::ScriptRunner> Runner;
};

} // namespace LsTools
