/*
 * Converts script values to and from the AMF3 binary format. Reading dispatches on a one-byte
 * marker and writing on the value's kind; containers recurse through ReadValueAt and WriteValueAt
 * with a depth one greater. Reader and writer each number strings and objects in order of first
 * appearance, so a repeat travels as an index, and both sides must enter the same items in the
 * same order. These tables are members, so successive values handled by one reader or writer share
 * them. Amf3Objects builds or inspects dates, byte arrays and similar natives. Failure is a false
 * result, normally with an exception pending in the VM.
 */
#include "fx/as3/vm/Amf3.h"

#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/SparseArray.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/VM.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// The enumerators are the bytes that stand in the stream: ReadValueAt switches on the raw byte and
// the writer emits them unchanged, so renumbering one would make existing data unreadable.
enum Marker : uint8_t
{
    M_Undefined = 0,
    M_Null = 1,
    M_False = 2,
    M_True = 3,
    M_Integer = 4,
    M_Double = 5,
    M_String = 6,
    M_XMLDoc = 7,
    M_Date = 8,
    M_Array = 9,
    M_Object = 10,
    M_XML = 11,
    M_ByteArray = 12,
    M_VectorInt = 13,
    M_VectorUInt = 14,
    M_VectorDouble = 15,
    M_VectorObject = 16,
    M_Dictionary = 17,
};

// Nesting deeper than script calls may go fails as a script recursion would.
constexpr unsigned MaxDepth = CallFrameStack::MaxFrames;

// Answers true with the exception already raised, so a caller has only to return false. The
// outermost value has depth 0, which makes MaxDepth - 1 the deepest level that still passes.
bool TooDeep(VM& vm, unsigned depth)
{
    if (depth < MaxDepth) return false;
    vm.ThrowError(FormatErrorText(1023, vm));
    return true;
}

void ThrowRange1506(VM& vm)
{
    vm.ThrowRangeError(FormatErrorText(1506, vm));
}

// An index key of an associative array part: its leading decimal digits, 0 without any.
uint32_t KeyIndex(const ASString& key)
{
    // The accumulator is wider than the result so that the range test can run after each digit:
    // "4294967296" is caught at its last digit and gives 0xFFFFFFFF, before more digits could
    // overflow 64 bits. Reading stops at the first other character, so "12ab" gives 12.
    uint64_t v = 0;
    const char* p = key.ToCStr();
    for (unsigned i = 0; i < key.GetSize() && p[i] >= '0' && p[i] <= '9'; ++i)
    {
        v = v * 10 + uint64_t(p[i] - '0');
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return uint32_t(v);
}

// The sealed members an object is written with: data slots and getter-setter pairs in the public
// namespace, neither read-only nor constant.
template <class F>
void ForEachSerializableSlot(const Traits& traits, F&& f)
{
    // WriteTypedObject makes three walks through here, for the count, the names and the values,
    // and the three must select the same slots in the same order. The inner callback answers true
    // for every slot, so f cannot end the walk; a caller that has failed must keep its own flag
    // and do nothing for the rest.
    traits.GetSlots().ForEachSlot(
        [&](int64_t, const SlotInfo& slot)
        {
            if (slot.IsSerializable() && slot.GetNamespace() && Namespace::IsPublic(*slot.GetNamespace()))
                f(slot);
            return true;
        });
}

// Gives the key under which WriteTypedObject looks up a class alias. A class object itself, or an
// instance whose traits have no constructor, gives null and is then written without a class name.
ClassTraits* ClassTraitsOf(Object& object)
{
    Traits& t = object.GetTraits();
    if (t.IsClassTraits()) return nullptr;
    Class* c = static_cast<InstanceTraits&>(t).GetConstructor();
    return c ? &c->GetClassTraits() : nullptr;
}

// Resolves the interface by name in the user domain on each call. A failed lookup only means that
// nothing can implement it, so its exception is dropped here and does not end the write of an
// ordinary object.
bool IsExternalizable(VM& vm, const Traits& traits)
{
    SPtr<Namespace> ns = vm.MakeNamespace(NS_Public, "flash.utils");
    const Multiname mn(ns.GetPtr(),
                       Value::ConstructString(vm.GetStringManager().CreateConstString("IExternalizable")));
    ClassTraits* iface = vm.ResolveClassByMultiname(*vm.GetUserAppDomain(), mn);
    if (vm.IsException()) vm.ClearException();
    return iface && iface->HasInstanceTraits() &&
           Traits::ImplementsInterface(traits, iface->GetInstanceTraits());
}

// Element i of a vector being read, stored as a script store by index would.
bool StoreElement(VM& vm, Object& vector, uint32_t i, const Value& v)
{
    // The index travels as a runtime name holding a number, not as text. SetProperty can refuse
    // the value or run into an error, so the result has to be checked for each element.
    Value index;
    index.SetUInt32(i);
    Multiname mn(&vm.GetPublicNamespace(), index);
    mn.SetKind(Multiname::Flag_RTName);
    return vector.SetProperty(mn, v);
}

} // namespace

// ---- reader

Amf3Reader::Amf3Reader(VM& vm, Object& owner, DataInputStream& source, Amf3Objects& objects)
    : Vm(vm), Owner(owner), Source(source), Objects(objects)
{
}

// TraitsTable holds plain pointers created in ReadObject, and this destructor is what frees them.
// Entries stay until then because a later object header may still refer to them by index.
Amf3Reader::~Amf3Reader()
{
    for (uint64_t i = 0; i < TraitsTable.GetSize(); ++i)
        delete TraitsTable[i];
}

// A short read counts as failure. Zero bytes succeed without touching the source.
bool Amf3Reader::ReadBytes(void* out, uint32_t size)
{
    return size == 0 || Source.Read(out, size) == size;
}

