/*
 * Exercises what a single load works with: joining a file name to its parent's path, classifying
 * and cutting paths, opening files with or without a log message, and capturing the loader's
 * states. The path tests run tables through static URLBuilder functions and need no loader. The
 * other two build a Loader, set states on it and then construct a LoadStates from its
 * implementation. That order matters, because a LoadStates holds what the loader had when it was
 * constructed and has to be made anew to see a later SetState.
 */
#include "fx/load/LoadStates.h"

#include "fx/load/Loader.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using LoadStatesTest = LsTest::KernelFixture;

// A ".." takes away the segment before it, reaching into the parent once the file's own segments
// are used up. With "a/b" and "../../../c.swf" the first two remove b and a, and the third has
// nothing left to remove, so it stays: "../c.swf". A ".." already in the parent cannot be
// cancelled, so "../up" with two steps up gives "../../z.swf".
TEST_F(LoadStatesTest, DefaultURLBuilding)
{
    struct Case
    {
        const char* Parent;
        const char* File;
        const char* Expected;
    };
    const Case cases[] = {
        {"a/b", "../../../c.swf", "../c.swf"},
        {"dir\\", "./x/./y.swf", "dir\\x/y.swf"}, // no slash added after a backslash
        {"a/b/", "c/../d.swf", "a/b/d.swf"},
        {"", "x/../y.swf", "x/../y.swf"},                // no parent: unchanged
        {"a", "/abs/y.swf", "/abs/y.swf"},               // absolute: unchanged
        {"a", "http://host/y.swf", "http://host/y.swf"}, // a scheme is absolute
        {"a//b", "c.swf", "a//b/c.swf"},                 // empty segments stay
        {"../up", "../../z.swf", "../../z.swf"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Parent) + " + " + c.File);
        String out;
        // The location takes the file name before the parent, the reverse of the order in the
        // table.
        URLBuilder::DefaultBuildURL(&out, URLLocationInfo(0, c.File, c.Parent));
        EXPECT_STREQ(out.ToCStr(), c.Expected);
    }
}

