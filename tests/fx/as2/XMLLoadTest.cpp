// XML.load and style-sheet loads through the movie's plain queue and through threaded load tasks:
// files from a temporary folder through the file opener, failed and partial reads, a script's own
// onData, text signatures of style sheets, a newer load replacing an older one, hostile lengths
// from a lying opener, and a movie destroyed mid-load.
// test-options: tsan
#include "fx/as2/Broadcaster.h"
#include "fx/as2/LoadRequests.h"
#include "fx/as2/StyleSheetObject.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/as2/LoadFixture.h"
#include "tests/kernel/CountingHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace LsTest::AS2
{
namespace
{

namespace fs = std::filesystem;
using Lodestone::Fx::AS2::Value;

// Files named "lie-N-text" report length N and hold text; others open from disk.
class LyingOpener final : public FileOpener
{
public:
    File* OpenFile(const char* path, int flags, int mode) override
    {
        // For "lie-1000-<r>x" the search from position 4 finds the second dash at 8. The digits
        // between give the length 1000, and what follows the dash is the text "<r>x".
        const std::string name = fs::path(path).filename().string();
        if (name.rfind("lie-", 0) != 0) return FileOpener::OpenFile(path, flags, mode);
        const size_t dash = name.find('-', 4);
        // Kept in a member because the opened file receives a pointer to these characters and is
        // used after this call returns.
        Text = name.substr(dash + 1);
        return new Lying(path, Text, std::stoll(name.substr(4, dash - 4)));
    }

private:
    class Lying final : public MemoryFile
    {
    public:
        // The length is narrowed through 32 bits, so 4294967294 is reported as -2. That is also
        // why OpenFile reads it as a long long.
        Lying(const char* path, const std::string& text, long long reported)
            : MemoryFile(path, reinterpret_cast<const uint8_t*>(text.data()), int(text.size())),
              Reported(int(uint32_t(reported)))
        {
        }
        int GetLength() override { return Reported; }
        int Reported;
    };
    std::string Text;
};

class XMLLoadTest : public LoadFixture
{
protected:
    FileOpener* MakeOpener() override { return new LyingOpener; }
    std::string Write(const char* name, const std::string& text)
    {
        const fs::path path = Dir / name;
        // Binary mode keeps signatures and zero bytes as given, and the temporary stream closes at
        // the end of the statement, so the file is complete before a load starts.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // An XML object whose onLoad (or onData) records each call's argument.
    Value Watched(const char* event = "onLoad")
    {
        Value doc = X->New("XML");
        auto* handler = new TestFunction(&X->Rig.Gc, [this](CallRecord& call)
                                         { Calls.push_back(call.Arg(0) ? Show(*call.Arg(0)) : "<none>"); });
        Value function;
        function.SetObject(handler);
        handler->Release();
        X->Set(doc, event, function);
        return doc;
    }

    std::vector<std::string> Calls;
};

TEST_F(XMLLoadTest, FilesLoadThroughThePlainQueueAndTheThreadedTasks)
{
    struct Case
    {
        const char* Name;
        std::string Text; // empty: the file is not written
        const char* OnLoad;
        const char* FirstChild;
        const char* Total;
    };
    // Total is the number of bytes read: 21 for the declaration and 11 for the tree make 32 in
    // good.xml. With a reported length of 1000 it is 4, the bytes really there, and the unfinished
    // text x does not appear in the tree.
    const Case cases[] = {
        {"good.xml", "<?xml version='1.0'?><r><a/></r>", "true", "[<r><a /></r>]", "32"},
        // A start was seen: the part that was built is loaded.
        {"partial.xml", "<r><a>", "true", "[<r><a /></r>]", "6"},
        {"missing.xml", "", "false", "<null>", "<undefined>"},
        {"empty.xml", "\x01", "false", "<null>", "<undefined>"},
        {"lie-4294967294-<r>x", "", "false", "<null>", "<undefined>"},
        // A length longer than the file: what was read parses.
        {"lie-1000-<r>x", "", "true", "[<r />]", "4"},
    };
    for (const bool threaded : {false, true})
    {
        // The plain round comes first, because the task manager is switched on for the same movie
        // that both rounds use.
        if (threaded) UseTaskManager();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.Name) + (threaded ? " threaded" : " plain"));
            std::string path = (Dir / c.Name).string();
            // The one-byte text marks a file that exists but is empty, apart from an empty text,
            // for which nothing is written.
            if (c.Text == "\x01")
                Write(c.Name, "");
            else if (!c.Text.empty())
                Write(c.Name, c.Text);
            Calls.clear();
            const Value doc = Watched();
            // The answer says that the load was accepted, not that the file exists: it is true for
            // missing.xml too. Until RunLoads, loaded is false and no handler has run.
            EXPECT_EQ(Show(X->Call(doc, "load", {X->S(path.c_str())})), "true");
            EXPECT_EQ(Show(X->Get(doc, "loaded")), "false");
            EXPECT_TRUE(Calls.empty());
            RunLoads();
            EXPECT_EQ(Calls, std::vector<std::string>{c.OnLoad});
            EXPECT_EQ(Show(X->Get(doc, "loaded")), c.OnLoad);
            EXPECT_EQ(Show(X->Get(doc, "firstChild")), c.FirstChild);
            EXPECT_EQ(Show(X->Call(doc, "getBytesTotal")), c.Total);
        }
    }
}

