// The ByteArray class: its members' bodies, the index operator and the class object.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/classes/flash/utils/MultiByteText.h"
#include "fx/as3/vm/Amf3.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Thunks.h"
#include "kernel/MemoryHeap.h"
#include "kernel/UTF8Util.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

using instance::ByteArray;

// Decides which names count as byte indices. GetProperty, SetProperty, HasProperty and
// FindDynamicSlot ask it first and hand a name it refuses to the base class, so ordinary members
// such as length still resolve. The four must keep sharing this test, or a name could be read as a
// byte and written as a property.
bool ByteIndexName(const Multiname& mn, uint32_t& index)
{
    return GetIndexName(mn, index, IndexNames::Array);
}

// The instance record with the index operator and `in` over the bytes.
class ByteArrayInstance final : public ByteArray
{
public:
    using ByteArray::ByteArray;

    bool GetProperty(const Multiname& mn, Value& result) override
    {
        uint32_t index;
        if (!ByteIndexName(mn, index)) return ByteArray::GetProperty(mn, result);
        return GetIndexedValue(result, index);
    }
    bool GetIndexedValue(Value& result, uint32_t index) override
    {
        // The check precedes the raw access below because GetData() has no bounds of its own;
        // valid indices run from 0 to length - 1, so an empty array has none.
        if (index >= GetLength())
        {
            Classes::ThrowArgumentError(GetVM(), 1508);
            return false;
        }
        result.SetUInt32(GetData()[index]);
        return true;
    }
    bool SetProperty(const Multiname& mn, const Value& value) override
    {
        uint32_t index;
        if (!ByteIndexName(mn, index)) return ByteArray::SetProperty(mn, value);
        // The value is converted before the length is tested, so a failed conversion returns with
        // the array neither grown nor written.
        uint32_t v = 0;
        if (!value.ToUInt32(v)) return false;
        // The sum is made in 64 bits: index 4294967295 asks for 4294967296 bytes, which SetLength
        // refuses, where a 32-bit sum would wrap to 0 and cut the array to nothing. With length 2,
        // writing index 5 makes the length 6 and bytes 2 to 4 read as zero.
        if (index >= GetLength() && !SetLength(uint64_t(index) + 1)) return false;
        // The data pointer is fetched only after SetLength, since growing may move the storage.
        // The cast keeps the low eight bits, so 256 stores 0 and -1 stores 255.
        GetDataForHost()[index] = uint8_t(v);
        return true;
    }
    bool HasProperty(const Multiname& mn, bool checkPrototypes) override
    {
        uint32_t index;
        // For an index the answer depends on the length alone; the prototype chain is consulted
        // only for names that are not indices.
        if (ByteIndexName(mn, index)) return index < GetLength();
        return ByteArray::HasProperty(mn, checkPrototypes);
    }
    PropRef FindDynamicSlot(const Multiname& mn) override
    {
        uint32_t index;
        if (!ByteIndexName(mn, index)) return ByteArray::FindDynamicSlot(mn);
        PropRef ref;
        // The reference names the byte by array and index, not by address, so it holds no pointer
        // that a later move of the storage would leave stale. At or past the end the reference
        // stays as default-constructed.
        if (index < GetLength()) ref.SetElement(index, Value::ConstructObject(this));
        return ref;
    }
};

// Gives the thunks their array, or null when self holds no ByteArray. The callers test for null
// and then return without setting a result.
ByteArray* Self(const Value& self)
{
    return Classes::AsByteArray(self);
}

// ---- fixed-width values in the array's byte order

template <class T>
void Store(ByteArray& b, T v)
{
    // The width written is the size of T, deduced from the argument, so the casts at the call
    // sites fix the format: dropping uint16_t in WriteShort would write four bytes. The value
    // 0x0102 lies in memory as 02 01 and goes out as 01 02 in a big-endian array. No status is
    // returned; a caller that must know of failure checks the machine for an exception, as
    // WriteUTF does.
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    // The host is little-endian; big-endian arrays take the bytes reversed.
    if (!b.IsLittleEndian())
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    (void)b.Write(bytes, sizeof(T));
}