TEST_F(LoadStatesTest, PathsAndProtocols)
{
    struct Case
    {
        const char* Path;
        bool Absolute;
    };
    // An empty path counts as absolute, and so does one with a leading slash or backslash.
    // Otherwise a colon must be directly followed by a slash or backslash: "C:a.swf" fails this,
    // while "a:b:/c" passes on its second colon, so a search may not give up at the first. "a:"
    // covers a colon with nothing behind it.
    const Case cases[] = {
        {"", true},         {"/x", true},         {"\\x", true},      {"C:\\games\\a.swf", true},
        {"C:/a.swf", true}, {"http://h/a", true}, {"C:a.swf", false}, {"sub/a.swf", false},
        {"a.swf", false},   {"a:b:/c", true},     {"a:", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLBuilder::IsPathAbsolute(c.Path), c.Absolute) << c.Path;
    EXPECT_TRUE(URLBuilder::IsPathAbsolute(nullptr));

    EXPECT_TRUE(URLBuilder::HasKnownProtocol("http://a/b.swf"));
    EXPECT_TRUE(URLBuilder::HasKnownProtocol("https://a"));
    EXPECT_TRUE(URLBuilder::HasKnownProtocol("file://c/d"));
    EXPECT_FALSE(URLBuilder::HasKnownProtocol("HTTP://a/b.swf")); // exact comparison
    EXPECT_FALSE(URLBuilder::HasKnownProtocol("ftp://a"));
    EXPECT_FALSE(URLBuilder::HasKnownProtocol("a.swf"));

    // The cut falls after the last separator, which is kept. Without a separator the call returns
    // false and leaves the string as it was.
    String path("games\\x\\movie.swf");
    EXPECT_TRUE(URLBuilder::ExtractFilePath(&path));
    EXPECT_STREQ(path.ToCStr(), "games\\x\\");
    String bare("movie.swf");
    EXPECT_FALSE(URLBuilder::ExtractFilePath(&bare));
    EXPECT_STREQ(bare.ToCStr(), "movie.swf");
}

// Opens files from a fixed list; counts calls.
class ListOpener final : public FileOpener
{
public:
    int Opens = 0;
    // The counter rises even when the open fails, and the real work is left to the base class, so
    // the result depends on the disk.
    File* OpenFile(const char* path, int flags, int mode) override
    {
        Opens++;
        EXPECT_EQ(flags, 33);
        EXPECT_EQ(mode, 438);
        return FileOpener::OpenFile(path, flags, mode);
    }
};

TEST_F(LoadStatesTest, OpeningFiles)
{
    Ptr<LsTest::RecordingLog> log;
    log.Adopt(new LsTest::RecordingLog());
    {
        Loader loader;
        loader.SetLog(log.GetPtr());
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        // The quiet call comes first, while the log is still empty, so a count of zero proves its
        // silence.
        EXPECT_EQ(states->OpenFile("missing.swf", Loader::LoadQuietOpen), nullptr);
        EXPECT_EQ(log->Count(), 0u); // quiet
        EXPECT_EQ(states->OpenFile("missing.swf", 0), nullptr);
        EXPECT_TRUE(log->Has(0x31000, "Loader failed to open 'missing.swf', FileOpener not installe"));

        Ptr<ListOpener> opener;
        opener.Adopt(new ListOpener());
        loader.SetState(State_FileOpener, opener.GetPtr());
        // The earlier LoadStates was made before the opener was set, so a new one is needed to
        // pick it up.
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        EXPECT_EQ(states->OpenFile("/nonexistent/dir/x.swf", 0), nullptr);
        EXPECT_TRUE(log->Has(0x31000, "Loader failed to open '/nonexistent/dir/x.swf'"));
        const size_t count = log->Count();
        EXPECT_EQ(states->OpenFile("/nonexistent/dir/x.swf", Loader::LoadQuietOpen), nullptr);
        EXPECT_EQ(log->Count(), count);
        // Both calls reached the opener: the quiet flag drops the message, not the attempt.
        EXPECT_EQ(opener->Opens, 2);
        EXPECT_EQ(opener->GetFileModifyTime("/nonexistent/dir/x.swf"), -1);
        EXPECT_GT(opener->GetFileModifyTime("/"), 0);
    }
}

TEST_F(LoadStatesTest, CaptureCloneAndRelativePath)
{
    Loader loader;
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    loader.SetState(State_ZlibSupport, zlib.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    EXPECT_EQ(states->GetZlibSupport(), zlib.GetPtr());
    EXPECT_TRUE(states->GetLogState()); // the loader's default log state
    EXPECT_TRUE(states->GetParseControl());
    EXPECT_EQ(states->GetParseControl()->GetParseFlags(), 0u);
    EXPECT_EQ(states->GetWeakLib(), loader.GetResourceLib()->GetWeakLib());
    ImageCreator* creator = states->GetBindStates()->GetImageCreator();
    EXPECT_TRUE(creator);
    // The image creator becomes part of the key unless the load flags ask for a key without it.
    EXPECT_EQ(states->GetKeyImageCreator(0), creator);
    EXPECT_EQ(states->GetKeyImageCreator(Loader::LoadKeyWithoutImageCreator), nullptr);

    // Replacing a state later does not change a running load's capture.
    Ptr<ZlibSupport> other;
    other.Adopt(new ZlibSupport());
    loader.SetState(State_ZlibSupport, other.GetPtr());
    EXPECT_EQ(states->GetZlibSupport(), zlib.GetPtr());

    // A whole file path goes in, but just its directory is kept, with the trailing slash.
    states->SetRelativePath(String("movies/sub/a.swf"));
    EXPECT_STREQ(states->GetRelativePath().ToCStr(), "movies/sub/");
    // Set to something other than zero so that the zero in the clone shows the byte was not
    // carried over.
    states->SetFlagByte(1);
    Ptr<LoadStates> copy;
    copy.Adopt(states->Clone());
    // The clone gets bind states of its own, which still point to the same captured states. The
    // relative path and the flag byte start empty.
    EXPECT_NE(copy->GetBindStates(), states->GetBindStates());
    EXPECT_EQ(copy->GetBindStates()->GetStates(), states->GetBindStates()->GetStates());
    EXPECT_EQ(copy->GetZlibSupport(), zlib.GetPtr());
    EXPECT_EQ(copy->GetRelativePath().GetSize(), 0u);
    EXPECT_EQ(copy->GetFlagByte(), 0);
    // A name without a directory clears the path stored before it.
    states->SetRelativePath(String("bare.swf"));
    EXPECT_EQ(states->GetRelativePath().GetSize(), 0u);
}

} // namespace
