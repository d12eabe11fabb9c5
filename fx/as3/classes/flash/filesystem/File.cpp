// flash.filesystem.File: a path, its url form under three schemes, name and parent, the statistics
// of the url setter's existence check, and the desktop members that only log.
#include "fx/ASUtils.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/filesystem/FilesystemClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "kernel/StringBuffer.h"
#include "port/crt/Environment.h"
#include "port/fs/RootedPath.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace Lodestone::Fx::AS3
{

namespace
{

// A copy of text with every from byte turned into to.
ASString ReplaceChar(VM& vm, const ASString& text, char from, char to)
{
    const char* p = text.ToCStr();
    const size_t n = text.GetSize();
    // Text without the byte comes back as the same string, so the usual case makes no copy.
    if (!std::memchr(p, from, n)) return text;
    std::string copy(p, n);
    for (char& c : copy)
        if (c == from) c = to;
    return vm.GetStringManager().CreateStringN(copy.data(), copy.size());
}

// Index of the last '\\', else of the last '/'; -1 with neither.
intptr_t LastSeparator(const ASString& path)
{
    // Backslashes are searched through the whole path before any slash is considered, so a
    // backslash wins even when a slash lies further right: in "a\b/c" the answer is 1, not 3.
    const char* p = path.ToCStr();
    const size_t n = path.GetSize();
    for (char sep : {'\\', '/'})
        for (size_t i = n; i-- > 0;)
            if (p[i] == sep) return intptr_t(i);
    return -1;
}

// The path is never the String-typed null: null reads back as the empty path.
ASString NonNull(VM& vm, const ASString& s)
{
    // The test is on the node, not the length: the null string is told from a real empty string by
    // identity.
    return s.GetNode() == vm.GetStringManager().CreateNullString().GetNode()
               ? vm.GetStringManager().CreateEmptyString()
               : s;
}

bool StartsWith(const ASString& s, const char* prefix, size_t size)
{
    // The length is compared first, so memcmp does not read past a text shorter than the prefix.
    return s.GetSize() >= size && std::memcmp(s.ToCStr(), prefix, size) == 0;
}

} // namespace

namespace instance
{

File::File(InstanceTraits& traits) : FileReference(traits) {}

File::~File() = default;

void File::AS3Constructor(unsigned argc, const Value* argv)
{
    // The base constructor runs first, and an exception it leaves pending stops the work here.
    // Without an argument the file keeps its initial state, and no disk check is made.
    FileReference::AS3Constructor(argc, argv);
    if (GetVM().IsException() || argc == 0) return;
    ASString text = GetVM().GetStringManager().CreateEmptyString();
    if (!Classes::ToStringArg(GetVM(), argv[0], text)) return;
    SetPath(text);
    // SetUrl works on the same text again: it recognises a scheme, stores the decoded path with
    // its root kind, and looks the file up on disk.
    SetUrl(text);
}

ASString File::GetNativePath()
{
    // A native path is returned as it stands. Both other kinds are joined to the directory of the
    // script that is running now, so the same File can resolve differently when code from another
    // script file asks.
    if (RootKind == RootKind_Native) return Name;
    VM& vm = GetVM();
    return Classes::JoinPath(vm, Classes::GetCurrentMovieDirectory(vm), Name);
}

// Tells whether the path stays below the folder it belongs to. SetUrl asks before it looks at the
// disk, and FileStream::OpenFile asks before it opens anything, so a change here affects both.
bool File::StaysInRoot()
{
    VM& vm = GetVM();
    const ASString directory = Classes::GetCurrentMovieDirectory(vm);
    const std::string_view root(directory.ToCStr(), directory.GetSize());
    const std::string_view path(Name.ToCStr(), Name.GetSize());
    // For the two application kinds an empty answer from pathBelow means that the path leaves the
    // movie's directory.
    if (RootKind != RootKind_Native) return !port::fs::pathBelow(root, path).empty();
    // A native path is the host's own: it may name the working folder's files and the movie's.
    return port::fs::resolvesBelow("", path) || (!root.empty() && port::fs::resolvesBelow(root, path));
}

// Splits a url into root kind and path, then takes a snapshot of the file on disk. For example
// "app:/data/a%20b.txt" gives the application kind, skips 5 characters, decodes the rest to
// "data/a b.txt" and stores "data\a b.txt".
void File::SetUrl(const ASString& value)
{
    VM& vm = GetVM();
    // These are the values for text without a known scheme: the whole text is then a native path.
    RootKind = RootKind_Native;
    Name = NonNull(vm, value);
    size_t skip = 0;
    if (StartsWith(value, "file:///", 8))
        skip = 8;
    else if (StartsWith(value, "app:/", 5))
        RootKind = RootKind_Application, skip = 5;
    else if (StartsWith(value, "app-storage:/", 13))
        RootKind = RootKind_ApplicationStorage, skip = 13;
    // Decoding is for text behind a scheme. A plain path keeps its percent signs, since
    // "100%25.txt" may be a real file name.
    if (skip)
    {
        StringBuffer decoded;
        if (!ASUtils::DecodeURI(value.ToCStr() + skip, value.GetSize() - skip, decoded, false))
        {
            vm.ThrowArgumentError(FormatErrorText(1052, vm));
            return;
        }
        Name = vm.GetStringManager().CreateStringN(decoded.ToCStr(), decoded.GetSize());
    }
    // Separators are unified after decoding, so that a slash written as an escape and decoded is
    // turned as well. Paths are held with backslashes, and UrlGet turns them back.
    Name = ReplaceChar(vm, Name, '/', '\\');

    // A path that leaves its root names nothing: what lies outside is not even looked at.
    const ASString native = GetNativePath();
    SysFile::FileStat stat{};
    // The root test stands first because && then skips the disk call for a path that leaves its
    // root. HasFile is a snapshot of this moment: a file created or deleted later does not change
    // it.
    HasFile = StaysInRoot() && SysFile::GetFileStat(&stat, String(native.ToCStr(), native.GetSize())) ? 1 : 0;
    if (HasFile)
    {
        // The times are scaled by 1000 before they are stored, and Reserved takes the access time.
        // These three fields are written just for a file that was found; otherwise they keep what
        // they held, so HasFile must be read first.
        ModificationTime = stat.ModifyTime * 1000;
        Reserved = stat.AccessTime * 1000;
        Size = stat.FileSize;
    }
}

} // namespace instance

namespace Classes
{

// The directory of the script file whose code is executing, with its closing separator. It follows
// the call stack, so the answer belongs to the calling script and not to a fixed movie.
ASString GetCurrentMovieDirectory(VM& vm)
{
    StringManager& sm = vm.GetStringManager();
    // With no script frame on the stack there is no file to ask, and the working directory stands
    // in.
    if (vm.GetCallStackSize() == 0) return sm.CreateConstString("./");
    VMAbcFile* file = vm.GetCurrentCallFrame().GetFile();
    if (!file) return sm.CreateEmptyString();
    const String& location = file->GetAbcFile().GetName();
    // dir ends one past the last separator of either kind, so the separator is kept:
    // "movies/ui/main.swf" gives 10 and thus "movies/ui/". A location without separators leaves it
    // at 0, which gives the empty string.
    size_t dir = 0;
    for (size_t i = 0; i < location.GetSize(); ++i)
        if (location.ToCStr()[i] == '/' || location.ToCStr()[i] == '\\') dir = i + 1;
    return sm.CreateStringN(location.ToCStr(), dir);
}

ASString JoinPath(VM& vm, const ASString& directory, const ASString& relative)
{
    ASStringManager& sm = *vm.GetStringManager().GetStringManager();
    ASString joined = directory;
    const size_t d = directory.GetSize(), r = relative.GetSize();
    // A backslash goes between the parts when both have text and neither has one at the joint:
    // "C:\m" and "a.txt" make "C:\m\a.txt". An empty directory adds nothing, so a relative path is
    // not turned into one that starts at the root.
    if (d && directory.ToCStr()[d - 1] != '\\' && r && relative.ToCStr()[0] != '\\')
        joined = sm.CreateCharString(joined, '\\');
    // An empty relative part returns the directory unchanged. The root directory objects depend on
    // this, since their own path is empty.
    if (!r) return joined;
    return ASString(sm.CreateStringNode(joined.ToCStr(), joined.GetSize(), relative.ToCStr(), r));
}

namespace
{

using namespace EventBinding;
using instance::File;

File* Self(const Value& self)
{
    return NativeOf<File>(self);
}

// A new File of vm with path and kind; null when it cannot be made.
SPtr<File> NewFile(VM& vm, const ASString& path, uint32_t kind)
{
    // The class is looked up in this VM because each machine holds its own traits; a failed lookup
    // gives the null pointer callers must expect.
    ClassTraits* traits = vm.GetClassTraitsByInfo(FileType);
    if (!traits) return SPtr<File>();
    Value made;
    traits->GetInstanceTraits().MakeInstance(made, traits->GetInstanceTraits());
    // The smart pointer holds the object once the local value goes away at the end of this
    // function.
    SPtr<File> file(NativeOf<File>(made));
    if (file)
    {
        // Path and kind are set directly, not through SetUrl, so the path is taken literally: no
        // scheme is recognised and nothing is decoded.
        file->SetPath(path);
        file->RootKind = kind;
    }
    return file;
}

void Log(VM& vm, const char* prefix, const ThunkInfo& ti)
{
    ReportNotImplemented(vm, prefix, "File", ti);
}

// ---- class members

template <uint32_t Kind>
void RootDirectoryGet(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    // The path is empty and the kind alone says where the directory lies; GetNativePath turns it
    // into the movie's directory. Both application roots therefore resolve to the same folder and
    // differ in the scheme of their url.
    r.Set(SPtr<Object>(NewFile(vm, vm.GetStringManager().CreateEmptyString(), Kind).GetPtr()));
    Log(vm, "class_::", ti);
}

// cacheDirectory, desktopDirectory and documentsDirectory: the script's directory as a native path.
void MovieDirectoryGet(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    // The directory is taken from the calling script's frame and stored as a native path, so it
    // stays the same when the object is later used from another script.
    r.Set(SPtr<Object>(NewFile(vm, GetCurrentMovieDirectory(vm), File::RootKind_Native).GetPtr()));
    Log(vm, "class_::", ti);
}

void UserDirectoryGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    // These are the two Windows variables that together name the home folder: "C:" and "\Users\me"
    // make "C:\Users\me". No separator is put between them because the second part starts with
    // one.
    const std::string path = port::crt::getEnvironment("HOMEDRIVE") + port::crt::getEnvironment("HOMEPATH");
    r.Set(SPtr<Object>(
        NewFile(vm, vm.GetStringManager().CreateStringN(path.data(), path.size()), File::RootKind_Native)
            .GetPtr()));
}

void LineEndingGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // A fixed Windows line ending, whatever platform the movie runs on.
    result.SetString(vm.GetStringManager().CreateConstString("\r\n"));
}

void SeparatorGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // The same separator that the path setters store, so script code that splits nativePath at it
    // matches.
    result.SetString(vm.GetStringManager().CreateConstString("\\"));
}