// The mirror of Store: reads sizeof(T) bytes at the position and puts them in host order. On a
// short read it returns false with v untouched, so the callers must not use v, which they leave
// uninitialised.
template <class T>
bool Load(ByteArray& b, T& v)
{
    uint8_t bytes[sizeof(T)];
    if (b.Read(bytes, sizeof(T)) != sizeof(T)) return false;
    if (!b.IsLittleEndian())
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    // Copying through memcpy avoids reading the byte buffer through a pointer of another type,
    // which could break alignment and aliasing rules.
    std::memcpy(&v, bytes, sizeof(T));
    return true;
}

// A missing argument reads as 0, because v starts at 0 and the conversion is skipped. The
// conversion's status is dropped, so callers cannot tell such a 0 from one that was passed.
int32_t IntArg(const Value* argv, unsigned argc, unsigned i)
{
    int32_t v = 0;
    if (i < argc) (void)argv[i].ToInt32(v);
    return v;
}
// The default of 0 matters to readBytes and writeBytes: an omitted offset means the start, and an
// omitted count means whatever remains.
uint32_t UIntArg(const Value* argv, unsigned argc, unsigned i)
{
    uint32_t v = 0;
    if (i < argc) (void)argv[i].ToUInt32(v);
    return v;
}
// A String argument's text; null for the null String or a missing argument. The string lives as
// long as the argument.
const char* TextArg(const Value* argv, unsigned argc, unsigned i)
{
    if (i >= argc || !argv[i].IsString() || argv[i].IsNull()) return nullptr;
    return argv[i].AsString().ToCStr();
}
double NumberArg(const Value* argv, unsigned argc, unsigned i)
{
    double v = 0;
    if (i < argc) (void)argv[i].ToNumber(v);
    return v;
}

// ---- getters and setters

void BytesAvailable(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    // With the position past the end GetAvailable gives 0, not a negative difference, so the cast
    // has no wrapped value to hide.
    if (ByteArray* b = Self(self)) result.SetUInt32(uint32_t(b->GetAvailable()));
}
void LengthGet(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (ByteArray* b = Self(self)) result.SetUInt32(uint32_t(b->GetLength()));
}
void LengthSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (ByteArray* b = Self(self)) (void)b->SetLength(UIntArg(argv, argc, 0));
}
void PositionGet(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (ByteArray* b = Self(self)) result.SetUInt32(uint32_t(b->GetPosition()));
}
void PositionSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (ByteArray* b = Self(self)) (void)b->SetPosition(UIntArg(argv, argc, 0));
}
void EndianGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    if (ByteArray* b = Self(self))
        result.SetString(
            vm.GetStringManager().CreateConstString(b->IsLittleEndian() ? "littleEndian" : "bigEndian"));
}
void EndianSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    ByteArray* b = Self(self);
    if (!b || !argc) return;
    // The comparison is exact and case-sensitive. "LittleEndian", null or another string raises
    // the error and leaves the byte order as it was.
    const char* name = TextArg(argv, argc, 0);
    if (name && std::strcmp(name, "bigEndian") == 0)
        b->SetLittleEndian(false);
    else if (name && std::strcmp(name, "littleEndian") == 0)
        b->SetLittleEndian(true);
    else
        Classes::ThrowArgumentError(vm, 1508);
}
// Shared by the instance property and the class default so both accept the same two values, 0 and
// 3. Another value, 1 for example, raises a RangeError, and the callers then skip the assignment.
bool ValidEncoding(VM& vm, uint32_t encoding)
{
    if (encoding == ByteArray::Encoding_AMF0 || encoding == ByteArray::Encoding_AMF3) return true;
    vm.ThrowRangeError(FormatErrorText(1058, vm));
    return false;
}
void ObjectEncodingGet(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (ByteArray* b = Self(self)) result.SetUInt32(b->GetObjectEncoding());
}
void ObjectEncodingSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    ByteArray* b = Self(self);
    const uint32_t v = UIntArg(argv, argc, 0);
    if (b && ValidEncoding(vm, v)) b->SetObjectEncoding(v);
}

// ---- whole-array methods

void ClearThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (ByteArray* b = Self(self)) b->Clear();
}
void CompressThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (ByteArray* b = Self(self)) b->Compress();
}
void UncompressThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (ByteArray* b = Self(self)) b->Uncompress();
}
void ToStringThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    if (!b) return;
    ThunkResult<ASString> r(vm, result);
    r.Set(b->ToString());
}

// ---- reads