TEST_F(XMLLoadTest, LoadWithoutURLAnswersFalseAndChangesNothing)
{
    const Value doc = Watched();
    EXPECT_EQ(Show(X->Call(doc, "load")), "false");
    // An accepted load would have set loaded to false, so undefined shows that the call stopped
    // before touching the object.
    EXPECT_EQ(Show(X->Get(doc, "loaded")), "<undefined>");
    RunLoads();
    EXPECT_TRUE(Calls.empty());
}

TEST_F(XMLLoadTest, AScriptsOwnOnDataReceivesTheRawText)
{
    const std::string path = Write("raw.xml", "<r>not parsed</r>");
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded);
        if (threaded) UseTaskManager();
        Calls.clear();
        const Value doc = Watched("onData");
        // Gives the document a tree first. With the script's onData in place the loaded text is
        // handed over unparsed, so this tree must still be there at the end.
        X->Call(doc, "parseXML", {X->S("<kept/>")});
        X->Call(doc, "load", {X->S(path.c_str())});
        // No variable of the test holds this object, yet its onData is called, with undefined
        // because the file could not be read.
        X->Call(Watched("onData"), "load", {X->S((Dir / "missing.xml").string().c_str())});
        RunLoads();
        // Threaded reads finish in either order.
        std::sort(Calls.begin(), Calls.end());
        EXPECT_EQ(Calls, (std::vector<std::string>{"<r>not parsed</r>", "<undefined>"}));
        EXPECT_EQ(X->ToText(doc), "<kept />");
    }
}

TEST_F(XMLLoadTest, ANewerLoadOfTheSameObjectCancelsTheOlder)
{
    UseTaskManager();
    const std::string first = Write("first.xml", "<first/>");
    const std::string second = Write("second.xml", "<second/>");
    const Value doc = Watched();
    X->Call(doc, "load", {X->S(first.c_str())});
    // Both loads are requested before any result is delivered. One call and the second tree are
    // expected whichever read finishes first.
    X->Call(doc, "load", {X->S(second.c_str())});
    RunLoads();
    EXPECT_EQ(Calls, std::vector<std::string>{"true"});
    EXPECT_EQ(X->ToText(doc), "<second />");
}

TEST_F(XMLLoadTest, AMovieDestroyedMidLoadWaitsForItsReadersAndFreesEveryTask)
{
    UseTaskManager();
    // About a megabyte for each of eight loads makes it likely that reads are still running when
    // the movie goes.
    const std::string path = Write("big.xml", "<r>" + std::string(1 << 20, 'x') + "</r>");
    for (int i = 0; i < 8; ++i)
        X->Call(Watched(), "load", {X->S(path.c_str())});
    // Destroys the rig without RunLoads, so no load may reach its handler, not even one whose read
    // has finished.
    X.reset();
    EXPECT_TRUE(Calls.empty());
}

