// The byte store of ByteArray: growth, the position and length rules, the stream faces, and the
// whole-array operations (zlib, text).
#include "fx/as3/classes/flash/utils/ByteArray.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/Date.h"
#include "fx/as3/classes/Error.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/XML.h"
#include "fx/as3/classes/flash/utils/Dictionary.h"
#include "kernel/MemoryHeap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace Classes
{
// The largest store that Reserve and Uncompress allow. Both also cap it at 4294967295, so raising
// it beyond that has no effect.
uint64_t ByteArrayLimit = 0xFFFFFFFFu;
}

namespace instance
{

// Copies the class's default encoding at the time of construction, so changing the default later
// does not reach existing arrays. Without a class object of that kind the field keeps its initial
// value.
ByteArray::ByteArray(InstanceTraits& traits) : Instance(traits)
{
    if (Class* c = traits.GetConstructor())
    {
        // The class object keeps defaultObjectEncoding in its first field after the base.
        if (auto* holder = dynamic_cast<Classes::ObjectEncodingHolder*>(c))
            ObjectEncoding = holder->DefaultObjectEncoding;
    }
}

ByteArray::~ByteArray()
{
    Memory::Free(Data);
}

void ByteArray::ThrowEOF()
{
    VM& vm = GetVM();
    vm.ThrowErrorInternal(VM::Error(0, vm.GetStringManager().CreateEmptyString()), Classes::EOFErrorType);
}

void ByteArray::ThrowMemory()
{
    Classes::ThrowMemoryError(GetVM());
}

// Makes room for size bytes without touching Length or Position. The block may move, so pointers
// into Data taken earlier must be worked out again after a successful call. A failure throws and
// keeps the old block.
bool ByteArray::Reserve(uint64_t size)
{
    if (size > Classes::ByteArrayLimit || size > 0xFFFFFFFFu)
    {
        ThrowMemory();
        return false;
    }
    if (size <= Capacity) return true;
    // A quarter more than asked, a multiple of 4, keeps appends amortised.
    uint64_t capacity = (size + size / 4 + 3) & ~uint64_t(3);
    // At most two tries: for 100 bytes first 128, then, if that is refused, exactly 100. The
    // second try relies on a failed Realloc leaving the old block in place.
    for (;;)
    {
        void* block =
            Data ? Memory::Realloc(Data, size_t(capacity)) : Memory::AllocAutoHeap(this, size_t(capacity));
        if (block)
        {
            Data = static_cast<uint8_t*>(block);
            Capacity = capacity;
            return true;
        }
        if (capacity == size) break;
        capacity = size;
    }
    ThrowMemory();
    return false;
}

// Shrinking keeps the storage and pulls the position back to the new end: length 10 and position
// 8, cut to 4, leave both at 4.
bool ByteArray::SetLength(uint64_t length)
{
    if (length > Length)
    {
        if (!Reserve(length)) return false;
        // Storage past Length may hold bytes from before an earlier shrink, so it is cleared
        // before it becomes readable.
        std::memset(Data + Length, 0, size_t(length - Length));
    }
    Length = length;
    if (Position > Length) Position = Length;
    return true;
}

// A position past the end is allowed and does not grow the array; WriteBytes fills the gap when
// something is written there.
bool ByteArray::SetPosition(uint64_t position)
{
    Position = position;
    return true;
}

// Delivers what there is and returns the count, unlike Read, which throws when the bytes do not
// suffice.
uint64_t ByteArray::ReadBytes(uint8_t* out, uint64_t size)
{
    const uint64_t n = std::min(size, GetAvailable());
    if (n) std::memcpy(out, Data + Position, size_t(n));
    Position += n;
    return n;
}

// Overwrites from Position and extends the array only where the data passes the end. With length 4
// and position 6, writing 2 bytes clears bytes 4 and 5 and gives length 8.
bool ByteArray::WriteBytes(const uint8_t* data, uint64_t size)
{
    if (!size) return true;
    const uint64_t end = Position + size;
    if (end > Length)
    {
        // The source may live in this array: keep its offset across a move of the storage.
        const bool inside = Data && data >= Data && data < Data + Capacity;
        const uint64_t offset = inside ? uint64_t(data - Data) : 0;
        if (!Reserve(end)) return false;
        if (inside) data = Data + offset;
        // Bytes between the old end and the position (none unless the position passed it) are zero.
        if (Position > Length) std::memset(Data + Length, 0, size_t(Position - Length));
        Length = end;
    }
    // The source may overlap the target within this array, which memcpy does not allow.
    std::memmove(Data + Position, data, size_t(size));
    Position = end;
    return true;
}

// Replaces the whole contents. Reserving comes first, so a refusal leaves the old bytes, length
// and position as they were.
bool ByteArray::Assign(const uint8_t* data, uint64_t size)
{
    if (!Reserve(size)) return false;
    Length = 0;
    Position = 0;
    if (!WriteBytes(data, size)) return false;
    Position = 0;
    return true;
}

// Overwrites from the front but, unlike Assign, keeps a longer tail: 4 bytes put into an array of
// 10 leave the length at 10.
bool ByteArray::AssignBytes(const uint8_t* data, uint64_t size)
{
    const uint64_t old = Position;
    Position = 0;
    if (!WriteBytes(data, size))
    {
        Position = old;
        return false;
    }
    Position = 0;
    return true;
}

// Copies from the start of the array, whatever the position, and then rewinds. If the array is
// shorter than size, nothing is copied and the position stays.
bool ByteArray::CopyBytesOut(uint8_t* destination, uint64_t size)
{
    if (size > Length)
    {
        ThrowEOF();
        return false;
    }
    if (size) std::memcpy(destination, Data, size_t(size));
    Position = 0;
    return true;
}

// Gives the storage back, where SetLength(0) would keep it for reuse.
void ByteArray::Clear()
{
    Memory::Free(Data);
    Data = nullptr;
    Capacity = 0;
    Length = 0;
    Position = 0;
}

// All or nothing: a short array throws and the position does not move.
uint32_t ByteArray::Read(void* destination, uint32_t size)
{
    if (uint64_t(size) > GetAvailable())
    {
        ThrowEOF();
        return 0;
    }
    if (size) std::memcpy(destination, Data + Position, size);
    Position += size;
    return size;
}

bool ByteArray::ReadUTFBytes(uint32_t size, ASString& out)
{
    if (uint64_t(size) > GetAvailable())
    {
        ThrowEOF();
        return false;
    }
    if (size == 0)
    {
        out = GetVM().GetStringManager().CreateEmptyString();
        return true;
    }
    const uint8_t* p = Data + Position;
    // A UTF-8 byte order mark is left out of the text but still counts as read: 5 bytes with a
    // mark give 2 bytes of text and move the position by 5.
    uint32_t skip = 0;
    if (size > 2 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) skip = 3;
    out = GetVM().GetStringManager().CreateStringN(reinterpret_cast<const char*>(p + skip), size - skip);
    Position += size;
    return true;
}

void ByteArray::Compress()
{
    if (Length == 0) return;
    // The worst-case size, which can exceed the input, so compress2 cannot run out of room. It
    // takes this size in produced and returns the real one there.
    const uLong bound = compressBound(uLong(Length));
    auto* out = static_cast<uint8_t*>(Memory::AllocAutoHeap(this, bound));
    if (!out)
    {
        ThrowMemory();
        return;
    }
    uLongf produced = bound;
    // A failure keeps the array: emptying it would lose the caller's data.
    if (compress2(out, &produced, Data, uLong(Length), 9) != Z_OK)
    {
        Memory::Free(out);
        ThrowMemory();
        return;
    }
    const uint64_t oldLength = Length, oldPosition = Position;
    Length = 0;
    Position = 0;
    // Data that does not compress may need more room than the array has, so this write can fail.
    // The old bytes are then still in Data, and restoring both numbers brings them back. On
    // success the position is left at the end.
    if (!WriteBytes(out, produced))
    {
        Length = oldLength;
        Position = oldPosition;
    }
    Memory::Free(out);
}

void ByteArray::Uncompress()
{
    if (Length == 0) return;
    // Inflating in 8 KB steps through Write would copy every output byte once more and regrow the
    // storage a quarter at a time, copying it several times over. The output is inflated straight
    // into new storage instead, while the packed bytes stay in the old block, and only the results
    // of the stepwise form are kept: on a store that cannot grow, whole 8 KB steps.
    constexpr uint64_t Step = 8192;
    const uint64_t limit = std::min<uint64_t>(Classes::ByteArrayLimit, 0xFFFFFFFFu);
    // The packed block is detached from the array here. From now on this function owns it and must
    // either put it back or free it.
    uint8_t* const in = Data;
    const uint64_t inLength = Length;
    const uint64_t inCapacity = Capacity;
    Data = nullptr;
    Capacity = 0;
    Length = 0;
    Position = 0;

    // Doubling from four times the input, which holds most streams at once.
    bool refused = false;
    // Enlarges the output, which is called for only when it is full. An input of 10000 bytes
    // starts with 40000 and then doubles to 80000; one of 1000 starts with the 8192 minimum. False
    // with refused set means that memory ran out, false without it that the limit was reached.
    auto grow = [&]() -> bool
    {
        if (Capacity >= limit) return false;
        const uint64_t least = std::min(Length + Step, limit);
        uint64_t want = std::min(std::max(Capacity ? Capacity * 2 : inLength * 4, least), limit);
        for (;;)
        {
            void* block =
                Data ? Memory::Realloc(Data, size_t(want)) : Memory::AllocAutoHeap(this, size_t(want));
            if (block)
            {
                Data = static_cast<uint8_t*>(block);
                Capacity = want;
                return true;
            }
            if (want == least) break;
            want = least;
        }
        refused = true;
        return false;
    };
    if (!grow() && refused)
    {
        // No room to start in: as when the scratch copy is refused, the array stays as it was.
        Data = in;
        Capacity = inCapacity;
        Length = inLength;
        ThrowMemory();
        return;
    }

    // Zeroed allocator fields make zlib use its own allocation functions, and the input fields
    // must be set before inflateInit_.
    z_stream zs{};
    zs.next_in = in;
    zs.avail_in = uInt(inLength);
    bool ok = inflateInit_(&zs, ZLIB_VERSION, int(sizeof(z_stream))) == Z_OK;
    if (ok)
    {
        for (;;)
        {
            if (Length == Capacity && !grow())
            {
                // A bomb stops at the store limit as a data error would; the step that did not fit
                // is dropped.
                Length -= Length % Step;
                ok = false;
                break;
            }
            // zlib counts output room in a uInt, so one call is offered at most 1 GiB.
            const uint64_t room = std::min<uint64_t>(Capacity - Length, 0x40000000u);
            zs.next_out = Data + Length;
            zs.avail_out = uInt(room);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            // Counted before the result is looked at, so what was inflated before an error stays
            // in the array.
            Length += room - zs.avail_out;
            if (rc == Z_STREAM_END) break;
            // Input that ends too early also arrives here: inflate can make no more progress and
            // returns Z_BUF_ERROR.
            if (rc != Z_OK)
            {
                ok = false;
                break;
            }
        }
        inflateEnd(&zs);
    }
    // Only now, as zlib read from this block until the loop ended.
    Memory::Free(in);
    Position = 0;
    if (!ok)
    {
        VM& vm = GetVM();
        vm.ThrowError(FormatErrorText(1509, vm));
    }
}

// Reads the whole array from its first byte and leaves the position alone. A byte order mark picks
// the decoding and is not part of the text; without one the bytes are taken as UTF-8.
ASString ByteArray::ToString()
{
    StringManager& sm = GetVM().GetStringManager();
    const uint8_t* p = Data;
    const uint64_t n = Length;
    if (n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE)))
    {
        const bool big = p[0] == 0xFE;
        // An odd last byte is dropped. FE FF 00 41 and FF FE 41 00 both give one unit, 0x0041, the
        // letter A.
        const uint64_t units = (n - 2) / 2;
        auto* text = static_cast<char16_t*>(Memory::Alloc(size_t(units + 1) * sizeof(char16_t)));
        if (!text)
        {
            ThrowMemory();
            return sm.CreateEmptyString();
        }
        for (uint64_t i = 0; i < units; ++i)
        {
            const uint8_t a = p[2 + 2 * i], b = p[3 + 2 * i];
            text[i] = big ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
        }
        ASString s = sm.CreateStringW(text, size_t(units));
        Memory::Free(text);
        return s;
    }
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return sm.CreateStringN(reinterpret_cast<const char*>(p + 3), size_t(n - 3));
    return n ? sm.CreateStringN(reinterpret_cast<const char*>(p), size_t(n)) : sm.CreateEmptyString();
}

} // namespace instance