// A member that logs under prefix and answers the default of R (NaN for Number).
template <const char* Prefix, class R = void>
void Stub(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // A member without a result type leaves the result value untouched and just logs.
    if constexpr (std::is_void_v<R>)
        Log(vm, Prefix, ti);
    else if constexpr (std::is_same_v<R, double>)
    {
        ThunkResult<double> r(vm, result);
        // Number needs its own branch because the default of a double is 0, which a script could
        // take for a real amount.
        r.Set(std::nan(""));
        Log(vm, Prefix, ti);
    }
    else
    {
        // The result holder is never set here, so the script receives the default value of R.
        ThunkResult<R> r(vm, result);
        Log(vm, Prefix, ti);
    }
}
// The prefixes are named arrays because a string literal cannot be a template argument, while the
// address of a constant with static storage can.
inline constexpr char ClassPrefix[] = "class_::";
inline constexpr char InstancePrefix[] = "instance::";
template <class R = void>
constexpr auto ClassStub = Stub<ClassPrefix, R>;
template <class R = void>
constexpr auto InstanceStub = Stub<InstancePrefix, R>;

// ---- instance members

void NameGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    File* f = Self(self);
    if (!f) return;
    const ASString& path = f->GetPath();
    // The name is what follows the last separator: "data\a.txt" gives index 4 and the 5 characters
    // of "a.txt". Without a separator the whole path is the name, and a path that ends in one has
    // an empty name.
    const intptr_t i = LastSeparator(path);
    if (i < 0)
        r.Set(path);
    else
        r.Set(vm.GetStringManager().CreateStringN(path.ToCStr() + i + 1, path.GetSize() - size_t(i) - 1));
}

void ExistsGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // Answers from the snapshot SetUrl took; the disk is not asked again.
    if (File* f = Self(self)) r.Set(f->HasFile != 0);
}

void IsHiddenGet(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // The member is reported as not implemented just when the file was found. The answer is the
    // default, false, in either case.
    if (File* f = Self(self); f && f->HasFile) Log(vm, InstancePrefix, ti);
}

void IsSymbolicLinkGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    File* f = Self(self);
    if (!f) return;
    const char* p = f->GetPath().ToCStr();
    const size_t n = f->GetPath().GetSize();
    // Decided by the text alone, without looking at the disk. The scan stops at the last dot,
    // which must start exactly ".lnk" in lower case: "a.lnk" has its dot at 1 of 5 characters and
    // is a link, while a bare ".lnk" has it at 0 and is not.
    for (size_t i = n; i-- > 0;)
        if (p[i] == '.')
        {
            r.Set(i != 0 && n - i == 4 && std::memcmp(p + i, ".lnk", 4) == 0);
            return;
        }
}

void NativePathGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (File* f = Self(self)) r.Set(f->GetNativePath());
}

void NativePathSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    File* f = Self(self);
    if (!f || !argc) return;
    // Assigning a native path drops any application root the file had. Unlike the url setter, this
    // one recognises no scheme and decodes no escapes.
    f->RootKind = File::RootKind_Native;
    f->SetPath(ReplaceChar(vm, NonNull(vm, ConvertArg<ASString>(vm, argv[0])), '/', '\\'));
}

void ParentGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    File* f = Self(self);
    if (!f) return;
    const ASString& path = f->GetPath();
    const intptr_t i = LastSeparator(path);
    // The empty path is a root and has no parent, so the script gets null. This is what ends a
    // loop that walks upwards.
    if (i < 0 && path.GetSize() == 0) return;
    // The separator itself is left out: "data\a.txt" has the parent "data", and "data" has the
    // empty path, which is the root of its kind.
    const ASString parent = i < 0 ? vm.GetStringManager().CreateEmptyString()
                                  : vm.GetStringManager().CreateStringN(path.ToCStr(), size_t(i));
    // The parent keeps the root kind, so the parent of an "app:/" file is again an "app:/" file.
    SPtr<File> made = NewFile(vm, parent, f->RootKind);
    if (made) made->Downloaded = f->Downloaded;
    r.Set(SPtr<Object>(made.GetPtr()));
}

void UrlGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    File* f = Self(self);
    if (!f) return;
    // Indexed by RootKind, so the order must match the values of those constants. A kind above 2
    // falls back to the first entry, which keeps the index inside the array.
    static const char* const Schemes[] = {"file:///", "app:/", "app-storage:/"};
    StringBuffer url;
    url.AppendString(Schemes[f->RootKind <= 2 ? f->RootKind : 0]);
    // Separators are turned before encoding, because a backslash would be escaped as %5C and would
    // no longer separate folders. This and the encoding undo what SetUrl does to a url with a
    // scheme.
    const ASString path = ReplaceChar(vm, f->GetPath(), '\\', '/');
    // The encoded path is appended to the buffer that already holds the scheme. Text that cannot
    // be encoded raises an ArgumentError, and no url is returned.
    if (!ASUtils::EncodeURI(path.ToCStr(), path.GetSize(), url, false))
    {
        vm.ThrowArgumentError(FormatErrorText(1052, vm));
        return;
    }
    r.Set(vm.GetStringManager().CreateStringN(url.ToCStr(), url.GetSize()));
}

void UrlSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (File* f = Self(self); f && argc) f->SetUrl(ConvertArg<ASString>(vm, argv[0]));
}

// Type lists for the tables below, result first; a null first entry stands for a member that
// returns nothing.
const TypeInfo* const FileResult[] = {&FileType};
const TypeInfo* const StringArray[] = {nullptr, &StringType, &ArrayType};
const TypeInfo* const ReferenceBool[] = {nullptr, &FileReferenceType, &BooleanType};
const TypeInfo* const StringFromReference[] = {&StringType, &FileReferenceType, &BooleanType};
const TypeInfo* const FileFromString[] = {&FileType, &StringType};

// Entries made with ClassStub log the call and answer a default, so a script gets no error from
// them. An implementation replaces the function in the first column and must keep to the type list
// beside it.
constinit const ThunkInfo ClassMethods[] = {
    {RootDirectoryGet<File::RootKind_Application>, FileResult, "applicationDirectory", nullptr, Getter(),
     nullptr},
    {RootDirectoryGet<File::RootKind_ApplicationStorage>, FileResult, "applicationStorageDirectory", nullptr,
     Getter(), nullptr},
    {MovieDirectoryGet, FileResult, "cacheDirectory", nullptr, Getter(), nullptr},
    {MovieDirectoryGet, FileResult, "desktopDirectory", nullptr, Getter(), nullptr},
    {MovieDirectoryGet, FileResult, "documentsDirectory", nullptr, Getter(), nullptr},
    {UserDirectoryGet, FileResult, "userDirectory", nullptr, Getter(), nullptr},
    {LineEndingGet, StringResult, "lineEnding", nullptr, Getter(), nullptr},
    {SeparatorGet, StringResult, "separator", nullptr, Getter(), nullptr},
    {ClassStub<ASString>, StringResult, "systemCharset", nullptr, Getter(), nullptr},
    {ClassStub<SPtr<Object>>, FileResult, "createTempDirectory", nullptr, Method(0, 0), nullptr},
    {ClassStub<SPtr<Object>>, FileResult, "createTempFile", nullptr, Method(0, 0), nullptr},
    {ClassStub<SPtr<Object>>, ArrayResult, "getRootDirectories", nullptr, Method(0, 0), nullptr},
};