// Reads a number of up to 29 bits, high bits first. The first three bytes give seven bits each,
// and their bit 0x80 says that another byte follows; a fourth byte gives all eight bits. For
// example 0x82 0x2C is 2 << 7 | 44 = 300. When the source runs out, the part read so far is
// returned, so callers look at the pending exception and not at the number.
uint32_t Amf3Reader::ReadU29()
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
    {
        uint8_t b;
        if (!ReadBytes(&b, 1)) return value;
        if (i == 3) return value << 8 | b;
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) return value;
    }
    return value;
}

// The eight bytes come most significant first. Assembling them by shifts gives the same result on
// any host byte order.
double Amf3Reader::ReadDouble()
{
    uint8_t b[8];
    if (!ReadBytes(b, 8)) return 0;
    uint64_t bits = 0;
    for (uint8_t byte : b)
        bits = bits << 8 | byte;
    return std::bit_cast<double>(bits);
}

// The low bit of the header tells text from reference: 11 announces 5 bytes of text, while 2 means
// entry 1 of the string table. An empty result can be a real empty string or a failure, so callers
// must test for a pending exception before they use it.
ASString Amf3Reader::ReadString()
{
    StringManager& sm = Vm.GetStringManager();
    const uint32_t h = ReadU29();
    if (Vm.IsException()) return sm.CreateEmptyString();
    if (!(h & 1))
    {
        if ((h >> 1) >= Strings.GetSize())
        {
            ThrowRange1506(Vm);
            return sm.CreateEmptyString();
        }
        return Strings[h >> 1].AsString();
    }
    const uint32_t length = h >> 1;
    // The empty string is not entered in the table. WriteString leaves it out as well, and
    // entering it on one side only would shift all later indexes.
    if (length == 0) return sm.CreateEmptyString();
    ASString s = sm.CreateEmptyString();
    if (!Source.ReadUTFBytes(length, s)) return sm.CreateEmptyString();
    if (!Strings.PushBack(Value::ConstructString(s))) Vm.ThrowError(FormatErrorText(1000, Vm));
    return s;
}

// The position in the table is the number that later references use. Arrays, vectors, dictionaries
// and objects are entered before their contents are read, so that a member can refer back to its
// own container and nested objects get higher numbers.
bool Amf3Reader::AddObjectReference(const Value& object)
{
    if (ObjectTable.PushBack(object)) return true;
    Vm.ThrowError(FormatErrorText(1000, Vm));
    return false;
}

// The index comes straight from the stream and is checked against what has been read so far, so a
// reference can only point backwards. On failure the output value is left alone.
bool Amf3Reader::GetObjectReference(uint32_t index, Value& out)
{
    if (index >= ObjectTable.GetSize())
    {
        ThrowRange1506(Vm);
        return false;
    }
    out.Assign(ObjectTable[index]);
    return true;
}

bool Amf3Reader::ReadValue(Value& out)
{
    return ReadValueAt(out, 0);
}

// Reads one marker and the value behind it. Containers are assembled in local values and assigned
// to out at the end, so a failure inside one does not hand a half-filled container to the caller.
bool Amf3Reader::ReadValueAt(Value& out, unsigned depth)
{
    if (TooDeep(Vm, depth)) return false;
    uint8_t marker;
    if (!ReadBytes(&marker, 1)) return false;
    switch (marker)
    {
    case M_Undefined:
        out.Assign(Value::GetUndefined());
        break;
    case M_Null:
        out.SetNull();
        break;
    case M_False:
        out.SetBool(false);
        break;
    case M_True:
        out.SetBool(true);
        break;
    case M_Integer:
        // Moves bit 28 into the sign bit and shifts back, which extends the sign of the 29-bit
        // number: 0x1FFFFFFF becomes 0xFFFFFFF8 and then -1.
        out.SetInt(int32_t(ReadU29() << 3) >> 3);
        break;
    case M_Double:
        out.SetNumber(ReadDouble());
        break;
    case M_String:
        out.SetString(ReadString());
        break;
    case M_Date:
    case M_Array:
    case M_Object:
    case M_XML:
    case M_ByteArray:
    case M_VectorInt:
    case M_VectorUInt:
    case M_VectorDouble:
    case M_VectorObject:
    case M_Dictionary:
    {
        // These kinds share one header form. With the low bit clear, the rest is an index into the
        // object table, whatever the marker was; with it set, the remaining bits are a length, a
        // count or, for objects, the traits description.
        const uint32_t h = ReadU29();
        if (Vm.IsException()) return false;
        if (!(h & 1))
        {
            Value found;
            if (!GetObjectReference(h >> 1, found)) return false;
            out.Assign(found);
            break;
        }
        switch (marker)
        {
        case M_Date:
        {
            const double t = ReadDouble();
            if (Vm.IsException()) return false;
            Value date;
            if (!Objects.MakeDate(t, date) || !AddObjectReference(date)) return false;
            out.Assign(date);
            break;
        }
        case M_Array:
            if (!ReadArray(out, h, depth)) return false;
            break;
        case M_Object:
            if (!ReadObject(out, h, depth)) return false;
            break;
        case M_Dictionary:
            if (!ReadDictionary(out, h, depth)) return false;
            break;
        case M_ByteArray:
        {
            // A declared size the input cannot fill ends the read before anything is allocated.
            if (!Available(h >> 1)) return false;
            Value bytes;
            if (!Objects.MakeByteArray(Source, h >> 1, bytes) || !AddObjectReference(bytes)) return false;
            out.Assign(bytes);
            break;
        }
        case M_XML:
            if (!ReadXML(out, h)) return false;
            break;
        case M_VectorObject:
            if (!ReadObjectVector(out, h, depth)) return false;
            break;
        default:
            // Of the markers admitted by the outer case list, only the int, uint and double
            // vectors are left for this branch.
            if (!ReadNumberVector(out, marker, h)) return false;
            break;
        }
        break;
    }
    default:
        // Marker 7 (XML document) and unknown markers leave the value as it was.
        break;
    }
    // ReadU29, ReadDouble and ReadString return some value even when they fail, so the simple
    // cases above rely on this test to report the failure.
    return !Vm.IsException();
}

