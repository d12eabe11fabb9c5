// The word-code interpreter loop and the virtual-table call it resumes into.
//
// One invocation runs the innermost frame and every frame an instruction pushes without running
// (a prepared call through the virtual table): the caller's position is saved in its frame, the
// callee entered, and the caller resumed when the callee leaves, so nested script calls never grow
// the native stack. The loop keeps the current position and the operand-stack top in locals and
// writes the top back to the machine around every routine call and frame change.
//
// Dispatch is one indirect jump per instruction through a 256-entry label table (no-op values share
// the skip handler): computed goto, which both supported compilers (g++ and clang) have.
#include "fx/as3/vm/Interpreter.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/InlineRoutines.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"
#include "kernel/MemoryHeap.h"

#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

// ---- CallArgs

CallArgs::CallArgs(VM& vm, unsigned argc) : ArgCount(argc), pArgs(reinterpret_cast<Value*>(Inline))
{
    // The stack top is the address of the last value, not of the slot after it. With argc 2 and
    // the top at slot 10, first is slot 9 and the receiver slot 8; with argc 0 the receiver is the
    // top itself.
    PagedValueStack& stack = vm.GetOperandStack();
    Value* top = stack.GetTop();
    Value* first = top + 1 - argc;
    pReceiver = first - 1;
    if (argc > InlineCount)
    {
        // No more arguments than the operand stack had room for: a frame's area is 16 bits wide.
        PagedValueStack& area = vm.GetArgumentStack();
        if (argc > ArgumentArea::MaxStackCount ||
            !area.ReserveRegisters(Saved, uint16_t(argc), uint16_t(argc)))
        {
            // No area was had, so the arguments still lie in their stack slots and are popped
            // there, which leaves the receiver on top. ArgCount becomes 0 because pArgs still
            // points at inline storage that was not filled, and the destructor must find nothing
            // to destroy in it.
            stack.PopBack(argc);
            ArgCount = 0;
            vm.ThrowError(FormatErrorText(1000, vm));
            return;
        }
        pArea = &area;
        pArgs = area.GetRegisters();
    }
    // Value by value: a fixed-size copy stays inline where a sized one calls the library.
    for (unsigned i = 0; i < argc; ++i)
        MoveValueBits(pArgs + i, first + i);
    // The moves took the references along with the bits, so the argument slots are given up by
    // lowering the top. Destroying them would release references that now belong to pArgs. The
    // receiver stays on the stack, where its slot takes the result.
    stack.SetTop(pReceiver);
}

CallArgs::~CallArgs()
{
    // Arguments beyond the inline capacity live in a register area, which is given back whole
    // through its snapshot. Inline ones are destroyed one by one, last first.
    if (pArea)
    {
        pArea->RestoreRegisters(Saved);
        return;
    }
    for (unsigned i = ArgCount; i-- > 0;)
        pArgs[i].~Value();
}

// ---- frames

CallFrame::CallFrame(VMAbcFile& file, int32_t bodyIndex, MethodBodyInfo& body, Value* result, Object* global,
                     const Value* savedScope, uint64_t savedScopeSize, Traits* originTraits, uint32_t vtIndex,
                     Traits* traits)
    : pCode(body.Code.GetDataPtr()), pCodeHolder(&body.Code), pBody(&body), pFile(&file),
      BodyIndex(bodyIndex), pOriginTraits(originTraits), pSavedScope(savedScope),
      SavedScopeSize(savedScopeSize), pGlobalObject(global), pResult(result)
{
    // The callee is recorded as a table index together with the traits it was looked up in,
    // written as raw payload words. CallVTableEntry builds the same form for AddFrame, so both
    // ways of making a frame describe their callee alike.
    Callee.SetFlags(Value::kVTableInd);
    Callee.GetPayload().W0.Bits = vtIndex;
    Callee.GetPayload().W1.pTraits = traits;
}

// Walks from a table entry to the method body and fills the cache slot for this pair of traits and
// index. Null means that the call cannot be prepared: the entry is native, the index is out of
// range, or no body was found. The caller then takes the general path, which also raises the error
// if there is one.
VM::CallTarget* VM::ResolveCallTarget(Traits& traits, uint32_t index)
{
    // An index from word code bound against another class's table may lie past this one.
    if (!traits.HasVTable() || index >= traits.GetMadeVTable().GetSize()) return nullptr;
    const Value& entry = traits.GetMadeVTable().GetRaw(int32_t(index));
    // EnterPreparedCall computes the slot with this same expression, and the two must stay
    // identical or a remembered target would not be found again. Two pairs may fall on one slot;
    // the later one overwrites the earlier, which costs a new walk but gives no wrong target,
    // since the full key is compared.
    CallTarget& target =
        CallTargets[((reinterpret_cast<uintptr_t>(&traits) >> 6) ^ (index * 0x9E3779B1u)) % CallTargetCount];
    // A native entry (a library class's accessor, mostly) is remembered without a body, so that its
    // next calls go to the native path without this walk.
    if (entry.GetKind() == Value::kThunk)
    {
        target = {&traits, nullptr, nullptr, nullptr, CallTargetEpoch, index};
        return nullptr;
    }
    if (entry.GetKind() != Value::kMethodInd) return nullptr;
    // The body belongs to the class that declared the method, which may be a base of the
    // receiver's class. The key keeps the receiver's traits, while the file and the stored scope
    // come from the declaring ones.
    Traits* declaring = entry.GetPayload().W1.pTraits;
    auto* file = static_cast<VMAbcFile*>(declaring->GetCodeFile());
    if (!file) return nullptr;
    MethodBodyInfo* found = file->FindBodyOfMethod(entry.GetPayload().W0.Index);
    if (!found) return nullptr;
    target = {&traits, declaring, file, found, CallTargetEpoch, index};
    return &target;
}

// A prepared call's areas when one of them needs another page: each counted on its page. False
// (the frame popped, the top put back) when a page cannot be had.
bool VM::ReservePreparedAreas(CallFrame& frame, MethodBodyInfo& body, uint32_t argc, Value* top)
{
    // Each failure undoes the steps before it in reverse order, then puts the top back over the
    // arguments, whose bytes are still in place. The caller can therefore run the general path as
    // if nothing had been tried. On success Active becomes 1, which tells the frame's release to
    // use the counted restore functions.
    if (!OperandStack.ReserveArea(frame.OperandSnapshot, uint16_t(body.MaxStack)))
    {
        OperandStack.SetTop(top);
        CallFrames.PopBack();
        return false;
    }
    if (!RegisterFile.ReserveRegisters(frame.RegisterSnapshot, uint16_t(body.LocalCount), uint16_t(argc + 1)))
    {
        OperandStack.RestoreArea(frame.OperandSnapshot);
        OperandStack.SetTop(top);
        CallFrames.PopBack();
        return false;
    }
    if (!ScopeStack.ReserveArea(frame.ScopeSnapshot, uint16_t(body.MaxScopeDepth)))
    {
        RegisterFile.RestoreRegisters(frame.RegisterSnapshot);
        OperandStack.RestoreArea(frame.OperandSnapshot);
        OperandStack.SetTop(top);
        CallFrames.PopBack();
        return false;
    }
    frame.Active = 1;
    return true;
}