void ReadBoolean(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    uint8_t v;
    // Every non-zero byte reads as true, though writeBoolean itself stores only 0 or 1. A failed
    // read leaves the result unset.
    if (b && b->Read(&v, 1)) result.SetBool(v != 0);
}
void ReadByte(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    uint8_t v;
    // The cast to int8_t extends the sign: byte 0xFF gives -1 here and 255 from readUnsignedByte.
    if (b && b->Read(&v, 1)) result.SetInt(int8_t(v));
}
void ReadUnsignedByte(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    uint8_t v;
    if (b && b->Read(&v, 1)) result.SetUInt32(v);
}
void ReadShort(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    int16_t v;
    // The type of v selects both the width and the sign. Bytes FF FE in a big-endian array give -2
    // here and 65534 from readUnsignedShort.
    if (b && Load(*b, v)) result.SetInt(v);
}
void ReadUnsignedShort(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    uint16_t v;
    if (b && Load(*b, v)) result.SetUInt32(v);
}
void ReadInt(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    int32_t v;
    if (b && Load(*b, v)) result.SetInt(v);
}
void ReadUnsignedInt(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    uint32_t v;
    if (b && Load(*b, v)) result.SetUInt32(v);
}
void ReadFloat(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    float v;
    if (b && Load(*b, v)) result.SetNumber(double(v));
}
void ReadDouble(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    double v;
    if (b && Load(*b, v)) result.SetNumber(v);
}
void ReadUTF(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    uint16_t n;
    // The length prefix is read in the array's byte order, so reader and writer must agree on
    // endian. It counts bytes, not characters, and ReadUTFBytes then continues from just after it.
    if (!b || !Load(*b, n)) return;
    ASString s = vm.GetStringManager().CreateEmptyString();
    if (b->ReadUTFBytes(n, s)) result.SetString(s);
}
void ReadUTFBytesThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                       const Value* argv)
{
    ByteArray* b = Self(self);
    if (!b) return;
    ASString s = vm.GetStringManager().CreateEmptyString();
    if (b->ReadUTFBytes(UIntArg(argv, argc, 0), s)) result.SetString(s);
}
void ReadBytesThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    ByteArray* b = Self(self);
    if (!b) return;
    ByteArray* target = argc ? Classes::AsByteArray(argv[0]) : nullptr;
    if (!target)
    {
        Classes::ThrowTypeError(vm, 1009);
        return;
    }
    // Offset and count are held in 64 bits so their sum cannot wrap: offset 4294967295 with count
    // 2 gives 4294967297, which SetLength refuses, where 32 bits would give 1 and pass the length
    // check.
    const uint64_t offset = UIntArg(argv, argc, 1);
    uint64_t count = UIntArg(argv, argc, 2);
    const uint64_t available = b->GetAvailable();
    // Zero, given or omitted, asks for everything left: with 10 bytes and the position at 4, that
    // is 6. The amount is fixed before the target grows, so when source and target are one array
    // the new zero bytes are not counted.
    if (count == 0) count = available;
    // Tested before the target is resized, so a request that is too long changes neither array.
    if (count > available)
    {
        b->ThrowEOF();
        return;
    }
    const uint64_t end = offset + count;
    // Room first: growing the target may move this array's storage when they are one array.
    if (end > target->GetLength() && !target->SetLength(end)) return;
    // Both pointers are taken after the resize. memmove is needed because the ranges may overlap
    // when an array is read into itself, and a zero count is skipped because an empty array may
    // have a null data pointer.
    if (count)
        std::memmove(target->GetDataForHost() + offset, b->GetData() + b->GetPosition(), size_t(count));
    (void)b->SetPosition(b->GetPosition() + count);
}
void ReadMultiByte(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv);

// ---- writes

