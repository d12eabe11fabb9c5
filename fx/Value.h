#pragma once
// The value record through which the application, the native services and the script engines
// exchange script data.
//
// A value is a plain datum held in the record (undefined, null, boolean, int, uint, number, caller-
// owned UTF-8 text, wide text) or a managed reference to a script object (or script string) that
// keeps the object alive through the object interface of the engine that owns it. The interface
// links every managed value into a list of its own, so that when its movie dies it can release them
// all and mark them orphaned; an orphaned value reads as undefined and touches no interface again.
//
// Threading: values and their interfaces belong to the main thread; managed values are released
// there. Unmanaged values are plain data.
// Ownership: managed values are made only by the engine (its string, object, array and function
// creators, and member, element and invoke results); the record's list links belong to the engine.
// Errors: member, element and invoke operations answer false; an out-of-range kind shows only in
// ToString's "<bad type>".
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/Matrix2x4.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Render
{
class Cxform;
} // namespace Lodestone::Render

namespace Lodestone::Fx
{

class Movie;
class MovieImpl;
class ASUserData;
struct ASStringNode;

class Value
{
public:
    enum ValueKind : uint32_t
    {
        Kind_Undefined = 0,
        Kind_Null = 1,
        Kind_Boolean = 2,
        Kind_Int = 3,
        Kind_UInt = 4,
        Kind_Number = 5,
        Kind_String = 6,
        Kind_StringW = 7,
        Kind_Object = 8,
        Kind_Array = 9,
        Kind_DisplayObject = 10,
        Kind_Closure = 11,

        KindMask = 0x0F,
        // The movie that owned the referenced object is gone; kind bits are 0.
        Flag_Orphaned = 0x20,
        // Interface is set and holds a reference on the object.
        Flag_Managed = 0x40,
        // Set by a caller on a value that is to receive a result converted to the kind in bits 0-3.
        Flag_ConvertRequest = 0x80,
        // The kind proper: a value carrying the conversion request is no valid kind.
        TypeMask = KindMask | Flag_ConvertRequest,
    };

    union ValueData
    {
        uint8_t BValue;
        int32_t IValue;
        uint32_t UIValue;
        double NValue;
        const char* pString;       // unmanaged string
        ASStringNode* pStringNode; // managed string
        const char16_t* pStringW;
        void* pData; // script object
        uint64_t Bits;
    };

    class ObjectInterface;
    // Position, rotation, scales, alpha, visibility, z and 3-D values, as the script engine keeps them.
    struct DisplayInfo;

    Value() : ListPrev(NotInList()), ListNext(NotInList()), Interface(nullptr), Kind(Kind_Undefined) {}
    Value(const Value& src) : Value() { CopyFrom(src); }
    ~Value()
    {
        if (IsManaged()) ReleaseManaged();
        Interface = nullptr;
        Kind = Kind_Undefined;
    }
    Value& operator=(const Value& src);

    void SetUndefined() { SetPlain(Kind_Undefined); }
    void SetNull() { SetPlain(Kind_Null); }
    void SetBoolean(bool v)
    {
        SetPlain(Kind_Boolean);
        Data.BValue = v ? 1 : 0;
    }
    void SetInt(int32_t v)
    {
        SetPlain(Kind_Int);
        Data.IValue = v;
    }
    void SetUInt(uint32_t v)
    {
        SetPlain(Kind_UInt);
        Data.UIValue = v;
    }
    void SetNumber(double v)
    {
        SetPlain(Kind_Number);
        Data.NValue = v;
    }
    // The pointer is kept, the text is not copied: it must outlive the value.
    void SetString(const char* text)
    {
        SetPlain(Kind_String);
        Data.pString = text;
    }

    ValueKind GetKind() const { return ValueKind(Kind & TypeMask); }
    bool IsManaged() const { return (Kind & Flag_Managed) != 0; }
    bool IsObject() const
    {
        uint32_t k = Kind & TypeMask;
        return k >= Kind_Object && k <= Kind_Closure;
    }
    bool IsDisplayObject() const { return (Kind & TypeMask) == Kind_DisplayObject; }
    bool IsOrphaned() const { return (Kind & Flag_Orphaned) != 0; }

