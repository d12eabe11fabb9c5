// The ABC blocks of compiled fixture movies (tests/fx/as3/vm/data, rebuilt by
// tools/build_abc_fixtures.sh from Haxe and AS3 sources): each movie's dump equals its golden file, the
// dumps show what the sources were written to produce, and every truncation of every block fails cleanly.
#include "fx/as3/vm/AbcFile.h"
#include "tests/kernel/KernelFixture.h"
#include "tools/swfblocks/AbcSwfBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

using AbcFixtureTest = LsTest::KernelFixture;

const fs::path DataDir = fs::path(LS_SOURCE_ROOT) / "tests" / "fx" / "as3" / "vm" / "data";

std::vector<fs::path> FixtureMovies()
{
    std::vector<fs::path> movies;
    for (const auto& entry : fs::recursive_directory_iterator(DataDir))
        if (entry.path().extension() == ".swf") movies.push_back(entry.path());
    std::sort(movies.begin(), movies.end());
    return movies;
}

// The text abcdump --golden prints for a movie.
std::string DumpMovie(const LsTest::SwfAbcBlocks& blocks)
{
    std::string text;
    for (size_t b = 0; b < blocks.Blocks.size(); ++b)
    {
        const LsTest::SwfAbcBlock& block = blocks.Blocks[b];
        text += "# block " + std::to_string(b) + " \"" + block.Name + "\"\n";
        Ptr<AbcFile> file;
        file.Adopt(new AbcFile());
        if (!file->Read(block.Bytes.data(), block.Bytes.size()))
        {
            ADD_FAILURE() << "block " << b << " refused: " << file->GetErrorReason();
            continue;
        }
        const String dump = file->Dump();
        text.append(dump.ToCStr(), dump.GetSize());
    }
    return text;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(AbcFixtureTest, DumpsEqualTheirGoldenFiles)
{
    const std::vector<fs::path> movies = FixtureMovies();
    ASSERT_GE(movies.size(), 2u) << "fixtures missing under " << DataDir;
    for (const fs::path& movie : movies)
    {
        SCOPED_TRACE(movie.string());
        const LsTest::SwfAbcBlocks blocks = LsTest::ExtractAbcBlocks(movie.string());
        ASSERT_EQ(blocks.Result, LsTest::SwfAbcBlocks::Read) << blocks.Reason;
        ASSERT_FALSE(blocks.Blocks.empty());
        const std::string golden = ReadText(movie.string() + ".dump");
        ASSERT_FALSE(golden.empty()) << "no golden dump beside the movie";
        EXPECT_TRUE(DumpMovie(blocks) == golden) << "dump differs from " << movie.string() << ".dump";
    }
}

TEST_F(AbcFixtureTest, HaxeFeaturesShowInTheDump)
{
    for (const char* name : {"features-fws.swf", "features-cws.swf"})
    {
        SCOPED_TRACE(name);
        const std::string dump = DumpMovie(LsTest::ExtractAbcBlocks((DataDir / "haxe" / name).string()));
        struct Feature
        {
            const char* what;
            const char* needle;
        };
        const Feature features[] = {
            {"optional parameters", " options=(double 1, undefined, undefined)"},
            {"a typed catch", " type=mn"},
            {"a catch-all", " type=* var=*"},
            {"a getter", "trait getter "},
            {"a setter", "trait setter "},
            {"an interface", "implements=(mn"},
            {"a protected namespace", "protected=ns"},
        };
        for (const Feature& f : features)
            EXPECT_NE(dump.find(f.needle), std::string::npos) << f.what;
        // Vector.<Shape>: a multiname entry with a type parameter.
        bool typeName = false;
        std::istringstream lines(dump);
        for (std::string line; std::getline(lines, line);)
            typeName |= line.rfind("multiname ", 0) == 0 && line.find(" param -1") == std::string::npos;
        EXPECT_TRUE(typeName) << "a type name";
    }
}

TEST_F(AbcFixtureTest, RoyaleMembersShowInTheDump)
{
    const std::string dump =
        DumpMovie(LsTest::ExtractAbcBlocks((DataDir / "royale" / "members.swf").string()));
    const char* const needles[] = {
        "trait const mn",          // instance, static and file-level constants
        "value=uint 3000000000",   // an instance const with a uint value
        "value=double 0.5",        // a static const with a double value
        "value=namespace 0x08",    // a namespace constant
        "= private \"Members\"",   // the class's private namespace
        "= protected \"Members\"", // and its protected one
        "protected=ns",            // named by the instance info
        "options=(int 1)",         // a private method's optional parameter
    };
    for (const char* needle : needles)
        EXPECT_NE(dump.find(needle), std::string::npos) << needle;
}

TEST_F(AbcFixtureTest, EveryTruncationFails)
{
    for (const fs::path& movie : FixtureMovies())
        for (const LsTest::SwfAbcBlock& block : LsTest::ExtractAbcBlocks(movie.string()).Blocks)
        {
            SCOPED_TRACE(movie.string());
            // Each prefix in a block of its own size, so a read past it is a heap overflow.
            for (size_t n = 0; n < block.Bytes.size(); ++n)
            {
                std::unique_ptr<uint8_t[]> prefix(new uint8_t[n ? n : 1]);
                std::copy(block.Bytes.begin(), block.Bytes.begin() + n, prefix.get());
                Ptr<AbcFile> file;
                file.Adopt(new AbcFile());
                ASSERT_FALSE(file->Read(prefix.get(), n)) << "prefix of " << n << " bytes";
                ASSERT_LE(file->GetErrorOffset(), n);
            }
        }
}

} // namespace
