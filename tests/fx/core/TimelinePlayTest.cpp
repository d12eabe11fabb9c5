// Real SWF files play into a real render tree: writer-made files against hand-checked dumps, and the
// corpus files that hold only timeline tags against the dumps of the reference player
// (tools/timeline_reference.py). Every frame reached by a goto, from the last frame and from the
// first, shows what playing showed. The movie's level movie, its definition and frame time come in
// through SetLevelMovie.
#include "fx/core/Sprite.h"

#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ZlibSupport.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/fx/core/support/TimelineDump.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/StrictTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
namespace fs = std::filesystem;

namespace
{

const fs::path GoldenDir = LS_TIMELINE_DATA_DIR;
// LS_CONFORMANCE_DIR in the environment names another corpus (the check that a missing one fails).
const fs::path CorpusDir = []
{
    const char* other = std::getenv("LS_CONFORMANCE_DIR");
    return fs::path(other && *other ? other : LS_CONFORMANCE_DIR) / "swf-corpus";
}();

class TimelinePlayTest : public FakeCore::MovieFixture<>
{
public:
    void SetUp() override
    {
        MovieFixture::SetUp();
        if (HasFatalFailure()) return;
        Movie->SetState(State_AS3Support, Support.GetPtr());
        Support->Factory = [](MovieImpl* movie, const CharacterCreateRecord& info,
                              DisplayObjContainer* parent, uint32_t id, uint32_t type)
        { return FakeCore::CreateTimelineCharacter(movie, info, parent, id, type); };
        std::string pattern = (fs::temp_directory_path() / "timeline-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        Zlib.Adopt(new ZlibSupport());
        Opener.Adopt(new FileOpener());
    }
    void TearDown() override
    {
        Root.Clear();
        Def.Clear();
        Zlib.Clear();
        Opener.Clear();
        std::error_code ec;
        fs::remove_all(Dir, ec);
        MovieFixture::TearDown();
    }

    std::string Write(const std::vector<uint8_t>& bytes)
    {
        const fs::path path = Dir / ("m" + std::to_string(++Written) + ".swf");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    // Loads the file and makes its root the level-0 movie, on its first frame unless told not to.
    bool Start(const std::string& path, bool play = true)
    {
        Loader loader(Opener.GetPtr(), Zlib.GetPtr());
        Def.Adopt(loader.CreateMovieFromFile(path.c_str(), Loader::LoadWaitCompletion));
        if (!Def) return false;
        Def->WaitForLoadFinish();
        Root.Adopt(new (Movie->GetHeap()) FakeCore::TestSprite(Def->GetMovieData(), Def.GetPtr(),
                                                               Movie->ScriptRoot.GetPtr(), nullptr, 0));
        // A level root joins the play list by itself.
        if (!Movie->SetLevelMovie(0, Root.GetPtr())) return false;
        if (play) Root->ExecuteFirstFrame();
        return true;
    }
    void Step() { Movie->Advance(Movie->FrameTime, 0, true); }
    // The dumps of frames frames, the first one as started; the root levels of the root's frames
    // before its first loop go to PlayedLevels.
    std::vector<std::string> Play(uint32_t frames)
    {
        std::vector<std::string> dumps;
        PlayedLevels.clear();
        const uint32_t count = Def->GetFrameCount();
        for (uint32_t k = 0; k < frames; ++k)
        {
            if (k) Step();
            dumps.push_back(FakeCore::DumpTimelineFrame(k, Root.GetPtr()));
            if (k < count) PlayedLevels.push_back(RootLevel());
        }
        return dumps;
    }
    // The root's own children and render children; nested sprites' frames left out.
    std::string RootLevel()
    {
        std::string out;
        std::istringstream display(FakeCore::DumpDisplayTree(Root.GetPtr(), Def.GetPtr()));
        for (std::string line; std::getline(display, line);)
        {
            if (line.rfind("   ", 0) == 0) continue;
            const size_t frame = line.find(" frame ");
            if (frame != std::string::npos) line.erase(frame, line.find(" matrix") - frame);
            out += line + "\n";
        }
        // Render children: their kinds and masks.
        std::istringstream render(FakeCore::DumpRenderTree(Root->GetRenderNode()));
        for (std::string line; std::getline(render, line);)
            if (line.rfind("   ", 0) != 0 || line.rfind("    ~", 0) == 0) out += line + "\n";
        return out;
    }
    // Every frame k below the root's count, reached by a goto from the last frame and from frame 0,
    // shows the root level that playing showed; one step further shows frame k + 1's.
    void CheckGotos()
    {
        const uint32_t count = Def->GetFrameCount();
        for (uint32_t k = 0; k < count && k < PlayedLevels.size(); ++k)
            for (uint32_t from : {count - 1, 0u})
            {
                SCOPED_TRACE(testing::Message() << "goto " << k << " from " << from);
                Root->GotoFrame(from);
                Root->GotoFrame(k);
                // A goto to the current frame stops the sprite: play on as a script's goto-and-play.
                Root->SetPlayState(InteractiveObject::State_Playing);
                EXPECT_EQ(RootLevel(), PlayedLevels[k]);
                if (k + 1 >= PlayedLevels.size()) continue;
                Step();
                EXPECT_EQ(RootLevel(), PlayedLevels[k + 1]) << "one frame played on";
            }
    }

    fs::path Dir;
    int Written = 0;
    Ptr<ZlibSupport> Zlib;
    Ptr<FileOpener> Opener;
    Ptr<MovieDef> Def;
    Ptr<FakeCore::TestSprite> Root;
    std::vector<std::string> PlayedLevels;
};

std::vector<uint8_t> Square(uint16_t id)
{
    LsTest::ShapeLayout s;
    s.Fills.push_back(LsTest::Solid(0xFF0000FF));
    s.Records = {LsTest::ShapeRecordLayout::Style(std::make_pair(0, 0), 1, {}, {}),
                 LsTest::ShapeRecordLayout::LineTo(200, 0), LsTest::ShapeRecordLayout::LineTo(0, 200),
                 LsTest::ShapeRecordLayout::LineTo(-200, 0), LsTest::ShapeRecordLayout::LineTo(0, -200)};
    return LsTest::ShapeBody(2, id, s);
}

LsTest::PlaceLayout At(uint16_t depth, std::optional<uint16_t> id, int32_t x, bool move = false)
{
    LsTest::PlaceLayout p;
    p.Depth = depth;
    p.CharacterId = id;
    p.Move = move;
    p.Matrix = LsTest::MatrixLayout();
    p.Matrix->TranslateX = x;
    return p;
}

std::string Join(const std::vector<std::string>& dumps)
{
    std::string out;
    for (const std::string& d : dumps)
        out += d;
    return out;
}

TEST_F(TimelinePlayTest, WriterFilesPlayAsCheckedByHand)
{
    // An ActionScript 3 file (others lose their remove tags). Root: frame 0 a two-frame sprite "mc" at 1 and
    // a tinted square at 2; frame 1 moves 2; frame 2 removes 1, puts a clip layer at 3 masking up to 5 and a
    // square at 4.
    LsTest::SwfWriter inner;
    inner.Place(At(1, 1, 0), false);
    LsTest::SwfWriter innerNext;
    innerNext.Place(At(1, {}, 100, true), false);
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08).SetBackgroundColor(1, 2, 3).Tag(2, Square(1)).Sprite(2, 2, {inner, innerNext});
    LsTest::PlaceLayout mc = At(1, 2, 40);
    mc.Name = "mc";
    tags.Place(mc, false);
    LsTest::PlaceLayout tinted = At(2, 1, 0);
    tinted.Cxform = LsTest::CxformLayout();
    tinted.Cxform->HasMult = true;
    tinted.Cxform->Mult[0] = 128;
    tags.Place(tinted, false).ShowFrame();
    tags.Place(At(2, {}, 60, true), false).ShowFrame();
    LsTest::PlaceLayout clip = At(3, 1, 0);
    clip.ClipDepth = 5;
    tags.RemoveObject2(1).Place(clip, false).Place(At(4, 1, 20), false).ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.FrameCount = 3;
    layout.FrameRate = 30 * 256;
    ASSERT_TRUE(Start(Write(LsTest::BuildMovie(layout, tags.Data))));
    EXPECT_FLOAT_EQ(Movie->FrameTime, 1.0f / 30);
    EXPECT_EQ(Movie->MainMovie, Root.GetPtr());
    EXPECT_EQ(Movie->GetMovieDef(), Def.GetPtr());

    const std::vector<std::string> played = Play(5);
    EXPECT_EQ(Join(played),
              "frame 0 root 0\n"
              "  1 #2 sprite \"mc\" frame 0 matrix 1.0000 0.0000 0.0000 1.0000 40.0000 0.0000\n"
              "    1 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 0.0000 0.0000\n"
              "  2 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 0.0000 0.0000 cxform 0.5000 1.0000 1.0000 "
              "1.0000 0.0000 0.0000 0.0000 0.0000\n"
              "render\n"
              "  container\n"
              "    shape\n"
              "  shape\n"
              "frame 1 root 1\n"
              "  1 #2 sprite \"mc\" frame 1 matrix 1.0000 0.0000 0.0000 1.0000 40.0000 0.0000\n"
              "    1 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 100.0000 0.0000\n"
              "  2 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 60.0000 0.0000 cxform 0.5000 1.0000 1.0000 "
              "1.0000 0.0000 0.0000 0.0000 0.0000\n"
              "render\n"
              "  container\n"
              "    shape\n"
              "  shape\n"
              "frame 2 root 2\n"
              "  2 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 60.0000 0.0000 cxform 0.5000 1.0000 1.0000 "
              "1.0000 0.0000 0.0000 0.0000 0.0000\n"
              "  3 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 0.0000 0.0000 clip 5\n"
              "  4 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 20.0000 0.0000\n"
              "render\n"
              "  shape\n"
              "  container\n"
              "    ~shape\n"
              "    shape\n"
              // The loop drops what frames 1 and 2 made and runs frame 0 again: a new "mc" at its
              // frame 0, and the square at 2 back where frame 0 put it.
              "frame 3 root 0\n"
              "  1 #2 sprite \"mc\" frame 0 matrix 1.0000 0.0000 0.0000 1.0000 40.0000 0.0000\n"
              "    1 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 0.0000 0.0000\n"
              "  2 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 0.0000 0.0000 cxform 0.5000 1.0000 1.0000 "
              "1.0000 0.0000 0.0000 0.0000 0.0000\n"
              "render\n"
              "  container\n"
              "    shape\n"
              "  shape\n"
              "frame 4 root 1\n"
              "  1 #2 sprite \"mc\" frame 1 matrix 1.0000 0.0000 0.0000 1.0000 40.0000 0.0000\n"
              "    1 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 100.0000 0.0000\n"
              "  2 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 60.0000 0.0000 cxform 0.5000 1.0000 1.0000 "
              "1.0000 0.0000 0.0000 0.0000 0.0000\n"
              "render\n"
              "  container\n"
              "    shape\n"
              "  shape\n");

    EXPECT_EQ(PlayedLevels[2], "  2 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 60.0000 0.0000 cxform 0.5000 "
                               "1.0000 1.0000 1.0000 0.0000 0.0000 0.0000 0.0000\n"
                               "  3 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 0.0000 0.0000 clip 5\n"
                               "  4 #1 shape matrix 1.0000 0.0000 0.0000 1.0000 20.0000 0.0000\n"
                               "  shape\n  container\n    ~shape\n");
    CheckGotos();
}

TEST_F(TimelinePlayTest, FrameRatesThatCannotTimeFramesKeepTwelvePerSecond)
{
    struct Case
    {
        uint16_t Rate; // 8.8 fixed point
        float FrameTime;
    };
    const Case cases[] = {{24 * 256, 1.0f / 24}, {0, 1.0f / 12}, {1, 256.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Rate);
        LsTest::SwfWriter tags;
        tags.ShowFrame().End();
        LsTest::MovieLayout layout;
        layout.FrameRate = c.Rate;
        Movie->FrameTime = 5;
        ASSERT_TRUE(Start(Write(LsTest::BuildMovie(layout, tags.Data)), false));
        EXPECT_FLOAT_EQ(Movie->FrameTime, c.FrameTime);
        // A level already taken keeps its sprite.
        EXPECT_FALSE(Movie->SetLevelMovie(0, Root.GetPtr()));
        Movie->Levels.Clear();
        Movie->MainMovie = nullptr;
        Root.Clear();
    }
}

// Goldens are named by the FNV-1a 64 of the corpus file they were made from (the reference tool keeps
// every file of the corpus that holds only shape, morph and sprite definitions and timeline tags), so
// any copy of the corpus is found by content.
std::vector<std::string> GoldenKeys()
{
    std::vector<std::string> keys;
    const std::string suffix = ".timeline.txt";
    for (const auto& entry : fs::directory_iterator(GoldenDir))
    {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            keys.push_back(name.substr(0, name.size() - suffix.size()));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string ContentKey(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    uint64_t h = 0xcbf29ce484222325ull;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
    {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            h = (h ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3ull;
        if (!in) break;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Every SWF of the corpus by content key; read once.
const std::map<std::string, fs::path>& CorpusByKey()
{
    static const std::map<std::string, fs::path> files = []
    {
        std::map<std::string, fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(CorpusDir))
            if (entry.is_regular_file() && entry.path().extension() == ".swf")
                found.emplace(ContentKey(entry.path()), entry.path());
        return found;
    }();
    return files;
}

class CorpusPlayTest : public TimelinePlayTest, public testing::WithParamInterface<std::string>
{
};

TEST_P(CorpusPlayTest, PlaysAsTheReferencePlayerSays)
{
    const std::string& key = GetParam();
    ASSERT_TRUE(fs::is_directory(CorpusDir)) << "conformance corpus missing: " << CorpusDir;
    const auto found = CorpusByKey().find(key);
    ASSERT_NE(found, CorpusByKey().end()) << "no corpus file with the content of golden " << key;
    std::ifstream in(GoldenDir / (key + ".timeline.txt"));
    ASSERT_TRUE(in) << "golden missing";
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t frames = 0;
    for (size_t at = 0; (at = golden.find("frame ", at)) != std::string::npos; ++at)
        if (at == 0 || golden[at - 1] == '\n') ++frames;
    ASSERT_TRUE(Start(found->second.string()));
    const std::string dumped = Join(Play(frames));
    // For comparing with the reference player by hand: TIMELINE_DUMP_DIR keeps what played.
    if (const char* dir = std::getenv("TIMELINE_DUMP_DIR"))
        std::ofstream(fs::path(dir) / (key + ".timeline.txt")) << dumped;
    EXPECT_EQ(dumped, golden);
    CheckGotos();
}

INSTANTIATE_TEST_SUITE_P(Listed, CorpusPlayTest, testing::ValuesIn(GoldenKeys()),
                         [](const testing::TestParamInfo<std::string>& info)
                         { return "file_" + info.param; });

} // namespace