void WriteBoolean(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (ByteArray* b = Self(self)) (void)b->WriteByte(argc && argv[0].ToBoolean() ? 1 : 0);
}
void WriteByteThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    // Only the low eight bits are kept: 300 stores 44 and -1 stores 255.
    if (ByteArray* b = Self(self)) (void)b->WriteByte(uint8_t(IntArg(argv, argc, 0)));
}
void WriteShort(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    // The low sixteen bits are written whatever the sign, so 65537 stores 1 and -2 stores 65534;
    // readShort or readUnsignedShort picks the sign when the value comes back.
    if (ByteArray* b = Self(self)) Store(*b, uint16_t(IntArg(argv, argc, 0)));
}
void WriteInt(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (ByteArray* b = Self(self)) Store(*b, IntArg(argv, argc, 0));
}
void WriteUnsignedInt(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (ByteArray* b = Self(self)) Store(*b, UIntArg(argv, argc, 0));
}
void WriteFloat(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    // Narrowing to float makes Store write four bytes, which readFloat expects; passing the double
    // on would write eight.
    if (ByteArray* b = Self(self)) Store(*b, float(NumberArg(argv, argc, 0)));
}
void WriteDouble(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (ByteArray* b = Self(self)) Store(*b, NumberArg(argv, argc, 0));
}
void WriteBytesThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    ByteArray* b = Self(self);
    ByteArray* source = argc ? Classes::AsByteArray(argv[0]) : nullptr;
    if (!b || !source) return;
    // An offset past the end is pulled back to the source's length, so the subtraction below
    // cannot underflow. With 4 bytes and offset 10, offset becomes 4 and rest 0: a count of 0 then
    // writes nothing, and a count of 1 raises the RangeError. The source's own position is neither
    // used nor moved.
    const uint64_t offset = std::min<uint64_t>(UIntArg(argv, argc, 1), source->GetLength());
    const uint64_t rest = source->GetLength() - offset;
    uint64_t count = UIntArg(argv, argc, 2);
    if (count == 0) count = rest;
    if (count > rest)
    {
        vm.ThrowRangeError(FormatErrorText(2006, vm));
        return;
    }
    if (count) (void)b->WriteBytes(source->GetData() + offset, count);
}
void WriteUTF(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    ByteArray* b = Self(self);
    if (!b) return;
    ASString s = vm.GetStringManager().CreateEmptyString();
    // Null skips the conversion and leaves s empty, so it is written as a prefix of 0 with no
    // text.
    if (argc && !argv[0].IsNull() && !argv[0].ToString(s)) return;
    // The size is in UTF-8 bytes, so text outside ASCII reaches the limit with fewer characters.
    const uint64_t size = s.GetSize();
    // The prefix has sixteen bits; a size of 65536 would be cut to 0 and a reader would take the
    // text for other data. Testing before the first write leaves the array untouched.
    if (size > 65535)
    {
        vm.ThrowRangeError(FormatErrorText(1001, vm));
        return;
    }
    // Taken before the prefix is written, for the undo below. There the length must be restored
    // first, because shrinking can pull the position back, and the position set last.
    const uint64_t position = b->GetPosition(), length = b->GetLength();
    // In a big-endian array "abc" becomes 00 03 61 62 63; in a little-endian one the prefix is 03
    // 00 and the text bytes are the same.
    Store(*b, uint16_t(size));
    // Store returns nothing, so a failed prefix shows only as a pending exception. Going on would
    // write text with no length before it.
    if (vm.IsException()) return;
    if (!b->WriteBytes(reinterpret_cast<const uint8_t*>(s.ToCStr()), size))
    {
        // All or nothing: the prefix goes with the string that did not fit.
        (void)b->SetLength(length);
        (void)b->SetPosition(position);
    }
}
void WriteUTFBytesThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    ByteArray* b = Self(self);
    if (!b) return;
    if (!argc || Classes::IsNothing(argv[0]))
    {
        Classes::ThrowTypeError(vm, 1507);
        return;
    }
    // The text goes out with neither a length nor a terminator, so whoever reads it back must know
    // the byte count to pass to readUTFBytes.
    ASString s = vm.GetStringManager().CreateEmptyString();
    if (!argv[0].ToString(s)) return;
    (void)b->WriteBytes(reinterpret_cast<const uint8_t*>(s.ToCStr()), s.GetSize());
}
void WriteMultiByte(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv);

// ---- objects

void ReadObject(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ByteArray* b = Self(self);
    if (!b) return;
    // The encoder knows the class library only through this adapter, which makes and reads dates,
    // byte arrays and dictionaries. It is declared before the reader that uses it, so it is
    // destroyed after it.
    Classes::Amf3Classes host(vm);
    Amf3Reader reader(vm, *b, *b, host);
    // The value is built in a local and assigned only on success, so a decoding failure leaves no
    // partial object in the result.
    Value v;
    if (reader.ReadValue(v)) result.Assign(v);
}
void WriteObject(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    ByteArray* b = Self(self);
    if (!b) return;
    Classes::Amf3Classes host(vm);
    Amf3Writer writer(vm, *b, *b, host);
    (void)writer.WriteValue(argc ? argv[0] : Value::GetUndefined());
}