// The stream holds the associative part first, as key and value pairs ended by an empty key, and
// then the dense elements without keys. With h = 7 the dense part has 3 elements, stored at 0 to
// 2; they replace whatever the first part put at the same indexes.
bool Amf3Reader::ReadArray(Value& out, uint32_t h, unsigned depth)
{
    Value array;
    if (!Vm.MakeArray(array))
    {
        if (!Vm.IsException()) Vm.ThrowError(FormatErrorText(1000, Vm));
        return false;
    }
    if (!AddObjectReference(array)) return false;
    SparseArray* store = Vm.GetArrayStorage(*static_cast<Object*>(array.GetObject()));
    if (!store) return false;
    for (;;)
    {
        const ASString key = ReadString();
        if (Vm.IsException()) return false;
        if (key.GetSize() == 0) break;
        Value v;
        if (!ReadValueAt(v, depth + 1)) return false;
        if (!store->Set(KeyIndex(key), v))
        {
            Vm.ThrowError(FormatErrorText(1000, Vm));
            return false;
        }
    }
    const uint32_t dense = h >> 1;
    // Every element takes at least one byte: a count the input cannot hold is cut at the end.
    for (uint32_t i = 0; i < dense; ++i)
    {
        Value v;
        if (!ReadValueAt(v, depth + 1)) return false;
        if (!store->Set(i, v))
        {
            Vm.ThrowError(FormatErrorText(1000, Vm));
            return false;
        }
    }
    out.Assign(array);
    return true;
}

// Compares a size declared in the stream with the bytes that are left, so that a few bytes of
// input cannot request a huge allocation. An exception is pending after a false result, whether or
// not RaiseEndOfData set one itself.
bool Amf3Reader::Available(uint64_t size)
{
    if (size <= Source.GetAvailable()) return true;
    Source.RaiseEndOfData();
    if (!Vm.IsException()) Vm.ThrowError(FormatErrorText(2030, Vm));
    return false;
}

bool Amf3Reader::ReadXML(Value& out, uint32_t h)
{
    StringManager& sm = Vm.GetStringManager();
    ASString text = sm.CreateEmptyString();
    // A declared length of zero skips the read and parses an empty text.
    if ((h >> 1) && !Source.ReadUTFBytes(h >> 1, text))
    {
        out.SetNull();
        return !Vm.IsException();
    }
    Value arg = Value::ConstructString(text);
    Value xml;
    // Built as the script's XML(text) would be: a parse error stays pending as that one's would.
    (void)Vm.ConstructByClassName(sm.CreateConstString("XML"), Vm.GetCurrentAppDomain(), xml, 1, &arg);
    if (Vm.IsException()) return false;
    if (!xml.IsObject() || !xml.GetObject())
    {
        Vm.ThrowError(FormatErrorText(1000, Vm));
        return false;
    }
    // Entered only once parsed: the text cannot refer to anything in the table.
    if (!AddObjectReference(xml)) return false;
    out.Assign(xml);
    return true;
}

// Constructs the vector at its full length, so the element stores that follow hit existing places
// even when it is fixed. It is entered in the object table here, before its elements are read;
// made holds the object for the caller's stores.
bool Amf3Reader::MakeVector(ClassTraits* type, uint32_t length, bool fixed, SPtr<Object>& made, Value& out)
{
    Class* vectorClass = type ? type->GetClass() : nullptr;
    Value args[2];
    args[0].SetUInt32(length);
    args[1].SetBool(fixed);
    if (!vectorClass || !Vm.ConstructInstance(made, *vectorClass, 2, args) || !made)
    {
        if (!Vm.IsException()) Vm.ThrowError(FormatErrorText(1000, Vm));
        return false;
    }
    out = Value::ConstructObject(made.GetPtr());
    return AddObjectReference(out);
}

bool Amf3Reader::ReadNumberVector(Value& out, uint8_t marker, uint32_t h)
{
    uint8_t fixed = 0;
    if (!ReadBytes(&fixed, 1)) return false;
    const uint32_t length = h >> 1;
    const unsigned size = marker == M_VectorDouble ? 8 : 4;
    // The check comes after the fixed flag has been read, so it compares the elements alone with
    // the rest of the input: 10 doubles need 80 bytes.
    if (!Available(uint64_t(length) * size)) return false;
    const VM::CoreClass type = marker == M_VectorInt    ? VM::Core_Vector_int
                               : marker == M_VectorUInt ? VM::Core_Vector_uint
                                                        : VM::Core_Vector_double;
    SPtr<Object> made;
    Value vector;
    if (!MakeVector(Vm.GetClassTraits(type), length, fixed != 0, made, vector)) return false;
    for (uint32_t i = 0; i < length; ++i)
    {
        uint8_t b[8] = {};
        if (!ReadBytes(b, size)) return false;
        // Elements are raw big-endian numbers with no marker and no variable-length form. The
        // bytes FF FF FF FE give -2 in an int vector and 4294967294 in a uint vector.
        uint64_t bits = 0;
        for (unsigned k = 0; k < size; ++k)
            bits = bits << 8 | b[k];
        Value v;
        if (marker == M_VectorInt)
            v.SetInt(int32_t(uint32_t(bits)));
        else if (marker == M_VectorUInt)
            v.SetUInt32(uint32_t(bits));
        else
            v.SetNumber(std::bit_cast<double>(bits));
        if (!StoreElement(Vm, *made, i, v)) return false;
    }
    out.Assign(vector);
    return true;
}

