// SharedObject, FileReference, NetConnection, the flash.net constants and placeholders, and the
// registry entries of the flash.net classes built here.
#include "fx/as3/classes/flash/net/NetServiceClasses.h"

#include "fx/MovieServices.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Date.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/net/Socket.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/Amf3.h"
#include "fx/load/LoadStates.h"
#include "fx/load/States.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Implements the flash.net classes for stored data, files and connections. The fullest path is the
// shared object's: GetLocal answers from a cache on the class object or loads bytes from the
// movie's storage and decodes them as AMF3, and Flush encodes the same data and saves it under the
// same name and path. File references answer from fields on the instance, while the connection
// class and the placeholders mostly lead to not-implemented stubs. Each class pairs a TypeInfo and
// a ClassInfo with a Make function, and the table at the end lists them for registration.
SharedObject::SharedObject(InstanceTraits& traits)
    : EventDispatcher(traits), Name(traits.GetVM().GetStringManager().CreateEmptyString()),
      LocalPath(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

SharedObject::~SharedObject() = default;

void SharedObject::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // The base visits its own references first. Data must be visited as well, because a script can
    // store a reference back to this object in it, and the collector can find such a cycle only
    // through this visit.
    EventDispatcher::ForEachChild_GC(collector, visitor);
    Data.Visit(collector, visitor);
}

ASString SharedObject::GetName() const
{
    return Name;
}

// Name starts as an empty string, so the name getter has a valid string to return before a file is
// chosen.
FileReference::FileReference(InstanceTraits& traits)
    : EventDispatcher(traits), Name(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

FileReference::~FileReference() = default;

} // namespace instance

namespace Classes
{

void SharedObjectClass::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    NativeClass::ForEachChild_GC(collector, visitor);
    // The cache holds counted references, so a cached shared object stays alive with its class
    // object even after scripts drop it. Each entry is reported so that cycles through the cache
    // are visible to the collector.
    for (auto& entry : Cache)
        entry.second.Visit(collector, visitor);
}

// Tells whether a name may be used for a shared object. An empty name passes, since the loop has
// nothing to reject.
bool IsValidSharedObjectName(const ASString& name)
{
    const char* pos = name.ToCStr();
    const char* end = pos + name.GetSize();
    while (pos < end)
    {
        // This moves pos past one whole character, so the tests below see code points and not
        // single UTF-8 bytes.
        const uint32_t c = name.GetNextChar(&pos);
        // A zero with pos beyond the end means that decoding ran off the string. A zero inside the
        // name leaves pos within bounds, and the scan goes on.
        if (c == 0 && pos > end) break;
        // Both guards on c matter. strchr also matches the terminating zero, so c of 0 would count
        // as found. It also narrows its argument to a char, so 0x120 would turn into 0x20 and be
        // taken for a space.
        if (std::strchr(" #%&',:;<>?\\~", int(c)) && c != 0 && c < 0x80) return false;
        // These are whitespace code points in decimal: 9 to 13 run from tab to carriage return,
        // 8192 to 8202 are the typographic spaces, and 12288 is the ideographic space. A no-break
        // space, 160, is not among them and passes.
        const bool blank = (c >= 9 && c <= 13) || (c >= 28 && c <= 32) || c == 133 || c == 5760 ||
                           c == 6158 || (c >= 8192 && c <= 8202) || c == 8232 || c == 8233 || c == 8287 ||
                           c == 12288;
        if (blank) return false;
    }
    return true;
}

// Finds the last dot and sets start to its index, so the slice from start includes the dot. For
// "photo.tar.gz" start becomes 9 and the slice is ".gz". When the result is false, start is left
// as it was.
bool FileTypeSlice(const char* name, size_t size, size_t& start)
{
    // The index runs one ahead of the character tested because size_t cannot go below zero; an
    // empty name skips the loop.
    for (size_t i = size; i > 0; --i)
        if (name[i - 1] == '.')
        {
            // A name whose last dot is its first character, such as ".profile", has no type.
            if (i - 1 == 0) return false;
            start = i - 1;
            return true;
        }
    return false;
}

