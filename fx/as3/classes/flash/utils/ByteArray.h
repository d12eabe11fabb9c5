#pragma once
// flash.utils.ByteArray: a growable byte store with a position, a byte order and the data
// encodings of IDataInput/IDataOutput, plus the whole-array operations (compression, object
// encoding, text, files) and the entry points the host and other natives use.
//
// Lengths, positions and growth are computed in 64 bits; anything that would pass 2^32 - 1, the
// store limit, or that the heap refuses raises MemoryError 1000 and changes nothing.
//
// Threading: the movie's script thread. Errors: raised on the array's machine; a failing operation
// leaves the array as it stood, except uncompress, which keeps what it inflated.
#include "fx/as3/vm/Amf3.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/DataStreams.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace Classes
{
// The class object's defaultObjectEncoding, which new arrays copy.
class ObjectEncodingHolder
{
public:
    virtual ~ObjectEncodingHolder() = default;
    uint32_t DefaultObjectEncoding = 3;
};
} // namespace Classes

namespace instance
{

class ByteArray : public Instance, public DataInputStream, public DataOutputStream
{
public:
    enum : uint32_t
    {
        Encoding_AMF0 = 0,
        Encoding_AMF3 = 3,
    };

    explicit ByteArray(InstanceTraits& traits);
    ~ByteArray() override;

    const uint8_t* GetData() const { return Data; }
    uint64_t GetLength() const { return Length; }
    uint64_t GetPosition() const { return Position; }
    uint8_t* GetDataForHost() { return Data; }
    bool IsLittleEndian() const { return LittleEndian; }
    void SetLittleEndian(bool little) { LittleEndian = little; }
    uint32_t GetObjectEncoding() const { return ObjectEncoding; }
    void SetObjectEncoding(uint32_t encoding) { ObjectEncoding = encoding; }

    // The content replaced by size bytes, position 0; false (unchanged, MemoryError) without memory.
    [[nodiscard]] bool Assign(const uint8_t* data, uint64_t size);
    // position 0, the bytes written there, position 0: the length never drops.
    [[nodiscard]] bool AssignBytes(const uint8_t* data, uint64_t size);
    // position 0, size bytes read out, position 0; false (EOFError) when the array is shorter.
    [[nodiscard]] bool CopyBytesOut(uint8_t* destination, uint64_t size);

    // The resize rule: new bytes read as zero, the position follows a shrink.
    [[nodiscard]] bool SetLength(uint64_t length);
    // The position may pass the end without growing the array: reads there find nothing and the
    // next write fills the gap with zeros. Growing here would let one assignment allocate 4 GB.
    bool SetPosition(uint64_t position);
    // What the host uses: like SetLength, the failure reported through the machine.
    void SetLengthForHost(uint32_t length) { (void)SetLength(length); }
    // Up to size bytes from the position (fewer at the end, no error); the number read.
    uint64_t ReadBytes(uint8_t* out, uint64_t size);
    // size bytes at the position, growing the array.
    [[nodiscard]] bool WriteBytes(const uint8_t* data, uint64_t size);
    // Releases the storage: length 0, position 0; byte order and encoding kept.
    void Clear();

    // DataOutputStream / DataInputStream.
    bool Write(const void* data, uint32_t size) override
    {
        return WriteBytes(static_cast<const uint8_t*>(data), size);
    }
    uint32_t Read(void* destination, uint32_t size) override;
    bool ReadUTFBytes(uint32_t size, ASString& out) override;
    uint64_t GetAvailable() const override { return Position < Length ? Length - Position : 0; }
    void RaiseEndOfData() override { ThrowEOF(); }

    // Whole-array operations.
    void Compress();
    void Uncompress();
    ASString ToString();

    // The script-visible EOFError, MemoryError 1000.
    void ThrowEOF();
    void ThrowMemory();

private:
    // Storage of at least size bytes (the growth rule); false with MemoryError raised.
    [[nodiscard]] bool Reserve(uint64_t size);

    uint8_t* Data = nullptr;
    uint64_t Capacity = 0;
    uint64_t Length = 0;
    uint64_t Position = 0;
    uint32_t ObjectEncoding = Encoding_AMF3;
    bool LittleEndian = false;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo ByteArrayType;
extern const ClassInfo ByteArrayInfo;
extern const TypeInfo EndianType;
extern const ClassInfo EndianInfo;
extern const TypeInfo IDataInputType;
extern const ClassInfo IDataInputInfo;
extern const TypeInfo IDataOutputType;
extern const ClassInfo IDataOutputInfo;
extern const TypeInfo IExternalizableType;
extern const ClassInfo IExternalizableInfo;
extern const TypeInfo EOFErrorType;
extern const ClassInfo EOFErrorInfo;
extern const TypeInfo IOErrorType;
extern const ClassInfo IOErrorInfo;
// The registry entries of flash.utils and its errors, null-terminated.
extern const ClassInfo* const UtilsClassTable[];

// readFile and writeFile: a relative path is taken beside the running script's file.
void ReadByteArrayFile(VM& vm, const Value& path, Value& result);
void WriteByteArrayFile(VM& vm, instance::ByteArray& bytes, const Value& path);

// What object encoding makes and reads of the class library: dates, byte arrays and dictionaries.
class Amf3Classes final : public Amf3Objects
{
public:
    explicit Amf3Classes(VM& vm) : Vm(vm) {}
    bool MakeDate(double t, Value& out) override;
    bool GetDateTime(Object& object, double& t) override;
    bool MakeByteArray(DataInputStream& input, uint32_t size, Value& out) override;
    bool GetBytes(Object& object, const uint8_t*& data, uint64_t& size) override;
    bool HasWeakKeys(Object& dictionary) override;
    bool GetVector(Object& vector, uint32_t& length, bool& fixed, ClassTraits*& element) override;
    bool GetXMLText(Object& xml, ASString& text) override;

private:
    VM& Vm;
};

// The largest byte array, 2^32 - 1 unless a test lowers it.
extern uint64_t ByteArrayLimit;

// The ByteArray v holds (instances of subclasses included), or null.
instance::ByteArray* AsByteArray(const Value& v);

// A new empty ByteArray of vm; null (exception pending) when it could not be made.
instance::ByteArray* MakeByteArrayInstance(VM& vm, Value& holder);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
