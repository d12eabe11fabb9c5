// Identity bounds of every DefineShape 1-4 of the conformance corpus against reading the same tags'
// shape records (the loader's shape read: bounds, style tables, record validation and copy), in
// shapes per second. The read is timed inside the loader callback only, so the SWF parse around it
// does not count.
// bench-libs: fx_load fx render kernel
#include "bench/BenchMain.h"
#include "bench/CorpusFiles.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/ZlibSupport.h"
#include "render/ShapeBounds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr uint32_t CarrierTag = 91; // a code no loader claims: body = original code (u16), original body

// The same set of shapes in two forms: parsed for the bounds benchmark and as raw tags for the
// read benchmark. Both rates divide by Shapes.size(), so the two must stay in step.
struct Corpus
{
    std::vector<Ptr<StyledShapeData>> Shapes;
    std::vector<Ptr<MovieData>> Movies; // own the shapes' record pages
    std::vector<uint8_t> Movie;         // every shape tag again, each behind the carrier code
};

// The corpus being filled. Tag loaders get no user argument, so Collect finds its target here; it
// is set only while GetCorpus builds.
Corpus* TheCorpus = nullptr;

// Stands in for the shape loader during the corpus load. It takes the tag body twice from the
// stream, first as raw bytes and then, after going back, as a parsed shape.
void Collect(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const int32_t at = stream->Tell();
    const int32_t length = stream->GetTagBytesLeft();
    std::vector<uint8_t> body(size_t(length > 0 ? length : 0));
    for (uint8_t& b : body)
        b = stream->ReadU8();
    stream->SetPosition(at);
    // Skips the character id, which stands before the shape data. The length passed to Read is
    // taken afterwards and so excludes these 2 bytes.
    stream->ReadU16();
    Ptr<StyledShapeData> shape;
    shape.Adopt(new StyledShapeData());
    // A shape that does not parse is left out of both Shapes and Movie.
    if (shape->Read(process, tag.TagType, stream->GetTagBytesLeft(), true))
        TheCorpus->Shapes.push_back(shape);
    else
        return;
    std::vector<uint8_t>& m = TheCorpus->Movie;
    // The 2 extra bytes hold the original tag code. A DefineShape2 (22) with a 100-byte body
    // becomes a carrier body of 102 bytes, or 108 with the 6-byte long header.
    const uint32_t size = uint32_t(body.size() + 2);
    const uint32_t header = (CarrierTag << 6) | 0x3F;
    m.push_back(uint8_t(header));
    m.push_back(uint8_t(header >> 8));
    for (int i = 0; i < 4; ++i)
        m.push_back(uint8_t(size >> (8 * i)));
    m.push_back(uint8_t(tag.TagType));
    m.push_back(uint8_t(tag.TagType >> 8));
    m.insert(m.end(), body.begin(), body.end());
}

Corpus* Loaded = nullptr; // freed before the kernel goes down

// Builds the corpus on the first call and hands out the same one afterwards. Both benchmarks call
// it before their loop, so the build is not timed.
Corpus& GetCorpus()
{
    if (!Loaded)
    {
        Loaded = new Corpus;
        Corpus& c = *Loaded;
        TheCorpus = &c;
        // The codes of DefineShape, DefineShape2, DefineShape3 and DefineShape4. The registration
        // outlives this loop, so ShapeLoader is put back for them once the files are read.
        for (uint32_t code : {2u, 22u, 32u, 83u})
            RegisterTagLoader(code, Collect);
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Ptr<FileOpener> opener;
        opener.Adopt(new FileOpener());
        // A 13-byte uncompressed header: signature, version 10, a length filled in below, an empty
        // rectangle in one byte (field width 0), 24 frames per second as 8.8 fixed point, and one
        // frame.
        c.Movie = {'F', 'W', 'S', 10, 0, 0, 0, 0, 0x00, 0, 24, 1, 0};
        for (const auto& file : LsBench::CorpusSwfFiles())
        {
            Loader loader(opener.GetPtr(), zlib.GetPtr());
            loader.SetLog(nullptr);
            Ptr<LoadStates> states;
            states.Adopt(new LoadStates(loader.GetLoaderImpl()));
            Ptr<MovieData> data;
            data.Adopt(loader.GetLoaderImpl()->CreateMovieData(
                states.GetPtr(), URLLocationInfo(URLLocationInfo::Location_LoadMovie, file.c_str()), 0));
            if (data) c.Movies.push_back(data);
        }
        for (uint32_t code : {2u, 22u, 32u, 83u})
            RegisterTagLoader(code, ShapeLoader);
        // Two zero bytes are the End tag. They must be in place before the length is taken, since
        // it counts them.
        c.Movie.push_back(0);
        c.Movie.push_back(0);
        for (int i = 0; i < 4; ++i)
            c.Movie[4 + i] = uint8_t(c.Movie.size() >> (8 * i));
        TheCorpus = nullptr;
    }
    return *Loaded;
}

// Read time summed over all carrier tags of one load; each iteration starts it at 0 and reports it
// as its own time.
double ReadSeconds = 0;

// Undoes the carrier: the original code tells Read which DefineShape version to parse, and the id
// is skipped as in Collect. The clock starts after both and covers making the shape and reading
// it, but not its release at the end of the function.
void TimedRead(LoadProcess* process, const TagInfo&)
{
    Stream* stream = process->GetStream();
    const uint32_t code = stream->ReadU16();
    stream->ReadU16(); // the id
    const auto start = std::chrono::steady_clock::now();
    Ptr<StyledShapeData> shape;
    shape.Adopt(new StyledShapeData());
    benchmark::DoNotOptimize(shape->Read(process, code, stream->GetTagBytesLeft(), true));
    ReadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadShapeRecords(benchmark::State& state)
{
    Corpus& c = GetCorpus();
    // SkipWithError does not leave the function, but the loop below then runs no iteration.
    if (c.Shapes.empty()) state.SkipWithError("conformance corpus missing");
    RegisterTagLoader(CarrierTag, TimedRead);
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    for (auto _ : state)
    {
        ReadSeconds = 0;
        Loader loader(nullptr, zlib.GetPtr());
        loader.SetLog(nullptr);
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        Ptr<MovieData> data;
        data.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), c.Movie.data(),
                                                                     uint32_t(c.Movie.size()), 0));
        state.SetIterationTime(ReadSeconds);
    }
    // Takes TimedRead off the carrier code again, so later loads in this process do not reach it.
    RegisterTagLoader(CarrierTag, nullptr);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.Shapes.size()));
}
// Manual time makes the library use the value from SetIterationTime in place of its own clock,
// which would include the SWF parse.
BENCHMARK(BM_ReadShapeRecords)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GetBounds(benchmark::State& state)
{
    Corpus& c = GetCorpus();
    if (c.Shapes.empty()) state.SkipWithError("conformance corpus missing");
    for (auto _ : state)
        for (const Ptr<StyledShapeData>& s : c.Shapes)
            benchmark::DoNotOptimize(Render::ShapeBounds::Compute(*s, Render::Matrix2x4::Identity));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.Shapes.size()));
}
BENCHMARK(BM_GetBounds)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, LsBench::NoSetUp,
                                  []
                                  {
                                      delete Loaded;
                                      Loaded = nullptr;
                                  });
}
