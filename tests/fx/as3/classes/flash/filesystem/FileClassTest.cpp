// flash.filesystem.File: paths and urls, the existence check and its statistics, name and parent, the
// static directories and the members that only log.
#include "tests/fx/as3/classes/flash/filesystem/FilesystemFixture.h"

#include <chrono>
#include <cstdlib>

namespace FilesystemTest
{
namespace
{

// Both helpers read through the script getters by name, so the tests compare the text a script
// would see and never touch the object's own fields. An error a getter raises stays pending until
// the test collects it with Take().
class FileClassTest : public FilesystemFixture
{
protected:
    std::string NativePath(const Value& f) { return Text(Get(f, "nativePath")); }
    std::string Url(const Value& f) { return Text(Get(f, "url")); }
};

TEST_F(FileClassTest, NewFileIsAnEmptyNativePath)
{
    Value f = New("flash.filesystem.File");
    EXPECT_EQ(NativePath(f), "");
    EXPECT_EQ(Text(Get(f, "name")), "");
    // An empty path still gets the scheme and its three slashes, with nothing after them.
    EXPECT_EQ(Url(f), "file:///");
    EXPECT_EQ(Text(Get(f, "parent")), "null");
    EXPECT_EQ(Text(Get(f, "exists")), "false");
    // Reading exists on an empty path raises nothing. That differs from size below, which has no
    // value to give without a successful check.
    EXPECT_EQ(Take(), Thrown{});
    // FileReference's members need the statistics.
    Get(f, "size");
    EXPECT_EQ(Take(), (Thrown{"Error", 3003}));
}

TEST_F(FileClassTest, NativePathsAndTheirUrls)
{
    struct Case
    {
        const char* Path;
        const char* Native;
        const char* Url;
        const char* Name;
        const char* Parent; // null: no parent
    };
    const Case cases[] = {
        {"C:\\data\\save.dat", "C:\\data\\save.dat", "file:///C:/data/save.dat", "save.dat", "C:\\data"},
        {"C:\\My Files\\a.txt", "C:\\My Files\\a.txt", "file:///C:/My%20Files/a.txt", "a.txt",
         "C:\\My Files"},
        {"C:\\caf\xC3\xA9", "C:\\caf\xC3\xA9", "file:///C:/caf%C3%A9", "caf\xC3\xA9", "C:"},
        {"\\Users\\user", "\\Users\\user", "file:////Users/user", "user", "\\Users"},
        {"C:\\", "C:\\", "file:///C:/", "", "C:"},
        {"file.txt", "file.txt", "file:///file.txt", "file.txt", ""},
        {"null", "null", "file:///null", "null", ""},
    };
    for (const Case& c : cases)
    {
        Value f = FileAt(c.Path);
        EXPECT_EQ(NativePath(f), c.Native) << c.Path;
        EXPECT_EQ(Url(f), c.Url) << c.Path;
        EXPECT_EQ(Text(Get(f, "name")), c.Name) << c.Path;
        EXPECT_EQ(NativePath(Get(f, "parent")), c.Parent) << c.Path;
        EXPECT_EQ(Text(Get(f, "exists")), "false") << c.Path;
    }
    // A '\' is preferred to a later '/'.
    Value mixed = New("flash.filesystem.File");
    // nativePath reads back with '\' throughout, so the '/' after the drive changes too.
    Set(mixed, "nativePath", S("C:/dir\\x"));
    EXPECT_EQ(NativePath(mixed), "C:\\dir\\x");
    // The parent of "plain" is a File with an empty path, which is why its name can be read. The
    // null parent belongs to the empty path itself, as the next line shows.
    EXPECT_EQ(Text(Get(Get(FileAt("plain"), "parent"), "name")), "");
    EXPECT_EQ(Text(Get(New("flash.filesystem.File"), "parent")), "null");
    // The constructor takes null by its String form; the url setter as the empty path.
    EXPECT_EQ(NativePath(New("flash.filesystem.File", {Null()})), "null");
    Value cleared = FileAt("C:\\x");
    Set(cleared, "url", Null());
    EXPECT_EQ(NativePath(cleared), "");
    EXPECT_EQ(Url(cleared), "file:///");
}

// The three-byte forms are single UTF-16 units: ED A0 BD is D83D and ED B8 80 is DE00. Joined they
// give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, whose UTF-8 is F0 9F 98 80, so both spellings of
// the pair must end in the same url. A unit without its partner has no UTF-8 form and raises the
// error.
TEST_F(FileClassTest, UrlEncodingJoinsSurrogatePairsAndRefusesLoneOnes)
{
    struct Case
    {
        const char* Path;
        const char* Url; // null: ArgumentError 1052
    };
    const Case cases[] = {
        {"\xF0\x9F\x98\x80", "file:///%F0%9F%98%80"},
        {"\xED\xA0\xBD\xED\xB8\x80", "file:///%F0%9F%98%80"}, // a pair kept as two units
        {"a\xED\xA0\xBD", nullptr},
        {"\xED\xB8\x80", nullptr},
    };
    for (const Case& c : cases)
    {
        Value f = New("flash.filesystem.File");
        Set(f, "nativePath", S(c.Path));
        // The url is read before Take(), so an error raised by the encoding is already pending
        // when it is collected.
        const std::string url = Url(f);
        if (c.Url)
        {
            EXPECT_EQ(url, c.Url);
            EXPECT_EQ(Take(), Thrown{});
        }
        else
            EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1052})) << url;
    }
}