// After the fixed flag comes a type name that decides how the elements are read. For "String" they
// are bare strings that share the string table; for other names each element is a full value with
// its own marker.
bool Amf3Reader::ReadObjectVector(Value& out, uint32_t h, unsigned depth)
{
    uint8_t fixed = 0;
    if (!ReadBytes(&fixed, 1)) return false;
    const ASString typeName = ReadString();
    if (Vm.IsException()) return false;
    const uint32_t length = h >> 1;
    // Every element takes at least one byte.
    if (!Available(length)) return false;
    const bool strings = typeName.GetSize() == 6 && std::memcmp(typeName.ToCStr(), "String", 6) == 0;
    ClassTraits* type = nullptr;
    if (strings)
        type = Vm.GetClassTraits(VM::Core_Vector_String);
    else
    {
        // An empty or unregistered alias leaves the element type null, which selects the vector of
        // any type instead of failing the read.
        ClassTraits* element = nullptr;
        if (typeName.GetSize())
            if (SPtr<ClassTraits>* found = Vm.GetAliasToClass().Get(typeName.GetNode()))
                element = found->GetPtr();
        type = Vm.GetVectorClassTraits(element);
    }
    SPtr<Object> made;
    Value vector;
    if (!MakeVector(type, length, fixed != 0, made, vector)) return false;
    for (uint32_t i = 0; i < length; ++i)
    {
        Value v;
        if (strings)
        {
            v.SetString(ReadString());
            if (Vm.IsException()) return false;
        }
        else if (!ReadValueAt(v, depth + 1))
            return false;
        if (!StoreElement(Vm, *made, i, v)) return false;
    }
    out.Assign(vector);
    return true;
}

bool Amf3Reader::ReadDictionary(Value& out, uint32_t h, unsigned depth)
{
    // The weak flag stands before the pairs because it is the constructor's argument: the
    // dictionary must exist and be numbered before a key or value can refer to it.
    uint8_t weak = 0;
    if (!ReadBytes(&weak, 1)) return false;
    Value weakKeys;
    weakKeys.SetBool(weak != 0);
    SPtr<Object> made;
    if (!Vm.ConstructInstanceByName(made, Vm.GetStringManager().CreateConstString("flash.utils.Dictionary"),
                                    1, &weakKeys) ||
        !made)
    {
        if (!Vm.IsException()) Vm.ThrowError(FormatErrorText(1000, Vm));
        return false;
    }
    Value dictionary = Value::ConstructObject(made.GetPtr());
    if (!AddObjectReference(dictionary)) return false;
    // Every pair takes at least two bytes: a count the input cannot hold ends at its end.
    for (uint32_t i = 0; i < (h >> 1); ++i)
    {
        Value key, v;
        if (!ReadValueAt(key, depth + 1) || !ReadValueAt(v, depth + 1)) return false;
        // The key is passed on as the value that was read and is not turned into text here, so an
        // object can serve as a key.
        Multiname mn(&Vm.GetPublicNamespace(), key);
        mn.SetKind(Multiname::Flag_RTName);
        if (!made->SetProperty(mn, v)) return false;
    }
    out.Assign(dictionary);
    return true;
}

