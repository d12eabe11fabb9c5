// The script object interface: members, calls, arrays and byte arrays of the script objects that
// host values reference. Display information, matrices and movie-clip operations are in
// ScriptObjectDisplay.cpp; conversions and reference tracking in ValueBridge.cpp.
#include "fx/as3/ScriptObjectInterface.h"

#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/ValueBridgeSupport.h"
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/core/DisplayList.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Fx::AS3
{

using HostValue = Fx::Value;

namespace Bridge
{

// Finds a child of the container by name and hands back its script object, creating that object
// first if the child has none yet. The result is null when the lookup yields no binding, and also
// when the binding still has no script object after the creation attempt, so callers test the
// pointer.
SPtr<Object> GetScriptObjectOfCharacter(DisplayObjContainer& container, const ASString& name)
{
    Fx::DisplayObject* child = container.GetDisplayList().FindByName(name, true);
    AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(child);
    if (!binding) return nullptr;
    // Creating the instance can run script, which may take the child off the display list; this
    // reference keeps it alive until its script object has been fetched.
    Ptr<Fx::DisplayObject> hold(child);
    binding->CreateASInstanceIfNeeded(true);
    return SPtr<Object>(binding->GetAS3Obj());
}

} // namespace Bridge

namespace
{

using namespace Bridge;

Object* ObjectOf(void* data)
{
    return ObjectOfHostData(data);
}

// The cast is a plain static_cast with no check of its own, so the IsArrayInstance test has to
// come first. Anything that is not an array comes out as null, which the array methods below turn
// into false, 0 or no visits.
instance::Array* ArrayOf(void* data)
{
    Object* object = ObjectOf(data);
    return IsArrayInstance(object) ? static_cast<instance::Array*>(object) : nullptr;
}

void SetUndefined(HostValue* value)
{
    if (value) value->SetUndefined();
}

// The named class (qualified, split at the last ':' or '.') is the object's class, a base of it or
// an interface it implements.
bool IsOfClass(VM& vm, Object* object, const char* className)
{
    if (!object || !className) return false;
    const Multiname mn = Multiname::FromQualifiedName(vm, vm.GetStringManager().CreateString(className));
    // The name is resolved in the application domain current at the time of the call, so a class
    // that cannot be resolved from there counts as no match.
    ClassTraits* type = vm.ResolveClassByMultiname(vm.GetCurrentAppDomain(), mn);
    // A failed lookup is an ordinary "no" for this query. The exception is dropped here so that it
    // is not taken for a failure of whatever the VM does next.
    if (vm.IsException()) vm.ClearException();
    if (!type) return false;
    // The returned constructor is not used; the call is made for its effect on the traits before
    // the type test. An exception from it is dropped and the test still goes ahead.
    object->GetTraits().GetConstructor();
    if (vm.IsException()) vm.ClearException();
    return vm.IsOfType(Value::ConstructObject(object), *type);
}

// The test goes by class, so instances of classes derived from ByteArray pass too. Every byte
// array method below starts here and treats null as "not a byte array".
instance::ByteArray* ByteArrayOf(VM* vm, void* data)
{
    Object* object = ObjectOf(data);
    if (!vm || !IsOfClass(*vm, object, "flash.utils.ByteArray")) return nullptr;
    return Classes::AsByteArray(Value::ConstructObject(object));
}

} // namespace

// Class traits are excluded so that the XML class object itself is not taken for an XML value.
bool IsXMLObject(const Object* object)
{
    return object && object->GetTraits().GetBuiltinKind() == Traits::Kind_XML &&
           !object->GetTraits().IsClassTraits();
}

// ---- Members

bool ScriptObjectInterface::HasMember(void* data, const char* name, bool) const
{
    MovieRoot* root = GetRoot();
    VM* vm = GetVM();
    Object* object = ObjectOf(data);
    if (!vm || !object || !name) return false;
    // The object's own properties are tried first, then display children by that name. The second
    // step goes through GetScriptObjectOfCharacter, so merely asking may create a child's script
    // object.
    const Multiname mn = root->MakeMemberName(name);
    PropRef ref;
    object->FindProperty(ref, mn, FindGet);
    if (ref.IsFound()) return true;
    if (DisplayObjContainer* container = RuntimeContainerOf(object))
        if (GetScriptObjectOfCharacter(*container, mn.GetName().AsString())) return true;
    if (vm->IsException()) vm->ClearException();
    return false;
}

// Looks for a property first and falls back to a display child of the same name, so a property
// hides a child. A miss gives false and an undefined result, but when an argument is null the
// method leaves before touching the result.
bool ScriptObjectInterface::GetMember(void* data, const char* name, HostValue* result, bool) const
{
    MovieRoot* root = GetRoot();
    VM* vm = GetVM();
    Object* object = ObjectOf(data);
    if (!vm || !object || !name || !result) return false;
    // Reading a property can run a getter, and script may drop the last other reference to the
    // object, which is still needed for the child lookup.
    SPtr<Object> hold(object);
    const Multiname mn = root->MakeMemberName(name);
    Value value;
    if (object->GetProperty(mn, value))
    {
        root->ASValue2FxValue(value, result);
        // The result has been written by now, but an exception raised on the way still turns the
        // return value into false.
        return !root->ReportException();
    }
    // A pending exception means the property access itself failed, not that the name is missing.
    // Leaving the container null skips the child fallback and sends this case to the reporting
    // branch below.
    DisplayObjContainer* container = vm->IsException() ? nullptr : RuntimeContainerOf(object);
    if (!container)
    {
        root->ReportException();
        SetUndefined(result);
        return false;
    }
    if (SPtr<Object> child = GetScriptObjectOfCharacter(*container, mn.GetName().AsString()))
    {
        root->ASValue2FxValue(Value::ConstructObject(child.GetPtr()), result);
        return true;
    }
    if (vm->IsException()) vm->ClearException();
    SetUndefined(result);
    return false;
}

bool ScriptObjectInterface::SetMember(void* data, const char* name, const HostValue& value, bool)
{
    MovieRoot* root = GetRoot();
    VM* vm = GetVM();
    Object* object = ObjectOf(data);
    if (!vm || !object || !name) return false;
    SPtr<Object> hold(object);
    const Multiname mn = root->MakeMemberName(name);
    // A name taken by a display child is refused before anything is written. GetMember looks at
    // properties first, so a property stored under that name would hide the child from the host.
    if (DisplayObjContainer* container = RuntimeContainerOf(object))
        if (GetScriptObjectOfCharacter(*container, mn.GetName().AsString()))
        {
            root->LogMessage(MovieRoot::Log_Error,
                             "Property '%s' already exists as a DisplayObject. SetMember aborted.", name);
            return false;
        }
    // The child lookup may have left an exception behind. It must go before the write, because the
    // test after SetProperty would otherwise report a successful write as failed.
    if (vm->IsException()) vm->ClearException();
    Value v;
    root->FxValue2ASValue(value, v);
    if (!object->SetProperty(mn, v) || vm->IsException())
    {
        root->ReportException();
        return false;
    }
    return true;
}

// Finds the member, reads its function value and calls it with the object as receiver. Display
// children are not considered. A missing name returns false quietly, while a failure in reading
// the slot is reported.
bool ScriptObjectInterface::Invoke(void* data, HostValue* result, const char* name, const HostValue* args,
                                   unsigned numArgs, bool)
{
    MovieRoot* root = GetRoot();
    VM* vm = GetVM();
    Object* object = ObjectOf(data);
    if (!vm || !object || !name) return false;
    SPtr<Object> hold(object);
    const Multiname mn = root->MakeMemberName(name);
    PropRef ref;
    object->FindProperty(ref, mn, FindCall);
    if (!ref.IsFound())
    {
        if (vm->IsException()) vm->ClearException();
        return false;
    }
    Value function;
    if (!ref.GetSlotValue(function, *vm) || vm->IsException())
    {
        root->ReportException();
        return false;
    }
    // The converted arguments are passed on as a pointer and a count, so this local has to outlive
    // the call.
    ConvertedArgs converted(*root, args, numArgs);
    return root->CallForHost(function, Value::ConstructObject(object), converted.GetData(),
                             converted.GetCount(), result, true);
}

// Rebuilds a closure host value from its two stored parts so that the usual conversion can turn it
// into a callable. Unlike the other methods it does not go through ObjectOf: data must be the data
// pointer of a closure value, as nothing here checks it beyond null.
bool ScriptObjectInterface::InvokeClosure(void* data, uint64_t boundData, HostValue* result,
                                          const HostValue* args, unsigned numArgs)
{
    MovieRoot* root = GetRoot();
    VM* vm = GetVM();
    if (!vm || !data) return false;
    HostValue closure;
    closure.Kind = HostValue::Kind_Closure; // unmanaged: only read here
    closure.Data.pData = data;
    closure.DataAux.Bits = boundData;
    Value function;
    root->FxValue2ASValue(closure, function);
    // The value only borrowed the pointer. Going back to undefined before it leaves scope keeps
    // its cleanup from acting on a closure it never took a reference to.
    closure.Kind = HostValue::Kind_Undefined;
    ConvertedArgs converted(*root, args, numArgs);
    return root->CallForHost(function, Value::ConstructObject(function.GetClosure()), converted.GetData(),
                             converted.GetCount(), result, true);
}

bool ScriptObjectInterface::DeleteMember(void* data, const char* name)
{
    MovieRoot* root = GetRoot();
    VM* vm = GetVM();
    Object* object = ObjectOf(data);
    if (!vm || !object || !name) return false;
    SPtr<Object> hold(object);
    const bool deleted = object->DeleteProperty(root->MakeMemberName(name));
    // Called whether or not the deletion worked, so that no exception stays pending; the return
    // value is still what DeleteProperty said.
    root->ReportException();
    return deleted;
}

// Visits dynamic members, then declared public slots if the visitor asks for them, then display
// children. Names are not compared between the passes, so a child that is also held in a public
// slot can be visited twice.
void ScriptObjectInterface::VisitMembers(void* data, ObjVisitor* visitor) const
{
    MovieRoot* root = GetRoot();
    VM* vm = GetVM();
    Object* object = ObjectOf(data);
    if (!vm || !object || !visitor) return;
    SPtr<Object> hold(object);
    HostValue value; // one value for every visit
    const DynAttrHash& table = object->GetDynamicTable();
    for (DynAttrHash::Iterator it(table); !it.IsEnd(); it.Advance())
    {
        const uint64_t entry = it.GetEntry();
        const Value member(const_cast<DynAttrHash&>(table).GetValue(entry));
        const ASString name(table.GetKey(entry).pName);
        root->ASValue2FxValue(member, &value);
        // The value is reset right after the visit and the name belongs to a local string, so a
        // visitor that wants to keep either has to copy it.
        visitor->Visit(name.ToCStr(), value);
        value.SetUndefined();
    }
    if (visitor->IncludeDeclaredMembers())
    {
        const Traits& traits = object->GetTraits();
        const Value self = Value::ConstructObject(object);
        const Namespace& pub = vm->GetPublicNamespace();
        for (uint64_t i = 0; i < traits.GetSlotCount(); ++i)
        {
            const SlotInfo& slot = traits.GetSlotInfo(int64_t(i));
            const SlotInfo::BindingKind kind = slot.GetBindingType();
            // These binding kinds are skipped and any other is read through GetValue below, so a
            // kind added to SlotInfo gets visited unless it is listed here.
            if (kind == SlotInfo::BT_Code || kind == SlotInfo::BT_Set || kind == SlotInfo::BT_GetSet ||
                kind == SlotInfo::BT_Unknown)
                continue;
            const Namespace* ns = slot.GetNamespace();
            if (!ns || !ns->SameNamespace(pub) || !slot.GetName()) continue;
            const ASString name(slot.GetName());
            Value member;
            // A slot that fails to read is left out and the walk goes on. Its exception is
            // reported first, since the same test on the next slot would otherwise fail too.
            if (!slot.GetValue(member, *vm, self, nullptr, false) || vm->IsException())
            {
                root->ReportException();
                continue;
            }
            root->ASValue2FxValue(member, &value);
            visitor->Visit(name.ToCStr(), value);
            value.SetUndefined();
        }
    }
    if (DisplayObjContainer* container = RuntimeContainerOf(object))
    {
        DisplayList& list = container->GetDisplayList();
        // The count is read again on each pass, because a visit or the creation of a script object
        // may change the list.
        for (uint32_t i = 0; i < list.GetCount(); ++i)
        {
            Ptr<Fx::DisplayObject> child(container->GetDisplayObject(i));
            AvmDisplayObjBinding* binding = AvmDisplayObjBinding::Of(child.GetPtr());
            if (!binding) continue;
            binding->CreateASInstanceIfNeeded(true);
            SPtr<Object> script(binding->GetAS3Obj());
            if (!script) continue;
            const ASString name = child->GetName();
            root->ASValue2FxValue(Value::ConstructObject(script.GetPtr()), &value);
            // A child without a name is still visited, and the visitor gets a valid string pointer
            // instead of null.
            visitor->Visit(name.GetNode() ? name.ToCStr() : "", value);
            value.SetUndefined();
        }
    }
}

// ---- Arrays

unsigned ScriptObjectInterface::GetArraySize(void* data) const
{
    // An empty array and a value that is not an array both give 0.
    instance::Array* array = ArrayOf(data);
    return array ? unsigned(array->GetStorage().GetLength()) : 0;
}

bool ScriptObjectInterface::SetArraySize(void* data, unsigned size)
{
    instance::Array* array = ArrayOf(data);
    return array && array->GetStorage().Resize(size);
}

bool ScriptObjectInterface::GetElement(void* data, unsigned index, HostValue* result) const
{
    instance::Array* array = ArrayOf(data);
    if (!result) return false;
    // Cleared before the checks, so a failed read leaves undefined and not an old value. With a
    // length of 3, index 3 returns false this way.
    result->SetUndefined();
    if (!array || index >= array->GetStorage().GetLength()) return false;
    GetRoot()->ASValue2FxValue(array->GetStorage().At(index), result);
    return true;
}

bool ScriptObjectInterface::SetElement(void* data, unsigned index, const HostValue& value)
{
    instance::Array* array = ArrayOf(data);
    if (!array) return false;
    Value v;
    GetRoot()->FxValue2ASValue(value, v);
    // The index is not compared with the length here; whether a write past the end succeeds is up
    // to the storage.
    return array->GetStorage().Set(index, v);
}

void ScriptObjectInterface::VisitElements(void* data, ArrVisitor* visitor, unsigned index, int count) const
{
    instance::Array* array = ArrayOf(data);
    if (!array || !visitor) return;
    SPtr<Object> hold(array);
    HostValue value;
    for (uint64_t i = index;; ++i)
    {
        // Read each time: a visit may change the array.
        const uint64_t length = array->GetStorage().GetLength();
        // A negative count means up to the end. With length 10 and index 4, a count of 3 visits 4,
        // 5 and 6, and a count of 20 stops after 9. The sum is done in 64 bits so that a large
        // index plus count cannot wrap.
        const uint64_t end =
            count < 0 ? length : std::min<uint64_t>(length, uint64_t(index) + uint64_t(count));
        if (i >= end) break;
        GetRoot()->ASValue2FxValue(array->GetStorage().At(i), &value);
        visitor->Visit(uint32_t(i), value);
        value.SetUndefined();
    }
}

bool ScriptObjectInterface::PushBack(void* data, const HostValue& value)
{
    instance::Array* array = ArrayOf(data);
    if (!array) return false;
    Value v;
    GetRoot()->FxValue2ASValue(value, v);
    return array->GetStorage().PushBack(v);
}

bool ScriptObjectInterface::PopBack(void* data, HostValue* result)
{
    instance::Array* array = ArrayOf(data);
    if (result) result->SetUndefined();
    if (!array) return false;
    SparseArray& storage = array->GetStorage();
    const uint64_t length = storage.GetLength();
    if (!length) return false;
    // The element is converted before the resize drops it. With length 3 this reads index 2 and
    // then shrinks the array to 2. The result is optional, so a null pointer just discards the
    // element.
    if (result) GetRoot()->ASValue2FxValue(storage.At(length - 1), result);
    return storage.Resize(length - 1);
}

bool ScriptObjectInterface::RemoveElements(void* data, unsigned index, int count)
{
    instance::Array* array = ArrayOf(data);
    if (!array) return false;
    SparseArray& storage = array->GetStorage();
    const uint64_t length = storage.GetLength();
    // Also keeps the unsigned subtraction below from wrapping.
    if (index >= length) return false;
    const uint64_t rest = length - index;
    // A negative count removes everything from index on, and a larger one is cut to what is there:
    // with length 10, index 7 and count 5, three elements go and the length becomes 7.
    const uint64_t n = count < 0 ? rest : std::min<uint64_t>(rest, uint64_t(count));
    if (!storage.RemoveMultiple(index, n, nullptr)) return false;
    // Trailing holes keep their places: the length drops by exactly what was removed.
    return storage.GetLength() == length - n || storage.Resize(length - n);
}

// ---- Classes and byte arrays

bool ScriptObjectInterface::IsInstanceOf(void* data, const char* className) const
{
    VM* vm = GetVM();
    // A class name that cannot be resolved gives false, just like an object of another class.
    return vm && IsOfClass(*vm, ObjectOf(data), className);
}

bool ScriptObjectInterface::IsByteArray(void* data) const
{
    return ByteArrayOf(GetVM(), data) != nullptr;
}

unsigned ScriptObjectInterface::GetByteArraySize(void* data) const
{
    instance::ByteArray* bytes = ByteArrayOf(GetVM(), data);
    return bytes ? unsigned(bytes->GetLength()) : 0;
}

void ScriptObjectInterface::SetByteArraySize(void* data, unsigned size)
{
    if (instance::ByteArray* bytes = ByteArrayOf(GetVM(), data)) bytes->SetLengthForHost(size);
}

bool ScriptObjectInterface::ReadFromByteArray(void* data, uint8_t* destination, size_t size) const
{
    instance::ByteArray* bytes = ByteArrayOf(GetVM(), data);
    if (!bytes) return false;
    // Reading starts at the first byte wherever script had left the position, and the position is
    // 0 afterwards, not its earlier value.
    bytes->SetPosition(0);
    const uint64_t read = bytes->ReadBytes(destination, size);
    bytes->SetPosition(0);
    // A short read counts as failure, though the destination may already hold the bytes that were
    // read.
    return read == size;
}

bool ScriptObjectInterface::WriteToByteArray(void* data, const uint8_t* source, size_t size)
{
    instance::ByteArray* bytes = ByteArrayOf(GetVM(), data);
    if (!bytes) return false;
    bytes->SetPosition(0);
    // Written from the first byte on. This method does not set the length itself; SetByteArraySize
    // is the call for that.
    const bool written = bytes->WriteBytes(source, size);
    bytes->SetPosition(0);
    return written;
}

// No reference to the byte array is taken for the caller, who must keep the array alive while
// using the pointer.
uint8_t* ScriptObjectInterface::GetByteArrayData(void* data) const
{
    instance::ByteArray* bytes = ByteArrayOf(GetVM(), data);
    return bytes ? bytes->GetDataForHost() : nullptr;
}

} // namespace Lodestone::Fx::AS3