TEST_F(FileClassTest, UrlSetterDecodesKnownSchemesOnly)
{
    struct Case
    {
        const char* Url;
        const char* Path; // as nativePath reads it for native files, else the url read back
        const char* UrlBack;
    };
    const Case cases[] = {
        {"file:///C:/My%20Files/a.txt", "C:\\My Files\\a.txt", "file:///C:/My%20Files/a.txt"},
        {"file:///C:/caf%C3%A9", "C:\\caf\xC3\xA9", "file:///C:/caf%C3%A9"},
        {"FILE:///C:/x", "FILE:\\\\\\C:\\x", "file:///FILE:///C:/x"},
        {"file:///a%2Fb", "a%2Fb", "file:///a%252Fb"},
        {"plain/rel", "plain\\rel", "file:///plain/rel"},
    };
    for (const Case& c : cases)
    {
        Value f = New("flash.filesystem.File");
        Set(f, "url", Str(c.Url));
        EXPECT_EQ(Take(), Thrown{}) << c.Url;
        EXPECT_EQ(NativePath(f), c.Path) << c.Url;
        EXPECT_EQ(Url(f), c.UrlBack) << c.Url;
    }
    // A bad escape keeps the whole value as the path.
    Value bad = New("flash.filesystem.File");
    Set(bad, "url", Str("file:///%ZZ"));
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1052}));
    // The scheme is still in front and the '/' are not turned into '\', unlike the unrecognised
    // "FILE:" url above.
    EXPECT_EQ(NativePath(bad), "file:///%ZZ");
}

TEST_F(FileClassTest, ApplicationUrlsLiveUnderTheScriptDirectory)
{
    Value f = New("flash.filesystem.File", {Str("app:/data/x.json")});
    EXPECT_EQ(Url(f), "app:/data/x.json");
    // No script runs here: the directory is "./", and one '\' joins it.
    EXPECT_EQ(NativePath(f), "./\\data\\x.json");
    EXPECT_EQ(Url(New("flash.filesystem.File", {Str("app-storage:/s")})), "app-storage:/s");
    // A parent keeps the scheme of its child: cutting the last part of app:/data/x.json leaves
    // app:/data, not a file url.
    EXPECT_EQ(Text(Get(Get(f, "parent"), "url")), "app:/data");

    Value app = Get(ClassOf("flash.filesystem.File"), "applicationDirectory");
    EXPECT_EQ(Url(app), "app:/");
    // With nothing after the scheme there is nothing to join, so the directory stands alone
    // without the extra '\'.
    EXPECT_EQ(NativePath(app), "./");
    EXPECT_EQ(Text(Get(app, "exists")), "false");
    // The getter returns a usable File and still logs one line. The url, nativePath and exists
    // reads before this add none.
    EXPECT_EQ(TakeLog(), "The method class_::File::applicationDirectoryGet() is not implemented\n");
}

TEST_F(FileClassTest, ExistenceCheckFillsTheStatistics)
{
    const std::string path = WriteFile("real.bin", "0123456789");
    Value f = FileAt(path);
    // This check has to succeed before size, extension and modificationDate can answer.
    EXPECT_EQ(Text(Get(f, "exists")), "true");
    EXPECT_EQ(Number(Get(f, "size")), 10);
    EXPECT_EQ(Text(Get(f, "extension")), "bin");
    const double now = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    const double modified = Number(Get(Get(f, "modificationDate"), "time"));
    // The bound is one day in milliseconds. It is wide enough for clock differences, yet a time
    // given in seconds or from another epoch would miss it by far.
    EXPECT_LT(std::fabs(now - modified), 86400e3);
    EXPECT_EQ(Take(), Thrown{});

    // nativePath changes the path only; the statistics stay those of the last check.
    Set(f, "nativePath", S(PathOf("missing")));
    EXPECT_EQ(Text(Get(f, "exists")), "true");
    // A url names the absolute path after the scheme's three slashes.
    Value byUrl = New("flash.filesystem.File");
    Set(byUrl, "url", S("file:///" + path));
    EXPECT_EQ(Text(Get(byUrl, "exists")), "true");
    Set(byUrl, "url", S("file:///" + PathOf("missing")));
    // Setting the url makes a new check, so the answer goes from true to false, where the
    // nativePath setter above left the old answer standing.
    EXPECT_EQ(Text(Get(byUrl, "exists")), "false");
    // The failed check also took away the statistics, so the date raises the same error as on a
    // new File.
    Get(byUrl, "modificationDate");
    EXPECT_EQ(Take(), (Thrown{"Error", 3003}));
}