namespace
{

using namespace EventBinding;
using instance::FileReference;
using instance::SharedObject;

MovieServices* MovieOf(VM& vm)
{
    // The cast is unchecked and relies on the VM's global object being a GlobalObjectImpl. A null
    // global is passed on as a null movie.
    auto* global = static_cast<GlobalObjectImpl*>(vm.GetGlobalObject());
    return global ? global->GetMovieServices() : nullptr;
}

// Returns the movie's storage, or null when there is no movie, no state bag or no such state. The
// optional opener comes from the same state bag, so one call gives callers both things that
// loading and saving need.
Ptr<SharedObjectStorage> StorageOf(VM& vm, Ptr<FileOpener>* opener = nullptr)
{
    MovieServices* movie = MovieOf(vm);
    StateBag* states = movie ? movie->GetMovieStates() : nullptr;
    if (!states) return nullptr;
    // This is set before the storage lookup, so the opener may be filled in even when the returned
    // storage is null.
    if (opener) *opener = states->GetFileOpener();
    return states->GetTypedState<SharedObjectStorage>(State_SharedObjectStorage);
}

String TextOf(const ASString& s)
{
    // The size is passed explicitly, so a zero byte inside the text does not cut it short.
    return String(s.ToCStr(), s.GetSize());
}

// ---- SharedObject

// The stored value when the bytes hold exactly one object that is not a class; false otherwise
// (any decoding error cleared).
bool DecodeStored(VM& vm, const std::vector<uint8_t>& bytes, Value& out)
{
    // The holder keeps the byte array alive while the plain pointer below is in use, so it has to
    // outlive the reader.
    Value holder;
    instance::ByteArray* array = MakeByteArrayInstance(vm, holder);
    if (!array) return false;
    if (!array->Assign(bytes.data(), bytes.size())) return false;
    Amf3Classes host(vm);
    Amf3Reader reader(vm, *array, *array, host);
    Value v;
    if (!reader.ReadValue(v))
    {
        // Damaged bytes are an expected case here, so the decoder's exception is dropped and the
        // caller sees only false, not a script error.
        vm.ClearException();
        return false;
    }
    // The value must use up all the bytes: an object followed by even one extra byte is refused,
    // as are null and plain values such as numbers.
    if (array->GetAvailable() != 0 || !v.IsObject() || !v.GetObject()) return false;
    out.Assign(v);
    return true;
}

// Returns the shared object for a name and path. The cache comes first, then the name check, then
// storage. A refused name or refused stored data answers null, while a failed conversion or
// construction returns with result untouched. The optional third argument is accepted by the
// method table but not read.
void GetLocal(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    // This is a static method, so self is the class object, which is where the cache lives.
    auto* cls = dynamic_cast<SharedObjectClass*>(ObjectOf(self));
    if (!cls) return;
    const StringManager& strings = vm.GetStringManager();
    ASString name = strings.CreateEmptyString();
    ASString path = strings.CreateEmptyString();
    if (argc && !argv[0].IsNull() && !argv[0].ToString(name)) return;
    // An undefined path counts as not given and stays empty. The name has no such exception, so an
    // undefined name goes through ToString.
    if (argc > 1 && !argv[1].IsNull() && !argv[1].IsUndefined() && !argv[1].ToString(path)) return;
    // The path is part of the key, so one name under two paths makes two objects: path "/game" and
    // name "save" give "/game:save".
    std::string key(path.ToCStr(), path.GetSize());
    key += ':';
    key.append(name.ToCStr(), name.GetSize());
    if (auto found = cls->Cache.find(key); found != cls->Cache.end())
    {
        // A hit returns the same instance, so scripts that ask twice share its data, including
        // changes not yet flushed, and storage is not read again.
        result.SetObject(found->second);
        return;
    }
    if (!IsValidSharedObjectName(name))
    {
        result.SetNull();
        return;
    }
    Value made;
    // The Value made keeps the new object alive on every early return below; so is only a plain
    // pointer to it.
    if (!vm.ConstructByTypeInfo(made, SharedObjectType, 0, nullptr)) return;
    SharedObject* so = NativeOf<SharedObject>(made);
    if (!so) return;
    so->Name = name;
    so->LocalPath = path;

    Ptr<FileOpener> opener;
    Ptr<SharedObjectStorage> storage = StorageOf(vm, &opener);
    std::vector<uint8_t> bytes;
    // This stays true when there is no storage, when nothing could be loaded, or when unreadable
    // bytes were put aside. In those cases the object starts with empty data.
    bool fresh = true;
    if (storage && storage->Load(TextOf(name), TextOf(path), opener.GetPtr(), bytes))
    {
        Value stored;
        if (DecodeStored(vm, bytes, stored))
        {
            Object* object = static_cast<Object*>(stored.GetObject());
            // A class read back (a class object's traits are class traits) is refused.
            if (object->GetTraits().IsClassTraits())
            {
                // Returning before the cache is filled means that the next call reads storage
                // again.
                result.SetNull();
                return;
            }
            so->Data = object;
            fresh = false;
        }
        // Unreadable bytes go aside so that the next flush cannot overwrite them; when they cannot,
        // nothing is cached and nothing is flushed over them.
        else if (!storage->KeepAside(TextOf(name), TextOf(path), opener.GetPtr()))
        {
            result.SetNull();
            return;
        }
    }
    if (fresh)
    {
        so->Data = vm.MakeObject();
        if (!so->Data) return;
    }
    // Caching comes last, so each entry goes in with its data set, and a call that failed on the
    // way leaves nothing behind to be found later.
    cls->Cache[key] = SPtr<SharedObject>(so);
    result.Assign(made);
}

void DataGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    (void)vm;
    SharedObject* so = NativeOf<SharedObject>(self);
    if (!so) return;
    // A shared object that did not come through GetLocal may have no data and answers null. A self
    // of another type leaves result untouched.
    if (so->Data)
        result.SetObject(so->Data);
    else
        result.SetNull();
}

