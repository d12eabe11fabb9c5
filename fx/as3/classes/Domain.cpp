// The Domain class: descriptor, factory, the instance and its members.
#include "fx/as3/classes/Domain.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Thunks.h"
#include "kernel/SysFile.h"
#include "port/fs/Path.h"
#include "port/fs/RootedPath.h"

#include <sys/stat.h>

#include <cstring>
#include <string_view>

namespace Lodestone::Fx::AS3
{

namespace
{

// The folder of the running ABC file, separator included; empty (the working folder) when no script
// runs or the file was named without a folder.
String RunningFolder(VM& vm)
{
    if (vm.GetCallStackSize() == 0) return String();
    VMAbcFile* file = vm.GetCurrentCallFrame().GetFile();
    return file ? file->GetAbcFile().GetName().GetPath() : String();
}

// Empty, led by a separator, or with a drive or scheme ("c:/", "c:\\") before its first separator.
bool IsAbsolute(const char* path)
{
    if (!*path || path[0] == '/' || path[0] == '\\') return true;
    for (const char* p = path; *p && *p != '/' && *p != '\\'; ++p)
        if (*p == ':' && (p[1] == '/' || p[1] == '\\')) return true;
    return false;
}

} // namespace

namespace instance
{

// A block loaded at run time owns its bytes, as a DoABC block's tag does.
class Domain::OwnedAbcFile final : public AbcFile
{
public:
    ArrayPOD<uint8_t> Bytes;
};

Domain::Domain(InstanceTraits& traits) : Instance(traits), BasePath(RunningFolder(traits.GetVM()))
{
    AppDomain = SPtr<VMAppDomain>(&traits.GetVM().GetCurrentAppDomain());
}

void Domain::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    AppDomain.Visit(collector, visitor);
    for (uint64_t i = 0; i < Loaded.GetSize(); ++i)
        Loaded[i].Visit(collector, visitor);
}

void Domain::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    const Domain* parent = argc > 0 ? Classes::AsDomain(argv[0]) : nullptr;
    SPtr<VMAppDomain> child =
        VMAppDomain::MakeChildDomain(parent ? *parent->AppDomain : vm.GetCurrentAppDomain());
    if (!child)
    {
        Classes::ThrowMemoryError(vm);
        return;
    }
    AppDomain = child;
    if (parent && parent->BasePath.GetSize() != 0) BasePath = parent->BasePath;
}

bool Domain::LoadBytes(const uint8_t* data, uint64_t size, const String& source)
{
    Ptr<OwnedAbcFile> file;
    file.Adopt(new OwnedAbcFile());
    if (!Hold(file.GetPtr(), size)) return false;
    if (size) std::memcpy(file->Bytes.GetDataPtr(), data, size_t(size));
    return LoadBlock(*file, file->Bytes.GetDataPtr(), size, source);
}

bool Domain::LoadPath(const String& path)
{
    VM& vm = GetVM();
    const std::string host = ReadablePath(path);
    SysFile in;
    const int64_t length =
        !host.empty() && in.Open(String(host.c_str(), host.size()), File::OpenRead | File::OpenBuffered, 0666)
            ? in.GetLength64()
            : -1;
    if (length < 0 || uint64_t(length) > MaxLoadBytes)
    {
        vm.ThrowError(FormatErrorText(1500, vm));
        return false;
    }
    Ptr<OwnedAbcFile> file;
    file.Adopt(new OwnedAbcFile());
    if (!Hold(file.GetPtr(), length < 0 ? 0 : uint64_t(length))) return false;
    // Read in pieces: a single read counts in int.
    uint8_t* bytes = file->Bytes.GetDataPtr();
    const uint64_t size = file->Bytes.GetSize();
    uint64_t got = 0;
    while (got < size)
    {
        const uint64_t want = size - got;
        const int n = in.Read(bytes + got, int(want < 0x40000000u ? want : 0x40000000u));
        if (n <= 0) break;
        got += uint64_t(n);
    }
    if (got < size) return false;
    const bool absolute = IsAbsolute(path.ToCStr());
    return LoadBlock(*file, bytes, size, absolute ? path : BasePath + path);
}

std::string Domain::ReadablePath(const String& path) const
{
    // The Domain stays in the folder of the code that made it; the working folder when that code's
    // file was named without a folder, or when no script ran. An absolute path only when it resolves
    // inside that folder.
    const std::string_view name(path.ToCStr(), path.GetSize());
    const std::string_view base(BasePath.ToCStr(), BasePath.GetSize());
    std::string host;
    if (!IsAbsolute(path.ToCStr()))
        host = port::fs::pathBelow(base, name);
    else if (port::fs::resolvesBelow(base, name))
        host = port::fs::nativePath(name);
    // Only regular files: a FIFO's open would wait for a writer, a device may never end.
    struct stat st
    {
    };
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) > MaxLoadBytes)
        return {};
    return host;
}

bool Domain::Hold(OwnedAbcFile* file, uint64_t size)
{
    // The reader counts in 32 bits: a larger block cannot be held.
    if (file && size <= 0xFFFFFFFFu && file->Bytes.Resize(size)) return true;
    Classes::ThrowMemoryError(GetVM());
    return false;
}

