// Real shapes through the tree cache on the recording HAL: the first three frames of every movie of the
// corpus's visual folder and of the 200 swf-corpus movies with the most shape and morph definitions are
// played by the movie core with their shapes' own render nodes. After every frame the cache must
// mirror the tree (every shape node has its cache node), and every shape layer drawn must have a mesh.
// Counts, and how often a container's or shape's tree bounds differ from the movie core's bounds by
// more than a twip, go to the test's output.
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/ShapeTreeRecorder.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <zlib.h>

using namespace Lodestone;

namespace
{

constexpr int Frames = 3;
constexpr size_t ChosenMovies = 200;

// The file's bytes, a zlib-compressed movie ("CWS") unpacked; empty when that fails.
std::vector<uint8_t> ReadMovie(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 8 || bytes[0] != 'C' || bytes[1] != 'W' || bytes[2] != 'S') return bytes;
    uLongf length =
        uLongf(bytes[4]) | uLongf(bytes[5]) << 8 | uLongf(bytes[6]) << 16 | uLongf(bytes[7]) << 24;
    if (length < 8 || length > (64u << 20)) return {};
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 8);
    out[0] = 'F';
    out.resize(length);
    length -= 8;
    const int r = uncompress(out.data() + 8, &length, bytes.data() + 8, uLong(bytes.size() - 8));
    if (r != Z_OK && r != Z_BUF_ERROR) return {};
    out.resize(8 + length);
    return out;
}

// Shape (2, 22, 32, 83) and morph (46, 84) definitions among the top-level tags; 0 for what is no movie.
size_t ShapeTagCount(const std::vector<uint8_t>& b)
{
    if (b.size() < 13 || b[0] != 'F' || b[1] != 'W' || b[2] != 'S') return 0;
    const size_t rectBits = 5 + size_t(b[8] >> 3) * 4;
    size_t at = 8 + (rectBits + 7) / 8 + 4, count = 0;
    while (at + 2 <= b.size())
    {
        const unsigned head = unsigned(b[at]) | unsigned(b[at + 1]) << 8;
        at += 2;
        size_t length = head & 0x3F;
        if (length == 0x3F)
        {
            if (at + 4 > b.size()) break;
            length =
                size_t(b[at]) | size_t(b[at + 1]) << 8 | size_t(b[at + 2]) << 16 | size_t(b[at + 3]) << 24;
            at += 4;
        }
        const unsigned code = head >> 6;
        if (code == 0) break;
        count += code == 2 || code == 22 || code == 32 || code == 83 || code == 46 || code == 84;
        at += length;
    }
    return count;
}

struct Totals
{
    std::atomic<uint64_t> Movies{0}, Frames{0}, MeshNodes{0}, Groups{0}, Meshes{0}, Entries{0};
    std::atomic<uint64_t> BoundsCompared{0}, BoundsDiffer{0};
    std::mutex Lock;
    std::vector<std::string> Failures;
    std::vector<std::string> BoundsNotes;
};

void PlayFile(const std::string& file, const std::vector<uint8_t>& bytes, Totals* totals)
{
    LsTest::ShapeTreeRecorder recorder;
    if (!recorder.Start(bytes)) return;
    std::string why, boundsWhy;
    uint64_t meshNodes = 0, groups = 0, meshes = 0, entries = 0, compared = 0, differ = 0;
    for (int frame = 0; frame < Frames && why.empty(); ++frame)
    {
        const std::vector<std::string> lines = recorder.Frame();
        why = LsTest::CheckMirror(recorder.GetRoot(), false);
        for (const std::string& l : lines)
            if (why.empty() && l.size() > 2 && l.compare(l.size() - 2, 2, " -") == 0)
                why = "a layer without a mesh";
        if (!why.empty()) why = "frame " + std::to_string(frame) + ": " + why;
        meshNodes += recorder.Counts.MeshNodes;
        groups += recorder.Counts.Groups;
        meshes += recorder.Counts.Meshes;
        entries += recorder.Counts.Entries;
        recorder.CompareBounds(&compared, &differ, boundsWhy.empty() ? &boundsWhy : nullptr);
    }
    totals->Movies++;
    totals->Frames += Frames;
    totals->MeshNodes += meshNodes;
    totals->Groups += groups;
    totals->Meshes += meshes;
    totals->Entries += entries;
    totals->BoundsCompared += compared;
    totals->BoundsDiffer += differ;
    std::lock_guard<std::mutex> lock(totals->Lock);
    if (!why.empty()) totals->Failures.push_back(file + ": " + why);
    if (!boundsWhy.empty() && totals->BoundsNotes.size() < 5)
        totals->BoundsNotes.push_back(file + ": " + boundsWhy);
}

using TreeCacheShapeCorpusTest = LsTest::KernelFixture;

TEST_F(TreeCacheShapeCorpusTest, EveryShapeOfTheFirstFramesGetsCacheNodesAndMeshes)
{
    std::vector<std::string> visual, corpus;
    for (const std::string& f : LsTest::ConformanceSwfFiles())
    {
        const std::string rel = f.substr(std::string(LS_CONFORMANCE_DIR).size());
        if (rel.rfind("/visual/", 0) == 0)
            visual.push_back(f);
        else if (rel.rfind("/swf-corpus/", 0) == 0 && rel.rfind("/swf-corpus/visual/", 0) != 0)
            corpus.push_back(f);
    }
    ASSERT_FALSE(visual.empty()) << "conformance corpus missing: " << LS_CONFORMANCE_DIR;
    // The swf-corpus movies richest in shapes.
    std::vector<std::pair<size_t, std::string>> ranked;
    for (const std::string& f : corpus)
        if (const size_t n = ShapeTagCount(ReadMovie(f))) ranked.emplace_back(n, f);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> files = visual;
    for (size_t i = 0; i < ranked.size() && i < ChosenMovies; ++i)
        files.push_back(ranked[i].second);

    Totals totals;
    LsTest::ForEachFile(files.size(), [&](size_t i) { PlayFile(files[i], ReadMovie(files[i]), &totals); });
    std::printf("shapes on real content: %zu files (%zu visual), %llu movies played, %llu frames, %llu mesh "
                "nodes, %llu groups, %llu meshes, %llu entries drawn; bounds of %llu containers and shapes "
                "compared, %llu differ from the movie core's by more than a twip\n",
                files.size(), visual.size(), (unsigned long long)totals.Movies.load(),
                (unsigned long long)totals.Frames.load(), (unsigned long long)totals.MeshNodes.load(),
                (unsigned long long)totals.Groups.load(), (unsigned long long)totals.Meshes.load(),
                (unsigned long long)totals.Entries.load(), (unsigned long long)totals.BoundsCompared.load(),
                (unsigned long long)totals.BoundsDiffer.load());
    for (const std::string& f : totals.BoundsNotes)
        std::printf("  bounds: %s\n", f.c_str());
    for (const std::string& f : totals.Failures)
        std::printf("  %s\n", f.c_str());
    EXPECT_TRUE(totals.Failures.empty());
    EXPECT_GT(totals.Movies.load(), ChosenMovies / 2);
    EXPECT_GT(totals.Meshes.load(), 0u);
}

} // namespace