// ---- files

void WriteFileThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    ByteArray* b = Self(self);
    if (b) Classes::WriteByteArrayFile(vm, *b, argc ? argv[0] : Value::GetNull());
}

// ---- character sets

using Classes::MultiByteCharset;

// A missing or null name counts as an unknown character set, which both callers report as a
// TypeError before touching the array.
MultiByteCharset CharsetOf(const char* name, bool reading)
{
    return name ? Classes::MultiByteCharsetOf(name, reading) : MultiByteCharset::None;
}

void ReadMultiByte(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    ByteArray* b = Self(self);
    if (!b) return;
    const uint32_t n = UIntArg(argv, argc, 0);
    const MultiByteCharset set = CharsetOf(TextArg(argv, argc, 1), true);
    StringManager& sm = vm.GetStringManager();
    switch (set)
    {
    case MultiByteCharset::None:
        Classes::ThrowTypeError(vm, 1508);
        return;
    case MultiByteCharset::UTF8:
    {
        ASString s = sm.CreateEmptyString();
        if (b->ReadUTFBytes(n, s)) result.SetString(s);
        return;
    }
    case MultiByteCharset::SingleByte:
    {
        // The count is clamped to what is left, with no end-of-data error: asking for 5 bytes with
        // 3 left reads 3. When nothing is left the data pointer is not used at all, which covers
        // an empty array and a position past the end.
        const uint64_t count = std::min<uint64_t>(n, b->GetAvailable());
        ASString s = count ? sm.CreateStringN(reinterpret_cast<const char*>(b->GetData() + b->GetPosition()),
                                              size_t(count))
                           : sm.CreateEmptyString();
        (void)b->SetPosition(b->GetPosition() + count);
        result.SetString(s);
        return;
    }
    case MultiByteCharset::UTF16:
    {
        // An odd count decodes its whole units and still moves past every byte asked for.
        const uint64_t count = std::min<uint64_t>(n, b->GetAvailable());
        // The string is decoded before the position moves, since the source address is computed
        // from the current position.
        ASString s = count ? Classes::DecodeUTF16(sm, b->GetData() + b->GetPosition(), size_t(count))
                           : sm.CreateEmptyString();
        (void)b->SetPosition(b->GetPosition() + count);
        result.SetString(s);
        return;
    }
    }
}

void WriteMultiByte(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    ByteArray* b = Self(self);
    if (!b) return;
    const char* value = TextArg(argv, argc, 0);
    const MultiByteCharset set = CharsetOf(TextArg(argv, argc, 1), false);
    if (set == MultiByteCharset::None)
    {
        Classes::ThrowTypeError(vm, 1508);
        return;
    }
    // A null value is written as the four letters "null", unlike writeUTF, which writes null as an
    // empty string. The size must follow the same choice, because argv[0] has no string to measure
    // in that case.
    const char* text = value ? value : "null";
    const size_t size = value ? argv[0].AsString().GetSize() : 4;
    if (set == MultiByteCharset::UTF8)
    {
        (void)b->WriteBytes(reinterpret_cast<const uint8_t*>(text), size);
        return;
    }
    // The encoded bytes live in this local vector, which must last until WriteBytes has copied
    // them into the array.
    const std::vector<uint8_t> bytes = Classes::EncodeUTF16(text, size);
    (void)b->WriteBytes(bytes.data(), bytes.size());
}

// ---- class members

class ByteArrayClass final : public Classes::NativeClass, public Classes::ObjectEncodingHolder
{
public:
    using NativeClass::NativeClass;
};