// Encodes the data in full before touching storage, then saves it. The optional argument is not
// read.
void Flush(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    SharedObject* so = NativeOf<SharedObject>(self);
    if (!so) return;
    Ptr<FileOpener> opener;
    Ptr<SharedObjectStorage> storage = StorageOf(vm, &opener);
    if (!storage)
    {
        // The same error, 1501, is raised for missing storage here and for a failed save below, so
        // a script cannot tell the two apart.
        vm.ThrowError(FormatErrorText(1501, vm));
        return;
    }
    Value holder;
    instance::ByteArray* array = MakeByteArrayInstance(vm, holder);
    if (!array) return;
    Amf3Classes host(vm);
    Amf3Writer writer(vm, *array, *array, host);
    Value data;
    if (so->Data)
        data.SetObject(so->Data);
    else
        data.SetNull();
    // A value that cannot be encoded ends the call here, before Save, so the stored copy stays as
    // it was.
    if (!writer.WriteValue(data)) return;
    std::vector<uint8_t> bytes(array->GetData(), array->GetData() + array->GetLength());
    // Name, path and opener are passed just as GetLocal passes them to Load, so that the next load
    // finds this record.
    if (!storage->Save(TextOf(so->Name), TextOf(so->LocalPath), opener.GetPtr(), bytes))
    {
        vm.ThrowError(FormatErrorText(1501, vm));
        return;
    }
    // The save has finished by now, so the answer is the text of the FLUSHED constant; "pending"
    // is not returned from here.
    result = Value::ConstructString(vm.GetStringManager().CreateString("flushed"));
}

// R is the type the stub answers with, and void suits setters and methods without a result. The
// alias ties each row to SharedObjectType, the class the stub belongs to.
template <class R = void>
constexpr auto SharedObjectStub = NotImplementedMember<SharedObjectType, R, true>;