// The header packs several fields above the inline bit. If bit 1 is clear, the rest is an index
// into the traits table: h = 5 means entry 1. If it is set, new traits follow: bit 2 is
// externalizable, bit 3 dynamic, and the count of sealed names starts at bit 4. So h = 43 is a
// dynamic object with 2 sealed names.
bool Amf3Reader::ReadObject(Value& out, uint32_t h, unsigned depth)
{
    StringManager& sm = Vm.GetStringManager();
    TraitsEntry* traits = nullptr;
    if ((h & 3) == 1)
    {
        if ((h >> 2) >= TraitsTable.GetSize())
        {
            ThrowRange1506(Vm);
            return false;
        }
        traits = TraitsTable[h >> 2];
    }
    else
    {
        auto* entry = new (std::nothrow) TraitsEntry;
        // The table stores pointers and not the entries themselves, because reading a member value
        // may come back here and grow the table while an outer call still uses its traits. The
        // entry is added before its names are read, and from then on the destructor owns it.
        if (!entry || !TraitsTable.PushBack(entry))
        {
            delete entry;
            Vm.ThrowError(FormatErrorText(1000, Vm));
            return false;
        }
        entry->Externalizable = (h & 4) != 0;
        entry->Dynamic = (h & 8) != 0;
        const ASString className = ReadString();
        if (Vm.IsException()) return false;
        // An alias that is not registered, or whose class is not available, leaves the entry
        // without a class. The object is then read as a plain one and the data is not rejected.
        if (className.GetSize())
            if (SPtr<ClassTraits>* found = Vm.GetAliasToClass().Get(className.GetNode()))
                if (*found && (*found)->GetClass()) entry->Class.SetObject((*found)->GetClass());
        const uint32_t sealed = h >> 4;
        for (uint32_t i = 0; i < sealed; ++i)
        {
            const ASString name = ReadString();
            if (Vm.IsException()) return false;
            if (!entry->Names.PushBack(Value::ConstructString(name)))
            {
                Vm.ThrowError(FormatErrorText(1000, Vm));
                return false;
            }
        }
        traits = entry;
    }

    SPtr<Object> made;
    Object* classObject =
        traits->Class.IsObject() ? static_cast<Object*>(traits->Class.GetObject()) : nullptr;
    // A registered class is constructed without arguments, so its constructor runs before any
    // member is set and the values from the stream overwrite its defaults. The class is kept in
    // the traits entry, so later objects with the same traits skip the lookup.
    if (classObject)
    {
        if (!Vm.ConstructInstance(made, *classObject, 0, nullptr)) made = nullptr;
    }
    else
        made = Vm.MakeObject();
    if (!made)
    {
        if (!Vm.IsException()) Vm.ThrowError(FormatErrorText(1000, Vm));
        return false;
    }
    Value object = Value::ConstructObject(made.GetPtr());
    // Entered before readExternal or any member runs, because either may meet a reference to this
    // object.
    if (!AddObjectReference(object)) return false;

    // The class reads its own data from the stream object that owns this reader, so neither sealed
    // values nor dynamic members are expected afterwards. WriteTypedObject stops at the same
    // point.
    if (traits->Externalizable)
    {
        Value result;
        Value arg = Value::ConstructObject(&Owner);
        const Multiname mn(&Vm.GetPublicNamespace(),
                           Value::ConstructString(sm.CreateConstString("readExternal")));
        if (!Vm.ExecuteProperty(mn, object, result, 1, &arg)) return false;
        out.Assign(object);
        return true;
    }
    // Sealed values carry no names of their own; they follow in the order of the names in the
    // traits.
    for (uint64_t i = 0; i < traits->Names.GetSize(); ++i)
    {
        Value v;
        if (!ReadValueAt(v, depth + 1)) return false;
        ASString name = traits->Names[i].AsString();
        // One leading '@' is dropped, so a value sent under "@id" is set on the property "id".
        if (name.GetSize() && name.ToCStr()[0] == '@')
            name = sm.CreateStringN(name.ToCStr() + 1, name.GetSize() - 1);
        const Multiname mn(&Vm.GetPublicNamespace(), Value::ConstructString(name));
        if (!made->SetProperty(mn, v)) return false;
    }
    if (traits->Dynamic)
    {
        for (;;)
        {
            const ASString key = ReadString();
            if (Vm.IsException()) return false;
            // An empty key ends the dynamic members. This is why the writer skips a member whose
            // name is empty.
            if (key.GetSize() == 0) break;
            Value v;
            if (!ReadValueAt(v, depth + 1)) return false;
            made->AddDynamicSlotValuePair(Value::ConstructString(key), v, 0);
            if (Vm.IsException()) return false;
        }
    }
    out.Assign(object);
    return true;
}

// ---- writer

Amf3Writer::Amf3Writer(VM& vm, Object& owner, DataOutputStream& sink, Amf3Objects& objects)
    : Vm(vm), Owner(owner), Sink(sink), Objects(objects)
{
}

Amf3Writer::~Amf3Writer() = default;

bool Amf3Writer::Put(const void* data, uint32_t size)
{
    return Sink.Write(data, size);
}

// Writes the shortest form that ReadU29 can read back: 300 becomes 0x82 0x2C. In the four-byte
// form the last byte carries eight bits, so the shifts are 22, 15 and 8 and not multiples of
// seven. Numbers above 0x1FFFFFFF do not fit and raise a range error.
bool Amf3Writer::WriteU29(uint32_t v)
{
    uint8_t b[4];
    uint32_t n;
    if (v <= 0x7F)
        b[0] = uint8_t(v), n = 1;
    else if (v <= 0x3FFF)
        b[0] = uint8_t(v >> 7 | 0x80), b[1] = uint8_t(v & 0x7F), n = 2;
    else if (v <= 0x1FFFFF)
        b[0] = uint8_t(v >> 14 | 0x80), b[1] = uint8_t(v >> 7 | 0x80), b[2] = uint8_t(v & 0x7F), n = 3;
    else if (v <= 0x1FFFFFFF)
        b[0] = uint8_t(v >> 22 | 0x80), b[1] = uint8_t(v >> 15 | 0x80), b[2] = uint8_t(v >> 8 | 0x80),
        b[3] = uint8_t(v), n = 4;
    else
    {
        ThrowRange1506(Vm);
        return false;
    }
    return Put(b, n);
}

// Filled from the last byte backwards, so the most significant byte goes out first, as ReadDouble
// expects.
bool Amf3Writer::WriteDouble(double v)
{
    uint64_t bits = std::bit_cast<uint64_t>(v);
    uint8_t b[8];
    for (int i = 7; i >= 0; --i, bits >>= 8)
        b[i] = uint8_t(bits);
    return Put(b, 8);
}

// A string seen before is written as its index shifted left by one, and a new one as length << 1 |
// 1 followed by its bytes. The empty string is just the header 1 and gets no index. The number of
// a new string is the size of the table before it is added, which equals its place in the reader's
// table.
bool Amf3Writer::WriteString(const ASString& s)
{
    if (s.GetSize() == 0) return WriteU29(1);
    if (const uint32_t* index = StringTable.Get(s.GetNode())) return WriteU29(*index << 1);
    const uint32_t next = uint32_t(StringTable.GetSize());
    if (!Held.PushBack(Value::ConstructString(s)) || !StringTable.Add(s.GetNode(), next))
    {
        Vm.ThrowError(FormatErrorText(1000, Vm));
        return false;
    }
    // One of the 29 header bits marks inline data, which leaves 28 for a length. The same limit
    // applies to byte arrays, XML text, vectors, dictionaries and dense arrays.
    if (s.GetSize() > 0x0FFFFFFF)
    {
        ThrowRange1506(Vm);
        return false;
    }
    return WriteU29(uint32_t(s.GetSize()) << 1 | 1) && Put(s.ToCStr(), s.GetSize());
}

bool Amf3Writer::WriteValue(const Value& v)
{
    return WriteValueAt(v, 0);
}