// The default lives on the class object rather than in a global, so each class object made by
// MakeByteArray has its own. The cast gives null when self is not that object, and the result is
// then left unset.
void DefaultEncodingGet(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (auto* c = dynamic_cast<ByteArrayClass*>(Classes::ObjectOf(self)))
        result.SetUInt32(c->DefaultObjectEncoding);
}
void DefaultEncodingSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* c = dynamic_cast<ByteArrayClass*>(Classes::ObjectOf(self));
    const uint32_t v = UIntArg(argv, argc, 0);
    // Only the class default changes. An array that already exists keeps the encoding in its own
    // field, which its objectEncoding setter changes.
    if (c && ValidEncoding(vm, v)) c->DefaultObjectEncoding = v;
}
// A class method, so self is ignored; the array is made by ReadByteArrayFile and comes back
// through result.
void ReadFileThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    Classes::ReadByteArrayFile(vm, argc ? argv[0] : Value::GetNull(), result);
}

} // namespace

namespace Classes
{

namespace
{

// In these signature arrays the first entry is the result type and the rest are the arguments in
// order. nullptr stands where no type is named, as for a setter's result or writeObject's
// argument.
const TypeInfo* const BoolResult[] = {&BooleanType};
const TypeInfo* const BoolArg[] = {nullptr, &BooleanType};
const TypeInfo* const IntResult[] = {&IntType};
const TypeInfo* const IntArg1[] = {nullptr, &IntType};
const TypeInfo* const UIntResult[] = {&UIntType};
const TypeInfo* const UIntArg1[] = {nullptr, &UIntType};
const TypeInfo* const NumberResult[] = {&NumberType};
const TypeInfo* const NumberArg1[] = {nullptr, &NumberType};
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const StringArg1[] = {nullptr, &StringType};
const TypeInfo* const StringOfUIntString[] = {&StringType, &UIntType, &StringType};
const TypeInfo* const StringOfUIntArg[] = {&StringType, &UIntType};
const TypeInfo* const StringString[] = {nullptr, &StringType, &StringType};
// Shared by readBytes and writeBytes: the array, then offset and count, which may be omitted and
// then read as 0 in the thunks.
const TypeInfo* const BytesArgs[] = {nullptr, &ByteArrayType, &UIntType, &UIntType};
const TypeInfo* const AnyResult[] = {nullptr};
const TypeInfo* const AnyArg[] = {nullptr, nullptr};
const TypeInfo* const NoResult[] = {nullptr};
const TypeInfo* const OptionalAny[] = {nullptr, &StringType};
const TypeInfo* const ByteArrayOfString[] = {&ByteArrayType, &StringType};

template <const TypeInfo& Type>
void NotImplemented(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    ReportNotImplemented(vm, "", Type.Name, ti);
}

// Each row ties a script name to its thunk and signature. A readable and writable property takes
// two rows with the same name, one Getter and one Setter. The signature has to match what the
// thunk reads from argv. constinit makes the compiler refuse a table that would need run-time
// initialisation, so static initialisers elsewhere cannot see it half built.
constinit const ThunkInfo InstanceMethods[] = {
    {BytesAvailable, UIntResult, "bytesAvailable", nullptr, Getter(), nullptr},
    {EndianGet, StringResult, "endian", nullptr, Getter(), nullptr},
    {EndianSet, StringArg1, "endian", nullptr, Setter(), nullptr},
    {LengthGet, UIntResult, "length", nullptr, Getter(), nullptr},
    {LengthSet, UIntArg1, "length", nullptr, Setter(), nullptr},
    {ObjectEncodingGet, UIntResult, "objectEncoding", nullptr, Getter(), nullptr},
    {ObjectEncodingSet, UIntArg1, "objectEncoding", nullptr, Setter(), nullptr},
    {PositionGet, UIntResult, "position", nullptr, Getter(), nullptr},
    {PositionSet, UIntArg1, "position", nullptr, Setter(), nullptr},
    {ClearThunk, NoResult, "clear", nullptr, Method(0, 0), nullptr},
    {CompressThunk, OptionalAny, "compress", nullptr, Method(0, 1), nullptr},
    {UncompressThunk, OptionalAny, "uncompress", nullptr, Method(0, 1), nullptr},
    {NotImplemented<ByteArrayType>, NoResult, "deflate", nullptr, Method(0, 0), nullptr},
    {NotImplemented<ByteArrayType>, NoResult, "inflate", nullptr, Method(0, 0), nullptr},
    {ReadBoolean, BoolResult, "readBoolean", nullptr, Method(0, 0), nullptr},
    {ReadByte, IntResult, "readByte", nullptr, Method(0, 0), nullptr},
    {ReadBytesThunk, BytesArgs, "readBytes", nullptr, Method(1, 3), nullptr},
    {ReadDouble, NumberResult, "readDouble", nullptr, Method(0, 0), nullptr},
    {ReadFloat, NumberResult, "readFloat", nullptr, Method(0, 0), nullptr},
    {ReadInt, IntResult, "readInt", nullptr, Method(0, 0), nullptr},
    {ReadMultiByte, StringOfUIntString, "readMultiByte", nullptr, Method(2, 2), nullptr},
    {ReadObject, AnyResult, "readObject", nullptr, Method(0, 0), nullptr},
    {ReadShort, IntResult, "readShort", nullptr, Method(0, 0), nullptr},
    {ReadUnsignedByte, UIntResult, "readUnsignedByte", nullptr, Method(0, 0), nullptr},
    {ReadUnsignedInt, UIntResult, "readUnsignedInt", nullptr, Method(0, 0), nullptr},
    {ReadUnsignedShort, UIntResult, "readUnsignedShort", nullptr, Method(0, 0), nullptr},
    {ReadUTF, StringResult, "readUTF", nullptr, Method(0, 0), nullptr},
    {ReadUTFBytesThunk, StringOfUIntArg, "readUTFBytes", nullptr, Method(1, 1), nullptr},
    {ToStringThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
    {WriteBoolean, BoolArg, "writeBoolean", nullptr, Method(1, 1), nullptr},
    {WriteByteThunk, IntArg1, "writeByte", nullptr, Method(1, 1), nullptr},
    {WriteBytesThunk, BytesArgs, "writeBytes", nullptr, Method(1, 3), nullptr},
    {WriteDouble, NumberArg1, "writeDouble", nullptr, Method(1, 1), nullptr},
    {WriteFloat, NumberArg1, "writeFloat", nullptr, Method(1, 1), nullptr},
    {WriteInt, IntArg1, "writeInt", nullptr, Method(1, 1), nullptr},
    {WriteMultiByte, StringString, "writeMultiByte", nullptr, Method(2, 2), nullptr},
    {WriteObject, AnyArg, "writeObject", nullptr, Method(1, 1), nullptr},
    {WriteShort, IntArg1, "writeShort", nullptr, Method(1, 1), nullptr},
    {WriteUnsignedInt, UIntArg1, "writeUnsignedInt", nullptr, Method(1, 1), nullptr},
    {WriteUTF, StringArg1, "writeUTF", nullptr, Method(1, 1), nullptr},
    {WriteUTFBytesThunk, AnyArg, "writeUTFBytes", nullptr, Method(1, 1), nullptr},
    {WriteFileThunk, StringArg1, "writeFile", nullptr, Method(1, 1), nullptr},
};

// Members of the class object itself, so their thunks receive the class, not an array, as self.
constinit const ThunkInfo ClassMethods[] = {
    {DefaultEncodingGet, UIntResult, "defaultObjectEncoding", nullptr, Getter(), nullptr},
    {DefaultEncodingSet, UIntArg1, "defaultObjectEncoding", nullptr, Setter(), nullptr},
    {ReadFileThunk, ByteArrayOfString, "readFile", nullptr, Method(1, 1), nullptr},
};

// The list ends with nullptr, which must stay last when an interface is added.
const TypeInfo* const ByteArrayInterfaces[] = {&IDataInputType, &IDataOutputType, nullptr};

// Pairs the two halves of the class: ByteArrayClass is the class object holding the default
// encoding, and ByteArrayInstance is the record made for instances. Naming the plain ByteArray
// here would lose the index operator.
ClassTraits* MakeByteArray(VM& vm)
{
    return MakeNativeClass<ByteArrayClass, PlacedInstanceTraits<ByteArrayInstance>>(vm, ByteArrayInfo,
                                                                                    Traits::Kind_ByteArray);
}

} // namespace

// The size given is that of ByteArrayInstance, the record the traits place, not of its base class;
// the two must change together. The member tables appear here and again in ByteArrayInfo, so
// replacing one means editing both.
const TypeInfo ByteArrayType =
    NativeType(0, "ByteArray", "flash.utils", &ObjectType, sizeof(ByteArrayInstance), ClassMethods, {},
               InstanceMethods, {}, ByteArrayInterfaces);
const ClassInfo ByteArrayInfo = NativeInfo(ByteArrayType, MakeByteArray, ClassMethods, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