// The first entry is the result type and the arguments follow, with null for no result or an
// untyped value. An array needs one entry more than the largest argument count in its row:
// getLocal takes up to three and has four.
const TypeInfo* const GetLocalArgs[] = {&SharedObjectType, &StringType, &StringType, &BooleanType};
const TypeInfo* const GetRemoteArgs[] = {&SharedObjectType, &StringType, &StringType, nullptr, &BooleanType};
const TypeInfo* const ConnectArgs[] = {nullptr, &NetConnectionType, &StringType};
const TypeInfo* const StringObject[] = {nullptr, &StringType, &ObjectType};
const TypeInfo* const AnyResult[] = {nullptr};
const TypeInfo* const StringOfInt[] = {&StringType, &IntType};
const TypeInfo* const AnyArg[] = {nullptr, nullptr};

// This is a class method, so it reports itself with the class prefix, and it answers null because
// its declared result is an object.
void GetRemote(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ReportNotImplemented(vm, "class_::", "SharedObject", ti);
    result.SetNull();
}

constinit const ThunkInfo SharedObjectClassMethods[] = {
    {GetLocal, GetLocalArgs, "getLocal", nullptr, Method(1, 3), nullptr},
    {GetRemote, GetRemoteArgs, "getRemote", nullptr, Method(1, 4), nullptr},
};

// Only data and flush do work here; the other rows are stubs. That includes clear, so calling it
// leaves both the data and the stored copy alone.
constinit const ThunkInfo SharedObjectMethods[] = {
    {DataGet, ObjectResult, "data", nullptr, Getter(), nullptr},
    {Flush, StringOfInt, "flush", nullptr, Method(0, 1), nullptr},
    {SharedObjectStub<SPtr<Object>>, ObjectResult, "client", nullptr, Getter(), nullptr},
    {SharedObjectStub<>, ObjectArg, "client", nullptr, Setter(), nullptr},
    {SharedObjectStub<>, UIntArg, "defaultObjectEncoding", nullptr, Setter(), nullptr},
    {SharedObjectStub<>, NumberArg, "fps", nullptr, Setter(), nullptr},
    {SharedObjectStub<uint32_t>, UIntResult, "objectEncoding", nullptr, Getter(), nullptr},
    {SharedObjectStub<>, UIntArg, "objectEncoding", nullptr, Setter(), nullptr},
    {SharedObjectStub<uint32_t>, UIntResult, "size", nullptr, Getter(), nullptr},
    {SharedObjectStub<>, NoResult, "clear", nullptr, Method(0, 0), nullptr},
    {SharedObjectStub<>, NoResult, "close", nullptr, Method(0, 0), nullptr},
    {SharedObjectStub<>, ConnectArgs, "connect", nullptr, Method(1, 2), nullptr},
    {SharedObjectStub<>, NoResult, "send", nullptr, RestMethod(0), nullptr},
    {SharedObjectStub<>, StringArg, "setDirty", nullptr, Method(1, 1), nullptr},
    {SharedObjectStub<>, StringObject, "setProperty", nullptr, Method(1, 2), nullptr},
};

ClassTraits* MakeSharedObject(VM& vm)
{
    // The class object must be a SharedObjectClass, because GetLocal casts to that type to reach
    // the cache.
    return MakeNativeClass<SharedObjectClass, EventInstanceTraits<SharedObject>>(vm, SharedObjectInfo);
}

// ---- FileReference

FileReference* FileSelf(const Value& self)
{
    return NativeOf<FileReference>(self);
}

// Error 3003 for a reference without a file; false then.
bool HasFile(VM& vm, FileReference& f)
{
    // On false an exception is already pending, so callers return at once without setting a
    // result.
    if (f.HasFile) return true;
    vm.ThrowError(FormatErrorText(3003, vm));
    return false;
}

void FileNameGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (FileReference* f = FileSelf(self)) r.Set(f->Name);
}
void FileSizeGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // Unlike the name, the size needs a file. The instance is tested first because HasFile takes a
    // reference.
    if (FileReference* f = FileSelf(self); f && HasFile(vm, *f)) r.Set(double(f->Size));
}
// Serves both modificationDate and creationDate, so the two answer the same time.
void FileDateGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    FileReference* f = FileSelf(self);
    if (!f || !HasFile(vm, *f)) return;
    Amf3Classes host(vm);
    Value date;
    if (host.MakeDate(double(f->ModificationTime), date)) result.Assign(date);
}
void FileCreatorGet(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    // The creator is null whether or not a file is present, and no error is raised.
    result.SetNull();
}
void FileExtensionGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    FileReference* f = FileSelf(self);
    if (!f) return;
    size_t start = 0;
    // The extension leaves the dot out: for "photo.png" start is 5, and three characters from
    // index 6 give "png".
    if (FileTypeSlice(f->Name.ToCStr(), f->Name.GetSize(), start))
        r.Set(
            vm.GetStringManager().CreateStringN(f->Name.ToCStr() + start + 1, f->Name.GetSize() - start - 1));
}
void FileTypeGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    FileReference* f = FileSelf(self);
    if (!f) return;
    size_t start = 0;
    // The type keeps the dot, so "photo.png" gives ".png". A name without a usable dot gives null.
    if (FileTypeSlice(f->Name.ToCStr(), f->Name.GetSize(), start))
        result = Value::ConstructString(
            vm.GetStringManager().CreateStringN(f->Name.ToCStr() + start, f->Name.GetSize() - start));
    else
        result.SetNull();
}

template <class R = void>
constexpr auto FileStub = NotImplementedMember<FileReferenceType, R, true>;

const TypeInfo* const ByteArrayResult[] = {&ByteArrayType};
const TypeInfo* const DateResult[] = {&DateType};
const TypeInfo* const BrowseArgs[] = {&BooleanType, &ArrayType};
const TypeInfo* const DownloadArgs[] = {nullptr, nullptr, &StringType};
const TypeInfo* const SaveArgs[] = {nullptr, nullptr, &StringType};
const TypeInfo* const UploadArgs[] = {nullptr, nullptr, &StringType, &BooleanType};

// The data, browse, transfer and save rows are stubs; the getters above them read the instance,
// except creator, which is fixed.
constinit const ThunkInfo FileReferenceMethods[] = {
    {FileNameGet, StringResult, "name", nullptr, Getter(), nullptr},
    {FileSizeGet, NumberResult, "size", nullptr, Getter(), nullptr},
    {FileDateGet, DateResult, "modificationDate", nullptr, Getter(), nullptr},
    {FileDateGet, DateResult, "creationDate", nullptr, Getter(), nullptr},
    {FileCreatorGet, StringResult, "creator", nullptr, Getter(), nullptr},
    {FileExtensionGet, StringResult, "extension", nullptr, Getter(), nullptr},
    {FileTypeGet, StringResult, "type", nullptr, Getter(), nullptr},
    {FileStub<SPtr<Object>>, ByteArrayResult, "data", nullptr, Getter(), nullptr},
    {FileStub<bool>, BrowseArgs, "browse", nullptr, Method(0, 1), nullptr},
    {FileStub<>, NoResult, "cancel", nullptr, Method(0, 0), nullptr},
    {FileStub<>, DownloadArgs, "download", nullptr, Method(1, 2), nullptr},
    {FileStub<>, NoResult, "load", nullptr, Method(0, 0), nullptr},
    {FileStub<>, SaveArgs, "save", nullptr, Method(1, 2), nullptr},
    {FileStub<>, UploadArgs, "upload", nullptr, Method(1, 3), nullptr},
    {FileStub<>, AnyArg, "uploadUnencoded", nullptr, Method(1, 1), nullptr},
};

ClassTraits* MakeFileReference(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<FileReference>>(vm, FileReferenceInfo);
}

// ---- NetConnection

void NetConnect(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*) {}

template <class R = void>
constexpr auto NetStub = NotImplementedMember<NetConnectionType, R, true>;

const TypeInfo* const AddHeaderArgs[] = {nullptr, &StringType, &BooleanType, &ObjectType};