TEST_F(XMLLoadTest, PollingIdleTasksAllocatesNothing)
{
    MovieImpl* movie = X->Rig.Movie;
    Ptr<LoadStates> states;
    states.Adopt(movie->NewLoadStates());
    std::vector<Ptr<FileReadTask>> readers;
    for (int i = 0; i < 1000; ++i)
    {
        Ptr<FileLoader> loader;
        loader.Adopt(new XMLFileLoader(true));
        auto* entry = new Lodestone::Fx::AS2::LoadQueueEntry(Lodestone::Fx::AS2::LoadQueueEntry::Type_XML,
                                                             String("missing.xml"), 0);
        entry->XMLHolder.SetObject(X->New("XML").GetObjectPtr());
        entry->pXMLLoader = loader.GetPtr();
        // This count belongs to the entry's pointer; the local Ptr gives its own back at the end
        // of each pass.
        loader->AddRef();
        Ptr<FileReadTask> reader;
        // The reader is not started here, so its task stays idle until Execute is called on it
        // below.
        reader.Adopt(new FileReadTask(states.GetPtr(), 5, String(), entry->URL, loader.GetPtr()));
        movie->AddLoadTask(new LoadTaskXML(entry, movie, X->Rig.Root, reader.GetPtr()));
        readers.push_back(reader);
    }
    {
        // The counter covers just the three rounds of polling, 3000 looks at unfinished tasks. The
        // block ends before delivery, which may allocate.
        GlobalHeapCounter counter;
        for (int frame = 0; frame < 3; ++frame)
            movie->ProcessLoadQueue();
        EXPECT_EQ(counter.Heap.Allocs, 0);
        EXPECT_EQ(counter.Heap.Reallocs, 0);
    }
    // The readers end (nothing is found); the tasks then deliver and go.
    for (Ptr<FileReadTask>& reader : readers)
        reader->Execute();
    RunLoads();
    EXPECT_EQ(movie->LoadTasksHead, nullptr);
}

TEST_F(XMLLoadTest, StyleSheetsDecodeTheirSignaturesAndReportThroughOnLoad)
{
    const std::string css = "p{color:#FF0000}";
    std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
    // The sheet is plain ASCII, so each UTF-16 unit is the character and a zero byte: "p" is 70 00
    // in little-endian and 00 70 in big-endian order. The zero is appended as a char, since a C
    // string would end at it.
    for (const char c : css)
    {
        utf16le += c;
        utf16le += '\0';
        utf16be += '\0';
        utf16be += c;
    }
    struct Case
    {
        const char* Name;
        std::string Text; // empty: the file is not written
        bool Success;
    };
    const Case cases[] = {
        {"plain.css", css, true},    {"bom.css", "\xEF\xBB\xBF" + css, true},
        {"le.css", utf16le, true},   {"be.css", utf16be, true},
        {"empty.css", "", false},    {"broken.css", "p q{color:red}", false},
        {"missing.css", "-", false},
    };
    for (const bool threaded : {false, true})
    {
        if (threaded) UseTaskManager();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.Name) + (threaded ? " threaded" : " plain"));
            // The text "-" leaves the file unwritten, while an empty text writes an empty file.
            // Both loads must fail.
            const std::string path = c.Text == "-" ? (Dir / c.Name).string() : Write(c.Name, c.Text);
            auto* sheet = new StyleSheetObject(&X->Rig.Gc);
            Value held;
            // Once the creating reference is released, held is what keeps the raw sheet pointer
            // usable for the rest of the pass.
            held.SetObject(sheet);
            sheet->Release();
            static constexpr FunctionTableEntry NoMethods[] = {{nullptr, nullptr}};
            // The sheet becomes a broadcaster first and then its own listener, so the onLoad set
            // on it below is called when the load reports.
            InitializeBroadcaster(sheet, X->Env, NoMethods);
            AddListener(X->Env, sheet, sheet);
            Calls.clear();
            auto* handler = new TestFunction(&X->Rig.Gc, [this](CallRecord& call)
                                             { Calls.push_back(Show(*call.Arg(0))); });
            Value function;
            function.SetObject(handler);
            handler->Release();
            X->Set(held, "onLoad", function);
            Ptr<CSSFileLoader> loader;
            loader.Adopt(new CSSFileLoader);
            // Set by hand because the test calls LoadCSS directly. The delivery then has to move
            // the state on to Load_Done or Load_Failed.
            sheet->State = StyleSheetObject::Load_Loading;
            X->Rig.Root->LoadCSS(sheet, loader.GetPtr(), String(path.c_str()), 0);
            RunLoads();
            EXPECT_EQ(Calls, std::vector<std::string>{c.Success ? "true" : "false"});
            EXPECT_EQ(sheet->State, c.Success ? StyleSheetObject::Load_Done : StyleSheetObject::Load_Failed);
            // Finding the style "p" shows that the text was decoded under its signature; a
            // successful report alone would not prove that.
            if (c.Success) EXPECT_NE(sheet->GetStyleSheet()->GetStyle(0, "p"), nullptr);
        }
    }
}

} // namespace
} // namespace LsTest::AS2
