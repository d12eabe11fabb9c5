#pragma once
// Classes and script globals defined by loaded ABC blocks.
//
// A script class has class traits and instance traits of its own kinds that refer to their file,
// their class index and the script global that defines them. Set-up is lazy and one-way: the
// parent first, then the instance traits from the instance_info, then the static traits. A script
// global runs its initialiser once, when it is first needed.
//
// Threading: the movie's script thread. Ownership: the traits hold their file counted.
// Errors: VerifyError 1001 (super class not found or cyclic), 1014 (interface), 1107 (slot id);
// calling or constructing a script global raises TypeError 1006 or 1007.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class GlobalObjectScript;

// The traits of one script's global object.
class ScriptTraits : public InstanceTraits
{
public:
    ScriptTraits(VMAbcFile& file, uint32_t scriptIndex);
    ~ScriptTraits() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    GcObject* GetVMAbcFile() const override { return pFile.GetPtr(); }

    VMAbcFile& GetFile() const { return *pFile; }
    uint32_t GetScriptIndex() const { return ScriptIndex; }
    uint32_t GetInitMethod() const { return InitMethod; }
    uint32_t GetTraitCount() const { return TraitCount; }
    uint32_t GetTraitsPos() const { return TraitsPos; }

private:
    SPtr<VMAbcFile> pFile;
    uint32_t ScriptIndex;
    uint32_t InitMethod = 0;
    uint32_t TraitCount = 0;
    uint32_t TraitsPos = 0;
};

class GlobalObjectScript : public Instance
{
public:
    explicit GlobalObjectScript(ScriptTraits& traits);
    ~GlobalObjectScript() override;

    ScriptTraits& GetScriptTraits() const { return static_cast<ScriptTraits&>(*pTraits); }
    bool IsInitialized() const { return Initialized != 0; }
    bool IsInitializing() const { return Initializing != 0; }

    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;

    // Pushes the initialiser's frame once; the script counts as initialised from then on.
    void RunInit();
    // Runs the initialiser now when it has not run.
    void EnsureInit();
    // The classes of this file named by the script's class traits record this script.
    void BindClasses();

private:
    uint8_t Initialized = 0;
    uint8_t Initializing = 0;
};

} // namespace Lodestone::Fx::AS3
