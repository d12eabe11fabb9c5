#pragma once
// Script shared objects (type 44): the name check, the cache through which getLocal hands out one
// object per local path and name, and the walks of the "data" tree: its load from a store, its size
// and its flush to a store.
//
// The walks nest at most MaxDataDepth containers: a deeper one counts its name towards the size but
// is neither entered nor written, and the loader skips what a store sends inside it, so no stored
// tree can run the stack out. The size and the flush visit each object once, so shared objects and
// cycles end.
// Errors: null or false (a refused name, no store, a failed load); the visitors report nothing.
// Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "fx/load/States.h"
#include "kernel/Array.h"
#include "kernel/String.h"

namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

class SharedObjectObject final : public Object
{
public:
    explicit SharedObjectObject(RefCountCollector* collector) : Object(collector) {}
    int GetObjectType() const override { return ObjectType_SharedObject; }

    const String& GetName() const { return Name; }
    const String& GetLocalPath() const { return LocalPath; }
    // True after storing both when the name is acceptable: no double quote, none of
    // # % & ' , : ; < > ? \ ~ and no white space. An empty name passes; the path is not examined.
    bool SetNameChecked(const char* name, const char* localPath);

private:
    String Name;
    String LocalPath;
};

// The class prototype keeps the cache of getLocal: "path:name" to the object.
class SharedObjectPrototype final : public ClassPrototype
{
public:
    explicit SharedObjectPrototype(RefCountCollector* collector) : ClassPrototype(collector) {}
    ~SharedObjectPrototype() override;
    void ForEachChild(RefCountCollector* collector, Operation op) override;
    void Finalize() override;

    // The cached object of the key, or null.
    SharedObjectObject* Find(const ASString& key) const;
    bool Add(const ASString& key, SharedObjectObject* object);

private:
    SharedObjectHash Cache;
};

// Containers deeper than this are not walked.
inline constexpr unsigned MaxDataDepth = 255;

// Builds "data" from a store's events: objects and arrays made by name in "_global".
class SharedObjectLoader final : public SharedObjectDataVisitor
{
public:
    SharedObjectLoader(ScriptEnvironment* env, Object* root) : pEnv(env), pRoot(root) {}

    void Begin() override;
    void PushObject(const String& name) override { Push(name, Builtin_Object); }
    void PushArray(const String& name) override { Push(name, Builtin_Array); }
    void AddProperty(const String& name, const String& value, uint32_t kind) override;
    void PopObject() override { Pop(); }
    void PopArray() override { Pop(); }
    void End() override {}

private:
    void Push(const String& name, BuiltinName className);
    void Pop();
    void Attach(const String& name, const Value& value);

    ScriptEnvironment* pEnv;
    Object* pRoot;
    // Counted: a member set can keep nothing (a "__resolve" that holds no function, a script setter),
    // and the loader goes on writing into what it made.
    Array<CollectorRef<Object>> Stack;
    // Containers opened past the depth limit and not yet closed.
    unsigned Skipped = 0;
    bool CurrentIsArray = false;
};

// The bytes of a tree: each member's name, 4 for a number, the text of a string, an object's members.
class SharedObjectSizeVisitor final : public MemberVisitor
{
public:
    // root: the object whose members are visited, counted as entered.
    SharedObjectSizeVisitor(ScriptEnvironment* env, Object* root) : pEnv(env) { Visited.Add(root); }
    void Visit(const ASString& name, const Value& value, uint8_t flags) override;
    size_t GetSize() const { return Size; }

private:
    ScriptEnvironment* pEnv;
    size_t Size = 0;
    unsigned Depth = 0;
    VisitedObjectSet Visited;
};

// Sends a tree's members to a store's visitor; functions and other kinds are left out.
class SharedObjectWriter final : public MemberVisitor
{
public:
    // root: the object whose members are visited, counted as written.
    SharedObjectWriter(ScriptEnvironment* env, SharedObjectDataVisitor* out, Object* root)
        : pEnv(env), pOut(out)
    {
        Written.Add(root);
    }
    void Visit(const ASString& name, const Value& value, uint8_t flags) override;

private:
    ScriptEnvironment* pEnv;
    SharedObjectDataVisitor* pOut;
    unsigned Depth = 0;
    VisitedObjectSet Written;
};

// "data" of the object through the generic SetMember.
void SetSharedObjectData(ScriptEnvironment* env, SharedObjectObject* object, Object* data);
// Loads "data" from the store; false (nothing set) without a store or when the load fails.
bool LoadSharedObjectData(ScriptEnvironment* env, SharedObjectObject* object, SharedObjectManager* store,
                          FileOpener* opener);
// The size of "data"; 0 when it is not an object.
size_t GetSharedObjectSize(ScriptEnvironment* env, SharedObjectObject* object);
// Begin, the members of "data", End; nothing without a visitor.
void FlushSharedObject(ScriptEnvironment* env, SharedObjectObject* object, SharedObjectDataVisitor* out);

// The store of a state bag, or null.
Ptr<SharedObjectManager> GetSharedObjectManager(const StateBag* states);

// getLocal: the cached object of (local path, name), else a new one whose name passed the check and
// whose "data" loaded; one count for the caller, or null.
SharedObjectObject* GetLocalSharedObject(ScriptEnvironment* env, const ASString& name,
                                         const ASString& localPath, SharedObjectManager* store,
                                         FileOpener* opener);

// clear, flush and getSize on the prototype; getLocal on the class object.
extern const FunctionTableEntry SharedObjectMethods[];
extern const FunctionTableEntry SharedObjectStaticMethods[];
extern const ClassRow SharedObjectClassRow;

} // namespace Lodestone::Fx::AS2