bool Amf3Writer::WriteValueAt(const Value& v, unsigned depth)
{
    if (TooDeep(Vm, depth)) return false;
    auto marker = [&](uint8_t m) { return Sink.WriteByte(m); };
    switch (v.GetKind())
    {
    case Value::kUndefined:
        return marker(M_Undefined);
    case Value::kBoolean:
        return marker(v.AsBool() ? M_True : M_False);
    case Value::kInt:
    {
        const int32_t i = v.AsInt();
        // These bounds are the range of a signed 29-bit number. The mask drops the upper sign
        // bits, so -1 is sent as 0x1FFFFFFF, and ReadValueAt restores them. Integers outside the
        // range go out as doubles, which hold any 32-bit integer exactly.
        if (i >= -268435456 && i <= 268435455) return marker(M_Integer) && WriteU29(uint32_t(i) & 0x1FFFFFFF);
        return marker(M_Double) && WriteDouble(double(i));
    }
    case Value::kUInt:
    {
        const uint32_t u = v.AsUInt();
        // The limit is the signed one, because the reader extends the sign: 268435456 sent as an
        // integer would come back as -268435456.
        if (u <= 268435455) return marker(M_Integer) && WriteU29(u);
        return marker(M_Double) && WriteDouble(double(u));
    }
    case Value::kNumber:
        return marker(M_Double) && WriteDouble(v.AsNumber());
    case Value::kString:
        if (v.IsNull()) return marker(M_Null);
        return marker(M_String) && WriteString(v.AsString());
    case Value::kNamespace:
        // A namespace has no readable form: refusing it keeps the stream decodable.
        if (v.IsNull()) return marker(M_Null);
        Vm.ThrowArgumentError(FormatErrorText(1508, Vm));
        return false;
    case Value::kObject:
    {
        Object* object = static_cast<Object*>(v.GetObject());
        if (!object) return marker(M_Null);
        return WriteObject(*object, depth);
    }
    default:
        if (v.GetKind() > Value::kVTableIndClosure) return true;
        Vm.ThrowArgumentError(FormatErrorText(1508, Vm));
        return false;
    }
}

// Called right after the marker is written. If the object is already known, the reference
// completes the value and written is true; otherwise the object gets the next number and the
// caller must go on with an inline header whose low bit is set. Numbering it before its contents
// are written is what makes cycles end in a reference.
bool Amf3Writer::WriteReference(Object& object, bool& written)
{
    written = false;
    if (const uint32_t* index = ObjectTable.Get(&object))
    {
        written = true;
        return WriteU29(*index << 1);
    }
    const uint32_t next = uint32_t(ObjectTable.GetSize());
    // The table is keyed by address, so Held keeps the object for the life of the writer. Were it
    // freed, a new object at the same address would be mistaken for it and written as a reference.
    if (!Held.PushBack(Value::ConstructObject(&object)) || !ObjectTable.Add(&object, next))
    {
        Vm.ThrowError(FormatErrorText(1000, Vm));
        return false;
    }
    return true;
}

bool Amf3Writer::WriteObject(Object& object, unsigned depth)
{
    const Traits& traits = object.GetTraits();
    // A class object gets -1, which matches none of the built-in kinds below, so it ends in
    // WriteTypedObject.
    const int32_t kind = traits.IsClassTraits() ? -1 : traits.GetBuiltinKind();
    // A function has no form in the stream and becomes undefined. It takes no number in the object
    // table, since the reader enters nothing for that marker.
    if (kind == Traits::Kind_Function) return Sink.WriteByte(M_Undefined);
    bool written;
    double t;
    const uint8_t* data;
    uint64_t size;
    // If Objects cannot supply the native content, this test fails before anything is written, and
    // the object is treated as an ordinary one further down. The byte array test works the same
    // way.
    if (kind == Traits::Kind_Date && Objects.GetDateTime(object, t))
    {
        if (!Sink.WriteByte(M_Date) || !WriteReference(object, written)) return false;
        // The header of a date is the inline bit alone; the reader ignores its other bits.
        return written || (WriteU29(1) && WriteDouble(t));
    }
    if (kind == Traits::Kind_ByteArray && Objects.GetBytes(object, data, size))
    {
        if (!Sink.WriteByte(M_ByteArray) || !WriteReference(object, written)) return false;
        if (written) return true;
        if (size > 0x0FFFFFFF)
        {
            ThrowRange1506(Vm);
            return false;
        }
        // Copied out first: the sink may be this very array.
        Array<uint8_t> copy;
        if (!copy.Resize(size))
        {
            Vm.ThrowError(FormatErrorText(1000, Vm));
            return false;
        }
        if (size) std::memcpy(copy.GetDataPtr(), data, size_t(size));
        return WriteU29(uint32_t(size) << 1 | 1) && Put(copy.GetDataPtr(), uint32_t(size));
    }
    if (kind == Traits::Kind_Dictionary) return WriteDictionary(object, depth);
    if (kind == Traits::Kind_XML) return WriteXML(object);
    // The range test depends on the vector kinds standing next to each other in Traits, from
    // Kind_VectorInt up to Kind_Vector.
    if (kind >= Traits::Kind_VectorInt && kind <= Traits::Kind_Vector)
        return WriteVector(object, kind, depth);
    if (kind == Traits::Kind_Array)
    {
        SparseArray* store = Vm.GetArrayStorage(object);
        if (store)
        {
            if (!Sink.WriteByte(M_Array) || !WriteReference(object, written)) return false;
            if (written) return true;
            const uint64_t dense = store->GetDenseSize();
            if (dense > 0x0FFFFFFF)
            {
                ThrowRange1506(Vm);
                return false;
            }
            if (!WriteU29(uint32_t(dense) << 1 | 1)) return false;
            bool ok = true;
            StringManager& sm = Vm.GetStringManager();
            (void)store->ForEachSparseElement(
                [&](uint64_t index, const Value& value)
                {
                    // A function in the sparse part is left out together with its key. In the
                    // dense part, where position is the only key, it is written as undefined so
                    // that the elements after it keep their places.
                    if (value.IsObject() && value.GetObject() &&
                        static_cast<Object*>(value.GetObject())->GetTraits().GetBuiltinKind() ==
                            Traits::Kind_Function)
                        return true;
                    char text[24];
                    const int n = std::snprintf(text, sizeof text, "%u", unsigned(uint32_t(index)));
                    // A strong copy is needed because writing the value may run a script's
                    // writeExternal, which could remove the element from the array.
                    const Value held = Value::CopyConstructStrong(value);
                    // The key is the index in decimal, for example "5000", which KeyIndex turns
                    // back into a number on reading. The outcome is kept in ok because the result
                    // of the walk itself is discarded.
                    ok = WriteString(sm.CreateStringN(text, size_t(n))) && WriteValueAt(held, depth + 1);
                    return ok;
                });
            // The header 1 is an empty string here; it ends the keyed part even when no sparse
            // element was written.
            if (!ok || !WriteU29(1)) return false;
            for (uint64_t i = 0; i < dense && i < store->GetDenseSize(); ++i)
            {
                const Value held = Value::CopyConstructStrong(store->At(i));
                if (!WriteValueAt(held, depth + 1)) return false;
            }
            return true;
        }
    }
    return WriteTypedObject(object, depth);
}