// Inline in the loop's call instruction; the walk of a target not yet remembered stays out of line.
[[gnu::always_inline]] inline CallFrame* VM::EnterPreparedCall(uint32_t index, uint32_t argc, bool lent)
{
    // Returns a frame that is ready to run, or null with the operand stack as it was, so that the
    // caller can hand the same operands to CallMethodVTable. The receiver lies argc slots below
    // the top: with two arguments it is top[-2]. The flags must equal kObject exactly, which turns
    // away weak and scope-flagged values.
    Value* const top = OperandStack.GetTop();
    Value& receiver = top[-int64_t(argc)];
    if (ExceptionPending || receiver.GetFlags() != Value::kObject || !receiver.GetObject()) return nullptr;
    Traits& traits = static_cast<Object*>(receiver.GetObject())->GetTraits();
    // The walk from the table entry to the body is a chain of dependent loads; a remembered target
    // costs one.
    CallTarget* target =
        &CallTargets[((reinterpret_cast<uintptr_t>(&traits) >> 6) ^ (index * 0x9E3779B1u)) % CallTargetCount];
    // The slot answers only if traits, index and epoch all match. Changing CallTargetEpoch thus
    // drops all remembered targets at once without clearing the table. A match without a body
    // stands for a native entry, and the call leaves again after this one look.
    if (__builtin_expect(
            target->pTraits != &traits || target->Index != index || target->Epoch != CallTargetEpoch, 0))
    {
        target = ResolveCallTarget(traits, index);
        if (!target) return nullptr;
    }
    else if (__builtin_expect(!target->pBody, 0))
        return nullptr; // a native entry
    Traits* const declaring = target->pDeclaring;
    VMAbcFile* const file = target->pFile;
    MethodBodyInfo& body = *target->pBody;
    // The test below admits only calls that need no adjustment: exactly the declared number of
    // arguments, no rest or arguments object, and a register for this besides the arguments. A
    // body still to be traced is refused unless it is already running. The three sizes are joined
    // by OR before the compare, since any one above 16 bits keeps its high bit: 0x10000 | 5 is
    // 0x10005, above 0xFFFF. Passing it is what makes the uint16_t casts further down exact.
    const int32_t bodyIndex = int32_t(body.BodyIndex);
    // Tested together without branches between them: a prepared call passes them all.
    if (__builtin_expect(bool(body.NeedsTracing & (body.ActiveCalls == 0)) | (body.Code.GetSize() == 0) |
                             bool(body.MethodFlags & (AbcMethod_NeedRest | AbcMethod_NeedArguments)) |
                             (body.ParamCount != argc) | (body.LocalCount <= argc) |
                             ((body.MaxStack | body.LocalCount | body.MaxScopeDepth) > 0xFFFF) |
                             (CallFrames.GetSize() >= CallFrameStack::MaxFrames),
                         0))
        return nullptr;

    // A method without a stored scope runs with its caller's global object. With a stored scope
    // the global is its outermost entry, and it stays null when that entry is not an object.
    Object* global = nullptr;
    if (declaring->GetStoredScopeSize() == 0 && CallFrames.GetSize())
        global = CallFrames.Back().pGlobalObject;
    const Value* savedScope = declaring->GetStoredScope();
    const uint64_t savedScopeSize = declaring->GetStoredScopeSize();
    if (savedScopeSize && savedScope[0].IsObject() && savedScope[0].GetObject())
        global = static_cast<Object*>(savedScope[0].GetObject());

    void* slot = CallFrames.PushSlot();
    if (!slot) return nullptr;
    // The result lands in the receiver's slot.
    auto* frame = new (slot) CallFrame(*file, bodyIndex, body, &receiver, global, savedScope, savedScopeSize,
                                       declaring, index, &traits);
    // The arguments stay where they are (their bytes untouched) until every area is had: the callee's
    // operand area may start over them.
    OperandStack.SetTop(&receiver);
    // The callee's operand area starts right after the receiver, over the arguments. With the
    // receiver at slot 8 and arguments at 9 and 10, the area starts at 9. That overlap is harmless
    // because the arguments move into the registers before the callee pushes anything. The three
    // checks change nothing, so when one fails the counted path starts from a clean state.
    const uint16_t locals = uint16_t(body.LocalCount);
    // Mostly all three areas fit their current pages: taken in one test, uncounted.
    if (__builtin_expect(
            OperandStack.Fits(reinterpret_cast<uintptr_t>(&receiver + 1), uint16_t(body.MaxStack)) &
                RegisterFile.Fits(RegisterFile.NextRegistersStart(), locals) &
                ScopeStack.Fits(ScopeStack.NextAreaStart(), uint16_t(body.MaxScopeDepth)),
            1))
    {
        OperandStack.TakeAreaUncounted(frame->OperandSnapshot);
        RegisterFile.TakeRegistersUncounted(frame->RegisterSnapshot, locals, uint16_t(argc + 1));
        ScopeStack.TakeAreaUncounted(frame->ScopeSnapshot);
        frame->Active = 2;
    }
    else if (!ReservePreparedAreas(*frame, body, argc, top))
        return nullptr;
    // A receiver lent uncounted stays so in a callee that keeps register 0; else it is counted now.
    if (lent)
    {
        // A lent receiver carries no count of its own. LentThis makes the frame's release blank
        // register 0 instead of dropping a reference that was not added. A body that may overwrite
        // or release register 0 needs a real reference, so the receiver is counted before its bits
        // move.
        if (body.KeepsThis)
            frame->LentThis = 1;
        else
            receiver.AddRef();
    }
    // this and the arguments move bitwise into the registers; the receiver slot is left undefined
    // for the result.
    Value* registers = RegisterFile.GetRegisters();
    // The bound is inclusive because the receiver goes first: with argc 2, slots 0 to 2 after the
    // receiver's address fill registers 0 to 2, with this in register 0.
    for (uint32_t i = 0; i <= argc; ++i)
        MoveValueBits(registers + i, &receiver + i);
    // Constructed in place, not assigned: the old bits now belong to register 0, and an assignment
    // would release the object the callee is about to use.
    new (&receiver) Value();
    // The caller's default XML namespace waits in the callee's frame while the callee starts with
    // none. The frame's release puts it back, whichever way the callee ends.
    if (Namespace* ns = DefaultXMLNamespace.GetPtr())
    {
        frame->DefaultXMLNamespace = ns;
        SetDefaultXMLNamespace(nullptr);
    }
    // Balanced by the decrement at the loop's leave label. While the count is above zero, the test
    // above lets further calls enter a body that still needs tracing, so recursion is not held up
    // by it.
    ++body.ActiveCalls;
    return frame;
}

// ---- calls through the virtual table

void VM::CallVTableEntry(uint32_t index, Traits& traits, CallArgs& args, uint32_t boundCount)
{
    // As the getter form: an entry this class's table does not have is unverifiable code.
    if (index >= traits.GetVTable().GetSize())
    {
        ThrowVerifyError(FormatErrorText(1001, *this));
        return;
    }
    const Value& entry = traits.GetVTable().GetRaw(int32_t(index));
    Value& receiver = args.GetReceiver();
    if (entry.GetKind() == Value::kMethodInd)
    {
        Traits* declaring = entry.GetPayload().W1.pTraits;
        auto* file = static_cast<VMAbcFile*>(declaring->GetVMAbcFile());
        if (!file)
        {
            ThrowTypeError(FormatErrorText(1006, *this));
            return;
        }
        // The callee is named by the receiver's traits, while file, scope and origin come from the
        // declaring class. AddFrame only pushes the frame: the method has not run when this
        // function returns, and the loop notices the new frame by the changed frame count.
        Value callee;
        callee.SetFlags(Value::kVTableInd);
        callee.GetPayload().W0.Bits = index;
        callee.GetPayload().W1.pTraits = &traits;
        Object* global = nullptr;
        if (declaring->GetStoredScopeSize() == 0 && CallFrames.GetSize())
            global = CallFrames.Back().GetGlobalObject();
        // The frame is left for the loop: its result lands in the receiver's slot.
        (void)AddFrame(callee, *file, file->GetBodyIndexOfMethod(entry.GetPayload().W0.Index), &receiver,
                       global, declaring->GetStoredScope(), declaring->GetStoredScopeSize(), declaring,
                       receiver, args.GetCount(), args.GetArgs(), true, boundCount);
        return;
    }
    if (entry.GetKind() != Value::kThunk)
    {
        ThrowTypeError(FormatErrorText(1006, *this));
        return;
    }
    // The receiver leaves its slot first because the thunk writes its result there. Held in self,
    // the object outlives the call even if the stack had its last reference.
    Value self = Value::Take(receiver);
    const ThunkInfo& thunk = *entry.GetPayload().W0.pThunk;
    thunk.Thunk(thunk, *this, self, receiver, args.GetCount(), args.GetArgs());
}

