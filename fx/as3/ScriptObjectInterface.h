#pragma once
// The script engine's side of Value::ObjectInterface. Every managed value it hands out is linked into
// its list (through the value's own links) so the movie can orphan the values that outlive it.
//
// ManagedObjectInterface is the list alone (header-only, so movie-core code and test engines can
// keep values without the script machine); ScriptObjectInterface is the ActionScript 3 engine's
// interface over it: members, calls, arrays, byte arrays, display information and user data of the
// script objects the movie's values reference.
//
// Threading: main thread only.
// Ownership: made by the script root, owned by the movie, which deletes it after OrphanValues.
// Errors: no script exception reaches the host: a pending one is reported to the movie's log and
// cleared, and the operation answers false, 0, null or undefined.
#include "fx/Value.h"

namespace Lodestone::Fx::AS3
{

class MovieRoot;
class Object;
class VM;

class ManagedObjectInterface : public Fx::Value::ObjectInterface
{
public:
    ManagedObjectInterface() { ManagedValues.ListPrev = ManagedValues.ListNext = &ManagedValues; }
    ~ManagedObjectInterface() override = default;
    ManagedObjectInterface(const ManagedObjectInterface&) = delete;
    ManagedObjectInterface& operator=(const ManagedObjectInterface&) = delete;

    void LinkValue(Fx::Value* value)
    {
        value->ListNext = ManagedValues.ListNext;
        value->ListPrev = &ManagedValues;
        ManagedValues.ListNext->ListPrev = value;
        ManagedValues.ListNext = value;
    }
    static void UnlinkValue(Fx::Value* value)
    {
        if (value->ListNext == Fx::Value::NotInList()) return;
        value->ListPrev->ListNext = value->ListNext;
        value->ListNext->ListPrev = value->ListPrev;
        value->ListPrev = value->ListNext = Fx::Value::NotInList();
    }
    bool HasLinkedValues() const { return ManagedValues.ListNext != &ManagedValues; }

    // Values outliving the movie keep only the orphan mark: each managed one gives its reference back
    // through this interface first, and none calls into the engine afterwards.
    void OrphanValues()
    {
        while (HasLinkedValues())
        {
            Fx::Value* v = ManagedValues.ListNext;
            if (v->Kind & Fx::Value::Flag_Managed) ObjectRelease(v, v->Data.pData);
            UnlinkValue(v); // a release that already unlinked leaves nothing to do
            v->Interface = nullptr;
            v->Kind = Fx::Value::Flag_Orphaned;
        }
    }

protected:
    // Sentinel of the list; only its links are used.
    Fx::Value ManagedValues;
};

class ScriptObjectInterface final : public ManagedObjectInterface
{
public:
    explicit ScriptObjectInterface(MovieImpl* movie) : pMovie(movie) {}

    void ObjectAddRef(Fx::Value* value, void* data) override;
    void ObjectRelease(Fx::Value* value, void* data) override;

    bool HasMember(void* data, const char* name, bool dobj) const override;
    bool GetMember(void* data, const char* name, Fx::Value* result, bool dobj) const override;
    bool SetMember(void* data, const char* name, const Fx::Value& value, bool dobj) override;
    bool Invoke(void* data, Fx::Value* result, const char* name, const Fx::Value* args, unsigned numArgs,
                bool dobj) override;
    bool InvokeClosure(void* data, uint64_t boundData, Fx::Value* result, const Fx::Value* args,
                       unsigned numArgs) override;
    bool DeleteMember(void* data, const char* name) override;
    void VisitMembers(void* data, ObjVisitor* visitor) const override;

    unsigned GetArraySize(void* data) const override;
    bool SetArraySize(void* data, unsigned size) override;
    bool GetElement(void* data, unsigned index, Fx::Value* result) const override;
    bool SetElement(void* data, unsigned index, const Fx::Value& value) override;
    void VisitElements(void* data, ArrVisitor* visitor, unsigned index, int count) const override;
    bool PushBack(void* data, const Fx::Value& value) override;
    bool PopBack(void* data, Fx::Value* result) override;
    bool RemoveElements(void* data, unsigned index, int count) override;

    bool IsInstanceOf(void* data, const char* className) const override;
    bool IsByteArray(void* data) const override;
    unsigned GetByteArraySize(void* data) const override;
    void SetByteArraySize(void* data, unsigned size) override;
    bool ReadFromByteArray(void* data, uint8_t* destination, size_t size) const override;
    bool WriteToByteArray(void* data, const uint8_t* source, size_t size) override;
    uint8_t* GetByteArrayData(void* data) const override;

    bool IsDisplayObjectActive(void* data) const override;
    bool GetParent(void* data, Fx::Value* result) const override;
    bool GetDisplayInfo(void* data, Fx::Value::DisplayInfo* info) const override;
    bool SetDisplayInfo(void* data, const Fx::Value::DisplayInfo& info) override;
    bool GetWorldMatrix(void* data, Render::Matrix2x4* matrix) const override;
    bool GetDisplayMatrix(void* data, Render::Matrix2x4* matrix) const override;
    bool SetDisplayMatrix(void* data, const Render::Matrix2x4& matrix) override;
    bool GetMatrix3D(void* data, Render::Matrix3x4* matrix) const override;
    bool SetMatrix3D(void* data, const Render::Matrix3x4& matrix) override;
    bool GetCxform(void* data, Render::Cxform* cxform) const override;
    bool SetCxform(void* data, const Render::Cxform& cxform) override;
    bool GetText(void* data, Fx::Value* result, bool html) const override;
    bool SetTextW(void* data, const char16_t* text, bool html) override;
    bool SetText(void* data, const char* text, bool html) override;
    bool CreateEmptyMovieClip(void* data, Fx::Value* result, const char* instanceName,
                              int32_t depth) override;
    // initMembers: pairs of a String value naming the member and its value, ended by an undefined
    // name.
    bool AttachMovie(void* data, Fx::Value* result, const char* symbolName, const char* instanceName,
                     int32_t depth, const Fx::Value* initMembers) override;
    // stop: the clip stays on the frame instead of playing on.
    bool GotoAndPlayFrame(void* data, unsigned frame, bool stop) override;
    bool GotoAndPlayLabel(void* data, const char* label, bool stop) override;

    void ToString(String* result, const Fx::Value& value) const override;
    void SetUserData(void* data, ASUserData* userData, bool dobj) override;
    ASUserData* GetUserData(void* data) const override;
    void MakeObjectValue(Fx::Value* result, void* data) const override;
    MovieImpl* GetMovieImpl() const override { return pMovie; }

private:
    MovieRoot* GetRoot() const;
    // The root's machine, made when missing; null without one.
    VM* GetVM() const;

    MovieImpl* pMovie;
};

// An XML instance (not the XML class object).
bool IsXMLObject(const Object* object);

} // namespace Lodestone::Fx::AS3