bool Domain::LoadBlock(AbcFile& file, const uint8_t* data, uint64_t size, const String& source)
{
    file.SetName(source);
    file.SetDataLength(size);
    if (!file.Read(data, size_t(size))) return false;
    SPtr<VMAbcFile> loaded = GetVM().LoadFile(file, *AppDomain, true);
    if (loaded && !Loaded.PushBack(loaded)) Classes::ThrowMemoryError(GetVM());
    return true;
}

} // namespace instance

namespace Classes
{

instance::Domain* AsDomain(const Value& v)
{
    Object* object = ObjectOf(v);
    if (!object || object->GetTraits().IsClassTraits()) return nullptr;
    ClassTraits* domain = object->GetVM().GetClassTraits(VM::Core_Domain);
    if (!domain || !domain->HasInstanceTraits() || &object->GetTraits() != &domain->GetInstanceTraits())
        return nullptr;
    return static_cast<instance::Domain*>(object);
}

namespace
{

// A new Domain standing for domain into result; MemoryError 1000 when none can be made.
void NewDomain(VM& vm, VMAppDomain& domain, Value& result)
{
    ClassTraits* ct = vm.GetClassTraits(VM::Core_Domain);
    Value made;
    if (ct && ct->HasInstanceTraits()) ct->GetInstanceTraits().MakeObject(made);
    instance::Domain* d = AsDomain(made);
    if (!d) return ThrowMemoryError(vm);
    d->SetAppDomain(domain);
    result.Swap(made);
}

instance::Domain* Receiver(VM& vm, const Value& self)
{
    instance::Domain* d = AsDomain(self);
    if (!d) ThrowTypeError(vm, 1034);
    return d;
}

void CurrentDomain(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // The machine's own current domain, not the running code's.
    NewDomain(vm, *vm.GetUserAppDomain(), result);
}

void ParentDomain(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    instance::Domain* d = Receiver(vm, self);
    if (!d) return;
    if (VMAppDomain* parent = d->GetAppDomain().GetParent())
        NewDomain(vm, *parent, result);
    else
        result.SetNull();
}

void GetClass(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    instance::Domain* d = Receiver(vm, self);
    if (!d) return;
    ASString name = vm.GetStringManager().CreateConstString("null");
    if (argc > 0 && !argv[0].IsNull() && !argv[0].ToString(name)) return;
    const Multiname mn = Multiname::FromQualifiedName(vm, name);
    ClassTraits* ct = vm.ResolveClassByMultiname(d->GetAppDomain(), mn);
    Class* c = ct ? ct->GetClass() : nullptr;
    if (vm.IsException()) return;
    if (c)
        result.SetObject(c);
    else
        result.SetNull();
}

void Load(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    instance::Domain* d = Receiver(vm, self);
    if (!d) return;
    if (argc == 0 || argv[0].IsNull() || argv[0].IsUndefined()) return ThrowTypeError(vm, 1507);
    ASString path = vm.GetStringManager().CreateEmptyString();
    if (!argv[0].ToString(path)) return;
    const bool loaded = d->LoadPath(String(path.ToCStr(), path.GetSize()));
    if (!vm.IsException()) result.SetBool(loaded);
}

void LoadBytes(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    instance::Domain* d = Receiver(vm, self);
    if (!d) return;
    if (argc == 0 || IsNothing(argv[0])) return ThrowTypeError(vm, 1009);
    instance::ByteArray* bytes = AsByteArray(argv[0]);
    if (!bytes) return ThrowTypeError(vm, 1034);
    // Malformed bytes load nothing and raise nothing.
    (void)d->LoadBytes(bytes->GetData(), bytes->GetLength(), String("ByteArray"));
}

const TypeInfo* const DomainResult[] = {&DomainType};
const TypeInfo* const AnyOfString[] = {nullptr, &StringType};
const TypeInfo* const BoolOfString[] = {&BooleanType, &StringType};
const TypeInfo* const NothingOfBytes[] = {nullptr, &ByteArrayType};

constinit const ThunkInfo ClassMethods[] = {
    {CurrentDomain, DomainResult, "currentDomain", nullptr, Getter(), nullptr},
};
constinit const ThunkInfo InstanceMethods[] = {
    {ParentDomain, DomainResult, "parentDomain", nullptr, Getter(), nullptr},
    {GetClass, AnyOfString, "getClass", nullptr, Method(1, 1), nullptr},
    {Load, BoolOfString, "load", nullptr, Method(1, 1), nullptr},
    {LoadBytes, NothingOfBytes, "loadBytes", nullptr, Method(1, 1), nullptr},
};

ClassTraits* MakeDomain(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::Domain>>(vm, DomainInfo,
                                                                                Traits::Kind_Object);
}

} // namespace

const TypeInfo DomainType = NativeType(TypeInfo::Flag_Final, "Domain", "", &ObjectType,
                                       sizeof(instance::Domain), ClassMethods, {}, InstanceMethods);
const ClassInfo DomainInfo = NativeInfo(DomainType, MakeDomain, ClassMethods, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