void VM::Exec_callmethod_vt(uint32_t index, uint32_t argc, uint32_t boundCount)
{
    if (!EnterPreparedCall(index, argc, false)) CallMethodVTable(index, argc, boundCount);
}

void VM::CallMethodVTable(uint32_t index, uint32_t argc, uint32_t boundCount)
{
    // A native entry (an accessor of a class of the library, mostly) runs with its receiver and
    // arguments where they lie: they stay below the top while it runs, the result replaces the
    // receiver, and the arguments are released afterwards.
    Value* const slot = OperandStack.GetTop() - argc;
    if (slot->GetFlags() == Value::kObject && slot->GetObject())
    {
        Traits& traits = static_cast<Object*>(slot->GetObject())->GetTraits();
        if (index < traits.GetVTable().GetSize())
        {
            const Value& entry = traits.GetVTable().GetRaw(int32_t(index));
            if (entry.GetKind() == Value::kThunk)
            {
                const ThunkInfo& thunk = *entry.GetPayload().W0.pThunk;
                // Same exchange as in CallVTableEntry: self keeps the object while the slot is
                // free for the result. The top is not lowered until the arguments have been
                // released, so anything the thunk pushes lands above them and cannot overwrite
                // them.
                Value self = Value::Take(*slot);
                thunk.Thunk(thunk, *this, self, *slot, argc, slot + 1);
                for (uint32_t i = argc; i > 0; --i)
                    slot[i].~Value();
                OperandStack.SetTop(slot);
                return;
            }
        }
    }
    // All other calls move their arguments off the stack first, since a pushed frame will use that
    // space. Making room can fail, hence the exception test before the receiver is touched.
    // Receivers that are not plain objects, such as numbers or strings, reach the table of their
    // value's class once CheckObject has accepted them.
    CallArgs args(*this, argc);
    if (IsException()) return;
    Value& receiver = args.GetReceiver();
    if (receiver.GetFlags() == Value::kObject && receiver.GetObject())
    {
        CallVTableEntry(index, static_cast<Object*>(receiver.GetObject())->GetTraits(), args, boundCount);
        return;
    }
    if (!CheckObject(receiver)) return;
    CallVTableEntry(index, GetInstanceTraitsOfValue(receiver), args, boundCount);
}

// ---- the handler search

int32_t VM::FindExceptionHandler(uint32_t position, CallFrame& frame)
{
    // Handlers are tried in record order and the first match wins, so an inner range has to be
    // listed before the outer one that encloses it. The result is the word index to continue at,
    // or a negative number when the frame has to be left. Without a match both stacks stay as they
    // are, for the frame's release to clear.
    VMAbcFile& file = *frame.GetFile();
    const MethodBodyInfo& body = *frame.pBody;
    const uint32_t typeCount = file.GetExceptionTypeCount();
    for (uint32_t i = 0; i < body.HandlerCount; ++i)
    {
        const ExceptionHandlerRecord& h = file.GetExceptionHandler(body.FirstHandler + i);
        // The range is half open: with From 10 and To 20, positions 10 and 19 are covered and 20
        // is not.
        if (position < h.From || position >= h.To) continue;
        if (h.TypeRecord >= typeCount) continue;
        ExceptionTypeRecord& record = file.GetExceptionType(h.TypeRecord);
        if (record.TypeIndex != 0)
        {
            // An undefined exception value matches only the entries that catch everything.
            if (ExceptionValue.IsUndefined()) continue;
            // The type is looked up on first need and kept in the record. A failed look-up stores
            // nothing, so this entry is passed over now and tried again at the next exception. The
            // pending mark is lowered meanwhile because the look-up would otherwise start with an
            // error already raised.
            if (!record.Resolved)
            {
                // Resolving may run into errors of its own; the thrown value stays the pending one.
                const Value thrown(ExceptionValue);
                ExceptionPending = 0;
                ClassTraits* resolved = nullptr;
                if (record.TypeIndex < file.GetAbcFile().ConstPool.Multinames.GetSize() &&
                    file.ResolveMultiname(record.TypeIndex, resolved))
                    record.Resolved = resolved;
                ExceptionValue.Assign(thrown);
                ExceptionPending = 1;
            }
            if (!record.Resolved) continue;
            const Traits& type = record.Resolved->GetInstanceTraits();
            const Traits& of = GetInstanceTraitsOfValue(ExceptionValue);
            if (!Traits::IsParentTypeOf(type, of) && !Traits::ImplementsInterface(of, type)) continue;
        }
        // Drops all the frame's operands and pushes the thrown value as the only one. If the area
        // starts at slot 40, the top goes to 39 and the value lands in 40. The swap moves the
        // reference and leaves ExceptionValue undefined, so nothing is counted twice.
        OperandStack.ReleaseToMark(OperandStack.GetAreaStart() - 1);
        Value* slot = OperandStack.GetTop() + 1;
        new (slot) Value();
        slot->Swap(ExceptionValue);
        OperandStack.SetTop(slot);
        ScopeStack.ReleaseToMark(ScopeStack.GetAreaStart() - 1);
        // Takes the sign bit of the target as the new mark. A target of 12 gives 0 and the
        // exception is over; a negative target gives 1, and the loop, which tests for a target
        // below zero, leaves the frame with the exception still pending.
        ExceptionPending = uint8_t(uint32_t(h.Target) >> 31);
        return h.Target;
    }
    return -1;
}

// ---- the loop

