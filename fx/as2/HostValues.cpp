/*
 * Carries values between the script engine and the host's Fx::Value records. ToFxValue fills a
 * record from a script value, and SetExternalInterfaceRetVal turns a host record back into the
 * script value kept as the external call's result. Strings, objects and clips travel as managed
 * records: SetManaged stores the pointer and takes a reference through the movie's interface, and
 * ObjectRelease gives it back, both choosing the type of the data by the record's kind. Wide text
 * lives in a WideStringHolder, whose records point at the characters rather than at the holder.
 * AddExternalCallback keeps the script functions registered by name.
 */
#include "fx/as2/HostValues.h"

#include "fx/ASString.h"
#include "fx/FloatToInt.h"
#include "fx/as2/Object.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "kernel/MemoryHeap.h"
#include "kernel/UTF8Util.h"

#include <cstddef>
#include <new>

namespace Lodestone::Fx::AS2
{

// Makes header and text in one block; length leaves out the terminator. The caller owns the first
// reference and must release it. Null when the size would overflow or memory runs out.
WideStringHolder* WideStringHolder::Create(MemoryHeap* heap, ASStringNode* string, size_t length)
{
    // Tested by division before the size is computed, as a wrapped product would ask for a block
    // too small for the text.
    if (length > (SIZE_MAX - sizeof(WideStringHolder)) / sizeof(char16_t)) return nullptr;
    // Counted from Text, with one unit for the terminator: a length of 5 needs 12 bytes from there
    // on.
    const size_t bytes = offsetof(WideStringHolder, Text) + (length + 1) * sizeof(char16_t);
    AllocInfo info(StatId_ActionScript);
    void* block = heap ? heap->Alloc(bytes, &info) : Memory::Alloc(bytes, &info);
    if (!block) return nullptr;
    auto* holder = new (block) WideStringHolder;
    holder->pString = string;
    string->AddRef();
    // The holder reads as an empty text until the caller fills it.
    holder->Text[0] = 0;
    return holder;
}

// The inverse of GetText: steps back from the characters to the header. The pointer must be the
// start of a holder's text; any other gives a meaningless address.
WideStringHolder* WideStringHolder::FromText(const void* text)
{
    return reinterpret_cast<WideStringHolder*>(static_cast<char*>(const_cast<void*>(text)) -
                                               offsetof(WideStringHolder, Text));
}

void WideStringHolder::Release()
{
    // Only the thread that drops the last reference goes on; acquire-release ordering lets it see
    // what the others wrote before their own release.
    if (Refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Copied out because the member is gone once the holder is destroyed and freed.
    ASStringNode* string = pString;
    this->~WideStringHolder();
    Memory::Free(this);
    string->Release();
}

namespace
{

// Takes (add) or gives back one reference on what a managed record of the kind holds; false for a
// kind the engine does not make.
template <class T>
void Adjust(T* held, bool add)
{
    if (add)
        held->AddRef();
    else
        held->Release();
}

bool AdjustReference(uint32_t kind, void* data, bool add)
{
    // The mask removes flag bits such as Flag_Managed, which would otherwise match no case.
    switch (kind & Fx::Value::KindMask)
    {
    case Fx::Value::Kind_String:
        Adjust(static_cast<ASStringNode*>(data), add);
        return true;
    case Fx::Value::Kind_StringW:
        Adjust(WideStringHolder::FromText(data), add);
        return true;
    case Fx::Value::Kind_Object:
    case Fx::Value::Kind_Array:
        // The record stored a MemberInterface pointer as void, so it must be cast back to that
        // type before going on to Object; a direct cast could give a wrong address.
        Adjust(static_cast<Object*>(static_cast<MemberInterface*>(data)), add);
        return true;
    case Fx::Value::Kind_DisplayObject:
        Adjust(static_cast<CharacterHandle*>(data), add);
        return true;
    default:
        return false;
    }
}

} // namespace

void HostValueInterface::ObjectAddRef(Fx::Value* value, void* data)
{
    // A record is linked only when its kind took a reference.
    if (AdjustReference(value->Kind, data, true)) LinkValue(value);
}

void HostValueInterface::ObjectRelease(Fx::Value* value, void* data)
{
    // Unlinked first, while the data is still held; giving back the reference may destroy it.
    UnlinkValue(value);
    AdjustReference(value->Kind, data, false);
}

// ---- the root's conversions

namespace
{

// The record kind a script value takes when the host requests none. Integer and Number both become
// Number, a Function travels as an Object, and kinds not named here become text.
unsigned KindOf(const Value& value)
{
    switch (value.GetKind())
    {
    case ValueKind::Undefined:
        return Fx::Value::Kind_Undefined;
    case ValueKind::Null:
        return Fx::Value::Kind_Null;
    case ValueKind::Boolean:
        return Fx::Value::Kind_Boolean;
    case ValueKind::Number:
    case ValueKind::Integer:
        return Fx::Value::Kind_Number;
    case ValueKind::Object:
    case ValueKind::Function:
        return Fx::Value::Kind_Object;
    case ValueKind::Character:
        return Fx::Value::Kind_DisplayObject;
    default:
        return Fx::Value::Kind_String;
    }
}

void SetManaged(Fx::Value* record, Fx::Value::ObjectInterface* iface, uint32_t kind, void* data)
{
    // The fields come before ObjectAddRef, which reads the kind to know what the data is. The
    // caller must keep the data alive until this returns.
    record->Interface = iface;
    record->Kind = kind | Fx::Value::Flag_Managed;
    record->Data.pData = data;
    iface->ObjectAddRef(record, data);
}

} // namespace

void ScriptRoot::ToFxValue(ScriptEnvironment* env, const Value& value, Fx::Value* record)
{
    // A record carrying Flag_ConvertRequest names the kind the host wants; otherwise the value's
    // own kind decides.
    const unsigned kind =
        (record->Kind & Fx::Value::Flag_ConvertRequest) ? record->Kind & Fx::Value::KindMask : KindOf(value);
    // Nothing the engine makes: the record stays as it was, its reference included.
    if (kind == Fx::Value::Kind_Array || kind > Fx::Value::Kind_DisplayObject) return;
    // The old reference is returned while Kind still describes the old data, since ObjectRelease
    // picks the type from it.
    if (record->IsManaged())
    {
        record->Interface->ObjectRelease(record, record->Data.pData);
        record->Interface = nullptr;
    }
    // From here a return without a result leaves a plain Undefined record, with no managed flag
    // that would cause a second release.
    record->Kind = Fx::Value::Kind_Undefined;
    // Without a movie there is no interface to count references, so strings, objects and clips
    // stay Undefined while plain kinds still convert.
    Fx::Value::ObjectInterface* iface = pMovie ? pMovie->ObjectInterface : nullptr;
    switch (kind)
    {
    case Fx::Value::Kind_Undefined:
    case Fx::Value::Kind_Null:
        record->Kind = kind;
        return;
    case Fx::Value::Kind_Boolean:
        record->Kind = kind;
        record->Data.BValue = value.ToBoolean(env) ? 1 : 0;
        return;
    case Fx::Value::Kind_Int:
        record->Kind = kind;
        record->Data.IValue = TruncateToInt32(value.ToNumber(env));
        return;
    case Fx::Value::Kind_UInt:
        record->Kind = kind;
        // Goes through 64 bits to keep the low 32: -1 becomes 4294967295.
        record->Data.UIValue = uint32_t(uint64_t(TruncateToInt64(value.ToNumber(env))));
        return;
    case Fx::Value::Kind_Number:
        record->Kind = kind;
        record->Data.NValue = value.ToNumber(env);
        return;
    case Fx::Value::Kind_String:
    {
        if (!iface) return;
        const ASString text = value.ToString(env, -1);
        // The record takes its own reference on the node, which therefore outlives the local text.
        SetManaged(record, iface, kind, text.GetNode());
        return;
    }
    case Fx::Value::Kind_StringW:
    {
        if (!iface) return;
        const ASString text = value.ToString(env, -1);
        const size_t length = text.GetLength();
        WideStringHolder* holder = WideStringHolder::Create(pMovie->GetHeap(), text.GetNode(), length);
        if (!holder) return;
        UTF8Util::DecodeString(holder->GetText(), intptr_t(length), text.ToCStr(), intptr_t(text.GetSize()));
        SetManaged(record, iface, kind, holder->GetText());
        // The record holds its own reference by now; this drops the one from Create.
        holder->Release();
        return;
    }
    case Fx::Value::Kind_Object:
    {
        MemberInterface* object = value.ToMemberInterface(env);
        if (!object || !iface) return;
        const int type = object->GetObjectType();
        // Arrays are recognised here, from the object's type, although a request for Kind_Array
        // itself is turned away above.
        const bool array = IsObjectType(type) && type == ObjectType_Array;
        SetManaged(record, iface, array ? Fx::Value::Kind_Array : Fx::Value::Kind_Object, object);
        return;
    }
    case Fx::Value::Kind_DisplayObject:
    {
        MemberInterface* object = value.ToMemberInterface(env);
        // A value without an object, a character or a handle leaves the record Undefined. The
        // reference is held on the handle, not on the display object.
        DisplayObject* character = object ? object->GetCharacter() : nullptr;
        CharacterHandle* handle = character ? character->GetCharacterHandle() : nullptr;
        if (!handle || !iface) return;
        SetManaged(record, iface, kind, handle);
        return;
    }
    default:
        return;
    }
}

void ScriptRoot::SetExternalInterfaceRetVal(const Fx::Value& value)
{
    Value& out = ExternalReturnValue;
    // Objects and clips only when this root's interface holds them: their data is then ours.
    const bool ours = value.IsManaged() && pMovie && value.Interface == pMovie->ObjectInterface;
    switch (value.GetKind())
    {
    case Fx::Value::Kind_Null:
        out.SetNull();
        return;
    case Fx::Value::Kind_Boolean:
        out.SetBool(value.GetBool());
        return;
    // Both integer kinds become Numbers; the script value is not made an Integer.
    case Fx::Value::Kind_Int:
        out.SetNumber(value.GetInt());
        return;
    case Fx::Value::Kind_UInt:
        out.SetNumber(value.GetUInt());
        return;
    case Fx::Value::Kind_Number:
        out.SetNumber(value.GetNumber());
        return;
    case Fx::Value::Kind_String:
        // Made again as a string of this root's string manager; a null text, or a root without
        // globals, gives Undefined.
        if (const char* text = value.GetString(); text && pGlobals)
        {
            out.SetString(pGlobals->GetStringManager()->CreateString(text));
            return;
        }
        break;
    case Fx::Value::Kind_Object:
    case Fx::Value::Kind_Array:
        if (ours)
        {
            out.SetMemberInterface(static_cast<MemberInterface*>(value.GetObjectData()));
            return;
        }
        break;
    case Fx::Value::Kind_DisplayObject:
        if (ours)
        {
            out.SetCharacterHandle(static_cast<CharacterHandle*>(value.GetObjectData()));
            return;
        }
        break;
    default:
        break;
    }
    // Reached by kinds without a case, StringW among them, and by those that broke out above; it
    // overwrites the previous call's result so that it cannot be read again.
    out.SetUndefined();
}

void ScriptRoot::AddExternalCallback(const ASString& name, CharacterHandle* character, Object* object,
                                     const FunctionBinding& function)
{
    // The table is made with the first callback; if memory runs out, the registration is dropped
    // without a report.
    if (!pExternalCallbacks)
    {
        AllocInfo info(StatId_ActionScript);
        void* block = Memory::Alloc(sizeof(ExternalCallbackHash), &info);
        if (!block) return;
        pExternalCallbacks = new (block) ExternalCallbackHash;
    }
    // Holds references to the object and the clip's handle along with the function, so the entry
    // does not depend on the caller's pointers.
    const ExternalCallback callback{CollectorRef<Object>(object), HandleRef(character), function};
    pExternalCallbacks->Set(name, callback);
}

} // namespace Lodestone::Fx::AS2
