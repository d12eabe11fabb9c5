#pragma once
// One call of a script method: its method body, its areas of the machine's operand, register and
// scope stacks, and what the interpreter reads while it runs.
//
// A frame is empty (body index -1, inactive) until VM::AddFrame fills it, active from ReserveStacks
// until it is destroyed; only an active frame gives its areas back. Frames are strictly nested: a
// frame is destroyed only while it is the innermost one.
//
// The call stack keeps frames in 64-frame pages that stay allocated and are reused; its page table
// grows by 64 pages at a time. At most 1,024 frames are live.
//
// Threading: the movie's script thread.
// Errors: binding raises the script error and answers false.
#include "fx/as3/vm/GcObject.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VMArray.h"
#include "fx/as3/vm/Value.h"
#include "fx/as3/vm/ValueStack.h"

#include <cstdint>
#include <new>

namespace Lodestone::Fx::AS3
{

class VM;
class VMAbcFile;
class Object;
class Traits;
class InstanceTraits;
struct MethodBodyInfo;
struct ExceptionTypeRecord;

class CallFrame
{
public:
    // The empty frame.
    CallFrame() = default;
    // A copy holds its own references to the callee and the saved default XML namespace.
    CallFrame(const CallFrame& other);
    // A frame that is never pushed, carrying what a translation reads of a call: tests and tools
    // trace any body through it.
    static CallFrame ForTrace(VMAbcFile& file, int32_t bodyIndex, MethodBodyInfo& body, Object* global,
                              Traits* originTraits)
    {
        return CallFrame(file, bodyIndex, body, nullptr, global, nullptr, 0, originTraits, 0, nullptr);
    }
    CallFrame& operator=(const CallFrame&) = delete;
    // An active frame gives its stack areas back (releasing what they hold), returns the default XML
    // namespace it kept to the machine and lowers its body's active call count.
    ~CallFrame()
    {
        if (Active) Deactivate();
    }

    // Saves the three stacks and reserves the body's operand, register and scope areas (registers
    // undefined), takes over the machine's default XML namespace and marks the frame active. False
    // (nothing reserved) when a page cannot be had.
    [[nodiscard]] bool ReserveStacks(MethodBodyInfo& body);
    // Register 0 gets self (the global object for undefined and null); the parameters follow, then
    // the rest array or the arguments object, which gets the first boundCount arguments (those the
    // call site passed itself). Arguments taken are moved out of argv (left undefined); the others are
    // released. False with the error pending.
    [[nodiscard]] bool SetupArguments(const Value& self, unsigned argc, Value* argv, bool prepared,
                                      MethodBodyInfo& body, uint32_t boundCount = UINT32_MAX);

    bool IsActive() const { return Active != 0; }
    const uint64_t* GetCodePosition() const { return pCode; }
    void SetCodePosition(const uint64_t* position) { pCode = position; }
    VMAbcFile* GetFile() const { return pFile; }
    int32_t GetBodyIndex() const { return BodyIndex; }
    Traits* GetOriginationTraits() const { return pOriginTraits; }
    const Value* GetSavedScope() const { return pSavedScope; }
    uint64_t GetSavedScopeSize() const { return SavedScopeSize; }
    Object* GetGlobalObject() const { return pGlobalObject; }
    Value* GetResult() const { return pResult; }
    const Value& GetCallee() const { return Callee; }
    Namespace* GetDefaultXMLNamespace() const { return DefaultXMLNamespace.GetPtr(); }
    const PagedValueStack::Snapshot& GetRegisterSnapshot() const { return RegisterSnapshot; }
    const PagedValueStack::Snapshot& GetOperandSnapshot() const { return OperandSnapshot; }
    const PagedValueStack::Snapshot& GetScopeSnapshot() const { return ScopeSnapshot; }

private:
    friend class VM;

    // SetupArguments past the common call (its own function: the short path stays small).
    [[gnu::noinline]] bool SetupArgumentsFully(const Value& self, unsigned argc, Value* argv, bool prepared,
                                               MethodBodyInfo& body, uint32_t boundCount);

    // A frame of a prepared call of entry vtIndex of traits' table, its areas not yet reserved.
    CallFrame(VMAbcFile& file, int32_t bodyIndex, MethodBodyInfo& body, Value* result, Object* global,
              const Value* savedScope, uint64_t savedScopeSize, Traits* originTraits, uint32_t vtIndex,
              Traits* traits);
    // A frame of a call of callee, its areas not yet reserved.
    CallFrame(VMAbcFile& file, int32_t bodyIndex, Value* result, Object* global, const Value* savedScope,
              uint64_t savedScopeSize, Traits* originTraits, const Value& callee)
        : pFile(&file), BodyIndex(bodyIndex), pOriginTraits(originTraits), pSavedScope(savedScope),
          SavedScopeSize(savedScopeSize), pGlobalObject(global), pResult(result), Callee(callee)
    {
    }
    // Gives the areas back and returns the default XML namespace (the frame stays active).
    void Deactivate();