// Handlers are laid out as labels (or cases) with flat bodies; the formatter would nest them.
// clang-format off
unsigned VM::InterpretLoop(unsigned frames)
{
    // Indexed by the low byte of an instruction word. The macro ignores the value column, so an
    // entry's place comes purely from its order in Opcodes.def. The list must run through all 256
    // values in ascending order; a gap or an exchange would send opcodes to the wrong handlers.
    static const void* const Labels[256] = {
#define LS_OPCODE(value, name, operands, flags, hints) &&L_##name,
#include "fx/as3/vm/Opcodes.def"
#undef LS_OPCODE
    };
#define LS_HANDLER(name) L_##name:
// Leaves pc on the word after the instruction, which is its first operand if it has one. Each
// handler must consume exactly its own operand words before it gets here again, or an operand
// would be dispatched as an instruction.
#define LS_NEXT()                                                                                          \
    do                                                                                                     \
    {                                                                                                      \
        word = *pc++;                                                                                      \
        goto* Labels[word & 0xFF];                                                                         \
    } while (0)

    // These locals mirror the innermost frame and must be reloaded together whenever it changes.
    // entered is the depth of the frame stack when this frame became current, which is how a frame
    // pushed by a routine is noticed. frames counts the frames this invocation still has to
    // finish.
    CallFrame* frame = nullptr;
    const VMAbcFile* file = nullptr; // the frame's, for the inline property paths
    const uint64_t* code = nullptr;
    const uint64_t* pc = nullptr;
    Value* sp = nullptr;
    Value* regs = nullptr;
    uint32_t entered = 0;
    uint64_t word = 0;
    int32_t target = 0;
    uint32_t position = 0;

// The machine's copy of the operand-stack top, around routine calls and frame changes.
#define LS_SYNC() OperandStack.SetTop(sp)
// Needed after a routine that pushes or pops, because it moves the machine's top and the local
// copy would be stale.
#define LS_RELOAD() sp = OperandStack.GetTop()
// After an instruction with the exception mark: its last word is the one before pc.
#define LS_CHECK_E()                                                                                       \
    do                                                                                                     \
    {                                                                                                      \
        if (ExceptionPending)                                                                              \
        {                                                                                                  \
            position = uint32_t(pc - code - 1);                                                            \
            goto handle;                                                                                   \
        }                                                                                                  \
    } while (0)
// A routine that prepared a script call returns with one more frame on the stack. The position is
// saved first, already past the call's operands, so the caller resumes at the next instruction.
// Counting the frame keeps the loop from returning when the callee leaves.
#define LS_CHECK_F()                                                                                       \
    do                                                                                                     \
    {                                                                                                      \
        if (CallFrames.GetSize() != entered)                                                               \
        {                                                                                                  \
            frame->pCode = pc;                                                                             \
            ++frames;                                                                                      \
            goto enter;                                                                                    \
        }                                                                                                  \
    } while (0)
// Offsets count from the word after the operands. In C++17 and later the right side of a compound
// assignment is evaluated first, so in the jump handler pc has passed its operand before the
// offset is added: a jump at word 10 with operand 11 and offset 5 continues at 12 + 5 = 17.
#define LS_BRANCH(off) pc += int32_t(off)

// Reached at the start, after a routine pushed a frame, and after a callee left. All three need
// the same reload, because the saved position alone tells a fresh frame from a resumed one. Code,
// registers and operand top follow from the frame and the machine.
enter:
    if (CallFrames.GetSize() == 0) return frames;
    frame = &CallFrames.Back();
    file = frame->GetFile();
    code = frame->pBody->Code.GetDataPtr();
    pc = frame->pCode;
    entered = CallFrames.GetSize();
    regs = RegisterFile.GetRegisters();
    LS_RELOAD();
    if (ExceptionPending)
    {
        // A callee left by an exception (or the frame was pushed with one pending): the call
        // instruction's last word is the one before the saved position; a fresh frame has none.
        if (pc == code) goto leave;
        position = uint32_t(pc - code - 1);
        goto handle;
    }
    LS_NEXT();

// The search releases operands down from the machine's top, so the local top is written back
// first; after a throw the two differ by the popped value. position is the last word of the
// raising instruction: one at word 20 with two operands leaves pc at 23 and gives 22. Unlike a
// branch offset, the target counts from the start of the code.
handle:
    LS_SYNC();
    target = FindExceptionHandler(position, *frame);
    if (target < 0) goto leave;
    pc = code + target;
    LS_RELOAD();
    LS_NEXT();

leave:
    LS_SYNC();
    // The frame's release, here rather than through its destructor to stay inline on the hot path.
    if (frame->Active)
    {
        // Both lent entries are overwritten with undefined before the areas are given back. They
        // are bitwise copies without a count, and releasing them as ordinary values would take a
        // reference away from the caller's own.
        if (frame->LentThis) new (RegisterFile.GetRegisters()) Value();
        if (frame->LentScope) new (ScopeStack.GetAreaStart()) Value();
        // Active records how the areas were taken: 2 when EnterPreparedCall found room in the
        // current pages, 1 when they were counted on their pages. Giving them back the other way
        // would upset the page counts.
        if (frame->Active == 2)
        {
            OperandStack.RestoreAreaUncounted(frame->OperandSnapshot);
            RegisterFile.RestoreRegistersUncounted(frame->RegisterSnapshot);
            ScopeStack.RestoreAreaUncounted(frame->ScopeSnapshot);
        }
        else
        {
            OperandStack.RestoreArea(frame->OperandSnapshot);
            RegisterFile.RestoreRegisters(frame->RegisterSnapshot);
            ScopeStack.RestoreArea(frame->ScopeSnapshot);
        }
        // Skipped when neither side has a namespace, the common case. If only the callee set one,
        // the call resets it to null for the caller.
        if (frame->DefaultXMLNamespace || DefaultXMLNamespace)
            SetDefaultXMLNamespace(frame->DefaultXMLNamespace.GetPtr());
        if (frame->pBody->ActiveCalls) --frame->pBody->ActiveCalls;
        // Marks the frame as released, so that dropping it from the frame stack does not give the
        // areas back a second time.
        frame->Active = 0;
    }
    CallFrames.PopBack();
    // At zero, the last frame this invocation answers for is gone, and older frames belong to
    // whoever started it. Otherwise the caller resumes, and a pending exception goes on to its
    // handlers from there.
    if (--frames == 0) return 0;
    goto enter;

    // ---- no-ops
    LS_HANDLER(unused_00) LS_HANDLER(unused_01) LS_HANDLER(nop) LS_HANDLER(label)
    LS_HANDLER(unused_3C) LS_HANDLER(unused_3D)
    LS_HANDLER(unused_3E) LS_HANDLER(callsuperid) LS_HANDLER(callinterface) LS_HANDLER(unused_51)
    LS_HANDLER(unused_5B) LS_HANDLER(unused_5C) LS_HANDLER(finddef) LS_HANDLER(coerce_i)
    LS_HANDLER(coerce_d) LS_HANDLER(unused_8A) LS_HANDLER(unused_8B) LS_HANDLER(unused_8C)
    LS_HANDLER(unused_8D) LS_HANDLER(unused_8E) LS_HANDLER(unused_8F) LS_HANDLER(unused_9B)
    LS_HANDLER(unused_9C) LS_HANDLER(unused_9D) LS_HANDLER(unused_9E) LS_HANDLER(unused_9F)
    LS_HANDLER(unused_BC) LS_HANDLER(unused_BD) LS_HANDLER(unused_BE) LS_HANDLER(unused_BF)
    LS_HANDLER(unused_C8) LS_HANDLER(unused_C9) LS_HANDLER(unused_CA) LS_HANDLER(unused_CB)
    LS_HANDLER(unused_CC) LS_HANDLER(unused_CD) LS_HANDLER(unused_CF) LS_HANDLER(setlocal0)
    LS_HANDLER(unused_D8) LS_HANDLER(unused_D9) LS_HANDLER(unused_DA) LS_HANDLER(unused_DB)
    LS_HANDLER(unused_DC) LS_HANDLER(unused_DD) LS_HANDLER(unused_DE) LS_HANDLER(unused_DF)
    LS_HANDLER(unused_E0) LS_HANDLER(unused_E1) LS_HANDLER(unused_E2) LS_HANDLER(unused_E3)
    LS_HANDLER(unused_E4) LS_HANDLER(unused_E5) LS_HANDLER(unused_E6) LS_HANDLER(unused_E7)
    LS_HANDLER(unused_E8) LS_HANDLER(unused_E9) LS_HANDLER(unused_EA) LS_HANDLER(unused_EB)
    LS_HANDLER(unused_EC) LS_HANDLER(unused_ED) LS_HANDLER(unused_EE) LS_HANDLER(unused_F2)
    LS_HANDLER(unused_F3) LS_HANDLER(unused_F4) LS_HANDLER(unused_F5) LS_HANDLER(unused_F6)
    LS_HANDLER(unused_F7) LS_HANDLER(unused_F8) LS_HANDLER(unused_F9) LS_HANDLER(unused_FA)
    LS_HANDLER(unused_FB) LS_HANDLER(unused_FC) LS_HANDLER(unused_FD) LS_HANDLER(unused_FE)
    LS_HANDLER(unused_FF)
    LS_NEXT();

    // The operand words have to be stepped over even though nothing is done with them: four for
    // debug, one each for debugline and debugfile.
    LS_HANDLER(debug)
    pc += 4;
    LS_NEXT();
    LS_HANDLER(debugline)
    LS_HANDLER(debugfile)
    pc += 1;
    LS_NEXT();

    // ---- branches
    LS_HANDLER(jump)
    LS_BRANCH(OperandOffset(*pc++));
    LS_NEXT();
    LS_HANDLER(iftrue)
    {
        const int32_t off = OperandOffset(*pc++);
        const bool b = sp->ToBoolean();
        sp->~Value();
        --sp;
        if (b) LS_BRANCH(off);
        LS_NEXT();
    }
    LS_HANDLER(iffalse)
    {
        const int32_t off = OperandOffset(*pc++);
        const bool b = sp->ToBoolean();
        sp->~Value();
        --sp;
        if (!b) LS_BRANCH(off);
        LS_NEXT();
    }
    // The operand is known to be a Boolean, which holds no reference, so lowering sp is the whole
    // pop. The general forms above convert any kind of value and must destroy it.
    LS_HANDLER(iftrue_bool)
    {
        const int32_t off = OperandOffset(*pc++);
        if ((sp--)->AsBool()) LS_BRANCH(off);
        LS_NEXT();
    }
    LS_HANDLER(iffalse_bool)
    {
        const int32_t off = OperandOffset(*pc++);
        if (!(sp--)->AsBool()) LS_BRANCH(off);
        LS_NEXT();
    }
    // One body serves both opcodes by comparing two truths. Unequal operands under ifstrictne give
    // false == false, so the branch is taken; under ifstricteq they give false == true and it is
    // not. The result is held in a local because both operands are destroyed before the decision.
    LS_HANDLER(ifstricteq)
    LS_HANDLER(ifstrictne)
    {
        const int32_t off = OperandOffset(*pc++);
        const bool equal = StrictEqual(sp[-1], sp[0]);
        sp->~Value();
        sp[-1].~Value();
        sp -= 2;
        if (equal == (Opcode(word & 0xFF) == Op_ifstricteq)) LS_BRANCH(off);
        LS_NEXT();
    }
// Int and Number hints compare inline, and so do any two numbers (rel is written for operands a and
// b; the negated branches are true on NaN as !(a < b) is); everything else goes to the routine.
#define LS_COMPARE_BRANCH(name, rel)                                                                       \
    LS_HANDLER(name)                                                                                       \
    {                                                                                                      \
        const int32_t off = OperandOffset(*pc++);                                                          \
        const uint64_t hint = GetHint(word);                                                               \
        if (hint == Value::kInt)                                                                           \
        {                                                                                                  \
            const int32_t a = sp[-1].AsInt(), b = sp->AsInt();                                             \
            sp -= 2;                                                                                       \
            if (rel) LS_BRANCH(off);                                                                       \
            LS_NEXT();                                                                                     \
        }                                                                                                  \
        if (hint == Value::kNumber)                                                                        \
        {                                                                                                  \
            const double a = sp[-1].AsNumber(), b = sp->AsNumber();                                        \
            sp -= 2;                                                                                       \
            if (rel) LS_BRANCH(off);                                                                       \
            LS_NEXT();                                                                                     \
        }                                                                                                  \
        if (double a, b; NumericPrimitive(sp[-1], a) && NumericPrimitive(*sp, b))                          \
        {                                                                                                  \
            sp -= 2;                                                                                       \
            if (rel) LS_BRANCH(off);                                                                       \
            LS_NEXT();                                                                                     \
        }                                                                                                  \
        LS_SYNC();                                                                                         \
        LS_BRANCH(Exec_##name(hint, off));                                                                 \
        LS_RELOAD();                                                                                       \
        LS_CHECK_E();                                                                                      \
        LS_NEXT();                                                                                         \
    }
    // Any ordered comparison with NaN is false. With a NaN and b 1, ifnlt branches while ifge does
    // not, although the two agree on ordinary numbers, so neither can stand in for the other. The
    // hinted paths read the payloads without testing kinds and rely on the hint being right. The
    // routines take the offset and return the distance to add to pc.
    LS_COMPARE_BRANCH(ifnlt, !(a < b))
    LS_COMPARE_BRANCH(ifnle, !(a <= b))
    LS_COMPARE_BRANCH(ifngt, !(a > b))
    LS_COMPARE_BRANCH(ifnge, !(a >= b))
    LS_COMPARE_BRANCH(ifeq, a == b)
    LS_COMPARE_BRANCH(ifne, !(a == b))
    LS_COMPARE_BRANCH(iflt, a < b)
    LS_COMPARE_BRANCH(ifle, a <= b)
    LS_COMPARE_BRANCH(ifgt, a > b)
    LS_COMPARE_BRANCH(ifge, a >= b)
#undef LS_COMPARE_BRANCH
    LS_HANDLER(lookupswitch)
    {
        // Offsets here count from the instruction word itself, not from the end of the operands.
        // pc[0] holds the default, pc[1] the highest case index and the cases start at pc[2]. With
        // n = 2, indexes 0 to 2 pick pc[2] to pc[4]. The unsigned compare sends 3 and also -1,
        // which becomes 4294967295, to the default.
        const uint64_t* const base = pc - 1;
        const int32_t index = sp->AsInt();
        sp->~Value();
        --sp;
        const uint32_t n = OperandU32(pc[1]);
        pc = base + OperandOffset(uint32_t(index) <= n ? pc[2 + uint32_t(index)] : pc[0]);
        LS_NEXT();
    }
    LS_HANDLER(ifistype)
    {
        LS_SYNC();
        // The routine reads its operands through this pointer, since pc must already be past both
        // words when the returned distance is added.
        const uint64_t* operands = pc;
        pc += 2;
        LS_BRANCH(Exec_ifistype(*frame, operands));
        LS_RELOAD();
        LS_CHECK_E();
        LS_NEXT();
    }

    // ---- pushes and the stack
    LS_HANDLER(pushnull)
    new (++sp) Value();
    // null is an object value with a null pointer and so differs from undefined, which is what the
    // constructor leaves. Code that tests for an object must therefore test the pointer as well,
    // as EnterPreparedCall does.
    sp->SetFlags(Value::kObject);
    sp->GetPayload().W0.pObject = nullptr;
    LS_NEXT();
    LS_HANDLER(pushundefined)
    new (++sp) Value();
    LS_NEXT();
    LS_HANDLER(pushtrue)
    LS_HANDLER(pushfalse)
    new (++sp) Value();
    sp->SetFlags(Value::kBoolean);
    sp->GetPayload().W0.Bits = Opcode(word & 0xFF) == Op_pushtrue;
    LS_NEXT();
    LS_HANDLER(pushnan)
    new (++sp) Value();
    sp->SetFlags(Value::kNumber);
    sp->GetPayload().W0.NValue = __builtin_nan("");
    LS_NEXT();
    LS_HANDLER(pushbyte)
    new (++sp) Value();
    sp->SetFlags(Value::kInt);
    sp->GetPayload().W0.IValue = OperandI8(*pc++);
    LS_NEXT();
    LS_HANDLER(pushshort)
    LS_HANDLER(pushint)
    new (++sp) Value();
    sp->SetFlags(Value::kInt);
    sp->GetPayload().W0.IValue = OperandI32(*pc++);
    LS_NEXT();
    LS_HANDLER(pushuint)
    new (++sp) Value();
    sp->SetFlags(Value::kUInt);
    sp->GetPayload().W0.UIValue = OperandU32(*pc++);
    LS_NEXT();
    LS_HANDLER(pushdouble)
    new (++sp) Value();
    sp->SetFlags(Value::kNumber);
    sp->GetPayload().W0.NValue = OperandF64(*pc++);
    LS_NEXT();
    LS_HANDLER(pushstring)
    new (++sp) Value(Value::ConstructStringNode(OperandPointer<ASStringNode>(*pc++)));
    LS_NEXT();
    LS_HANDLER(pushnamespace)
    new (++sp) Value();
    sp->SetNamespace(OperandPointer<Namespace>(*pc++)); // adds the stack's reference itself
    LS_NEXT();
    LS_HANDLER(pushconstant)
    {
        const uint64_t operand = *pc++;
        new (++sp) Value();
        // Objects and namespaces share this opcode, and a tag bit in the operand tells them apart.
        // It has to be masked off before the word is used as a pointer. The slot was just made
        // undefined, so there is no old value to release.
        if (operand & TaggedNamespaceBit)
            sp->SetNamespace(OperandPointer<Namespace>(operand & ~TaggedNamespaceBit));
        else
            sp->SetObjectNoRelease(OperandPointer<GcObject>(operand));
        LS_NEXT();
    }
    LS_HANDLER(pop)
    sp->~Value();
    --sp;
    LS_NEXT();
    // No destructor runs, so this form is correct only for a value without a counted reference;
    // with one, the reference would leak. dup_plain has the same condition, since it copies the
    // bits without adding a count.
    LS_HANDLER(pop_plain)
    --sp;
    LS_NEXT();
    LS_HANDLER(dup)
    new (sp + 1) Value(*sp);
    ++sp;
    LS_NEXT();
    LS_HANDLER(dup_plain)
    MoveValueBits(sp + 1, sp);
    ++sp;
    LS_NEXT();
    LS_HANDLER(swap)
    sp->Swap(sp[-1]);
    LS_NEXT();

    // ---- registers and scopes
    // A register read by the getproperty after it, when that reads a plain object's dynamic value,
    // pushes the value in one step: the object's count is neither raised nor dropped.
#define LS_GET_REGISTER(index)                                                                             \
    {                                                                                                      \
        const Value& r = regs[index];                                                                      \
        if (Opcode(*pc & 0xFF) == Op_getproperty && PushPlainDynamicInline(*file, r, pc[1], sp + 1))       \
        {                                                                                                  \
            pc += 1 + GetOpcodeInfo(Op_getproperty).OperandCount;                                          \
            ++sp;                                                                                          \
            LS_NEXT();                                                                                     \
        }                                                                                                  \
        new (sp + 1) Value(r);                                                                             \
        ++sp;                                                                                              \
        LS_NEXT();                                                                                         \
    }
    // Pushes this as a bare copy of register 0, with no count added. An instruction that releases
    // it like an ordinary operand would drop the register's reference, so it must reach one that
    // knows about lending, such as callmethod_vt_lent or pushscope_lent. The extra step of pc
    // passes the operand word.
    LS_HANDLER(getlocal0_lent)
    MoveValueBits(sp + 1, regs);
    ++sp;
    ++pc;
    LS_NEXT();
    // The operand is consumed while r is bound, so *pc is then the following instruction and pc[1]
    // its name operand. If the pair is handled at once, pc skips the whole getproperty; otherwise
    // the register is pushed and getproperty runs as usual. The short forms get their register by
    // subtraction, getlocal2 giving 2, and need consecutive opcode values.
    LS_HANDLER(getlocal)
    LS_GET_REGISTER(OperandU32(*pc++))
    LS_HANDLER(getlocal0)
    LS_HANDLER(getlocal1)
    LS_HANDLER(getlocal2)
    LS_HANDLER(getlocal3)
    LS_GET_REGISTER((word & 0xFF) - Op_getlocal0)
#undef LS_GET_REGISTER
    // setlocal exchanges before it releases, so the register never holds a value being destroyed.
    LS_HANDLER(setlocal)
    {
        Value& r = regs[OperandU32(*pc++)];
        r.Swap(*sp);
        sp->~Value();
        --sp;
        LS_NEXT();
    }
    LS_HANDLER(setlocal1)
    LS_HANDLER(setlocal2)
    LS_HANDLER(setlocal3)
    {
        // setlocal1 maps to register 1 and setlocal3 to 3, so the three opcode values must be
        // consecutive.
        Value& r = regs[(word & 0xFF) - Op_setlocal1 + 1];
        r.Swap(*sp);
        sp->~Value();
        --sp;
        LS_NEXT();
    }
    LS_HANDLER(kill)
    regs[OperandU32(*pc++)].Assign(Value::GetUndefined());
    LS_NEXT();
    LS_HANDLER(popscope)
    ScopeStack.PopBack(1);
    LS_NEXT();
    // Scope 0 of a body that keeps this and never pops it: this, as register 0 holds it, uncounted.
    LS_HANDLER(pushscope_lent)
    if (PlainObject(*sp))
    {
        // The uncounted reference moves from the operand stack to the scope stack without touching
        // the object. LentScope makes the frame's release blank the first scope entry, so it is
        // not released as if it had been counted.
        Value* const entry = ScopeStack.GetTop() + 1;
        MoveValueBits(entry, sp--);
        ScopeStack.SetTop(entry);
        frame->LentScope = 1;
        LS_NEXT();
    }
    // The value is not a plain object and takes the ordinary path, which treats its operand as
    // owning a reference. The missing count is added first, so that the later release has
    // something to drop.
    sp->AddRef();
    goto L_pushscope;
    LS_HANDLER(getscopeobject)
    {
        // Indexes start at the frame's own area, so the caller's scopes are out of reach. The with
        // mark describes the scope entry, not the object, and is cleared on the pushed copy alone.
        const Value& scope = ScopeStack.GetAreaStart()[OperandI32(*pc++)];
        new (sp + 1) Value(scope);
        ++sp;
        sp->SetWithScope(false);
        LS_NEXT();
    }

    // ---- typed arithmetic: operand kinds are proven by the producer. Results are stored as whole
    // payloads: the next read of the value is a wide copy, which a narrower store just before it
    // would stall.
#define LS_TYPED_STEP(name, at, field, bits, step)                                                         \
    LS_HANDLER(name)                                                                                       \
    {                                                                                                      \
        Value& v = at;                                                                                     \
        StorePayloadWide(v, bits(v.GetPayload().W0.field step));                                           \
        LS_NEXT();                                                                                         \
    }
#define LS_INT_BITS(x) uint64_t(uint32_t(x))
#define LS_NUMBER_BITS(x) std::bit_cast<uint64_t>(double(x))
    // int and uint share a body because the step works on the unsigned word, where overflow wraps
    // by definition. 2147483647 + 1 becomes 0x80000000, which reads as -2147483648 in an int; the
    // same step on a signed field would be undefined behaviour. The kind flags are not rewritten,
    // as the result has the operand's kind.
    LS_HANDLER(inclocal_uint)
    LS_TYPED_STEP(inclocal_int, regs[OperandU32(*pc++)], UIValue, LS_INT_BITS, +1u)
    LS_HANDLER(declocal_uint)
    LS_TYPED_STEP(declocal_int, regs[OperandU32(*pc++)], UIValue, LS_INT_BITS, -1u)
    LS_TYPED_STEP(inclocal_num, regs[OperandU32(*pc++)], NValue, LS_NUMBER_BITS, +1.0)
    LS_TYPED_STEP(declocal_num, regs[OperandU32(*pc++)], NValue, LS_NUMBER_BITS, -1.0)
    LS_TYPED_STEP(increment_int, *sp, UIValue, LS_INT_BITS, +1u)
    LS_TYPED_STEP(decrement_int, *sp, UIValue, LS_INT_BITS, -1u)
    LS_TYPED_STEP(increment_num, *sp, NValue, LS_NUMBER_BITS, +1.0)
    LS_TYPED_STEP(decrement_num, *sp, NValue, LS_NUMBER_BITS, -1.0)
#undef LS_TYPED_STEP
    LS_HANDLER(negate_int)
    StorePayloadWide(*sp, LS_INT_BITS(0u - sp->GetPayload().W0.UIValue));
    LS_NEXT();
    // A true negation turns 0 into -0, which subtracting from zero would not: 0 - 0 is +0.
    LS_HANDLER(negate_num)
    StorePayloadWide(*sp, LS_NUMBER_BITS(-sp->GetPayload().W0.NValue));
    LS_NEXT();
#undef LS_INT_BITS
#undef LS_NUMBER_BITS
    LS_HANDLER(not_bool)
    sp->GetPayload().W0.Bits = !sp->AsBool();
    LS_NEXT();
// The result is written as a whole payload: a call passes it on by a 32-byte copy.
#define LS_TYPED_BINARY(name, field, op)                                                                   \
    LS_HANDLER(name)                                                                                       \
    {                                                                                                      \
        Value::Word0 r;                                                                                    \
        r.Bits = 0;                                                                                        \
        r.field = sp[-1].GetPayload().W0.field op sp->GetPayload().W0.field;                               \
        StorePayloadWide(*--sp, r.Bits);                                                                   \
        LS_NEXT();                                                                                         \
    }
    // The result overwrites the left operand and the right one is dropped without release, as
    // neither holds a reference. Both operands share the result's kind, so the flags stay.
    // Integers wrap at 32 bits: 65536 * 65536 gives 0. Bits is cleared first so that a 32-bit
    // result leaves no stray upper half in the payload.
    LS_TYPED_BINARY(add_int, UIValue, +)
    LS_TYPED_BINARY(subtract_int, UIValue, -)
    LS_TYPED_BINARY(multiply_int, UIValue, *)
    LS_TYPED_BINARY(add_num, NValue, +)
    LS_TYPED_BINARY(subtract_num, NValue, -)
    LS_TYPED_BINARY(multiply_num, NValue, *)
    LS_TYPED_BINARY(divide_num, NValue, /)
#undef LS_TYPED_BINARY

    // ---- operators of the arithmetic routines
#define LS_ROUTINE_0(name)                                                                                 \
    LS_HANDLER(name)                                                                                       \
    LS_SYNC();                                                                                             \
    Exec_##name();                                                                                         \
    LS_RELOAD();                                                                                           \
    LS_CHECK_E();                                                                                          \
    LS_NEXT();
// Two numeric primitives make a Number here (the right one pops without release); the rest, strings
// and objects whose conversions may call script code, go to the routine.
#define LS_NUMERIC_BINARY(name, expr)                                                                      \
    LS_HANDLER(name)                                                                                       \
    {                                                                                                      \
        double a, b;                                                                                       \
        if (BothInts(sp[-1], *sp))                                                                         \
        {                                                                                                  \
            a = sp[-1].AsInt();                                                                            \
            b = sp->AsInt();                                                                               \
            SetNumberOverNumeric(*--sp, expr);                                                             \
            LS_NEXT();                                                                                     \
        }                                                                                                  \
        if (NumericPrimitive(sp[-1], a) && NumericPrimitive(*sp, b))                                       \
        {                                                                                                  \
            SetNumberOverNumeric(*--sp, expr);                                                             \
            LS_NEXT();                                                                                     \
        }                                                                                                  \
        LS_SYNC();                                                                                         \
        if constexpr (Op_##name == Op_add) DropAppendHome(*frame, regs, pc);                               \
        Exec_##name();                                                                                     \
        LS_RELOAD();                                                                                       \
        LS_CHECK_E();                                                                                      \
        LS_NEXT();                                                                                         \
    }
    LS_NUMERIC_BINARY(add, a + b)
    LS_NUMERIC_BINARY(subtract, a - b)
    LS_NUMERIC_BINARY(multiply, a * b)
    LS_NUMERIC_BINARY(divide, a / b)
#undef LS_NUMERIC_BINARY
    // A whole dividend in the int range over a positive int divisor takes the int remainder without
    // the Number round trip of the divisor.
    LS_HANDLER(modulo)
    {
        double a, b;
        // Requiring a divisor above zero rules out both division by zero and the trapping
        // INT32_MIN % -1. For -7 % 3 the result is -1; for -6 % 3 the integer remainder is 0 and
        // is stored as -0, keeping the dividend's sign. The helper changes nothing when it
        // declines, so the next case still sees both operands. Only sp moves, since the int on top
        // has nothing to release.
        if (sp->GetKind() == Value::kInt && sp->AsInt() > 0 && IntRemainderInline(sp[-1], sp->AsInt()))
        {
            --sp;
            LS_NEXT();
        }
        if (NumericPrimitive(sp[-1], a) && NumericPrimitive(*sp, b))
        {
            // Takes the remaining numeric pairs, including zero and negative divisors. 7.5 % 2 is
            // not whole and goes to fmod for 1.5; a zero divisor also goes there and gives NaN.
            SetNumberOverNumeric(*--sp, Remainder(a, b));
            LS_NEXT();
        }
        LS_SYNC();
        Exec_modulo();
        LS_RELOAD();
        LS_CHECK_E();
        LS_NEXT();
    }
    // These routines find their operands on the machine's stack and leave the result there, hence
    // the write-back before and the reload after. Converting an object operand may call script
    // code that raises, so each of them is followed by the exception check.
    LS_ROUTINE_0(lshift)
    LS_ROUTINE_0(rshift)
    LS_ROUTINE_0(urshift)
    LS_ROUTINE_0(bitand)
    LS_ROUTINE_0(bitor)
    LS_ROUTINE_0(bitxor)
    LS_ROUTINE_0(add_i)
    LS_ROUTINE_0(subtract_i)
    LS_ROUTINE_0(multiply_i)
    LS_ROUTINE_0(negate)
    LS_ROUTINE_0(negate_i)
    LS_ROUTINE_0(increment)
    LS_ROUTINE_0(decrement)
    LS_ROUTINE_0(increment_i)
    LS_ROUTINE_0(decrement_i)
    LS_ROUTINE_0(bitnot)
#undef LS_ROUTINE_0
    LS_HANDLER(not)
    LS_SYNC();
    // The loop counts on this routine replacing the operand in place and raising nothing: there is
    // neither a reload nor an exception check. A change that breaks either must add them here.
    Exec_not();
    LS_NEXT();
    LS_HANDLER(strictequals)
    LS_SYNC();
    Exec_strictequals(GetHint(word));
    LS_RELOAD();
    LS_NEXT();
#define LS_ROUTINE_COMPARE(name)                                                                           \
    LS_HANDLER(name)                                                                                       \
    LS_SYNC();                                                                                             \
    if (Exec_##name(GetHint(word)))                                                                        \
    {                                                                                                      \
        LS_RELOAD();                                                                                       \
        LS_CHECK_E();                                                                                      \
    }                                                                                                      \
    LS_RELOAD();                                                                                           \
    LS_NEXT();
    // The exception test is made only if the routine returns true. A new way for one of them to
    // raise must be reflected in that result, or the next instruction would run with the exception
    // pending.
    LS_ROUTINE_COMPARE(equals)
    LS_ROUTINE_COMPARE(lessthan)
    LS_ROUTINE_COMPARE(lessequals)
    LS_ROUTINE_COMPARE(greaterthan)
    LS_ROUTINE_COMPARE(greaterequals)
#undef LS_ROUTINE_COMPARE
#define LS_ROUTINE_OPERAND(name)                                                                           \
    LS_HANDLER(name)                                                                                       \
    LS_SYNC();                                                                                             \
    Exec_##name(OperandU32(*pc++));                                                                        \
    LS_RELOAD();                                                                                           \
    LS_CHECK_E();                                                                                          \
    LS_NEXT();
    LS_ROUTINE_OPERAND(inclocal)
    LS_ROUTINE_OPERAND(declocal)
    LS_ROUTINE_OPERAND(inclocal_u)
    LS_ROUTINE_OPERAND(declocal_u)
    LS_ROUTINE_OPERAND(convert_u)
    LS_ROUTINE_OPERAND(convert_d)
#undef LS_ROUTINE_OPERAND
// An int register steps here; any other kind is the routine's.
#define LS_STEP_INT(name, delta)                                                                           \
    LS_HANDLER(name)                                                                                       \
    {                                                                                                      \
        const uint32_t r = OperandU32(*pc++);                                                              \
        if (regs[r].GetKind() == Value::kInt)                                                              \
        {                                                                                                  \
            SetIntWide(regs[r], int32_t(regs[r].AsUInt() + uint32_t(delta)));                              \
            LS_NEXT();                                                                                     \
        }                                                                                                  \
        LS_SYNC();                                                                                         \
        Exec_##name(r);                                                                                    \
        LS_RELOAD();                                                                                       \
        LS_CHECK_E();                                                                                      \
        LS_NEXT();                                                                                         \
    }
    LS_STEP_INT(inclocal_i, 1)
    LS_STEP_INT(declocal_i, -1)
#undef LS_STEP_INT
    LS_HANDLER(convert_i)
    {
        // The operand tells how far below the top the value lies, 0 being the top and 1 the value
        // under it, so an operand can be converted after another was pushed over it. 3.9 becomes 3
        // and -3.9 becomes -3 by truncation. Numbers outside the int range, and NaN, fail the
        // helper's range test and go to the routine.
        const uint32_t depth = OperandU32(*pc++);
        Value& v = sp[-int64_t(depth)];
        int32_t i;
        if (v.GetKind() == Value::kInt) LS_NEXT();
        if (v.GetKind() == Value::kNumber && Int32OfNumber(v.AsNumber(), i))
        {
            SetIntWide(v, i);
            LS_NEXT();
        }
        LS_SYNC();
        Exec_convert_i(depth);
        LS_RELOAD();
        LS_CHECK_E();
        LS_NEXT();
    }
    LS_HANDLER(convert_b)
    LS_SYNC();
    Exec_convert_b(OperandDepth(*pc++));
    LS_NEXT();

    // ---- calls
    // The lent forms: the receiver is register 0 pushed uncounted (the tracer proves nothing between
    // the push and the call can raise or write the register); a call not entered here counts it.
    LS_HANDLER(callmethod_vt_lent)
    LS_HANDLER(callmethod_vt)
    LS_SYNC();
    // Moved before the call is tried, so that pc is the resume position either way. The operands
    // are then read backwards: pc[-3] is the table index, pc[-2] the argument count and pc[-1] the
    // bound count.
    pc += 3;
    if (CallFrame* callee = EnterPreparedCall(OperandU32(pc[-3]), OperandU32(pc[-2]),
                                              Opcode(word & 0xFF) == Op_callmethod_vt_lent))
    {
        // Straight into the callee: it is fresh and no exception is pending.
        frame->pCode = pc;
        // Does what the enter label does, without its tests. code and pc start out equal because a
        // fresh frame's saved position is its first word, and later positions are measured from
        // code. Leaving out one of these reloads would run the callee with its caller's registers
        // or operand top.
        ++frames;
        frame = callee;
        file = callee->GetFile();
        code = pc = callee->pCode;
        entered = CallFrames.GetSize();
        regs = RegisterFile.GetRegisters();
        LS_RELOAD();
        LS_NEXT();
    }
    // A refused preparation has not counted the lent receiver, while the general path releases it
    // like any other value. The count has to be added before CallMethodVTable takes the receiver
    // from its slot.
    if (Opcode(word & 0xFF) == Op_callmethod_vt_lent) sp[-int64_t(OperandU32(pc[-2]))].AddRef();
    // A native method has finished when this returns, with its result in the receiver's slot. A
    // script method may merely have been pushed as a frame, which the frame check then enters.
    CallMethodVTable(OperandU32(pc[-3]), OperandU32(pc[-2]), OperandU32(pc[-1]));
    LS_RELOAD();
    LS_CHECK_E();
    LS_CHECK_F();
    LS_NEXT();

    // ---- routines of the instructions built elsewhere; the exception check after every one of them
    // costs a byte test and keeps a routine that raised from running the next instruction short.
    // Slot access by index, a plain object's dynamic values and pushscope take their common case
    // inline first.
#define LS_AS3_ROUTINE(name)                                                                               \
    LS_HANDLER(name)                                                                                       \
    {                                                                                                      \
        if constexpr (Op_##name == Op_getslotindex)                                                        \
            if (ReadSlotInline(*sp, *pc))                                                                  \
            {                                                                                              \
                ++pc;                                                                                      \
                LS_NEXT();                                                                                 \
            }                                                                                              \
        if constexpr (Op_##name == Op_setslotindex)                                                        \
            if (StoreSlotInline(*this, sp, *pc))                                                           \
            {                                                                                              \
                ++pc;                                                                                      \
                sp -= 2;                                                                                   \
                LS_NEXT();                                                                                 \
            }                                                                                              \
        if constexpr (Op_##name == Op_getproperty)                                                         \
            if (ReadPlainDynamicInline(*file, *sp, *pc))                                                   \
            {                                                                                              \
                pc += GetOpcodeInfo(Op_getproperty).OperandCount;                                          \
                LS_NEXT();                                                                                 \
            }                                                                                              \
        if constexpr (Op_##name == Op_setproperty)                                                         \
            if (StorePlainDynamicInline(*file, sp, *pc))                                                   \
            {                                                                                              \
                ++pc;                                                                                      \
                sp -= 2;                                                                                   \
                LS_NEXT();                                                                                 \
            }                                                                                              \
        if constexpr (Op_##name == Op_getindexed)                                                          \
            if (Object* const vector = IndexedVectorReceiver(sp))                                          \
            {                                                                                              \
                /* The index is an int: nothing to release. The vector is held outside the stack */       \
                /* until its element has replaced it. */                                                   \
                const uint32_t index = uint32_t(sp->AsInt());                                              \
                --sp;                                                                                      \
                alignas(Value) unsigned char held[sizeof(Value)];                                          \
                MoveValueBits(held, sp);                                                                   \
                new (sp) Value();                                                                          \
                LS_SYNC();                                                                                 \
                (void)vector->GetIndexedValue(*sp, index);                                                 \
                LS_RELOAD();                                                                               \
                reinterpret_cast<Value*>(held)->~Value();                                                  \
                LS_CHECK_E();                                                                              \
                LS_NEXT();                                                                                 \
            }                                                                                              \
        if constexpr (Op_##name == Op_pushscope)                                                           \
            if (PlainObject(*sp))                                                                          \
            {                                                                                              \
                Value* const entry = ScopeStack.GetTop() + 1;                                              \
                MoveValueBits(entry, sp--);                                                                \
                ScopeStack.SetTop(entry);                                                                  \
                LS_NEXT();                                                                                 \
            }                                                                                              \
        LS_SYNC();                                                                                         \
        const uint64_t* operands = pc;                                                                     \
        pc += GetOpcodeInfo(Op_##name).OperandCount;                                                       \
        Exec_##name(*frame, operands);                                                                     \
        LS_RELOAD();                                                                                       \
        LS_CHECK_E();                                                                                      \
        if constexpr (OpcodeHas(Op_##name, OpFlag_F)) LS_CHECK_F();                                        \
        LS_NEXT();                                                                                         \
    }
    // Each routine in the list becomes one handler, and the if constexpr tests keep in it just the
    // inline case of its own opcode. A case that declines has moved neither pc nor sp, so the
    // routine starts from the same state. pc passes the operands before the call, because the
    // frame check saves it as the resume position; the routine reads them through its own pointer.
    LS_AS3_ROUTINES(LS_AS3_ROUTINE)
#undef LS_AS3_ROUTINE

    // ---- leaving
    LS_HANDLER(throw)
    ExceptionValue.Assign(*sp);
    // The exception value has its own reference by now, so the operand can go. The pop must
    // precede the jump to the handler search, which writes sp back and releases what lies below
    // it.
    sp->~Value();
    --sp;
    ExceptionPending = 1;
    position = uint32_t(pc - code - 1);
    goto handle;
    LS_HANDLER(returnvoid)
    if (Value* result = frame->pResult) result->Assign(Value::GetUndefined());
    goto leave;
    LS_HANDLER(returnvalue)
    if (Value* result = frame->pResult)
    {
        // Moved without reading the old result's payload: a wide read of a slot just written
        // narrowly would stall.
        result->~Value();
        // The reference passes from the operand to the result slot with the bits. sp is lowered
        // afterwards so that the frame's release, which starts from the written-back top, does not
        // drop it as well. Without a result slot the value stays an ordinary operand and is
        // released with the area.
        MoveValueBits(result, sp);
        --sp;
    }
    goto leave;

#undef LS_HANDLER
#undef LS_NEXT
#undef LS_SYNC
#undef LS_RELOAD
#undef LS_CHECK_E
#undef LS_CHECK_F
#undef LS_BRANCH
}
// clang-format on

} // namespace Lodestone::Fx::AS3
