// The bridge between script values and host values: the two conversions, the reference tracking of
// managed host values and the root's value makers.
//
// A managed host string is the interned string node itself (no characters are copied); a managed
// wide string points into a counted holder that keeps its source node just before the UTF-16
// text, so converting it back finds the very same node. Objects, arrays, display objects and
// closures hold one reference on their script object; a virtual-table closure marks its object
// pointer with bit 1.
#include "fx/ASString.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/ScriptObjectInterface.h"
#include "fx/as3/ValueBridgeSupport.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/Traits.h"
#include "kernel/Log.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace Lodestone::Fx::AS3
{

namespace Bridge
{

// Picks the sequence length from the lead byte and writes one 16-bit unit per character. capacity
// includes the terminator and must be at least 1, because the closing zero is always written. Text
// that does not fit is cut at a character boundary.
void DecodeToUTF16(const char* text, size_t size, char16_t* out, size_t capacity)
{
    size_t n = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + size;
    while (p < end && n + 1 < capacity)
    {
        const uint8_t c = *p;
        // Stands for a stray byte or a sequence cut off by the end of the text. Such a byte is
        // consumed alone, so the loop always moves on.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80)
            cp = c;
        else if ((c & 0xE0) == 0xC0 && end - p >= 2)
        {
            // Five bits and six bits: C3 A9 gives 0xC0 | 0x29 = 0xE9.
            cp = (uint32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
            len = 2;
        }
        else if ((c & 0xF0) == 0xE0 && end - p >= 3)
        {
            // Four, six and six bits: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
            cp = (uint32_t(c & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            len = 3;
        }
        else if ((c & 0xF8) == 0xF0 && end - p >= 4)
        {
            // All four bytes are skipped for a single replacement unit; no surrogate pair is
            // written, so the output never needs more units than there are characters.
            cp = 0xFFFD; // outside the 16-bit plane
            len = 4;
        }
        out[n++] = char16_t(cp > 0xFFFF ? 0xFFFD : cp);
        p += len;
    }
    out[n] = 0;
}

} // namespace Bridge

namespace
{

using HostValue = Fx::Value;
using Bridge::DecodeToUTF16;

using Bridge::VTableClosureTag;

// The UTF-16 text of a managed wide string follows its holder; the source node is the pointer just
// before the text.
class WideTextHolder final : public RefCountImpl
{
public:
    // The counted source lets the text be turned back into its node for as long as the holder
    // lives.
    explicit WideTextHolder(ASStringNode* source) : pSource(source) { pSource->AddRef(); }
    ~WideTextHolder() override { pSource->Release(); }

    // The text lies behind the object, so a holder must be built in memory allocated with room for
    // it, as ASValue2FxValue does.
    char16_t* GetText() { return reinterpret_cast<char16_t*>(this + 1); }
    static WideTextHolder* FromText(const char16_t* text)
    {
        // Steps back one whole holder. Only a pointer that came from GetText may be passed; an
        // unmanaged wide string has no holder before it.
        return reinterpret_cast<WideTextHolder*>(const_cast<char16_t*>(text)) - 1;
    }
    static ASStringNode* SourceOf(const char16_t* text) { return FromText(text)->pSource; }

private:
    ASStringNode* pSource; // counted; the last member, right before the text
};
static_assert(sizeof(WideTextHolder) % alignof(char16_t*) == 0, "the text follows the source node");

// Counts 16-bit units up to the first zero; text must not be null, which the callers ensure by
// passing an empty string in its place.
size_t WideLength(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

uint32_t ClassifyObject(const Object& object)
{
    const Traits& t = object.GetTraits();
    // Tested first, so that a class object is reported as a plain object whatever builtin kind its
    // traits carry.
    if (t.IsClassTraits()) return HostValue::Kind_Object;
    if (t.GetBuiltinKind() == Traits::Kind_Array) return HostValue::Kind_Array;
    if (Classes::IsDisplayKind(t.GetBuiltinKind())) return HostValue::Kind_DisplayObject;
    return HostValue::Kind_Object;
}

// The host kind a script value takes without a request.
uint32_t NaturalKind(const Value& v)
{
    switch (v.GetKind())
    {
    case Value::kUndefined:
        return HostValue::Kind_Undefined;
    case Value::kBoolean:
        return HostValue::Kind_Boolean;
    case Value::kInt:
        return HostValue::Kind_Int;
    case Value::kUInt:
        return HostValue::Kind_UInt;
    case Value::kNumber:
        return HostValue::Kind_Number;
    case Value::kString:
        // A null string, object or closure becomes Kind_Null, so the later cases for objects and
        // closures can rely on a pointer being there.
        return v.IsNull() ? HostValue::Kind_Null : HostValue::Kind_String;
    case Value::kObject:
        // Stands for the array and display kinds too; ClassifyObject sorts them out when the value
        // is written.
        return v.GetObject() ? HostValue::Kind_Object : HostValue::Kind_Null;
    case Value::kThunkClosure:
    case Value::kVTableIndClosure:
        return v.GetClosure() ? HostValue::Kind_Closure : HostValue::Kind_Null;
    default:
        // Kinds without a host counterpart are passed on as text, through ToString in
        // ASValue2FxValue.
        return HostValue::Kind_String;
    }
}

GcObject* ObjectOfData(uint32_t kind, void* data)
{
    // Only closures carry the tag bit; it has to be masked off before the pointer is used.
    if (kind == HostValue::Kind_Closure)
        return reinterpret_cast<GcObject*>(reinterpret_cast<uintptr_t>(data) & ~VTableClosureTag);
    return static_cast<GcObject*>(data);
}

} // namespace

// ---- Reference tracking

void ScriptObjectInterface::ObjectAddRef(HostValue* value, void* data)
{
    // The kind decides how data is counted, so the caller must set value->Kind before calling. The
    // mask drops the managed flag, which would keep the cases from matching.
    const uint32_t kind = value->Kind & HostValue::TypeMask;
    switch (kind)
    {
    case HostValue::Kind_String:
        static_cast<ASStringNode*>(data)->AddRef();
        break;
    case HostValue::Kind_StringW:
        WideTextHolder::FromText(static_cast<const char16_t*>(data))->AddRef();
        break;
    case HostValue::Kind_Object:
    case HostValue::Kind_Array:
    case HostValue::Kind_DisplayObject:
    case HostValue::Kind_Closure:
        if (GcObject* object = ObjectOfData(kind, data)) object->AddRef();
        break;
    default:
        break;
    }
    // Puts the value on the interface's tracking; ObjectRelease takes it off again, so the two
    // calls must pair up.
    LinkValue(value);
}

void ScriptObjectInterface::ObjectRelease(HostValue* value, void* data)
{
    // Copied now, because nothing may read value once the release below has run: it may be gone by
    // then.
    const uint32_t kind = value->Kind & HostValue::TypeMask;
    // Unlinked first: the release may free an object holding the value itself.
    UnlinkValue(value);
    switch (kind)
    {
    case HostValue::Kind_String:
        static_cast<ASStringNode*>(data)->Release();
        break;
    case HostValue::Kind_StringW:
        WideTextHolder::FromText(static_cast<const char16_t*>(data))->Release();
        break;
    case HostValue::Kind_Object:
    case HostValue::Kind_Array:
    case HostValue::Kind_DisplayObject:
    case HostValue::Kind_Closure:
        if (GcObject* object = ObjectOfData(kind, data)) object->Release();
        break;
    default:
        break;
    }
}

// ---- Script value to host value

ScriptObjectInterface* MovieRoot::GetObjectInterface() const
{
    return static_cast<ScriptObjectInterface*>(pMovie->ObjectInterface);
}

// Chooses the target kind, releases what dst held, then writes the new payload. Managed kinds
// follow one order: Kind, data and Interface are set first and ObjectAddRef comes last, since it
// reads the kind to know what to count.
void MovieRoot::ASValue2FxValue(const Value& src, HostValue* dst)
{
    if (!dst) return;
    // Held: src may live in an object that only dst keeps alive.
    const Value hold(src);
    uint32_t kind = NaturalKind(hold);
    if (dst->Kind & HostValue::Flag_ConvertRequest)
    {
        // The comparison below relies on the numeric order of the kinds: simple values and the two
        // strings come up to Kind_StringW, objects and closures after it.
        const uint32_t asked = dst->Kind & HostValue::KindMask;
        // An object or closure request on a value of another kind, or on an object that is not of
        // that kind, gives the kind the value has on its own: its payload is no such object.
        if (asked <= HostValue::Kind_StringW) kind = asked;
    }
    // Must come before dst->Kind is overwritten, as ObjectRelease uses the old kind to tell a
    // string node from a wide holder or an object.
    if (dst->IsManaged()) dst->Interface->ObjectRelease(dst, dst->Data.pData);
    dst->Interface = nullptr;
    // Only closures use the second word; zeroing it keeps an old index or thunk from staying
    // behind in another kind.
    dst->DataAux.Bits = 0;
    ScriptObjectInterface* objects = GetObjectInterface();

    switch (kind)
    {
    case HostValue::Kind_Undefined:
    case HostValue::Kind_Null:
        dst->Kind = kind;
        dst->Data.Bits = 0;
        return;
    case HostValue::Kind_Boolean:
        dst->Kind = kind;
        // Clears the whole payload first, so no bits of the former value remain next to a smaller
        // member.
        dst->Data.Bits = 0;
        dst->Data.BValue = hold.GetKind() == Value::kBoolean ? hold.AsBool() : hold.ToBoolean();
        return;
    case HostValue::Kind_Int:
    case HostValue::Kind_UInt:
    case HostValue::Kind_Number:
    {
        dst->Kind = kind;
        bool done = false;
        if (kind == HostValue::Kind_Int)
        {
            int32_t i = 0;
            done = hold.ToInt32(i);
            dst->Data.Bits = 0;
            dst->Data.IValue = i;
        }
        else if (kind == HostValue::Kind_UInt)
        {
            uint32_t u = 0;
            done = hold.ToUInt32(u);
            dst->Data.Bits = 0;
            dst->Data.UIValue = u;
        }
        else
        {
            double d = 0;
            done = hold.ToNumber(d);
            dst->Data.NValue = d;
        }
        // A conversion may run script, so an exception still pending counts as a failure even if a
        // number came back.
        if (!done || (pVM && pVM->IsException()))
        {
            ReportException();
            // The pattern of a quiet NaN, which a number request reads as such. Its low 32 bits
            // are zero, and that is where the int members lie on a little-endian machine.
            dst->Data.Bits = 0xFFF8000000000000ull; // an int or uint request reads 0
        }
        return;
    }
    case HostValue::Kind_String:
    case HostValue::Kind_StringW:
    {
        ASString text = pStrings->CreateEmptyString();
        if (hold.GetKind() == Value::kString && !hold.IsNull())
            text = hold.AsString();
        else if (!hold.ToString(text))
        {
            // The failure is reported and dst still gets a valid string, the empty one.
            ReportException();
            text = pStrings->CreateEmptyString();
        }
        if (kind == HostValue::Kind_String)
        {
            // The node itself is shared; the reference taken by ObjectAddRef keeps it alive after
            // the local text is gone.
            dst->Kind = HostValue::Kind_String | HostValue::Flag_Managed;
            dst->Data.pStringNode = text.GetNode();
            dst->Interface = objects;
            objects->ObjectAddRef(dst, text.GetNode());
            return;
        }
        // One unit more for the terminator: "abc" takes 4 units, 8 bytes behind the holder.
        const size_t capacity = size_t(text.GetLength()) + 1;
        void* memory = pMovie->GetHeap()->Alloc(sizeof(WideTextHolder) + capacity * sizeof(char16_t));
        if (!memory)
        {
            // The old value was released above and Interface is null, so dst is left as a plain
            // unmanaged undefined.
            dst->Kind = HostValue::Kind_Undefined;
            return;
        }
        auto* holder = new (memory) WideTextHolder(text.GetNode());
        DecodeToUTF16(text.ToCStr(), text.GetSize(), holder->GetText(), capacity);
        dst->Kind = HostValue::Kind_StringW | HostValue::Flag_Managed;
        dst->Data.pStringW = holder->GetText();
        dst->Interface = objects;
        objects->ObjectAddRef(dst, holder->GetText());
        // Has to follow ObjectAddRef: the new holder starts with one reference, and dropping it
        // earlier would free the text dst points to.
        holder->Release(); // dst is its only owner now
        return;
    }
    case HostValue::Kind_Closure:
    {
        GcObject* object = hold.GetClosure();
        uintptr_t data = reinterpret_cast<uintptr_t>(object);
        if (hold.GetKind() == Value::kVTableIndClosure)
        {
            // Object pointers are aligned, which leaves the bit free. It also tells
            // FxValue2ASValue whether DataAux holds an index or a thunk pointer.
            data |= VTableClosureTag;
            // Sign-extended to 64 bits; the way back keeps the low 32, so 0xFFFFFFFE is stored as
            // 0xFFFFFFFFFFFFFFFE and read as 0xFFFFFFFE again.
            dst->DataAux.Bits = uint64_t(int64_t(int32_t(hold.GetPayload().W0.Index)));
        }
        else
            dst->DataAux.Bits = reinterpret_cast<uintptr_t>(hold.GetPayload().W0.pThunk);
        dst->Kind = HostValue::Kind_Closure | HostValue::Flag_Managed;
        dst->Data.pData = reinterpret_cast<void*>(data);
        dst->Interface = objects;
        objects->ObjectAddRef(dst, dst->Data.pData);
        return;
    }
    default:
    {
        // Object kinds (a request for one was turned into the natural kind above).
        auto* object = static_cast<Object*>(hold.GetObject());
        // The pointer cannot be null here, because NaturalKind turned a null object into
        // Kind_Null.
        dst->Kind = ClassifyObject(*object) | HostValue::Flag_Managed;
        dst->Data.pData = object;
        dst->Interface = objects;
        objects->ObjectAddRef(dst, object);
        return;
    }
    }
}

// ---- Host value to script value

void MovieRoot::FxValue2ASValue(const HostValue& src, Value& dst)
{
    // The managed flag is masked away, so one case serves both forms and the strings ask IsManaged
    // themselves.
    const uint32_t kind = src.Kind & HostValue::TypeMask;
    switch (kind)
    {
    case HostValue::Kind_Undefined:
        // Undefined has no setter here: the old reference is dropped first, while the flags still
        // say what it is, and then only the kind bits are cleared.
        dst.ReleaseRef();
        dst.SetFlags(dst.GetFlags() & ~Value::KindMask);
        return;
    case HostValue::Kind_Null:
        dst.SetNull();
        return;
    case HostValue::Kind_Boolean:
        dst.SetBool(src.Data.BValue != 0);
        return;
    case HostValue::Kind_Int:
        dst.SetInt(src.Data.IValue);
        return;
    case HostValue::Kind_UInt:
        dst.SetUInt32(src.Data.UIValue);
        return;
    case HostValue::Kind_Number:
        dst.SetNumber(src.Data.NValue);
        return;
    case HostValue::Kind_String:
        // A managed string returns its own node and creates nothing; a host pointer is made into a
        // script string, with null read as empty.
        if (src.IsManaged())
            dst.SetStringNode(src.Data.pStringNode);
        else
            dst.SetString(pStrings->CreateString(src.Data.pString ? src.Data.pString : ""));
        return;
    case HostValue::Kind_StringW:
        if (src.IsManaged())
        {
            // Reads the node stored in front of the text, so the UTF-16 is not encoded again and
            // characters replaced on the way out come back intact.
            ASStringNode* node = WideTextHolder::SourceOf(src.Data.pStringW);
            node->WideOrigin = 1;
            dst.SetStringNode(node);
        }
        else
        {
            const char16_t* text = src.Data.pStringW ? src.Data.pStringW : u"";
            dst.SetString(pStrings->CreateStringW(text, WideLength(text)));
        }
        return;
    case HostValue::Kind_Object:
    case HostValue::Kind_Array:
    case HostValue::Kind_DisplayObject:
        dst.SetObject(static_cast<GcObject*>(src.Data.pData));
        return;
    case HostValue::Kind_Closure:
    {
        const auto data = reinterpret_cast<uintptr_t>(src.Data.pData);
        auto* object = reinterpret_cast<GcObject*>(data & ~VTableClosureTag);
        Value closure;
        // The closure's fields are filled in by hand, so the reference that belongs to the local
        // value has to be taken by hand as well.
        if (object) object->AddRef();
        if (data & VTableClosureTag)
        {
            closure.SetFlags(Value::kVTableIndClosure);
            // Zeroed first because the index written next fills only part of the word.
            closure.GetPayload().W0.Bits = 0;
            closure.GetPayload().W0.Index = uint32_t(src.DataAux.Bits);
        }
        else
        {
            closure.SetFlags(Value::kThunkClosure);
            closure.GetPayload().W0.pThunk = reinterpret_cast<const ThunkInfo*>(src.DataAux.Bits);
        }
        closure.GetPayload().W1.pObject = object;
        dst.Assign(closure);
        return;
    }
    default:
        return; // no kind, or a request still pending
    }
}

// ---- Value makers

void MovieRoot::CreateString(HostValue* result, const char* text)
{
    // Init has to succeed before pStrings may be used; otherwise result stays unchanged.
    if (!result || !Init()) return;
    // A conversion request already set in result is still honoured, so a caller asking for a wide
    // string gets one.
    ASValue2FxValue(Value::ConstructString(pStrings->CreateString(text ? text : "")), result);
}

void MovieRoot::CreateStringW(HostValue* result, const char16_t* text)
{
    if (!result || !Init()) return;
    // Released here because the next lines overwrite the kind that ObjectRelease needs. Afterwards
    // the value is no longer managed, so ASValue2FxValue does not release it again.
    if (result->IsManaged()) result->Interface->ObjectRelease(result, result->Data.pData);
    result->Interface = nullptr;
    // Without the request the conversion would pick the natural kind of a string, Kind_String.
    result->Kind = HostValue::Kind_StringW | HostValue::Flag_ConvertRequest;
    const char16_t* t = text ? text : u"";
    ASValue2FxValue(Value::ConstructString(pStrings->CreateStringW(t, WideLength(t))), result);
}

void MovieRoot::CreateArray(HostValue* result)
{
    if (!result || !Init()) return;
    Value array;
    // When no array can be made, result keeps its former value.
    if (!pVM->MakeArray(array)) return;
    ASValue2FxValue(array, result);
}

// ---- Values as text, user data

void ScriptObjectInterface::ToString(String* result, const HostValue& value) const
{
    MovieRoot* root = GetRoot();
    if (!result || !root || !GetVM()) return;
    Value v;
    root->FxValue2ASValue(value, v);
    ASString text = GetVM()->GetStringManager().CreateEmptyString();
    // Converting an object may run its script and fail; the exception is then reported and *result
    // stays as it was.
    if (!v.ToString(text))
    {
        root->ReportException();
        return;
    }
    *result = String(text.ToCStr(), text.GetSize());
}

void ScriptObjectInterface::MakeObjectValue(HostValue* result, void* data) const
{
    MovieRoot* root = GetRoot();
    if (!result || !root) return;
    // The conversion chooses between array, display object and plain object and takes the
    // reference, so data can be passed without its kind.
    root->ASValue2FxValue(Value::ConstructObject(static_cast<GcObject*>(data)), result);
}

void ScriptObjectInterface::SetUserData(void* data, ASUserData* userData, bool dobj)
{
    auto* object = static_cast<Object*>(data);
    if (!object) return;
    // The former user data is told that it has lost its object before the binding is replaced.
    // Setting the same user data again therefore clears it first and then tells it anew below.
    if (const Object::HostBinding* old = object->GetHostBinding(); old && old->pUserData)
        old->pUserData->SetLastObjectValue(nullptr, nullptr, false);
    // The record's handle is the movie the user data is told about.
    object->SetHostBinding(static_cast<Fx::Movie*>(pMovie), userData);
    // Told last, when the object's binding already names it, so a GetUserData from inside this
    // call finds it.
    if (userData) userData->SetLastObjectValue(this, data, dobj);
}

ASUserData* ScriptObjectInterface::GetUserData(void* data) const
{
    const Object::HostBinding* binding = data ? static_cast<Object*>(data)->GetHostBinding() : nullptr;
    return binding ? binding->pUserData : nullptr;
}

MovieRoot* ScriptObjectInterface::GetRoot() const
{
    return pMovie ? static_cast<MovieRoot*>(pMovie->ScriptRoot.GetPtr()) : nullptr;
}

VM* ScriptObjectInterface::GetVM() const
{
    MovieRoot* root = GetRoot();
    // Init is called on each request, and the machine is handed out only when it succeeds; callers
    // must expect null.
    return root && root->Init() ? root->GetVM() : nullptr;
}

// ---- Logging

void MovieRoot::LogMessage(uint32_t id, const char* format, ...)
{
    Ptr<Log> log = pMovie->GetLog();
    if (!log) return;
    // Longer messages are cut to 1023 characters; vsnprintf still terminates them.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // The finished text goes in as an argument, so percent signs in it are not read as format
    // specifiers a second time.
    log->LogMessageById(LogMessageId(id), "%s\n", buffer);
}

} // namespace Lodestone::Fx::AS3