    uint8_t Active = 0;    // 2: its areas were taken uncounted within their pages
    uint8_t LentThis = 0;  // register 0 holds the caller's this uncounted: it is not released
    uint8_t LentScope = 0; // scope 0 holds register 0's this uncounted (pushscope_lent)
    const uint64_t* pCode = nullptr;
    const WordCodeArray* pCodeHolder = nullptr;
    MethodBodyInfo* pBody = nullptr; // set while active
    VMAbcFile* pFile = nullptr;
    int32_t BodyIndex = -1;
    Traits* pOriginTraits = nullptr;
    const Value* pSavedScope = nullptr;
    uint64_t SavedScopeSize = 0;
    Object* pGlobalObject = nullptr;
    Value* pResult = nullptr;
    SPtr<Namespace> DefaultXMLNamespace;
    PagedValueStack::Snapshot RegisterSnapshot;
    PagedValueStack::Snapshot OperandSnapshot;
    PagedValueStack::Snapshot ScopeSnapshot;
    Value Callee;
};

// A script function that native code calls over and over with one this (a sort's comparator): what
// every call would resolve again (its body, saved scope, global object and register 0) is found
// once by VM::PrepareCall. Valid while the function value and this are alive and the frame that
// was innermost when it was made is still the innermost one between the calls.
struct PreparedCall
{
    const Value* pFunction = nullptr; // the calls a prepared one cannot take go through it
    const Value* pSelf = nullptr;
    VMAbcFile* pFile = nullptr; // null: every call takes the general path
    MethodBodyInfo* pBody = nullptr;
    int32_t BodyIndex = -1;
    const Value* pSavedScope = nullptr;
    uint64_t SavedScopeSize = 0;
    Traits* pOriginTraits = nullptr;
    Object* pGlobalObject = nullptr;
    Value This; // register 0
    // A method closure: the table entry it was resolved from, checked again at every call.
    Traits* pTableTraits = nullptr;
    uint32_t TableIndex = 0;
    uint32_t MethodIndex = 0;
};

// The frames of a machine: 64-frame pages from the global heap, kept once made.
class CallFrameStack
{
public:
    static constexpr uint32_t FramesPerPage = 64;
    static constexpr uint32_t PageTableStep = 64;
    static constexpr uint32_t MaxFrames = 1024;

    CallFrameStack() = default;
    // Destroys the frames (last page first, each page's frames last first) and frees the pages.
    ~CallFrameStack();
    CallFrameStack(const CallFrameStack&) = delete;
    CallFrameStack& operator=(const CallFrameStack&) = delete;

    // Copies frame into the next slot; false when a page or the page table cannot grow.
    [[nodiscard]] bool PushBack(const CallFrame& frame);
    // An empty frame in the next slot; null when a page or the page table cannot grow.
    CallFrame* PushEmpty()
    {
        void* slot = PushSlot();
        return slot ? new (slot) CallFrame() : nullptr;
    }
    // The next slot, counted in, for the caller to construct a frame in at once; null when a page or
    // the page table cannot grow.
    void* PushSlot()
    {
        // Within a page the next frame follows the innermost one.
        if (Size % FramesPerPage != 0)
            pBack = pBack + 1;
        else if (Size / FramesPerPage < PageCount || AddPage())
            pBack = &(*this)[Size];
        else
            return nullptr;
        ++Size;
        return pBack;
    }
    // Destroys the innermost frame (its page stays for the next call); inline, as every return
    // ends so.
    [[gnu::always_inline]] void PopBack()
    {
        --Size;
        pBack->~CallFrame();
        pBack = Size % FramesPerPage != 0 ? pBack - 1 : Size ? &(*this)[Size - 1] : nullptr;
    }

    uint32_t GetSize() const { return Size; }
    CallFrame& operator[](uint32_t i) { return pPages[i / FramesPerPage][i % FramesPerPage]; }
    CallFrame& Back() { return *pBack; }
    uint32_t GetPageCount() const { return PageCount; }

private:
    bool AddPage();

    CallFrame** pPages = nullptr;
    CallFrame* pBack = nullptr; // the innermost frame, null when there is none
    uint32_t PageCount = 0;
    uint32_t PageTableCapacity = 0;
    uint32_t Size = 0;
};

// The scope traits of a catch block: instance traits of Catch (kind 21) with one slot, the catch
// variable, typed by the record's caught class. Made once per record; null when making them failed.
InstanceTraits* GetCatchScopeTraits(ExceptionTypeRecord& record, VMAbcFile& file);

} // namespace Lodestone::Fx::AS3