bool Amf3Writer::WriteXML(Object& object)
{
    ASString text = Vm.GetStringManager().CreateEmptyString();
    // Nothing has been written yet at this point, so an XML object without text can still go out
    // as an ordinary object, unless getting the text raised an exception.
    if (!Objects.GetXMLText(object, text)) return !Vm.IsException() && WriteTypedObject(object, 0);
    bool written;
    if (!Sink.WriteByte(M_XML) || !WriteReference(object, written)) return false;
    if (written) return true;
    if (text.GetSize() > 0x0FFFFFFF)
    {
        ThrowRange1506(Vm);
        return false;
    }
    return WriteU29(uint32_t(text.GetSize()) << 1 | 1) && Put(text.ToCStr(), uint32_t(text.GetSize()));
}

// The marker follows the vector's kind. Number vectors are written as raw elements, string vectors
// as bare strings after the type name "String", and the others as full values after the alias of
// their element class.
bool Amf3Writer::WriteVector(Object& object, int32_t kind, unsigned depth)
{
    uint32_t length = 0;
    bool fixed = false;
    ClassTraits* element = nullptr;
    if (!Objects.GetVector(object, length, fixed, element)) return WriteTypedObject(object, depth);
    const uint8_t marker = kind == Traits::Kind_VectorInt      ? M_VectorInt
                           : kind == Traits::Kind_VectorUInt   ? M_VectorUInt
                           : kind == Traits::Kind_VectorDouble ? M_VectorDouble
                                                               : M_VectorObject;
    bool written;
    if (!Sink.WriteByte(marker) || !WriteReference(object, written)) return false;
    if (written) return true;
    if (length > 0x0FFFFFFF)
    {
        ThrowRange1506(Vm);
        return false;
    }
    if (!WriteU29(length << 1 | 1) || !Sink.WriteByte(fixed ? 1 : 0)) return false;
    if (marker != M_VectorObject)
    {
        for (uint32_t i = 0; i < length; ++i)
        {
            Value v;
            if (!object.GetIndexedValue(v, i)) return false;
            uint8_t b[8];
            unsigned size = 4;
            uint64_t bits;
            if (marker == M_VectorDouble)
            {
                double d = 0;
                if (!v.ToNumber(d)) return false;
                size = 8;
                bits = std::bit_cast<uint64_t>(d);
            }
            else
            {
                uint32_t u = 0;
                // The conversion to unsigned keeps the bit pattern of negative numbers: -2 is sent
                // as FF FF FF FE, which the reader turns back according to the marker.
                if (!v.ToUInt32(u)) return false;
                bits = u;
            }
            // The shift starts at the top byte, 24 for a 4-byte element and 56 for a double, and
            // falls by 8 each time.
            for (unsigned k = 0; k < size; ++k)
                b[k] = uint8_t(bits >> (8 * (size - 1 - k)));
            if (!Put(b, size)) return false;
        }
        return true;
    }
    // The elements are taken first: a writeExternal may change the vector, and the length written
    // must match the elements that follow.
    Array<Value> elements;
    if (!elements.Reserve(length))
    {
        Vm.ThrowError(FormatErrorText(1000, Vm));
        return false;
    }
    // Reserve has made room for all the elements, so the result of PushBack needs no check.
    for (uint32_t i = 0; i < length; ++i)
    {
        Value v;
        if (!object.GetIndexedValue(v, i)) return false;
        (void)elements.PushBack(Value::CopyConstructStrong(v));
    }
    StringManager& sm = Vm.GetStringManager();
    if (kind == Traits::Kind_VectorString)
    {
        if (!WriteString(sm.CreateConstString("String"))) return false;
        for (uint64_t i = 0; i < elements.GetSize(); ++i)
        {
            const Value& v = elements[i];
            // Elements of a string vector have no marker that could say null, so a null element is
            // sent as an empty string.
            if (!WriteString(v.IsString() && !v.IsNull() ? v.AsString() : sm.CreateEmptyString()))
                return false;
        }
        return true;
    }
    // A missing element type or an element class without an alias gives an empty name, from which
    // the reader builds a vector of any type.
    const ASString* alias = element ? Vm.GetClassToAlias().Get(element) : nullptr;
    if (!WriteString(alias ? *alias : sm.CreateEmptyString())) return false;
    for (uint64_t i = 0; i < elements.GetSize(); ++i)
        if (!WriteValueAt(elements[i], depth + 1)) return false;
    return true;
}

