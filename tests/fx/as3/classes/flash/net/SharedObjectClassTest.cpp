// SharedObject, its file storage, FileReference, NetConnection and the flash.net constants on a movie
// of the movie root. Storage lives in a temporary folder per test.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/net/NetServiceClasses.h"
#include "fx/load/SharedObjectFiles.h"
#include "port/fs/SafeFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace PlayerTest
{
namespace
{

using Bytes = std::vector<uint8_t>;

// The save step that fails, or -1.
std::atomic<int> FailAt{-1};
// The hook answers true to let a save step go on and false to make it fail. With FailAt at -1 the
// steps numbered from 0 pass; with FailAt at 1 only the step whose integer value is 1 fails.
// FailAt is read at each call, so a test can switch the failing step between two flushes.
bool AllowStep(port::fs::SaveStep step)
{
    return int(step) != FailAt.load();
}
using FailingFiles = Fx::SharedObjectFiles;

// Damaged bytes that cannot be moved aside.
class StuckStorage final : public Fx::SharedObjectStorage
{
public:
    // Load reports success with bytes that do not decode, so the damage is met when the object is
    // built from them and not as a missing file. The counter lets a test tell a fresh load from a
    // cached answer.
    bool Load(const String&, const String&, Fx::FileOpener*, std::vector<uint8_t>& bytes) override
    {
        ++Loads;
        bytes = {0xFF, 0x00};
        return true;
    }
    bool Save(const String&, const String&, Fx::FileOpener*, const std::vector<uint8_t>&) override
    {
        ++Saves;
        return true;
    }
    // Refusing here is the whole point of the class: the damaged bytes stay where they are, and a
    // later save would overwrite them.
    bool KeepAside(const String&, const String&, Fx::FileOpener*) override { return false; }
    int Loads = 0;
    int Saves = 0;
};

class SharedObjectClassTest : public PlayerClassesFixture
{
protected:
    void SetUp() override
    {
        PlayerClassesFixture::SetUp();
        // FailAt outlives a single test, so it is put back before the hook is installed; otherwise
        // a failing step left by one test would break saves in the next.
        FailAt = -1;
        port::fs::setSaveStepHookForTest(AllowStep);
        std::string pattern = (std::filesystem::temp_directory_path() / "so-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and
        // Folder may only be copied from pattern afterwards.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        Folder = pattern;
    }
    void TearDown() override
    {
        // The fixture's own hold on the storage goes first, then the hook, then the movie. The
        // folder is deleted last, once the movie that was given the storage has been torn down.
        Storage = nullptr;
        port::fs::setSaveStepHookForTest(nullptr);
        PlayerClassesFixture::TearDown();
        std::filesystem::remove_all(Folder);
    }
    FailingFiles& Install()
    {
        // The movie finds the storage through its state slot, while the fixture keeps a pointer of
        // its own so that tests can ask FileOf for the path of a key. Tests that skip this call
        // run on a movie without storage from the fixture.
        Storage.Adopt(new FailingFiles(Folder));
        Movie->SetState(Fx::State_SharedObjectStorage, Storage.GetPtr());
        return *Storage;
    }
    Value GetLocal(const char* name, const Value& path)
    {
        return Call(ClassOf("flash.net.SharedObject"), "getLocal", {Str(name), path});
    }
    Value GetLocal(const char* name) { return GetLocal(name, Null()); }
    std::vector<std::string> Files()
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(Folder))
            out.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so the names are sorted before
        // a test compares the list.
        std::sort(out.begin(), out.end());
        return out;
    }
    // A file that is missing or cannot be opened reads as an empty vector, so comparing with
    // non-empty bytes fails without a separate existence check.
    static Bytes Read(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    static void Write(const std::string& path, const Bytes& b)
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    std::string Folder;
    Ptr<FailingFiles> Storage;
};

TEST_F(SharedObjectClassTest, GetLocalCachesByPathAndNameAndRefusesBadNames)
{
    Value a = GetLocal("game");
    ASSERT_TRUE(AS3::Classes::ObjectOf(a));
    Set(Get(a, "data"), "level", Int(4));
    Value again = GetLocal("game");
    EXPECT_EQ(AS3::Classes::ObjectOf(again), AS3::Classes::ObjectOf(a));
    EXPECT_EQ(Number(Get(Get(again, "data"), "level")), 4);
    // The path is part of the cache key, and a null path differs from "/". The second object
    // therefore starts with its own empty data, where level is undefined.
    Value slash = GetLocal("game", Str("/"));
    EXPECT_NE(AS3::Classes::ObjectOf(slash), AS3::Classes::ObjectOf(a));
    EXPECT_EQ(Text(Get(Get(slash, "data"), "level")), "undefined");

    // Each name holds one refused character: blank, colon, tab, tilde, question mark, percent sign
    // and, in the last one, the ideographic space U+3000, which shows that blanks beyond ASCII
    // count too.
    for (const char* name : {"with blank", "a:b", "tab\there", "x~y", "q?", "pct%", "nb\xE3\x80\x80sp"})
        EXPECT_EQ(Text(GetLocal(name)), "null") << name;
    // An empty name is accepted, and so are a slash and a dot inside a name.
    EXPECT_TRUE(AS3::Classes::ObjectOf(GetLocal("")));
    EXPECT_TRUE(AS3::Classes::ObjectOf(GetLocal("dir/file.v2")));

    // The machine's class-name query answers the object's own name.
    EXPECT_EQ(std::string(AS3::Classes::ObjectOf(a)->GetName().ToCStr()), "game");
    // The log is emptied first, so the exact comparison below sees only the line that clear
    // writes. The level is still 4 afterwards because clear does nothing but log.
    TakeLog();
    Call(a, "clear");
    EXPECT_EQ(TakeLog(), "The method instance::SharedObject::clear() is not implemented\n");
    EXPECT_EQ(Number(Get(Get(a, "data"), "level")), 4);
    EXPECT_EQ(Text(Call(ClassOf("flash.net.SharedObject"), "getRemote", {Str("r")})), "null");
    EXPECT_EQ(TakeLog(), "The method class_::SharedObject::getRemote() is not implemented\n");
}

TEST_F(SharedObjectClassTest, FlushWithoutStorageRaises1501)
{
    // Install is not called here, so flush finds no storage to write to and raises the error a
    // failed save gives.
    Call(GetLocal("game"), "flush");
    EXPECT_EQ(Take(), (Thrown{"Error", 1501}));
}

TEST_F(SharedObjectClassTest, FlushedDataIsReadBackFromItsFile)
{
    FailingFiles& files = Install();
    Value so = GetLocal("save", Str("/games"));
    Set(Get(so, "data"), "score", Int(77));
    EXPECT_EQ(Text(Call(so, "flush")), "flushed");
    EXPECT_EQ(Files(), std::vector<std::string>{"%2Fgames#save.sol"});
    // Another movie reading the same bytes: the file copied under a key this movie has not cached.
    Write(files.FileOf("copy", "/games"), Read(files.FileOf("save", "/games")));
    EXPECT_EQ(Number(Get(Get(GetLocal("copy", Str("/games")), "data"), "score")), 77);
}

TEST_F(SharedObjectClassTest, AFailingSaveKeepsTheOldFileAndRaises1501)
{
    FailingFiles& files = Install();
    Value so = GetLocal("save");
    Set(Get(so, "data"), "v", Int(1));
    ASSERT_EQ(Text(Call(so, "flush")), "flushed");
    const std::string path = files.FileOf("save", "");
    const Bytes old = Read(path);
    // The value changes in memory only, so a save that got through, even in part, would show as
    // different bytes in the file.
    Set(Get(so, "data"), "v", Int(2));
    // The steps 0, 1 and 2 fail in turn on the same object. After each one the file still holds
    // the bytes of v = 1, and the folder lists that file alone, so no half-written neighbour is
    // left behind.
    for (int step = 0; step < 3; ++step)
    {
        FailAt = step;
        Call(so, "flush");
        EXPECT_EQ(Take(), (Thrown{"Error", 1501})) << step;
        EXPECT_EQ(Read(path), old) << step;
        EXPECT_EQ(Files(), std::vector<std::string>{"#save.sol"}) << step;
    }
}

TEST_F(SharedObjectClassTest, UnreadableFilesAreKeptAsideAndReadAsAnEmptyObject)
{
    FailingFiles& files = Install();
    // The cases differ in how they fail. "five" holds the bytes that readObject in the socket
    // tests turns into the number 5: it decodes, but the result is not an object. "trailing" has a
    // byte left over after the object.
    const struct
    {
        const char* Name;
        Bytes Stored;
    } cases[] = {
        {"truncated", {0x0A, 0x0B, 0x01, 0x03, 'a'}},
        {"random", {0xF3, 0x91, 0x00, 0x7E, 0xC4, 0x22}},
        {"five", {0x04, 0x05}},
        {"trailing", {0x0A, 0x0B, 0x01, 0x01, 0x04}},
    };
    for (const auto& c : cases)
    {
        const std::string path = files.FileOf(c.Name, "");
        Write(path, c.Stored);
        Value so = GetLocal(c.Name);
        ASSERT_TRUE(AS3::Classes::ObjectOf(so)) << c.Name;
        AS3::Object* data = AS3::Classes::ObjectOf(Get(so, "data"));
        ASSERT_TRUE(data) << c.Name;
        // Index 0 as the answer to a search from 0 means there is no dynamic property, so data
        // exists but is empty.
        EXPECT_EQ(data->GetNextDynPropIndex(0), 0u) << c.Name;
        // The file is moved and not copied: the old path is free again for the next flush, and the
        // .bad file holds the stored bytes unchanged.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.Name;
        EXPECT_EQ(Read(path + ".bad"), c.Stored) << c.Name;
    }
    // A second damaged copy gets the next free name.
    Write(files.FileOf("again", ""), {0xFF});
    // The .bad name is occupied beforehand, so the damaged file has to move on to .bad.2.
    Write(files.FileOf("again", "") + ".bad", {0xEE});
    ASSERT_TRUE(AS3::Classes::ObjectOf(GetLocal("again")));
    EXPECT_EQ(Read(files.FileOf("again", "") + ".bad.2"), Bytes{0xFF});
}

TEST_F(SharedObjectClassTest, DamagedBytesThatCannotBeKeptAsideGiveNullAndStayUncached)
{
    Ptr<StuckStorage> stuck;
    stuck.Adopt(new StuckStorage());
    Movie->SetState(Fx::State_SharedObjectStorage, stuck.GetPtr());
    EXPECT_EQ(Text(GetLocal("save")), "null");
    EXPECT_EQ(Text(GetLocal("save")), "null");
    // Two loads for two calls show that the null answer was not cached, so a later call tries the
    // storage again. No save means the bytes that could not be moved were not overwritten.
    EXPECT_EQ(stuck->Loads, 2);
    EXPECT_EQ(stuck->Saves, 0);
    Movie->SetState(Fx::State_SharedObjectStorage, nullptr);
}

TEST_F(SharedObjectClassTest, KeysStayInsideTheFolderOrRefuse)
{
    FailingFiles& files = Install();
    // 300 characters are more than the 255 bytes common file systems allow for one name. FileOf
    // answers such a key with an empty string, and flush turns that into error 1501.
    const std::string longName(300, 'n');
    // Slashes and the dots of ".." are written as percent codes, so "../up" becomes "%2E%2E%2Fup"
    // and the whole key stays one file name directly in the folder. The path stands before the #
    // and the name after it.
    const struct
    {
        const char* Name;
        const char* Path;
        const char* File; // empty: refused
    } cases[] = {
        {"../up", "", "#%2E%2E%2Fup.sol"},
        {"x", "../../etc", "%2E%2E%2F%2E%2E%2Fetc#x.sol"},
        {"x", "/", "%2F#x.sol"},
        {longName.c_str(), "", ""},
    };
    for (const auto& c : cases)
    {
        const std::string file = files.FileOf(c.Name, c.Path);
        if (!*c.File)
        {
            EXPECT_EQ(file, "");
            Value so = GetLocal(c.Name, Str(c.Path));
            Call(so, "flush");
            EXPECT_EQ(Take(), (Thrown{"Error", 1501}));
            continue;
        }
        EXPECT_EQ(file, Folder + "/" + c.File);
        EXPECT_EQ(Text(Call(GetLocal(c.Name, Str(c.Path)), "flush")), "flushed");
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    // Three keys were accepted, so exactly three files may be there; the refused key left none.
    EXPECT_EQ(Files().size(), 3u);
}

TEST_F(SharedObjectClassTest, FileReferenceNetConnectionAndConstants)
{
    Value f = New("flash.net.FileReference");
    EXPECT_EQ(Text(Get(f, "name")), "");
    EXPECT_EQ(Text(Get(f, "type")), "null");
    EXPECT_EQ(Text(Get(f, "extension")), "");
    EXPECT_EQ(Text(Get(f, "creator")), "null");
    // Without a file the text properties above answer quietly, while size and the two dates raise
    // 3003.
    for (const char* member : {"size", "modificationDate", "creationDate"})
    {
        Get(f, member);
        EXPECT_EQ(Take(), (Thrown{"Error", 3003})) << member;
    }
    auto* file = AS3::Classes::NativeOf<AS3::instance::FileReference>(f);
    ASSERT_NE(file, nullptr);
    // The extension is what follows the last dot, and the type is the same with its dot: "a.b.cd"
    // gives "cd" and ".cd". A name ending in a dot has an empty extension but the type ".". A dot
    // at the very start does not count, so ".rc" has neither.
    const struct
    {
        const char* Name;
        const char* Extension;
        const char* Type;
    } names[] = {
        {"a.txt", "txt", ".txt"}, {"a.", "", "."},         {"abc", "", "null"},
        {".rc", "", "null"},      {"a.b.cd", "cd", ".cd"},
    };
    for (const auto& n : names)
    {
        // Both properties are worked out from Name at each read, and they do so before HasFile is
        // set.
        file->Name = Vm().GetStringManager().CreateString(n.Name);
        EXPECT_EQ(Text(Get(f, "extension")), n.Extension) << n.Name;
        EXPECT_EQ(Text(Get(f, "type")), n.Type) << n.Name;
    }
    file->HasFile = 1;
    file->Size = 1234;
    // Only the modification time is filled in, and creationDate answers with it: 86400000
    // milliseconds, one day after the epoch.
    file->ModificationTime = 86400000;
    EXPECT_EQ(Number(Get(f, "size")), 1234);
    const Value date = Get(f, "creationDate");
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Number(date), 86400000);

    Value nc = New("flash.net.NetConnection");
    ASSERT_EQ(Take(), Thrown{});
    TakeLog();
    // connect accepts an address and an extra argument without raising or logging, but makes no
    // connection, so connected stays false.
    Call(nc, "connect", {Str("rtmp://127.0.0.1/x"), Int(1)});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(Text(Get(nc, "connected")), "false");

    const struct
    {
        const char* Class;
        const char* Name;
        const char* Text;
    } constants[] = {
        {"flash.net.ObjectEncoding", "AMF0", "0"},
        {"flash.net.ObjectEncoding", "AMF3", "3"},
        {"flash.net.ObjectEncoding", "DEFAULT", "3"},
        {"flash.net.SharedObjectFlushStatus", "FLUSHED", "flushed"},
        {"flash.net.SharedObjectFlushStatus", "PENDING", "pending"},
    };
    // The values are compared as text, so numeric and string constants can share one table.
    for (const auto& c : constants)
        EXPECT_EQ(Text(Get(ClassOf(c.Class), c.Name)), c.Text) << c.Name;
}

} // namespace
} // namespace PlayerTest
