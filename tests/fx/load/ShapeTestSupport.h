#pragma once
// What the shape, morph and drawing tests share: loading writer-made movies, definitions by id, a
// hook tag (91) that runs a test's reader against the live load process, and a text dump of any shape
// walked through the renderer's shape interface.
#include "fx/load/LoadProcess.h"
#include "fx/load/MorphShape.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/ShapeDump.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace LsTest
{

inline std::function<void(Lodestone::Fx::LoadProcess*, const Lodestone::Fx::TagInfo&)>& TestHook()
{
    static std::function<void(Lodestone::Fx::LoadProcess*, const Lodestone::Fx::TagInfo&)> hook;
    return hook;
}

inline void HookLoader(Lodestone::Fx::LoadProcess* process, const Lodestone::Fx::TagInfo& tag)
{
    if (TestHook()) TestHook()(process, tag);
}

class ShapeLoadFixture : public KernelFixture
{
protected:
    enum : uint32_t
    {
        HookTag = 91,
    };
    void SetUp() override
    {
        KernelFixture::SetUp();
        TheLog.Adopt(new RecordingLog());
        Zlib.Adopt(new Lodestone::Fx::ZlibSupport());
        TheLoader = std::make_unique<Lodestone::Fx::Loader>(nullptr, Zlib.GetPtr());
        TheLoader->SetLog(TheLog.GetPtr());
        Lodestone::Fx::RegisterTagLoader(HookTag, HookLoader);
    }
    void TearDown() override
    {
        TestHook() = nullptr;
        Data.Clear();
        TheLoader.reset();
        Zlib.Clear();
        TheLog.Clear();
        KernelFixture::TearDown();
    }
    Lodestone::Ptr<Lodestone::Fx::MovieData> Load(const std::vector<uint8_t>& tags)
    {
        Lodestone::Ptr<Lodestone::Fx::LoadStates> states;
        states.Adopt(new Lodestone::Fx::LoadStates(TheLoader->GetLoaderImpl()));
        MovieLayout layout;
        const std::vector<uint8_t> bytes = BuildMovie(layout, tags);
        Lodestone::Ptr<Lodestone::Fx::MovieData> data;
        data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), bytes.data(),
                                                                         uint32_t(bytes.size()), 0));
        return data;
    }
    // A committed movie of the source tree (path from the root) into Data; false when it cannot be
    // read or loaded.
    bool LoadSourceMovie(const char* path)
    {
        std::ifstream in(std::string(LS_SOURCE_ROOT) + "/" + path, std::ios::binary);
        if (!in) return false;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        Lodestone::Ptr<Lodestone::Fx::LoadStates> states;
        states.Adopt(new Lodestone::Fx::LoadStates(TheLoader->GetLoaderImpl()));
        Data.Adopt(TheLoader->GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), bytes.data(),
                                                                         uint32_t(bytes.size()), 0));
        return bool(Data);
    }
    template <class T>
    static T* Def(Lodestone::Fx::MovieData* data, uint32_t id)
    {
        Lodestone::Fx::ResourceHandle h;
        if (!data || !data->GetContent()->GetResourceHandle(id, &h)) return nullptr;
        return static_cast<T*>(h.GetResourcePtr());
    }
    // Messages of one id, in order.
    std::vector<std::string> Messages(uint32_t id)
    {
        std::vector<std::string> out;
        for (const RecordingLog::Message& m : TheLog->Take())
            if (m.Id == id) out.push_back(m.Text);
        return out;
    }

    Lodestone::Ptr<Lodestone::Fx::MovieData> Data; // the last movie a test loaded
    Lodestone::Ptr<RecordingLog> TheLog;
    Lodestone::Ptr<Lodestone::Fx::ZlibSupport> Zlib;
    std::unique_ptr<Lodestone::Fx::Loader> TheLoader;
};

} // namespace LsTest