namespace Classes
{

// Checks before the static cast. Class traits are turned away because a class object can share the
// builtin kind without being an instance.
instance::ByteArray* AsByteArray(const Value& v)
{
    Object* object = ObjectOf(v);
    if (!object) return nullptr;
    const Traits& traits = object->GetTraits();
    if (traits.GetBuiltinKind() != Traits::Kind_ByteArray || traits.IsClassTraits()) return nullptr;
    return static_cast<instance::ByteArray*>(object);
}

// The holder keeps the new array alive; the returned pointer is valid only as long as it does.
// Null always comes with an exception pending.
instance::ByteArray* MakeByteArrayInstance(VM& vm, Value& holder)
{
    if (!vm.MakeByteArray(holder))
    {
        if (!vm.IsException()) ThrowMemoryError(vm);
        return nullptr;
    }
    return AsByteArray(holder);
}

bool Amf3Classes::MakeDate(double t, Value& out)
{
    Value arg;
    arg.SetNumber(t);
    if (Vm.ConstructByTypeInfo(out, DateType, 1, &arg) && out.IsObject() && out.GetObject()) return true;
    if (!Vm.IsException()) ThrowMemoryError(Vm);
    return false;
}

bool Amf3Classes::GetDateTime(Object& object, double& t)
{
    auto* date = dynamic_cast<instance::Date*>(&object);
    if (!date) return false;
    t = date->timeValue;
    return true;
}

// Sizes the array first so that the input can be read straight into it. A short read returns false
// without throwing here, and out then already holds the array.
bool Amf3Classes::MakeByteArray(DataInputStream& input, uint32_t size, Value& out)
{
    instance::ByteArray* bytes = MakeByteArrayInstance(Vm, out);
    if (!bytes || !bytes->SetLength(size)) return false;
    if (size && input.Read(bytes->GetDataForHost(), size) != size) return false;
    (void)bytes->SetPosition(0);
    return true;
}

// The pointer is borrowed and becomes stale once the array grows or is cleared.
bool Amf3Classes::GetBytes(Object& object, const uint8_t*& data, uint64_t& size)
{
    instance::ByteArray* bytes = AsByteArray(Value::ConstructObject(&object));
    if (!bytes) return false;
    data = bytes->GetData();
    size = bytes->GetLength();
    return true;
}

bool Amf3Classes::HasWeakKeys(Object& dictionary)
{
    const auto* d = ObjectCast<instance::Dictionary>(&dictionary);
    return d && d->HasWeakKeys();
}

namespace
{

// Writes length and fixed only when the element type matches, so GetVector can try one type after
// another on the same variables.
template <class T>
bool VectorShape(const Value& v, uint32_t& length, bool& fixed)
{
    instance::TypedVector<T>* vector = AsVector<T>(v);
    if (!vector) return false;
    length = vector->GetStore().GetSize();
    fixed = vector->GetStore().IsFixed();
    return true;
}

} // namespace

// For int, uint, Number and String vectors the C++ type says it all and element stays null; only a
// vector of general values reports its element traits.
bool Amf3Classes::GetVector(Object& object, uint32_t& length, bool& fixed, ClassTraits*& element)
{
    const Value v = Value::ConstructObject(&object);
    element = nullptr;
    if (VectorShape<int32_t>(v, length, fixed) || VectorShape<uint32_t>(v, length, fixed) ||
        VectorShape<double>(v, length, fixed) || VectorShape<ASStringNode*>(v, length, fixed))
        return true;
    if (!VectorShape<Value>(v, length, fixed)) return false;
    element = AsVector<Value>(v)->GetElementTraits();
    return true;
}

bool Amf3Classes::GetXMLText(Object& object, ASString& text)
{
    instance::XML* xml = AsXML(Value::ConstructObject(&object));
    return xml && xml->MakeXMLString(text);
}

} // namespace Classes

} // namespace Lodestone::Fx::AS3