// The connect row is the only one that is not a stub: it takes any arguments and does nothing, so
// a script that calls it carries on without an error.
constinit const ThunkInfo NetConnectionMethods[] = {
    {NetConnect, NoResult, "connect", nullptr, RestMethod(0), nullptr},
    {NetStub<SPtr<Object>>, ObjectResult, "client", nullptr, Getter(), nullptr},
    {NetStub<>, ObjectArg, "client", nullptr, Setter(), nullptr},
    {NetStub<bool>, BooleanResult, "connected", nullptr, Getter(), nullptr},
    {NetStub<ASString>, StringResult, "connectedProxyType", nullptr, Getter(), nullptr},
    {NetStub<>, UIntArg, "defaultObjectEncoding", nullptr, Setter(), nullptr},
    {NetStub<uint32_t>, UIntResult, "objectEncoding", nullptr, Getter(), nullptr},
    {NetStub<>, UIntArg, "objectEncoding", nullptr, Setter(), nullptr},
    {NetStub<ASString>, StringResult, "proxyType", nullptr, Getter(), nullptr},
    {NetStub<>, StringArg, "proxyType", nullptr, Setter(), nullptr},
    {NetStub<ASString>, StringResult, "uri", nullptr, Getter(), nullptr},
    {NetStub<bool>, BooleanResult, "usingTLS", nullptr, Getter(), nullptr},
    {NetStub<>, AddHeaderArgs, "addHeader", nullptr, Method(1, 3), nullptr},
    {NetStub<>, NoResult, "call", nullptr, RestMethod(0), nullptr},
    {NetStub<>, NoResult, "close", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeNetConnection(VM& vm)
{
    // NetConnection has no instance type of its own and uses a plain EventDispatcher. If it gains
    // fields, this argument and the size in NetConnectionType have to change together.
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm,
                                                                                        NetConnectionInfo);
}

// ---- constants

inline constexpr std::array<ConstantText, 2> FlushStatusConstants = {{
    {"FLUSHED", "flushed"},
    {"PENDING", "pending"},
}};
// The members come from the same array that the class object is built on in MakeFlushStatus, so a
// constant added there needs no second edit.
constexpr auto FlushStatusMembers = TextConstantMembers<FlushStatusConstants>();

ClassTraits* MakeFlushStatus(VM& vm);

// The constants are ordinary fields of the class object, not static ones, because the member table
// finds them by their offset in it.
class ObjectEncodingClass final : public NativeClass
{
public:
    explicit ObjectEncodingClass(ClassTraits& traits) : NativeClass(traits) {}
    uint32_t Amf0 = 0;
    uint32_t Amf3 = 3;
    uint32_t Default = 3;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Each row pairs a field's offset with the unsigned type, so the fields must stay uint32_t. The
// warning is turned off because offsetof is only conditionally supported for a class that is not
// standard layout.
constinit const MemberInfo ObjectEncodingMembers[] = {
    {"AMF0", nullptr, MemberLayout(uint32_t(offsetof(ObjectEncodingClass, Amf0)), SlotInfo::BT_UInt, true),
     0},
    {"AMF3", nullptr, MemberLayout(uint32_t(offsetof(ObjectEncodingClass, Amf3)), SlotInfo::BT_UInt, true),
     0},
    {"DEFAULT", nullptr,
     MemberLayout(uint32_t(offsetof(ObjectEncodingClass, Default)), SlotInfo::BT_UInt, true), 0},
};
#pragma GCC diagnostic pop

const TypeInfo* const WriterArg[] = {nullptr, nullptr};

constinit const ThunkInfo ObjectEncodingClassMethods[] = {
    {NotImplementedThunk, WriterArg, "dynamicPropertyWriter", nullptr, Setter(), nullptr},
};

// ---- placeholders

constinit const ThunkInfo FileReferenceListMethods[] = {
    {NotImplementedThunk, ArrayResult, "fileList", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BrowseArgs, "browse", nullptr, Method(0, 1), nullptr},
};
constinit const ThunkInfo FileFilterMethods[] = {
    {NotImplementedThunk, StringResult, "description", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringArg, "description", nullptr, Setter(), nullptr},
    {NotImplementedThunk, StringResult, "extension", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringArg, "extension", nullptr, Setter(), nullptr},
    {NotImplementedThunk, StringResult, "macType", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringArg, "macType", nullptr, Setter(), nullptr},
};
constinit const ThunkInfo LocalConnectionMethods[] = {
    {NotImplementedThunk, ObjectResult, "client", nullptr, Getter(), nullptr},
    {NotImplementedThunk, ObjectArg, "client", nullptr, Setter(), nullptr},
    {NotImplementedThunk, StringResult, "domain", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NoResult, "allowDomain", nullptr, RestMethod(0), nullptr},
    {NotImplementedThunk, NoResult, "allowInsecureDomain", nullptr, RestMethod(0), nullptr},
    {NotImplementedThunk, NoResult, "send", nullptr, RestMethod(0), nullptr},
    {NotImplementedThunk, NoResult, "close", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringArg, "connect", nullptr, Method(1, 1), nullptr},
};
// Package and interface name are joined by a colon. The rows below pass them as the method's
// namespace, where the other tables have null.
constexpr const char* OutputNs = "flash.net:IDynamicPropertyOutput";
constexpr const char* WriterNs = "flash.net:IDynamicPropertyWriter";
const TypeInfo* const StringAny[] = {nullptr, &StringType, nullptr};
const TypeInfo* const ObjectOutput[] = {nullptr, &ObjectType, nullptr};
constinit const ThunkInfo PropertyOutputMethods[] = {
    {NotImplementedThunk, StringAny, "writeDynamicProperty", OutputNs, Method(2, 2), nullptr},
};
constinit const ThunkInfo PropertyWriterMethods[] = {
    {NotImplementedThunk, ObjectOutput, "writeDynamicProperties", WriterNs, Method(2, 2), nullptr},
};

// Declared ahead because of a circle: each ClassInfo needs the address of its Make function, and
// each Make function refers to its ClassInfo.
ClassTraits* MakeObjectEncoding(VM& vm);
ClassTraits* MakeFileReferenceList(VM& vm);
ClassTraits* MakeFileFilter(VM& vm);
ClassTraits* MakeLocalConnection(VM& vm);
ClassTraits* MakeResponder(VM& vm);
ClassTraits* MakePropertyOutput(VM& vm);
ClassTraits* MakePropertyWriter(VM& vm);

} // namespace

// The method tables appear here and again in SharedObjectInfo, and the two lists have to name the
// same ones.
const TypeInfo SharedObjectType =
    NativeType(0, "SharedObject", "flash.net", &EventDispatcherType, sizeof(SharedObject),
               SharedObjectClassMethods, {}, SharedObjectMethods);
const ClassInfo SharedObjectInfo =
    NativeInfo(SharedObjectType, MakeSharedObject, SharedObjectClassMethods, {}, SharedObjectMethods);
const TypeInfo FileReferenceType = NativeType(0, "FileReference", "flash.net", &EventDispatcherType,
                                              sizeof(FileReference), {}, {}, FileReferenceMethods);
const ClassInfo FileReferenceInfo =
    NativeInfo(FileReferenceType, MakeFileReference, {}, {}, FileReferenceMethods);
const TypeInfo NetConnectionType =
    NativeType(0, "NetConnection", "flash.net", &EventDispatcherType, sizeof(instance::EventDispatcher), {},
               {}, NetConnectionMethods);
const ClassInfo NetConnectionInfo =
    NativeInfo(NetConnectionType, MakeNetConnection, {}, {}, NetConnectionMethods);

namespace
{

// The class adds no instance fields, so its size is that of a bare Instance; its constants sit on
// the class object.
const TypeInfo FlushStatusType = NativeType(TypeInfo::Flag_Final, "SharedObjectFlushStatus", "flash.net",
                                            &ObjectType, sizeof(Instance), {}, FlushStatusMembers);
const ClassInfo FlushStatusInfo = NativeInfo(FlushStatusType, MakeFlushStatus, {}, FlushStatusMembers);
const TypeInfo ObjectEncodingType =
    NativeType(TypeInfo::Flag_Final, "ObjectEncoding", "flash.net", &ObjectType, sizeof(Instance),
               ObjectEncodingClassMethods, ObjectEncodingMembers);
const ClassInfo ObjectEncodingInfo =
    NativeInfo(ObjectEncodingType, MakeObjectEncoding, ObjectEncodingClassMethods, ObjectEncodingMembers);
const TypeInfo FileReferenceListType =
    NativeType(0, "FileReferenceList", "flash.net", &EventDispatcherType, sizeof(instance::EventDispatcher),
               {}, {}, FileReferenceListMethods);
const ClassInfo FileReferenceListInfo =
    NativeInfo(FileReferenceListType, MakeFileReferenceList, {}, {}, FileReferenceListMethods);
const TypeInfo FileFilterType = NativeType(TypeInfo::Flag_Final, "FileFilter", "flash.net", &ObjectType,
                                           sizeof(Instance), {}, {}, FileFilterMethods);
const ClassInfo FileFilterInfo = NativeInfo(FileFilterType, MakeFileFilter, {}, {}, FileFilterMethods);
const TypeInfo LocalConnectionType =
    NativeType(0, "LocalConnection", "flash.net", &EventDispatcherType, sizeof(instance::EventDispatcher), {},
               {}, LocalConnectionMethods);
const ClassInfo LocalConnectionInfo =
    NativeInfo(LocalConnectionType, MakeLocalConnection, {}, {}, LocalConnectionMethods);
// No tables are passed, so the type has a name and a base but no members of its own.
const TypeInfo ResponderType = NativeType(0, "Responder", "flash.net", &ObjectType, sizeof(Instance));
const ClassInfo ResponderInfo = NativeInfo(ResponderType, MakeResponder);
// An interface has no base type, hence the null where the other types name their parent.
const TypeInfo PropertyOutputType =
    NativeType(TypeInfo::Flag_Interface, "IDynamicPropertyOutput", "flash.net", nullptr, sizeof(Instance), {},
               {}, PropertyOutputMethods);
const ClassInfo PropertyOutputInfo =
    NativeInfo(PropertyOutputType, MakePropertyOutput, {}, {}, PropertyOutputMethods);
const TypeInfo PropertyWriterType =
    NativeType(TypeInfo::Flag_Interface, "IDynamicPropertyWriter", "flash.net", nullptr, sizeof(Instance), {},
               {}, PropertyWriterMethods);
const ClassInfo PropertyWriterInfo =
    NativeInfo(PropertyWriterType, MakePropertyWriter, {}, {}, PropertyWriterMethods);

ClassTraits* MakeFlushStatus(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<FlushStatusConstants>>(vm, FlushStatusInfo);
}
ClassTraits* MakeObjectEncoding(VM& vm)
{
    // ObjectEncodingMembers holds offsets into ObjectEncodingClass, so a plain NativeClass here
    // would make the constants read beyond the object.
    return MakeNativeClass<ObjectEncodingClass>(vm, ObjectEncodingInfo);
}
ClassTraits* MakeFileReferenceList(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(
        vm, FileReferenceListInfo);
}
ClassTraits* MakeFileFilter(VM& vm)
{
    // With no template arguments, the default class object and instance traits are used, which
    // fits a type that adds no state.
    return MakeNativeClass(vm, FileFilterInfo);
}
ClassTraits* MakeLocalConnection(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm,
                                                                                        LocalConnectionInfo);
}
ClassTraits* MakeResponder(VM& vm)
{
    return MakeNativeClass(vm, ResponderInfo);
}
ClassTraits* MakePropertyOutput(VM& vm)
{
    return MakeNativeClass(vm, PropertyOutputInfo);
}
ClassTraits* MakePropertyWriter(VM& vm)
{
    return MakeNativeClass(vm, PropertyWriterInfo);
}

} // namespace

// The null entry ends the list, so a new class goes before it. The two socket classes are
// registered here as well, with the infos from their own header.
const ClassInfo* const NetServiceClassTable[] = {
    &SocketInfo,        &XMLSocketInfo,      &SharedObjectInfo,      &FlushStatusInfo, &ObjectEncodingInfo,
    &FileReferenceInfo, &NetConnectionInfo,  &FileReferenceListInfo, &FileFilterInfo,  &LocalConnectionInfo,
    &ResponderInfo,     &PropertyOutputInfo, &PropertyWriterInfo,    nullptr,
};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
