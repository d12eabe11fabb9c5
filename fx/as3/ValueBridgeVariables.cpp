// Variables and invocation for the host: dotted variable paths, variables and array variables,
// sticky and permanent assignments, calls by path or external callback with host values or with an
// argument format, objects of named classes and native function objects.
//
// Paths resolve with one resolver: the whole path as a global name first (a class, a package
// function or variable), then a walk of the display tree from the Stage ("_root", "_level0" and
// "root" start at the main timeline, "stage" at the Stage), token by token through members and, in
// containers, children by instance name.
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/ValueBridgeSupport.h"
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/Function.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VMArray.h"
#include "fx/core/Sprite.h"
#include "kernel/MemoryHeap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace Lodestone::Fx::AS3
{

using HostValue = Fx::Value;

namespace
{

using namespace Bridge;

constexpr uint64_t MaxArrayLength = 0xFFFFFFFFull; // the largest index is one below

// An assignment remembered for the next object of a path. The value is kept as a managed host value:
// when the machine goes (a restart) its objects are orphaned with the host's, never left dangling.
class PendingVariable final : public StickyVarNode
{
public:
    PendingVariable(const ASString& name, bool permanent) : StickyVarNode(name, permanent) {}
    void Assign(const StickyVarNode& other) override
    {
        StickyVarNode::Assign(other);
        Val = static_cast<const PendingVariable&>(other).Val;
    }
    HostValue Val;
};

// A function object that calls a host handler with the call's this and arguments as host values.
class HostFunction final : public instance::Function
{
public:
    HostFunction(InstanceTraits& traits, MovieRoot& root, FunctionHandler* handler, void* userData)
        : instance::Function(traits), Root(root), Handler(handler), UserData(userData)
    {
    }

    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override
    {
        // This first, then the arguments; released last to first.
        auto* values = new HostValue[argc + 1];
        Root.ASValue2FxValue(self, &values[0]);
        for (unsigned i = 0; i < argc; ++i)
            Root.ASValue2FxValue(argv[i], &values[i + 1]);
        HostValue answer;
        HostValue thisValue(values[0]);
        FunctionHandler::Params params{
            &answer, Root.GetMovieImpl(), &thisValue, values, argc ? values + 1 : nullptr, argc, UserData};
        Ptr<FunctionHandler> handler = Handler;
        handler->Call(params);
        Root.FxValue2ASValue(answer, result);
        delete[] values;
    }
    // Any number of arguments.
    int32_t GetLength() const override { return 4095; }

private:
    MovieRoot& Root;
    Ptr<FunctionHandler> Handler;
    void* UserData;
};

// "_root" and "_level0" name the same object as "root": their records share one key.
std::string PendingKey(const char* parentPath)
{
    for (const char* prefix : {"_root", "_level0"})
    {
        const size_t n = std::strlen(prefix);
        if (std::strncmp(parentPath, prefix, n) == 0 && (parentPath[n] == 0 || parentPath[n] == '.'))
            return std::string("root") + (parentPath + n);
    }
    return parentPath;
}

bool IsObjectValue(const Value& v)
{
    return v.IsObject() && v.GetObject();
}

// Where a text goes in the bridge's small direct-mapped tables: its size and three of its bytes
// (the entries compare the whole text).
uint32_t SpreadText(const char* text, size_t size)
{
    if (size == 0) return 0;
    return uint32_t(size) * 31u + uint8_t(text[0]) * 7u + uint8_t(text[size / 2]) * 3u +
           uint8_t(text[size - 1]);
}

} // namespace

Multiname MovieRoot::MakeMemberName(const char* name)
{
    Multiname mn(&pVM->GetPublicNamespace(), Value::ConstructString(pStrings->CreateString(name)));
    // A lone "@" is the plain one-character name.
    if (name[0] == '@' && name[1]) mn.StripAttributePrefix();
    return mn;
}

// ---- Paths

const Multiname& MovieRoot::TokenMemberName(const char* token, size_t size)
{
    TokenName& entry = TokenNames[SpreadText(token, size) % std::size(TokenNames)];
    if (entry.Text.size() != size || std::memcmp(entry.Text.data(), token, size) != 0 ||
        entry.Name.GetNamespace() != &pVM->GetPublicNamespace())
    {
        entry.Text.assign(token, size);
        entry.Name = Multiname(&pVM->GetPublicNamespace(),
                               Value::ConstructString(pStrings->CreateStringN(token, size)));
        // A lone "@" is the plain one-character name.
        if (token[0] == '@' && size > 1) entry.Name.StripAttributePrefix();
    }
    return entry.Name;
}

bool MovieRoot::ResolvePath(const char* path, Value& result, Value* owner)
{
    if (!path || !Init()) return false;
    result = Value();
    VM& vm = *pVM;
    AvmDisplayObjBinding* stageBinding = AvmDisplayObjBinding::Of(pStage.GetPtr());
    VMAppDomain& domain = stageBinding && stageBinding->GetAppDomain() ? *stageBinding->GetAppDomain()
                                                                       : vm.GetCurrentAppDomain();
    const size_t pathSize = std::strlen(path);
    if (pathSize)
    {
        // Most paths walk the display tree; the global look-up they try first is remembered as a
        // miss while nothing that could add a global has happened since.
        GlobalMiss& miss = GlobalMisses[SpreadText(path, pathSize) % std::size(GlobalMisses)];
        const VMAppDomain* current = &vm.GetCurrentAppDomain();
        const bool knownMiss =
            miss.Machine == &vm && miss.Domain == &domain && miss.CurrentDomain == current &&
            miss.Changes == vm.GetGlobalsChangeCount() && miss.ClassEpoch == VMAppDomain::GetClassEpoch() &&
            miss.Path.size() == pathSize && std::memcmp(miss.Path.data(), path, pathSize) == 0;
        if (!knownMiss)
        {
            const Multiname global =
                Multiname::FromQualifiedName(vm, pStrings->CreateStringN(path, pathSize));
            ClassTraits* hint = nullptr;
            const Value& name = global.GetName();
            if (!name.IsNull() && !(name.IsString() && std::strcmp(name.AsString().ToCStr(), "*") == 0))
                hint = vm.FindClassTraits(global, domain);
            PropRef ref;
            ArrayLH<Object*>& globals = vm.GetGlobalObjectList();
            FindScriptProperty(ref, vm, globals.GetSize() ? &globals[0] : nullptr, globals.GetSize(), global,
                               hint);
            if (vm.IsException())
            {
                ReportException();
                return false;
            }
            if (ref.IsFound())
            {
                if (ref.GetSlotValue(result, vm) && !vm.IsException()) return true;
                ReportException();
                result = Value();
                return false;
            }
            // Counted after the look-up: one that resolved a class on the way missed all the same.
            miss.Path.assign(path, pathSize);
            miss.Changes = vm.GetGlobalsChangeCount();
            miss.ClassEpoch = VMAppDomain::GetClassEpoch();
            miss.Machine = &vm;
            miss.Domain = &domain;
            miss.CurrentDomain = current;
        }
    }

    // The display tree.
    const char* rest = path;
    auto prefix = [&rest](const char* p)
    {
        const size_t n = std::strlen(p);
        if (std::strncmp(rest, p, n) != 0 || (rest[n] != 0 && rest[n] != '.')) return false;
        rest += rest[n] ? n + 1 : n;
        return true;
    };
    Object* start = pStage ? GetScriptObjectOf(pStage.GetPtr()) : nullptr;
    if (prefix("_root") || prefix("_level0") || prefix("root"))
    {
        Sprite* main = pStage ? pStage->GetRootChild() : nullptr;
        start = main ? GetScriptObjectOf(main) : nullptr;
        if (!RuntimeContainerOf(start)) return false;
    }
    else
        prefix("stage");
    if (!start) return false;
    Value current = Value::ConstructObject(start);
    while (*rest)
    {
        const char* token = rest;
        const char* dot = std::strchr(rest, '.');
        const size_t tokenSize = dot ? size_t(dot - rest) : std::strlen(rest);
        rest = dot ? dot + 1 : rest + tokenSize;
        const bool more = dot != nullptr;
        if (!IsObjectValue(current))
        {
            ReportException();
            result = Value();
            return false;
        }
        auto* object = static_cast<Object*>(current.GetObject());
        // A copy: a getter run below may resolve paths of its own.
        const Multiname mn = TokenMemberName(token, tokenSize);
        if (owner && !more)
        {
            int64_t index = -1;
            const SlotInfo* slot = vm.FindFixedProperty(object->GetTraits(), mn, index, object);
            if (slot && slot->GetBindingType() == SlotInfo::BT_Code && slot->GetValueInd() >= 0 &&
                !vm.IsException())
            {
                object->GetTraits().GetVTable().GetMethod(result, slot->GetValueInd());
                owner->Swap(current);
                return true;
            }
        }
        Value next;
        if (!object->GetProperty(mn, next))
        {
            if (vm.IsException())
            {
                ReportException();
                return false;
            }
            if (DisplayObjContainer* container = RuntimeContainerOf(object))
            {
                SPtr<Object> child = GetScriptObjectOfCharacter(*container, mn.GetName().AsString());
                if (!child)
                {
                    ReportException();
                    return false;
                }
                next = Value::ConstructObject(child.GetPtr());
            }
        }
        if (more && next.GetKind() != Value::kObject)
        {
            const std::string text(token, tokenSize);
            LogMessage(0x31000,
                       "Token '%s' in path '%s' was not resolved to a valid Object! This may be caused by a "
                       "property that is not of Object type, or by using reserved words/properties for "
                       "MovieClip names in the display tree.",
                       text.c_str(), path);
            result.SetNull();
            return true;
        }
        current.Swap(next);
    }
    result.Swap(current);
    return true;
}

bool MovieRoot::IsAvailable(const char* path)
{
    Value v;
    return ResolvePath(path, v);
}

// ---- Variables

bool MovieRoot::GetVariable(HostValue* result, const char* path)
{
    if (!result) return false;
    result->SetUndefined();
    Value v;
    if (!ResolvePath(path, v)) return false;
    ASValue2FxValue(v, result);
    return true;
}

bool MovieRoot::SetVariable(const char* path, const HostValue& value, int setKind)
{
    if (!path || !Init()) return false;
    const char* dot = std::strrchr(path, '.');
    const std::string parentPath = dot ? std::string(path, size_t(dot - path)) : std::string("root");
    const char* member = dot ? dot + 1 : path;
    Value v;
    FxValue2ASValue(value, v);
    bool done = false;
    Value parent;
    // Only an object takes a member: anything else refuses.
    if (ResolvePath(parentPath.c_str(), parent) && IsObjectValue(parent))
        done = static_cast<Object*>(parent.GetObject())->SetProperty(MakeMemberName(member), v) &&
               !pVM->IsException();
    // A sticky value that could not be set waits for the next object of the parent path, which need
    // not exist yet; a permanent one is remembered always.
    if (((!done && setKind != SetVar_Normal) || setKind == SetVar_Permanent) && *member)
    {
        const ASString key = pStrings->CreateString(PendingKey(parentPath.c_str()).c_str());
        auto* record = new PendingVariable(pStrings->CreateString(member), setKind == SetVar_Permanent);
        ASValue2FxValue(v, &record->Val);
        pMovie->AddStickyVariable(key, record);
    }
    ReportException();
    return done;
}

void MovieRoot::ApplyPendingVariables(DisplayObject* object)
{
    if (!object || !pVM) return;
    Object* script = GetScriptObjectOf(object);
    if (!script) return;
    // The object's path as SetVariable keys it: "stage", "root", then instance names.
    std::string path;
    Sprite* main = pStage ? pStage->GetRootChild() : nullptr;
    for (DisplayObjectBase* o = object; o; o = o->Parent)
    {
        std::string part;
        if (o == pStage.GetPtr())
            part = "stage";
        else if (o == main)
            part = "root";
        else if (o->Flags & DisplayObjectBase::Flag_DisplayObject)
            part = static_cast<DisplayObject*>(o)->GetName().ToCStr();
        path = path.empty() ? part : part + "." + path;
        if (o == pStage.GetPtr() || o == main) break;
    }
    const ASString key = pStrings->CreateString(path.c_str());
    if (!pMovie->FindStickyVariables(key)) return;
    StickyVarNode* chain = pMovie->TakeStickyVariables(key);
    SPtr<Object> hold(script);
    Array<StickyVarNode*> kept;
    for (StickyVarNode* node = chain; node;)
    {
        StickyVarNode* next = node->pNext;
        node->pNext = nullptr;
        Value v;
        FxValue2ASValue(static_cast<PendingVariable*>(node)->Val, v);
        if (!script->SetProperty(MakeMemberName(node->Name.ToCStr()), v)) ReportException();
        if (node->Permanent)
            kept.PushBack(node);
        else
            delete node;
        node = next;
    }
    // The table puts each later node right after the head: adding the rest backwards keeps the order.
    if (kept.GetSize()) pMovie->AddStickyVariable(key, kept[0]);
    for (uint64_t i = kept.GetSize(); i-- > 1;)
        pMovie->AddStickyVariable(key, kept[i]);
}

// ---- Array variables

unsigned MovieRoot::GetVariableArraySize(const char* path)
{
    Value v;
    if (!ResolvePath(path, v) || !IsObjectValue(v)) return 0;
    auto* object = static_cast<Object*>(v.GetObject());
    return IsArrayInstance(object) ? unsigned(static_cast<instance::Array*>(object)->GetStorage().GetLength())
                                   : 0;
}

bool MovieRoot::SetVariableArraySize(const char* path, unsigned size, int setKind)
{
    Value v;
    if (ResolvePath(path, v) && IsObjectValue(v) && IsArrayInstance(static_cast<Object*>(v.GetObject())))
    {
        SparseArray& storage = static_cast<instance::Array*>(v.GetObject())->GetStorage();
        return storage.GetLength() == size || storage.Resize(size);
    }
    if (!pVM) return false;
    Value array;
    if (!pVM->MakeArray(array) ||
        !static_cast<instance::Array*>(array.GetObject())->GetStorage().Resize(size))
        return false;
    HostValue made;
    ASValue2FxValue(array, &made);
    return SetVariable(path, made, setKind);
}

bool MovieRoot::GetVariableArray(int type, const char* path, unsigned index, void* data, unsigned count)
{
    Value v;
    if (!data || !ResolvePath(path, v) || !IsObjectValue(v)) return false;
    auto* object = static_cast<Object*>(v.GetObject());
    if (!IsArrayInstance(object)) return false;
    const SparseArray& storage = static_cast<instance::Array*>(object)->GetStorage();
    const uint64_t length = storage.GetLength();
    const uint64_t n = std::min<uint64_t>(count, index < length ? length - index : 0);
    ReadStrings.clear();
    ReadWideText.Clear();
    for (uint64_t i = 0; i < n; ++i)
    {
        const Value& e = storage.At(index + i);
        const bool text = e.IsString() && !e.IsNull();
        switch (type)
        {
        case Element_Int:
            static_cast<int32_t*>(data)[i] = e.GetKind() == Value::kInt    ? e.AsInt()
                                             : e.GetKind() == Value::kUInt ? int32_t(e.AsUInt())
                                                                           : 0;
            break;
        case Element_Double:
        case Element_Float:
        {
            double d = 0;
            if (e.GetKind() == Value::kNumber)
                d = e.AsNumber();
            else if (e.GetKind() == Value::kInt)
                d = e.AsInt();
            else if (e.GetKind() == Value::kUInt)
                d = e.AsUInt();
            if (type == Element_Double)
                static_cast<double*>(data)[i] = d;
            else
                static_cast<float*>(data)[i] = float(d);
            break;
        }
        case Element_String:
        case Element_StringW:
            if (text) ReadStrings.push_back(e.AsString());
            static_cast<const void**>(data)[i] = nullptr;
            break;
        case Element_Value:
        {
            HostValue& out = static_cast<HostValue*>(data)[i];
            out.SetUndefined();
            ASValue2FxValue(e, &out);
            break;
        }
        default:
            return false;
        }
    }
    if (type == Element_String || type == Element_StringW)
    {
        // The pointers go out once every text is kept (the wide buffer no longer moves then).
        uint64_t k = 0;
        ArrayPOD<uint64_t> offsets;
        for (uint64_t i = 0; i < n; ++i)
        {
            const Value& e = storage.At(index + i);
            if (!e.IsString() || e.IsNull()) continue;
            if (type == Element_StringW)
            {
                const ASString& s = ReadStrings[k];
                const uint64_t at = ReadWideText.GetSize();
                if (!ReadWideText.Resize(at + s.GetLength() + 1)) return false;
                DecodeToUTF16(s.ToCStr(), s.GetSize(), ReadWideText.GetDataPtr() + at, s.GetLength() + 1);
                offsets.PushBack(at);
            }
            ++k;
        }
        k = 0;
        for (uint64_t i = 0; i < n; ++i)
        {
            const Value& e = storage.At(index + i);
            if (!e.IsString() || e.IsNull()) continue;
            if (type == Element_String)
                static_cast<const char**>(data)[i] = ReadStrings[k].ToCStr();
            else
                static_cast<const char16_t**>(data)[i] = ReadWideText.GetDataPtr() + offsets[k];
            ++k;
        }
    }
    return true;
}

bool MovieRoot::SetVariableArray(int type, const char* path, unsigned index, const void* data, unsigned count,
                                 int setKind)
{
    if (!Init() || (count && !data) || type < Element_Int || type > Element_Value) return false;
    if (uint64_t(index) + count > MaxArrayLength) return false;
    Value v;
    const bool found =
        ResolvePath(path, v) && IsObjectValue(v) && IsArrayInstance(static_cast<Object*>(v.GetObject()));
    if (!found && !pVM->MakeArray(v)) return false;
    SparseArray& storage = static_cast<instance::Array*>(v.GetObject())->GetStorage();
    const uint64_t end = uint64_t(index) + count;
    if (storage.GetLength() < end && !storage.Resize(end)) return false;
    for (unsigned i = 0; i < count; ++i)
    {
        Value e;
        switch (type)
        {
        case Element_Int:
            e.SetInt(static_cast<const int32_t*>(data)[i]);
            break;
        case Element_Double:
            e.SetNumber(static_cast<const double*>(data)[i]);
            break;
        case Element_Float:
            e.SetNumber(double(static_cast<const float*>(data)[i]));
            break;
        case Element_String:
        {
            const char* text = static_cast<const char* const*>(data)[i];
            e.SetString(pStrings->CreateString(text ? text : ""));
            break;
        }
        case Element_StringW:
        {
            const char16_t* text = static_cast<const char16_t* const*>(data)[i];
            if (!text) text = u"";
            size_t n = 0;
            while (text[n])
                ++n;
            e.SetString(pStrings->CreateStringW(text, n));
            break;
        }
        default:
            FxValue2ASValue(static_cast<const HostValue*>(data)[i], e);
            break;
        }
        if (!storage.Set(uint64_t(index) + i, e)) return false;
    }
    if (found) return true;
    HostValue made;
    ASValue2FxValue(v, &made);
    return SetVariable(path, made, setKind);
}

// ---- Calls

void MovieRoot::AddExternalCallback(const ASString& name, const Value& function)
{
    ExternalCallbacks.Set(name, function);
}

const Value* MovieRoot::FindExternalCallback(const ASString& name) const
{
    return ExternalCallbacks.GetSize() ? ExternalCallbacks.Get(name) : nullptr;
}

void MovieRoot::SetExternalInterfaceRetVal(const HostValue& value)
{
    if (Init()) FxValue2ASValue(value, ExternalRetVal);
}

bool MovieRoot::FindCallee(const char* path, Value& function, Value& self)
{
    if (!path || !Init()) return false;
    // A callback the script registered wins over a variable of the same name.
    if (ExternalCallbacks.GetSize())
    {
        if (const Value* callback = FindExternalCallback(pStrings->CreateString(path)))
        {
            function = *callback;
            return true;
        }
    }
    return ResolvePath(path, function, &self);
}

bool MovieRoot::Invoke(const char* path, HostValue* result, const HostValue* args, unsigned numArgs)
{
    Value function, self;
    if (!FindCallee(path, function, self)) return false;
    ConvertedArgs converted(*this, args, numArgs);
    return CallForHost(function, self, converted.GetData(), converted.GetCount(), result, true);
}

bool MovieRoot::InvokeArgs(const char* path, HostValue* result, const char* format, va_list args)
{
    Value function, self;
    if (!path || !Init()) return false;
    ValueArray values{uint64_t(0)};
    ParseArguments(values, path, format, args);
    if (!FindCallee(path, function, self)) return false;
    return CallForHost(function, self, values.GetSize() ? values.GetDataPtr() : nullptr,
                       unsigned(values.GetSize()), result, false);
}

bool MovieRoot::CallForHost(const Value& function, const Value& self, Value* args, unsigned count,
                            HostValue* result, bool report)
{
    Value answer;
    if (!pVM->ExecuteValue(function, self, answer, count, args) || pVM->IsException())
    {
        if (report)
            ReportException();
        else
            pVM->ClearException();
        return false;
    }
    if (result) ASValue2FxValue(answer, result);
    return true;
}

bool MovieRoot::InvokeVariadic(const char* path, HostValue* result, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool done = InvokeArgs(path, result, format, args);
    va_end(args);
    return done;
}

void MovieRoot::ParseArguments(ValueArray& out, const char* name, const char* format, va_list args)
{
    (void)out.ResizeDestroying(0);
    if (!format || !Init()) return;
    const char* who = name ? name : "";
    for (const char* p = format; *p;)
    {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == ',')
        {
            ++p;
            continue;
        }
        if (c != '%')
        {
            LogMessage(Log_Error, "ParseArguments('%s','%s') - invalid char '%c'", who, format, c);
            ++p;
            continue;
        }
        const char k = p[1];
        // A '%' that ends the format names no item.
        if (!k) break;
        Value item;
        bool have = true;
        size_t used = 2;
        switch (k)
        {
        case 'b':
            item.SetBool(va_arg(args, int) != 0);
            break;
        case 'd':
            item.SetInt(va_arg(args, int));
            break;
        case 'f':
            item.SetNumber(va_arg(args, double));
            break;
        case 'h':
            if (p[2] == 'f')
            {
                item.SetNumber(va_arg(args, double));
                used = 3;
                break;
            }
            have = false;
            if (!p[2]) return;
            LogMessage(Log_Error, "ParseArguments('%s','%s') - invalid format '%%h%c'", who, format, p[2]);
            used = 3;
            break;
        case 'l':
            if (p[2] == 's')
            {
                const char16_t* text = va_arg(args, const char16_t*);
                if (!text) text = u"";
                size_t n = 0;
                while (text[n])
                    ++n;
                item.SetString(pStrings->CreateStringW(text, n));
                used = 3;
                break;
            }
            have = false;
            if (!p[2]) return;
            LogMessage(Log_Error, "ParseArguments('%s','%s') - invalid format '%%l%c'", who, format, p[2]);
            used = 3;
            break;
        case 's':
        {
            const char* text = va_arg(args, const char*);
            item.SetString(pStrings->CreateString(text ? text : ""));
            break;
        }
        case 'n':
            item.SetNull();
            break;
        case 'u':
            break;
        default:
            have = false;
            LogMessage(Log_Error, "ParseArguments('%s','%s') - invalid format '%%%c'", who, format, k);
            break;
        }
        p += used;
        if (have)
            if (Value* slot = out.PushDefault()) *slot = item;
    }
}