    bool GetBool() const { return Data.BValue != 0; }
    int32_t GetInt() const { return Data.IValue; }
    uint32_t GetUInt() const { return Data.UIValue; }
    double GetNumber() const { return Data.NValue; }
    // The text of a string value, managed or not; null for other kinds.
    const char* GetString() const;
    const char16_t* GetStringW() const { return Data.pStringW; }
    void* GetObjectData() const { return Data.pData; }

    String ToString() const;

    // All bits set: the value is in no interface's list.
    static Value* NotInList() { return reinterpret_cast<Value*>(~uintptr_t(0)); }

    // The engine owns these links and fields; callers read them only through the operations above.
    Value* ListPrev;
    Value* ListNext;
    ObjectInterface* Interface;
    uint32_t Kind;
    ValueData Data;
    ValueData DataAux;

private:
    void ReleaseManaged();
    // Copies kind and data and, for a managed value, takes this record's own reference.
    void CopyFrom(const Value& src);
    void SetPlain(uint32_t kind)
    {
        if (IsManaged()) ReleaseManaged();
        Kind = kind;
    }
};

// What GetDisplayInfo fills and SetDisplayInfo applies; SetMask names the valid fields.
struct Value::DisplayInfo
{
    enum : uint16_t
    {
        Set_X = 0x1,
        Set_Y = 0x2,
        Set_Rotation = 0x4,
        Set_XScale = 0x8,
        Set_YScale = 0x10,
        Set_Alpha = 0x20,
        Set_Visible = 0x40,
        Set_Z = 0x80,
        Set_XRotation = 0x100,
        Set_YRotation = 0x200,
        Set_ZScale = 0x400,
        Set_FieldOfView = 0x800,
        Set_ProjectionMatrix = 0x1000,
        Set_ViewMatrix = 0x2000,
        Set_EdgeAAMode = 0x4000,
    };
    double X = 0, Y = 0;           // pixels
    double Rotation = 0;           // degrees
    double XScale = 0, YScale = 0; // percent
    double Alpha = 0;              // percent, 100 opaque
    double Z = 0;                  // pixels
    double XRotation = 0, YRotation = 0;
    double ZScale = 0;
    double FieldOfView = 0;
    Render::Matrix3x4 ViewMatrix;
    Render::Matrix4x4 ProjectionMatrix;
    uint32_t EdgeAAMode = 0; // the render node's mode bits 0x4 and 0x8
    uint16_t SetMask = 0;
    bool Visible = false;
};

// The operations a script engine offers on the objects its values reference. data is the Data of
// the value asked about; dobj that value's display-object flag. Result values are the caller's.
class Value::ObjectInterface
{
public:
    class ObjVisitor
    {
    public:
        virtual ~ObjVisitor() {}
        // True to visit the object's declared public members too, not only its dynamic ones.
        virtual bool IncludeDeclaredMembers() const { return false; }
        virtual void Visit(const char* name, const Value& value) = 0;
    };

    class ArrVisitor
    {
    public:
        virtual ~ArrVisitor() {}
        virtual void Visit(uint32_t index, const Value& value) = 0;
    };

    virtual ~ObjectInterface() {}

    // Adds a reference by the value's kind and links the value into this interface's list.
    virtual void ObjectAddRef(Value* value, void* data) = 0;
    // Drops the reference and unlinks the value (links back to all bits).
    virtual void ObjectRelease(Value* value, void* data) = 0;

    virtual bool HasMember(void* data, const char* name, bool dobj) const = 0;
    virtual bool GetMember(void* data, const char* name, Value* result, bool dobj) const = 0;
    virtual bool SetMember(void* data, const char* name, const Value& value, bool dobj) = 0;
    virtual bool Invoke(void* data, Value* result, const char* name, const Value* args, unsigned numArgs,
                        bool dobj) = 0;
    virtual bool InvokeClosure(void* data, uint64_t boundData, Value* result, const Value* args,
                               unsigned numArgs) = 0;
    virtual bool DeleteMember(void* data, const char* name) = 0;
    virtual void VisitMembers(void* data, ObjVisitor* visitor) const = 0;