// Method takes the least and the greatest number of arguments: copyTo may be called with 1 or 2.
// Entries made with InstanceStub do no file work, so deleteFile or moveTo leave the disk
// unchanged.
constinit const ThunkInfo InstanceMethods[] = {
    {NameGet, StringResult, "name", nullptr, Getter(), nullptr},
    {GetBool<File, &File::Downloaded>, BooleanResult, "downloaded", nullptr, Getter(), nullptr},
    {SetBool<File, &File::Downloaded>, BooleanArg, "downloaded", nullptr, Setter(), nullptr},
    {ExistsGet, BooleanResult, "exists", nullptr, Getter(), nullptr},
    {InstanceStub<bool>, BooleanResult, "isDirectory", nullptr, Getter(), nullptr},
    {IsHiddenGet, BooleanResult, "isHidden", nullptr, Getter(), nullptr},
    {InstanceStub<bool>, BooleanResult, "isPackage", nullptr, Getter(), nullptr},
    {IsSymbolicLinkGet, BooleanResult, "isSymbolicLink", nullptr, Getter(), nullptr},
    {NativePathGet, StringResult, "nativePath", nullptr, Getter(), nullptr},
    {NativePathSet, StringArg, "nativePath", nullptr, Setter(), nullptr},
    {ParentGet, FileResult, "parent", nullptr, Getter(), nullptr},
    {InstanceStub<bool>, BooleanResult, "preventBackup", nullptr, Getter(), nullptr},
    {InstanceStub<>, BooleanArg, "preventBackup", nullptr, Setter(), nullptr},
    {InstanceStub<double>, NumberResult, "spaceAvailable", nullptr, Getter(), nullptr},
    {UrlGet, StringResult, "url", nullptr, Getter(), nullptr},
    {UrlSet, StringArg, "url", nullptr, Setter(), nullptr},
    {InstanceStub<>, StringArg, "browseForDirectory", nullptr, Method(1, 1), nullptr},
    {InstanceStub<>, StringArray, "browseForOpen", nullptr, Method(1, 2), nullptr},
    {InstanceStub<>, StringArray, "browseForOpenMultiple", nullptr, Method(1, 2), nullptr},
    {InstanceStub<>, StringArg, "browseForSave", nullptr, Method(1, 1), nullptr},
    {InstanceStub<>, NoResult, "cancel", nullptr, Method(0, 0), nullptr},
    {InstanceStub<>, NoResult, "canonicalize", nullptr, Method(0, 0), nullptr},
    {InstanceStub<SPtr<Object>>, FileResult, "clone", nullptr, Method(0, 0), nullptr},
    {InstanceStub<>, ReferenceBool, "copyTo", nullptr, Method(1, 2), nullptr},
    {InstanceStub<>, ReferenceBool, "copyToAsync", nullptr, Method(1, 2), nullptr},
    {InstanceStub<>, NoResult, "createDirectory", nullptr, Method(0, 0), nullptr},
    {InstanceStub<>, BooleanArg, "deleteDirectory", nullptr, Method(0, 1), nullptr},
    {InstanceStub<>, BooleanArg, "deleteDirectoryAsync", nullptr, Method(0, 1), nullptr},
    {InstanceStub<>, NoResult, "deleteFile", nullptr, Method(0, 0), nullptr},
    {InstanceStub<>, NoResult, "deleteFileAsync", nullptr, Method(0, 0), nullptr},
    {InstanceStub<SPtr<Object>>, ArrayResult, "getDirectoryListing", nullptr, Method(0, 0), nullptr},
    {InstanceStub<>, NoResult, "getDirectoryListingAsync", nullptr, Method(0, 0), nullptr},
    {InstanceStub<ASString>, StringFromReference, "getRelativePath", nullptr, Method(1, 2), nullptr},
    {InstanceStub<>, ReferenceBool, "moveTo", nullptr, Method(1, 2), nullptr},
    {InstanceStub<>, ReferenceBool, "moveToAsync", nullptr, Method(1, 2), nullptr},
    {InstanceStub<>, NoResult, "moveToTrash", nullptr, Method(0, 0), nullptr},
    {InstanceStub<>, NoResult, "moveToTrashAsync", nullptr, Method(0, 0), nullptr},
    {InstanceStub<>, NoResult, "openWithDefaultApplication", nullptr, Method(0, 0), nullptr},
    {InstanceStub<SPtr<Object>>, FileFromString, "resolvePath", nullptr, Method(1, 1), nullptr},
};

ClassTraits* MakeFile(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<File>>(vm, FileInfo);
}

} // namespace

// No final flag is given, so scripts may derive from File. The base type must match the native
// base class, since instances are created with the size given here.
const TypeInfo FileType = NativeType(0, "File", "flash.filesystem", &FileReferenceType, sizeof(File),
                                     ClassMethods, {}, InstanceMethods);
const ClassInfo FileInfo = NativeInfo(FileType, MakeFile, ClassMethods, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
