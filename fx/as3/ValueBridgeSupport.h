#pragma once
// Helpers the host value bridge's files share: host arguments converted to script values, and the
// tests that tell display objects and containers among script objects.
//
// Threading: the movie's thread.
#include "fx/Value.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Value.h"
#include "fx/core/DisplayObjContainer.h"

#include <memory>
#include <new>

namespace Lodestone::Fx::AS3::Bridge
{

// Host arguments as script values: up to ten in place (only those given are made), more from the
// heap.
class ConvertedArgs
{
public:
    ConvertedArgs(MovieRoot& root, const Fx::Value* args, unsigned count) : Count(args ? count : 0)
    {
        if (Count > InlineCount)
        {
            Heap.reset(new Value[Count]);
            Data = Heap.get();
        }
        else
        {
            Data = reinterpret_cast<Value*>(Inline);
            for (unsigned i = 0; i < Count; ++i)
                new (&Data[i]) Value();
        }
        for (unsigned i = 0; i < Count; ++i)
            root.FxValue2ASValue(args[i], Data[i]);
    }
    ~ConvertedArgs()
    {
        if (!Heap)
            for (unsigned i = 0; i < Count; ++i)
                Data[i].~Value();
    }
    ConvertedArgs(const ConvertedArgs&) = delete;
    ConvertedArgs& operator=(const ConvertedArgs&) = delete;

    Value* GetData() { return Count ? Data : nullptr; }
    unsigned GetCount() const { return Count; }

private:
    static constexpr unsigned InlineCount = 10;
    alignas(Value) unsigned char Inline[InlineCount * sizeof(Value)];
    std::unique_ptr<Value[]> Heap;
    Value* Data;
    unsigned Count;
};

// A VTable-index closure's host data is its bound object with bit 1 set; members of a closure are
// those of that object. Objects are 8-aligned, so the bit never belongs to a real pointer.
constexpr uintptr_t VTableClosureTag = 2;

inline Object* ObjectOfHostData(void* data)
{
    return reinterpret_cast<Object*>(reinterpret_cast<uintptr_t>(data) & ~VTableClosureTag);
}

inline bool IsDisplayInstance(const Object* object)
{
    if (!object) return false;
    const Traits& t = object->GetTraits();
    return Classes::IsDisplayKind(t.GetBuiltinKind()) && !t.IsClassTraits();
}

// The runtime display object of a display-object script object; null for other objects and for one
// no longer bound.
inline Fx::DisplayObject* RuntimeObjectOf(const Object* object)
{
    if (!IsDisplayInstance(object)) return nullptr;
    return static_cast<const instance::DisplayObject*>(object)->GetDisplayObject();
}

// The runtime container of a container script object, or null.
inline DisplayObjContainer* RuntimeContainerOf(const Object* object)
{
    if (!object || !Classes::IsContainerKind(object->GetTraits().GetBuiltinKind())) return nullptr;
    Fx::DisplayObject* d = RuntimeObjectOf(object);
    if (!d || !(d->Flags & DisplayObjectBase::Flag_Container)) return nullptr;
    return static_cast<DisplayObjContainer*>(d);
}

inline bool IsArrayInstance(const Object* object)
{
    return object && object->GetTraits().GetBuiltinKind() == Traits::Kind_Array &&
           !object->GetTraits().IsClassTraits();
}

// Decodes UTF-8 into at most capacity - 1 units and a terminating zero; characters outside the
// Basic Multilingual Plane (and malformed bytes) become U+FFFD.
void DecodeToUTF16(const char* text, size_t size, char16_t* out, size_t capacity);

// The script object of container's child named name (made now when the child has none), with a
// reference; null when there is no such child.
SPtr<Object> GetScriptObjectOfCharacter(DisplayObjContainer& container, const ASString& name);

} // namespace Lodestone::Fx::AS3::Bridge