TEST_F(FileClassTest, SymbolicLinksAreNamedByExtension)
{
    struct Case
    {
        const char* Path;
        bool Link;
    };
    // The text of the path decides: link.lnk answers true though no such file is made here. The
    // ending must be lower case, stand at the very end and have a name before it, so ".lnk" alone
    // is not a link.
    const Case cases[] = {{"C:\\x\\link.lnk", true}, {"C:\\x\\LINK.LNK", false}, {".lnk", false},
                          {"C:\\x.lnk\\y", false},   {"a.lnkx", false},          {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(Text(Get(FileAt(c.Path), "isSymbolicLink")), c.Link ? "true" : "false") << c.Path;
}

TEST_F(FileClassTest, UserDirectoryJoinsTheTwoVariables)
{
    const char* drive = std::getenv("HOMEDRIVE");
    const char* home = std::getenv("HOMEPATH");
    // The values are copied because setenv and unsetenv may invalidate what getenv returned. The
    // pointers then serve only to tell a variable that was unset from one that was empty.
    const std::string keepDrive = drive ? drive : "", keepHome = home ? home : "";
    setenv("HOMEDRIVE", "C:", 1);
    setenv("HOMEPATH", "\\Users\\user", 1);
    // The File is taken while the variables are set but compared after they are restored, so it
    // must hold the path it was built with.
    Value set = Get(ClassOf("flash.filesystem.File"), "userDirectory");
    unsetenv("HOMEDRIVE");
    unsetenv("HOMEPATH");
    Value unset = Get(ClassOf("flash.filesystem.File"), "userDirectory");
    if (drive) setenv("HOMEDRIVE", keepDrive.c_str(), 1);
    if (home) setenv("HOMEPATH", keepHome.c_str(), 1);
    EXPECT_EQ(NativePath(set), "C:\\Users\\user");
    EXPECT_EQ(Text(Get(set, "exists")), "false");
    EXPECT_EQ(NativePath(unset), "");
    // An empty log shows that this getter is implemented, unlike the other directory getters
    // tested in this class.
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(FileClassTest, StaticsAndStubsAnswerTheirDefaults)
{
    Value cls = ClassOf("flash.filesystem.File");
    EXPECT_EQ(Text(Get(cls, "separator")), "\\");
    EXPECT_EQ(Text(Get(cls, "lineEnding")), "\r\n");
    // Drops whatever was logged so far, so that the first case compares its own line alone.
    TakeLog();
    struct Case
    {
        bool Static;
        const char* Member;
        bool Getter;
        const char* Result;
        const char* Line;
    };
    // A stub answers the default of its return type: false for a Boolean, NaN for a Number, null
    // for an object and undefined for a method that returns nothing. In the logged name statics
    // stand under class_ and the others under instance, and a getter's name ends in Get.
    const Case cases[] = {
        {true, "systemCharset", true, "", "class_::File::systemCharsetGet"},
        {true, "createTempFile", false, "null", "class_::File::createTempFile"},
        {true, "getRootDirectories", false, "null", "class_::File::getRootDirectories"},
        {true, "documentsDirectory", true, "./", "class_::File::documentsDirectoryGet"},
        {false, "isDirectory", true, "false", "instance::File::isDirectoryGet"},
        {false, "spaceAvailable", true, "NaN", "instance::File::spaceAvailableGet"},
        {false, "clone", false, "null", "instance::File::clone"},
        {false, "deleteFile", false, "undefined", "instance::File::deleteFile"},
        {false, "canonicalize", false, "undefined", "instance::File::canonicalize"},
    };
    Value f = FileAt("C:\\x");
    for (const Case& c : cases)
    {
        const Value target = c.Static ? cls : f;
        Value result = c.Getter ? Get(target, c.Member) : Call(target, c.Member);
        // This stub returns a File, so its path is compared in place of the object's text.
        if (std::string(c.Member) == "documentsDirectory") result = Get(result, "nativePath");
        EXPECT_EQ(Text(result), c.Result) << c.Member;
        EXPECT_EQ(TakeLog(), std::string("The method ") + c.Line + "() is not implemented\n") << c.Member;
    }
    // isHidden logs only for a file the last check found.
    EXPECT_EQ(Text(Get(f, "isHidden")), "false");
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(Text(Get(FileAt(WriteFile("h", "")), "isHidden")), "false");
    EXPECT_EQ(TakeLog(), "The method instance::File::isHiddenGet() is not implemented\n");
}

} // namespace
} // namespace FilesystemTest
