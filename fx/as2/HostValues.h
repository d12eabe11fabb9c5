#pragma once
// Script values handed to the host: the movie's host-value interface of the older engine and the
// wide-string holder behind wide-string records.
//
// The interface's add-reference and release serve the managed records the engine makes (strings,
// wide strings, objects and arrays, display objects); the host-to-script operations answer false
// and write nothing. Every managed record is linked into the interface's list, so the movie can
// orphan the records that outlive it.
//
// Threading: main thread, except that a wide-string holder's count may be dropped anywhere.
#include "fx/as3/ScriptObjectInterface.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx
{
struct ASStringNode;
}

namespace Lodestone::Fx::AS2
{

// A counted block holding an interned string (one count) and its text as NUL-terminated UTF-16; a
// wide-string record's data points at the text.
class WideStringHolder
{
public:
    // length: UTF-16 units without the terminator. Null when the heap refuses. One count.
    static WideStringHolder* Create(MemoryHeap* heap, ASStringNode* string, size_t length);
    static WideStringHolder* FromText(const void* text);

    void AddRef() { Refs.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    char16_t* GetText() { return Text; }

private:
    WideStringHolder() = default;

    std::atomic<int32_t> Refs{1};
    ASStringNode* pString = nullptr;
    char16_t Text[1];
};

class HostValueInterface final : public AS3::ManagedObjectInterface
{
public:
    explicit HostValueInterface(MovieImpl* movie) : pMovie(movie) {}

    void ObjectAddRef(Fx::Value* value, void* data) override;
    void ObjectRelease(Fx::Value* value, void* data) override;

    bool HasMember(void*, const char*, bool) const override { return false; }
    bool GetMember(void*, const char*, Fx::Value*, bool) const override { return false; }
    bool SetMember(void*, const char*, const Fx::Value&, bool) override { return false; }
    bool Invoke(void*, Fx::Value*, const char*, const Fx::Value*, unsigned, bool) override { return false; }
    bool InvokeClosure(void*, uint64_t, Fx::Value*, const Fx::Value*, unsigned) override { return false; }
    bool DeleteMember(void*, const char*) override { return false; }
    void VisitMembers(void*, ObjVisitor*) const override {}
    unsigned GetArraySize(void*) const override { return 0; }
    bool SetArraySize(void*, unsigned) override { return false; }
    bool GetElement(void*, unsigned, Fx::Value*) const override { return false; }
    bool SetElement(void*, unsigned, const Fx::Value&) override { return false; }
    void VisitElements(void*, ArrVisitor*, unsigned, int) const override {}
    bool PushBack(void*, const Fx::Value&) override { return false; }
    bool PopBack(void*, Fx::Value*) override { return false; }
    bool RemoveElements(void*, unsigned, int) override { return false; }
    bool IsInstanceOf(void*, const char*) const override { return false; }
    bool IsByteArray(void*) const override { return false; }
    unsigned GetByteArraySize(void*) const override { return 0; }
    void SetByteArraySize(void*, unsigned) override {}
    bool ReadFromByteArray(void*, uint8_t*, size_t) const override { return false; }
    bool WriteToByteArray(void*, const uint8_t*, size_t) override { return false; }
    uint8_t* GetByteArrayData(void*) const override { return nullptr; }
    bool IsDisplayObjectActive(void*) const override { return false; }
    bool GetParent(void*, Fx::Value*) const override { return false; }
    bool GetDisplayInfo(void*, Fx::Value::DisplayInfo*) const override { return false; }
    bool SetDisplayInfo(void*, const Fx::Value::DisplayInfo&) override { return false; }
    bool GetWorldMatrix(void*, Render::Matrix2x4*) const override { return false; }
    bool GetDisplayMatrix(void*, Render::Matrix2x4*) const override { return false; }
    bool SetDisplayMatrix(void*, const Render::Matrix2x4&) override { return false; }
    bool GetMatrix3D(void*, Render::Matrix3x4*) const override { return false; }
    bool SetMatrix3D(void*, const Render::Matrix3x4&) override { return false; }
    bool GetCxform(void*, Render::Cxform*) const override { return false; }
    bool SetCxform(void*, const Render::Cxform&) override { return false; }
    bool GetText(void*, Fx::Value*, bool) const override { return false; }
    bool SetTextW(void*, const char16_t*, bool) override { return false; }
    bool SetText(void*, const char*, bool) override { return false; }
    bool CreateEmptyMovieClip(void*, Fx::Value*, const char*, int32_t) override { return false; }
    bool AttachMovie(void*, Fx::Value*, const char*, const char*, int32_t, const Fx::Value*) override
    {
        return false;
    }
    bool GotoAndPlayFrame(void*, unsigned, bool) override { return false; }
    bool GotoAndPlayLabel(void*, const char*, bool) override { return false; }
    void ToString(String*, const Fx::Value&) const override {}
    void SetUserData(void*, ASUserData*, bool) override {}
    ASUserData* GetUserData(void*) const override { return nullptr; }
    void MakeObjectValue(Fx::Value*, void*) const override {}
    MovieImpl* GetMovieImpl() const override { return pMovie; }

private:
    MovieImpl* pMovie;
};

} // namespace Lodestone::Fx::AS2