    virtual unsigned GetArraySize(void* data) const = 0;
    virtual bool SetArraySize(void* data, unsigned size) = 0;
    virtual bool GetElement(void* data, unsigned index, Value* result) const = 0;
    virtual bool SetElement(void* data, unsigned index, const Value& value) = 0;
    virtual void VisitElements(void* data, ArrVisitor* visitor, unsigned index, int count) const = 0;
    virtual bool PushBack(void* data, const Value& value) = 0;
    virtual bool PopBack(void* data, Value* result) = 0;
    virtual bool RemoveElements(void* data, unsigned index, int count) = 0;

    virtual bool IsInstanceOf(void* data, const char* className) const = 0;
    virtual bool IsByteArray(void* data) const = 0;
    virtual unsigned GetByteArraySize(void* data) const = 0;
    virtual void SetByteArraySize(void* data, unsigned size) = 0;
    virtual bool ReadFromByteArray(void* data, uint8_t* destination, size_t size) const = 0;
    virtual bool WriteToByteArray(void* data, const uint8_t* source, size_t size) = 0;
    virtual uint8_t* GetByteArrayData(void* data) const = 0;

    // True while the script display object is still bound to a display object.
    virtual bool IsDisplayObjectActive(void* data) const = 0;
    virtual bool GetParent(void* data, Value* result) const = 0;
    virtual bool GetDisplayInfo(void* data, DisplayInfo* info) const = 0;
    virtual bool SetDisplayInfo(void* data, const DisplayInfo& info) = 0;
    virtual bool GetWorldMatrix(void* data, Render::Matrix2x4* matrix) const = 0;
    virtual bool GetDisplayMatrix(void* data, Render::Matrix2x4* matrix) const = 0;
    virtual bool SetDisplayMatrix(void* data, const Render::Matrix2x4& matrix) = 0;
    virtual bool GetMatrix3D(void* data, Render::Matrix3x4* matrix) const = 0;
    virtual bool SetMatrix3D(void* data, const Render::Matrix3x4& matrix) = 0;
    virtual bool GetCxform(void* data, Render::Cxform* cxform) const = 0;
    virtual bool SetCxform(void* data, const Render::Cxform& cxform) = 0;
    virtual bool GetText(void* data, Value* result, bool html) const = 0;
    virtual bool SetTextW(void* data, const char16_t* text, bool html) = 0;
    virtual bool SetText(void* data, const char* text, bool html) = 0;
    virtual bool CreateEmptyMovieClip(void* data, Value* result, const char* instanceName, int32_t depth) = 0;
    virtual bool AttachMovie(void* data, Value* result, const char* symbolName, const char* instanceName,
                             int32_t depth, const Value* initMembers) = 0;
    // frame 1 is the first frame.
    virtual bool GotoAndPlayFrame(void* data, unsigned frame, bool stop) = 0;
    virtual bool GotoAndPlayLabel(void* data, const char* label, bool stop) = 0;

    virtual void ToString(String* result, const Value& value) const = 0;
    virtual void SetUserData(void* data, ASUserData* userData, bool dobj) = 0;
    virtual ASUserData* GetUserData(void* data) const = 0;
    // A managed value for an object the engine already holds.
    virtual void MakeObjectValue(Value* result, void* data) const = 0;
    virtual MovieImpl* GetMovieImpl() const = 0;
};

// A native function behind a script function object.
class FunctionHandler : public RefCountImpl
{
public:
    struct Params
    {
        Value* pRetVal; // the handler may set it
        // Filled by the script engine.
        Movie* pMovie;
        Value* pThis;
        Value* pArgsWithThis;
        Value* pArgs;
        unsigned ArgCount;
        void* pUserData; // given when the function object was made; names the called method
    };

    ~FunctionHandler() override {}
    virtual void Call(const Params& params) = 0;
};

// Native data bound to a script object; told when the object dies.
class ASUserData : public RefCountImpl
{
public:
    ~ASUserData() override {}
    // The script object it is bound to died, or other user data replaced it.
    virtual void OnDestroy(Movie* movie, void* data) = 0;

    // Binds (or, with nulls and false, unbinds) the object the user data belongs to.
    void SetLastObjectValue(Value::ObjectInterface* objectInterface, void* data, bool dobj)
    {
        pLastInterface = objectInterface;
        pLastData = data;
        LastIsDisplayObj = dobj;
    }

    Value::ObjectInterface* pLastInterface = nullptr;
    void* pLastData = nullptr;
    bool LastIsDisplayObj = false;
};

} // namespace Lodestone::Fx
