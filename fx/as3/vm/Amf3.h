#pragma once
// AMF3 object encoding: one value read from a data input or written to a data output, with the
// string, object and traits reference tables of that one value. Classes are found by alias.
//
// The class library supplies what the machine core cannot make itself (dates, byte arrays) through
// Amf3Objects; a kind it does not know is read as null and written as an empty object.
//
// Untrusted input: declared counts never allocate beyond what the input can still fill, nesting is
// bounded by the machine's frame limit (Error 1023), and every read is bounded by the stream.
//
// Threading: the movie's script thread. Errors: raised on the machine and left pending; the
// operations answer false.
#include "fx/as3/vm/DataStreams.h"
#include "fx/as3/vm/Value.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class VM;
class Object;
class ClassTraits;

class Amf3Objects
{
public:
    virtual ~Amf3Objects() = default;
    // A new Date of time t; false with an exception pending.
    [[nodiscard]] virtual bool MakeDate(double t, Value& out) = 0;
    // The time of a Date object; false for other objects.
    virtual bool GetDateTime(Object& object, double& t) = 0;
    // A new ByteArray of size bytes read from input; false with an exception pending.
    [[nodiscard]] virtual bool MakeByteArray(DataInputStream& input, uint32_t size, Value& out) = 0;
    // The bytes of a ByteArray object; false for other objects.
    virtual bool GetBytes(Object& object, const uint8_t*& data, uint64_t& size) = 0;
    // Whether a Dictionary object holds its keys weakly.
    virtual bool HasWeakKeys(Object& dictionary)
    {
        (void)dictionary;
        return false;
    }
    // The length and fixed flag of a vector, and the element class of an object vector (null for
    // the int, uint, Number and String vectors); false for other objects.
    virtual bool GetVector(Object& vector, uint32_t& length, bool& fixed, ClassTraits*& element)
    {
        (void)vector, (void)length, (void)fixed, (void)element;
        return false;
    }
    // The markup of an XML object; false with an exception pending or for other objects.
    virtual bool GetXMLText(Object& xml, ASString& text)
    {
        (void)xml, (void)text;
        return false;
    }
};

class Amf3Reader
{
public:
    Amf3Reader(VM& vm, Object& owner, DataInputStream& source, Amf3Objects& objects);
    ~Amf3Reader();
    Amf3Reader(const Amf3Reader&) = delete;
    Amf3Reader& operator=(const Amf3Reader&) = delete;

    // One value into out; false with an exception pending. Markers 7 and above 17 leave out alone.
    [[nodiscard]] bool ReadValue(Value& out);

    uint32_t ReadU29();
    ASString ReadString();
    double ReadDouble();

private:
    [[nodiscard]] bool ReadValueAt(Value& out, unsigned depth);
    [[nodiscard]] bool ReadObject(Value& out, uint32_t header, unsigned depth);
    [[nodiscard]] bool ReadArray(Value& out, uint32_t header, unsigned depth);
    [[nodiscard]] bool ReadDictionary(Value& out, uint32_t header, unsigned depth);
    [[nodiscard]] bool ReadXML(Value& out, uint32_t header);
    [[nodiscard]] bool ReadNumberVector(Value& out, uint8_t marker, uint32_t header);
    [[nodiscard]] bool ReadObjectVector(Value& out, uint32_t header, unsigned depth);
    // A new vector of that class with length and fixed flag, entered in the object table.
    [[nodiscard]] bool MakeVector(ClassTraits* type, uint32_t length, bool fixed, SPtr<Object>& made,
                                  Value& out);
    // False with the stream's end-of-data error when fewer than size bytes remain.
    [[nodiscard]] bool Available(uint64_t size);
    [[nodiscard]] bool ReadBytes(void* out, uint32_t size);
    // The referenced object of a complex marker; RangeError 1506 past the table.
    [[nodiscard]] bool GetObjectReference(uint32_t index, Value& out);
    [[nodiscard]] bool AddObjectReference(const Value& object);

    struct TraitsEntry
    {
        Value Class; // the class object; undefined: Object
        bool Dynamic = false;
        bool Externalizable = false;
        Array<Value> Names; // sealed member names as strings
    };

    VM& Vm;
    Object& Owner;
    DataInputStream& Source;
    Amf3Objects& Objects;
    Array<Value> Strings;
    Array<Value> ObjectTable;
    Array<TraitsEntry*> TraitsTable;
};

class Amf3Writer
{
public:
    Amf3Writer(VM& vm, Object& owner, DataOutputStream& sink, Amf3Objects& objects);
    ~Amf3Writer();
    Amf3Writer(const Amf3Writer&) = delete;
    Amf3Writer& operator=(const Amf3Writer&) = delete;

    // One value; false with an exception pending.
    [[nodiscard]] bool WriteValue(const Value& v);

    [[nodiscard]] bool WriteU29(uint32_t v);
    [[nodiscard]] bool WriteString(const ASString& s);
    [[nodiscard]] bool WriteDouble(double v);

private:
    [[nodiscard]] bool WriteValueAt(const Value& v, unsigned depth);
    [[nodiscard]] bool WriteObject(Object& object, unsigned depth);
    [[nodiscard]] bool WriteTypedObject(Object& object, unsigned depth);
    [[nodiscard]] bool WriteDictionary(Object& object, unsigned depth);
    [[nodiscard]] bool WriteVector(Object& object, int32_t kind, unsigned depth);
    [[nodiscard]] bool WriteXML(Object& object);
    // true with the reference written when object was written before; otherwise entered.
    [[nodiscard]] bool WriteReference(Object& object, bool& written);
    [[nodiscard]] bool Put(const void* data, uint32_t size);

    VM& Vm;
    Object& Owner;
    DataOutputStream& Sink;
    Amf3Objects& Objects;
    Hash<const ASStringNode*, uint32_t, HashPtr> StringTable;
    Hash<const Object*, uint32_t, HashPtr> ObjectTable;
    // Keeps every entered string and object alive: a freed address reused would read as a reference.
    Array<Value> Held;
};

} // namespace Lodestone::Fx::AS3