// ---- Objects and functions

void MovieRoot::CreateObject(HostValue* result, const char* className, const HostValue* args,
                             unsigned numArgs)
{
    if (!result || !Init()) return;
    VM& vm = *pVM;
    ConvertedArgs converted(*this, args, numArgs);
    const char* name = className ? className : "Object";
    Value made;
    const bool pending = vm.ConstructByClassName(pStrings->CreateString(name), vm.GetCurrentAppDomain(), made,
                                                 converted.GetCount(), converted.GetData());
    if (!vm.IsException() && pending) vm.InterpretLoop(1);
    if (vm.IsException())
    {
        std::printf("Exception in CreateObject(\"%s\"):\n\t", name);
        std::fflush(stdout);
        ReportException();
        made = Value();
    }
    ASValue2FxValue(made, result);
}

void MovieRoot::CreateFunction(HostValue* result, FunctionHandler* handler, void* userData)
{
    if (!result || !handler || !Init()) return;
    InstanceTraits* traits = pVM->GetFunctionTraits();
    if (!traits) return;
    // The block may go back to the traits' recycled blocks: it is at least an instance's size.
    MemoryHeap* heap = pVM->GetHeap() ? pVM->GetHeap() : Memory::GetGlobalHeap();
    void* memory = heap->Alloc(std::max<size_t>(sizeof(HostFunction), traits->GetInstanceSize()));
    if (!memory) return;
    Value function;
    function.AdoptObject(new (memory) HostFunction(*traits, *this, handler, userData));
    ASValue2FxValue(function, result);
}

} // namespace Lodestone::Fx::AS3