bool Amf3Writer::WriteDictionary(Object& object, unsigned depth)
{
    bool written;
    if (!Sink.WriteByte(M_Dictionary) || !WriteReference(object, written)) return false;
    if (written) return true;
    // The entries are taken first: a value written through writeExternal may change the table, and
    // the count written must match the pairs that follow.
    Array<Value> pairs;
    // Index 0 both starts the walk and ends it. Keys and values are stored alternately, so the
    // entry count below is half the size, and writing the array in order gives the pairs as
    // ReadDictionary takes them.
    for (uint64_t i = object.GetNextDynPropIndex(0); i; i = object.GetNextDynPropIndex(i))
    {
        Value key, value;
        object.GetNextPropertyName(key, i);
        object.GetNextPropertyValue(value, i);
        if (Vm.IsException()) return false;
        if (!pairs.PushBack(key) || !pairs.PushBack(Value::CopyConstructStrong(value)))
        {
            Vm.ThrowError(FormatErrorText(1000, Vm));
            return false;
        }
    }
    const uint64_t count = pairs.GetSize() / 2;
    if (count > 0x0FFFFFFF)
    {
        ThrowRange1506(Vm);
        return false;
    }
    if (!WriteU29(uint32_t(count) << 1 | 1) || !Sink.WriteByte(Objects.HasWeakKeys(object) ? 1 : 0))
        return false;
    for (uint64_t i = 0; i < pairs.GetSize(); ++i)
        if (!WriteValueAt(pairs[i], depth + 1)) return false;
    return true;
}

// Writes the traits header, the class alias, the sealed names, the sealed values and then the
// dynamic members. The traits are spelled out for each new object and not sent by index, which is
// the form ReadObject takes when the two low header bits are set.
bool Amf3Writer::WriteTypedObject(Object& object, unsigned depth)
{
    bool written;
    if (!Sink.WriteByte(M_Object) || !WriteReference(object, written)) return false;
    if (written) return true;
    StringManager& sm = Vm.GetStringManager();
    const Traits& traits = object.GetTraits();
    const bool externalizable = !traits.IsClassTraits() && IsExternalizable(Vm, traits);
    const bool dynamic = traits.IsDynamic();
    uint32_t count = 0;
    ForEachSerializableSlot(traits, [&](const SlotInfo&) { ++count; });
    // The count starts at bit 4 of a 29-bit header, so 25 bits remain for it.
    if (count > 0x01FFFFFF)
    {
        ThrowRange1506(Vm);
        return false;
    }
    // The 3 sets the bits for an inline object and inline traits. A dynamic object with 2 sealed
    // members gives 3 | 8 | 32 = 43.
    if (!WriteU29(3 | (externalizable ? 4 : 0) | (dynamic ? 8 : 0) | count << 4)) return false;
    ClassTraits* ct = ClassTraitsOf(object);
    const ASString* alias = ct ? Vm.GetClassToAlias().Get(ct) : nullptr;
    if (!WriteString(alias ? *alias : sm.CreateEmptyString())) return false;
    bool ok = true;
    ForEachSerializableSlot(traits,
                            [&](const SlotInfo& slot)
                            {
                                if (ok) ok = WriteString(ASString(slot.GetName()));
                            });
    if (!ok) return false;
    const Value self = Value::ConstructObject(&object);
    // The sealed names are already out at this point, and ReadObject also consumes them before it
    // calls readExternal. From here on the class alone decides what is written, through the stream
    // object that owns this writer.
    if (externalizable)
    {
        Value result;
        Value arg = Value::ConstructObject(&Owner);
        const Multiname mn(&Vm.GetPublicNamespace(),
                           Value::ConstructString(sm.CreateConstString("writeExternal")));
        return Vm.ExecuteProperty(mn, self, result, 1, &arg);
    }
    ForEachSerializableSlot(traits,
                            [&](const SlotInfo& slot)
                            {
                                if (!ok) return;
                                Value v;
                                // Reading a member may run a script getter, and a failure there
                                // ends the write. The test of ok above turns the remaining slots
                                // into no-ops, since the walk itself goes on.
                                ok = slot.GetValue(v, Vm, self, nullptr, false) && WriteValueAt(v, depth + 1);
                            });
    if (!ok) return false;
    if (dynamic)
    {
        for (uint64_t i = object.GetNextDynPropIndex(0); i; i = object.GetNextDynPropIndex(i))
        {
            Value name, value;
            object.GetNextPropertyName(name, i);
            object.GetNextPropertyValue(value, i);
            if (Vm.IsException()) return false;
            ASString text = sm.CreateEmptyString();
            if (!name.ToString(text)) return false;
            // An empty name would be taken for the end of the member list, and the reader would
            // misread all that follows.
            if (text.GetSize() == 0) continue;
            // Dynamic members are written with their names, so a function can be left out
            // completely without disturbing the others.
            if (value.IsObject() && value.GetObject() &&
                static_cast<Object*>(value.GetObject())->GetTraits().GetBuiltinKind() ==
                    Traits::Kind_Function)
                continue;
            const Value held = Value::CopyConstructStrong(value);
            if (!WriteString(text) || !WriteValueAt(held, depth + 1)) return false;
        }
        // Only dynamic members end with the empty name: a reader of sealed traits stops at the
        // last slot value.
        return WriteU29(1);
    }
    return true;
}

} // namespace Lodestone::Fx::AS3
