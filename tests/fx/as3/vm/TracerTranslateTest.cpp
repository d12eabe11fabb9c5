// Translation of ABC instructions into tracer nodes, on the IR: a small type world stands in for the
// type table and the driver, and each case reads back the block's node list as text.
#include "fx/as3/vm/TracerNodes.h"
#include "fx/as3/vm/WordCodeDump.h"
#include "fx/as3/vm/WordCodeValidator.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/TraceSupport.h"
#include "tests/fx/as3/vm/TracedWords.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

// A type of the small world: a class and, for constants, the value.
struct FakeType
{
    ValueClass Class = ValueClass::Other;
    // Folding looks at this flag: a constant's result can be worked out during tracing, while a
    // type without it describes a value known only at run time.
    bool Constant = false;
    // The value of an Int constant, 0 or 1 for a Boolean one, and the pool index for a pushed
    // string. The node dump prints it after "const=", so pushstring 5 reads const=5.
    int32_t Int = 0;
    const Traits* pTraits = nullptr; // a class object constant names its class here
};

const Traits* FakeClass(int n)
{
    // Only the addresses of these bytes matter: they serve as distinct class identities to compare
    // and are not read as Traits here. The array is static so that each n keeps the same address
    // for the whole run, and n must stay within 0 to 7.
    static char classes[8];
    return reinterpret_cast<const Traits*>(&classes[n]);
}
// The conversion targets, then two script classes.
const Traits* const BooleanClass = FakeClass(0);
const Traits* const IntClass = FakeClass(1);
const Traits* const UintClass = FakeClass(2);
const Traits* const NumberClass = FakeClass(3);
const Traits* const StringClass = FakeClass(4);
// The one class that is no conversion target. ClassOf maps it to Other, and ResolveClass returns
// it for every index except 0 and 99.
const Traits* const ShapeClass = FakeClass(5);

// Answers the translator's questions from a few fixed rules and records what it asks for. A
// TypeRef here is the address of an element of Types. Refusals set a flag that stays up until a
// test clears it, so a test that traces several bodies resets Refusals and Pending between them.
class FakeServices final : public TraceServices
{
public:
    // A deque because push_back leaves existing elements where they are. Each TypeRef is an
    // element's address, and a vector that grew would leave the types of earlier nodes dangling.
    std::deque<FakeType> Types;
    // The error ids in the order they were raised. Tests compare the whole list, so a second
    // refusal for the same fault would also show up.
    std::vector<uint32_t> Refusals;
    std::vector<uint32_t> Merges; // targets of jumps and constant switches
    std::vector<uint32_t> Linked; // targets of switch edges
    uint32_t ExceptionEdgeCalls = 0;
    // Equal to the length of the stack arrays the tests hand to the translator. Raising it without
    // enlarging those arrays would let a push write past their end.
    uint32_t MaxStack = 8;
    bool Pending = false;

    // Adds a new element on every call, so two types with equal contents still have different
    // TypeRefs. Compare the fields through Of, not the references.
    TypeRef Make(ValueClass c, bool constant = false, int32_t v = 0, const Traits* traits = nullptr)
    {
        Types.push_back({c, constant, v, traits});
        return reinterpret_cast<TypeRef>(&Types.back());
    }
    // Reverses the cast in Make, so it may be given only references that Make returned; a null or
    // foreign TypeRef would be dereferenced as a FakeType.
    static const FakeType& Of(TypeRef t) { return *reinterpret_cast<const FakeType*>(t); }

    // Returns false so that a check can be written as "condition || Refuse(...)" and pass the
    // failure straight to its caller.
    bool Refuse(uint32_t id, const char*, bool) override
    {
        Refusals.push_back(id);
        Pending = true;
        return false;
    }
    bool IsExceptionPending() const override { return Pending; }

    // Results are not constant, whatever the operand, except for Un_CheckFilter, which hands on
    // the operand's own type. That is why the checkfilter case still ends with an Int on top.
    bool InferUnary(UnaryKind kind, IRValue* v, TypeRef& result) override
    {
        const FakeType& t = Of(v->pType);
        switch (kind)
        {
        case Un_Not:
            result = Make(ValueClass::Boolean);
            break;
        case Un_NegateI:
        case Un_BitNot:
            result = Make(ValueClass::Int);
            break;
        case Un_ConvertS:
        case Un_TypeOf:
            result = Make(ValueClass::String);
            break;
        case Un_CheckFilter: // the operand's type, a constant one included
            result = v->pType;
            break;
        default:
            // The remaining kinds keep an Int an Int and turn everything else, Uint and Boolean
            // included, into a Number.
            result = Make(t.Class == ValueClass::Int ? ValueClass::Int : ValueClass::Number);
            break;
        }
        return true;
    }
    // Only an add of two Int constants folds. Comparisons give a Boolean and an Int minus an Int
    // stays Int; all else is a Number, including the add of two Ints that are not both constant.
    // The comparison test relies on the enumerators from Bin_Equals to Bin_GreaterEquals being
    // consecutive.
    bool InferBinary(BinaryKind kind, IRValue* l, IRValue* r, TypeRef& result) override
    {
        const FakeType& a = Of(l->pType);
        const FakeType& b = Of(r->pType);
        const bool ints = a.Class == ValueClass::Int && b.Class == ValueClass::Int;
        // Folds use unsigned arithmetic so that overflow wraps.
        if (ints && a.Constant && b.Constant && kind == Bin_Add)
            result = Make(ValueClass::Int, true, int32_t(uint32_t(a.Int) + uint32_t(b.Int)));
        else if (kind >= Bin_Equals && kind <= Bin_GreaterEquals)
            result = Make(ValueClass::Boolean);
        else
            result = Make(ints && kind == Bin_Subtract ? ValueClass::Int : ValueClass::Number);
        return true;
    }
    // A type test gives a Boolean. The other operations give the class's type with pTraits filled
    // in, so a later IsExactly against the same class succeeds.
    bool InferTypeOp(TypeOpSub sub, IRValue*, const Traits* cls, uint32_t, TypeRef& result) override
    {
        if (sub == TypeOp_IsType)
            result = Make(ValueClass::Boolean);
        else
            result = Make(ClassOf(cls), false, 0, cls);
        return true;
    }
    // Null and ShapeClass both come out as Other, so callers that must tell them apart have to
    // compare the pointer as well.
    static ValueClass ClassOf(const Traits* cls)
    {
        return cls == BooleanClass  ? ValueClass::Boolean
               : cls == IntClass    ? ValueClass::Int
               : cls == UintClass   ? ValueClass::Uint
               : cls == NumberClass ? ValueClass::Number
               : cls == StringClass ? ValueClass::String
                                    : ValueClass::Other;
    }
    ValueClass Classify(TypeRef t) const override { return Of(t).Class; }
    bool IsConstant(TypeRef t) const override { return Of(t).Constant; }
    const Traits* GetConstantClass(TypeRef t) const override
    {
        // The flag is needed because pTraits is also set on the types of ordinary instances, as
        // GetClassType and InferTypeOp do. Without it an instance of a class would pass for the
        // class object.
        return Of(t).Constant ? Of(t).pTraits : nullptr;
    }
    bool TestConstantType(TypeRef value, const Traits* cls, bool& result) override
    {
        // False means that the answer is not known during tracing, and result is left untouched. A
        // known negative answer is true with result set to false.
        if (!Of(value).Constant) return false;
        result = ClassOf(cls) == Of(value).Class;
        return true;
    }
    TypeRef GetConstInt(int32_t v) override { return Make(ValueClass::Int, true, v); }
    bool GetIntConstant(TypeRef t, int32_t& v) const override
    {
        // The output is written even when the function returns false. For a pushed string it then
        // holds the pool index, so callers must go by the return value.
        v = Of(t).Int;
        return Of(t).Constant && Of(t).Class == ValueClass::Int;
    }
    // Compares class pointers only. A type made without traits, such as that of an Int register,
    // does not match IntClass even though its ValueClass is Int.
    bool IsExactly(TypeRef t, const Traits* cls) const override { return Of(t).pTraits == cls; }
    TypeRef GetConstBool(bool v) override { return Make(ValueClass::Boolean, true, v); }
    TypeRef GetUndefined() override { return Make(ValueClass::Undefined, true); }
    TypeRef GetNull() override { return Make(ValueClass::Null, true); }
    TypeRef GetNaN() override { return Make(ValueClass::Number, true); }
    TypeRef GetKilled() override { return Make(ValueClass::Other); }
    TypeRef GetClassType(const Traits* cls, bool) override { return Make(ClassOf(cls), false, 0, cls); }
    TypeRef GetWithScopeType(TypeRef t) override { return t; }
    TypeRef StripWithScope(TypeRef t) override { return t; }
    // There is no real pool: the index itself becomes the value. This lets a case write any int it
    // needs into the code, as the wrapping add does with the index 0x7FFFFFFF.
    TypeRef GetPoolConstant(uint8_t opcode, uint32_t index) override
    {
        // String pool entry 1 is "1".
        if (opcode == Op_pushstring) return Make(ValueClass::String, true, int32_t(index));
        return Make(ValueClass::Int, true, int32_t(index));
    }
    // Any class that is not one of the first four falls through to StringClass, so the result is
    // never null.
    const Traits* GetConversionClass(ValueClass c) override
    {
        switch (c)
        {
        case ValueClass::Boolean:
            return BooleanClass;
        case ValueClass::Int:
            return IntClass;
        case ValueClass::Uint:
            return UintClass;
        case ValueClass::Number:
            return NumberClass;
        default:
            return StringClass;
        }
    }
    bool IsOfClass(TypeRef t, const Traits* cls) override
    {
        // ShapeClass has to be ruled out by hand. ClassOf gives Other for it, which would
        // otherwise match every value of class Other and make a coercion to it look needless.
        return ClassOf(cls) == Of(t).Class && cls != ShapeClass;
    }
    bool IsInterface(const Traits*) const override { return false; }
    // Folds only to Int and returns null for anything else, which leaves the conversion to run
    // time. For pushstring 1 the stored index 1 becomes the Int 1, which is how the switch test
    // gets case 1 from a string.
    TypeRef FoldCoercion(TypeRef t, const Traits* cls) override
    {
        // A constant string holding a pool index converts to that number.
        if (ClassOf(cls) == ValueClass::Int && Of(t).Constant) return Make(ValueClass::Int, true, Of(t).Int);
        return nullptr;
    }
    // Index 0 succeeds with a null class, meaning no particular type. Index 99 is reserved for the
    // failing case and raises 1014, and any other index resolves to ShapeClass.
    bool ResolveClass(uint32_t index, const Traits*& cls) override
    {
        if (index == 99) return Refuse(1014, "", false);
        cls = index ? ShapeClass : nullptr;
        return true;
    }
    bool ResolveReturnType(const Traits*& cls) override
    {
        cls = ReturnClass;
        return true;
    }
    // Null stands for a method without a declared return type. A test sets it before tracing, and
    // it holds for later traces in the same test until changed.
    const Traits* ReturnClass = nullptr;
    bool HasXmlSupport() const override { return false; }
    uint8_t GetMethodFlags() const override { return 0; }
    const Traits* GetActivationTraits() override { return ShapeClass; }
    const Traits* GetCatchTraits(uint32_t) override { return ShapeClass; }
    TypeRef GetNewClassType(uint32_t) override { return Make(ValueClass::Other); }
    TypeRef GetBuiltinType(TracedBuiltin b) override
    {
        switch (b)
        {
        case TracedBuiltin::Boolean:
            return Make(ValueClass::Boolean);
        case TracedBuiltin::Int:
            return Make(ValueClass::Int);
        case TracedBuiltin::Uint:
            return Make(ValueClass::Uint);
        case TracedBuiltin::Number:
            return Make(ValueClass::Number);
        case TracedBuiltin::String:
            return Make(ValueClass::String);
        default:
            return Make(ValueClass::Other);
        }
    }
    TypeRef GetCallResultType(IRValue*) override { return Make(ValueClass::Other); }
    // Reports that there is no enclosing scope, so no lookup can be answered from a constant outer
    // scope object.
    TypeRef GetOuterScopeConstant(bool& empty) override
    {
        empty = true;
        return nullptr;
    }
    TypeRef GetGlobalScopeType() override { return Make(ValueClass::Other); }
    TypeRef GetGlobalSlotType(uint32_t) override { return Make(ValueClass::Other); }
    // An applied type that is not known now: the call stays.
    TypeRef ApplyTypeConstant(IRValue*, uint32_t) override { return Make(ValueClass::Other); }
    // Name 7 is the only one with parts taken from the stack. The getproperty.7 case uses it to
    // show that the object and one more value are consumed.
    uint8_t GetRuntimeParts(uint32_t index) const override { return index == 7 ? 2 : 0; }
    // Records the branch target alone and reports success. Neither successor is traced, so a test
    // sees just the one block.
    bool TraceConditionalBranch(uint32_t, uint32_t target, uint32_t) override
    {
        Merges.push_back(target);
        return true;
    }
    bool MergeIntoSuccessor(uint32_t target) override
    {
        Merges.push_back(target);
        return true;
    }
    // Hands out a fresh edge for every call and does not look for an earlier edge to the same
    // target. The three entries expected by the switch test therefore show that the translator did
    // the sharing.
    IREdge* LinkEdge(uint32_t target) override
    {
        Linked.push_back(target);
        Edges.emplace_back(Tracer::Node_Edge);
        return &Edges.back();
    }
    // Counting is enough here: the side-effect test compares the number of calls with the number
    // of instructions that can throw.
    bool LinkExceptionEdges() override
    {
        ++ExceptionEdgeCalls;
        return true;
    }
    // With MaxStack 8, a push of one is accepted at depth 7 and refused with 1023 at depth 8,
    // before the translator stores into the array.
    bool CheckStackPush(uint32_t top, uint32_t count) override
    {
        return top + count <= MaxStack || Refuse(1023, "", false);
    }
    bool CheckStackPop(uint32_t top, uint32_t count) override
    {
        // Compares the two counts and does not subtract, since top - count would wrap to a large
        // unsigned number on an underflow.
        return count <= top || Refuse(1024, "", false);
    }
    // The limit 4 matches the scope array in Trace. The two have to change together.
    bool CheckScopePush(uint32_t top) override { return top < 4 || Refuse(1017, "", false); }
    bool CheckScopePop(uint32_t top) override { return top > 0 || Refuse(1018, "", false); }
    bool CheckScopeIndex(uint32_t top, uint32_t index) override
    {
        return index < top || Refuse(1019, "", false);
    }

    // A deque for the same reason as Types: LinkEdge returns the address of an element, which must
    // stay valid while further edges are added. It is not emptied between traces.
    std::deque<IREdge> Edges;
};

// Trace builds a block with its registers, feeds it one instruction at a time and turns the
// resulting node list into text. The tests that need a hand-made operand or a side-effect value
// set up the same parts themselves.
class Translate : public LsTest::HeapFixture
{
protected:
    // Holds text and plain values only, because the block, the arena and the traced state are
    // local to Trace and are gone when it returns.
    struct Run
    {
        bool Ok = false;
        std::string Nodes;                  // one "opcode[.index]" per node of the block, space separated
        uint32_t Depth = 0;                 // the traced stack's depth at the end
        ValueClass Top = ValueClass::Other; // and its top value's class
    };

    // Traces code as one block with registers 0-3 typed {Other, Int, Int, Boolean}.
    Run Trace(std::vector<uint8_t> code, uint32_t handlers = 0)
    {
        // Declared before the factory and the block, so it is destroyed after them. The nodes made
        // through the factory must not be used once Trace has returned.
        TracerArena arena(Global);
        NodeFactory factory(arena);
        IRBlock block;
        block.HandlerCount = handlers;
        TracedState state;
        // Eight entries, the limit CheckStackPush enforces through MaxStack. Entries at or above
        // StackTop are not part of the stack.
        IRValue* stack[8] = {};
        IRValue* scope[4] = {};
        IRValue regs[4];
        IRValue* regp[4];
        const ValueClass regClasses[] = {ValueClass::Other, ValueClass::Int, ValueClass::Int,
                                         ValueClass::Boolean};
        for (int i = 0; i < 4; ++i)
        {
            // Registers hold values on entry to the block, so the block itself stands as their
            // producer in place of an instruction node.
            regs[i].pProducer = &block;
            regs[i].pType = S.Make(regClasses[i]);
            regp[i] = &regs[i];
        }
        state.pStack = stack;
        state.pScope = scope;
        state.pRegisters = regp;
        state.RegisterCount = 4;
        state.pBlock = &block;
        BlockTranslator t(factory, S, state, code.data(), uint32_t(code.size()));
        Run run;
        uint32_t pos = 0;
        run.Ok = true;
        // The loop goes on to the end of the code even after a jump or a return, so the bytes
        // behind one are still given to the translator as part of the same block. It stops early
        // only on a failure.
        while (run.Ok && pos < code.size())
        {
            // Must be the offset of the opcode, taken before pos moves on. lookupswitch offsets
            // count from there: with the switch at offset 1, a default of +20 is target 21.
            state.Position = pos;
            const uint8_t op = code[pos++];
            // TracePropertyOp is asked first. If it returns true the opcode was its own and this
            // flag tells whether it went wrong. If it returns false the opcode goes to TraceOp,
            // unless a refusal is already pending. Both move pos past the operand bytes.
            bool failed = false;
            if (t.TracePropertyOp(op, pos, failed))
                run.Ok = !failed;
            else
                run.Ok = !S.IsExceptionPending() && t.TraceOp(op, pos);
        }
        for (IRNode* n = block.pFirst; n; n = n->pNext)
        {
            TraceOpNode* node = AsOpNode(n);
            if (!run.Nodes.empty()) run.Nodes += ' ';
            // Constants carry no opcode of their own worth printing, so the dump shows the value
            // from their type instead: the fold of 2 + 3 appears as const=5.
            if (node->GetKind() == Tracer::Node_Constant)
            {
                run.Nodes += "const";
                const FakeType& type = FakeServices::Of(node->GetValue()->pType);
                run.Nodes += '=' + std::to_string(type.Int);
            }
            else
            {
                run.Nodes += GetOpcodeName(node->General);
                // An index of 0 is left out. Register 0 therefore reads "getlocal" and
                // "inclocal_i" where register 2 reads "getlocal.2" and "declocal_u.2".
                if (node->Index) run.Nodes += '.' + std::to_string(node->Index);
            }
        }
        run.Depth = state.StackTop;
        // The read needs the guard because StackTop - 1 would wrap at depth 0. With an empty stack
        // Top keeps its default, Other.
        if (state.StackTop) run.Top = FakeServices::Of(stack[state.StackTop - 1]->pType).Class;
        return run;
    }

    // Belongs to the fixture, so it outlives every Trace in a test and its records add up across
    // them. Each test starts with a new one.
    FakeServices S;
};

// pushconstant stands for every kept constant; the emitter picks its push from the type.
TEST_F(Translate, StraightLineGoldens)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Code;
        const char* Nodes;
        ValueClass Top;
    };
    // The code is raw ABC: 0xD0 to 0xD3 are getlocal0 to getlocal3, 0xD4 to 0xD7 the matching
    // setlocals, 0x24 is pushbyte and 0x2D pushint. In the wrapping case the five bytes after 0x2D
    // encode 0x7FFFFFFF; adding 1 gives 0x80000000, which reads back as -2147483648.
    const Case cases[] = {
        {"pushbyte 255 is -1", {0x24, 0xFF}, "const=-1", ValueClass::Int},
        {"convert_s of a String appends nothing", {0x2C, 0x05, 0x70}, "const=5", ValueClass::String},
        {"coerce_a of an int gives a Number", {0xD1, 0x82}, "getlocal.1 convert_d", ValueClass::Number},
        {"constant operands fold", {0x24, 0x02, 0x24, 0x03, 0xA0}, "const=5", ValueClass::Int},
        {"a folded int add wraps",
         {0x2D, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x24, 0x01, 0xA0},
         "const=-2147483648",
         ValueClass::Int},
        // The int form, so the int type holds at run time.
        {"int subtract stays int", {0xD1, 0xD2, 0xA1}, "getlocal.1 getlocal.2 subtract_int", ValueClass::Int},
        {"double not of a Boolean cancels", {0xD3, 0x96, 0x96}, "getlocal.3", ValueClass::Boolean},
        {"double not of an int converts", {0xD1, 0x96, 0x96}, "getlocal.1 convert_b", ValueClass::Boolean},
        {"double bitnot of an int cancels", {0xD1, 0x97, 0x97}, "getlocal.1", ValueClass::Int},
        {"local increment fuses", {0xD1, 0x91, 0xD5}, "inclocal.1", ValueClass::Other},
        {"increment of register 0 fuses with setlocal0", {0xD0, 0xC0, 0xD4}, "inclocal_i", ValueClass::Other},
        {"decrement through convert_u fuses",
         {0x62, 0x02, 0x93, 0x74, 0x63, 0x02},
         "declocal_u.2",
         ValueClass::Other},
        {"an increment of another register does not fuse",
         {0xD1, 0x91, 0xD6},
         "getlocal.1 increment setlocal.2",
         ValueClass::Other},
        {"getglobalscope getslot reads a global slot",
         {0x64, 0x6C, 0x03},
         "getglobalslot.3",
         ValueClass::Other},
        {"getglobalscope swap setslot stores one",
         {0x24, 0x01, 0x64, 0x2B, 0x6D, 0x02},
         "const=1 setglobalslot.2",
         ValueClass::Other},
        {"istypelate on an unknown class stays late",
         {0xD1, 0x60, 0x01, 0xB3},
         "getlocal.1 getlex.1 istypelate",
         ValueClass::Other},
        {"a run-time name pops one more",
         {0xD0, 0x2C, 0x01, 0x66, 0x07},
         "getlocal const=1 getproperty.7",
         ValueClass::Other},
        {"applytype of an unknown factory stays a call",
         {0xD0, 0xD1, 0x53, 0x01},
         "getlocal getlocal.1 applytype.1",
         ValueClass::Other},
        {"checkfilter of a constant still runs", {0x24, 0x01, 0x78}, "const=1 checkfilter", ValueClass::Int},
        {"store of a register's own value is dropped", {0xD1, 0xD5}, "", ValueClass::Other},
        {"code after a return drops its constants", {0x24, 0x01, 0x47}, "returnvoid", ValueClass::Other},
        {"a dropped dup and then its operand go", {0xD1, 0x2A, 0x47}, "returnvoid", ValueClass::Other},
        {"a consumed dup keeps its operand",
         {0xD1, 0x2A, 0xA0, 0x47},
         "getlocal.1 dup_plain add returnvoid",
         ValueClass::Other},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // All cases share S. A refusal left over from one case would keep Pending set and stop the
        // next one at its first ordinary opcode.
        S.Refusals.clear();
        S.Pending = false;
        const Run run = Trace(c.Code);
        EXPECT_TRUE(run.Ok);
        EXPECT_EQ(run.Nodes, c.Nodes);
        // Other in the table means that the top of the stack is not checked, either because the
        // stack is empty or because its class says nothing useful.
        if (c.Top == ValueClass::Other) continue;
        // An empty stack also reports Other, so the depth is checked first; otherwise a missing
        // value would look like one of the wrong class.
        ASSERT_NE(run.Depth, 0u);
        EXPECT_EQ(run.Top, c.Top);
    }
}

// istypelate folds to istype only for a class known now: here the class comes from a constant.
TEST_F(Translate, IsTypeLateOnAClassConstant)
{
    S.Refusals.clear();
    TracerArena arena(Global);
    NodeFactory factory(arena);
    IRBlock block;
    TracedState state;
    IRValue* stack[8] = {};
    IRValue reg;
    reg.pType = S.Make(ValueClass::Int);
    IRValue* regp[] = {&reg};
    state.pStack = stack;
    state.pRegisters = regp;
    state.RegisterCount = 1;
    state.pBlock = &block;
    const uint8_t code[] = {0xD0, 0xB3};
    BlockTranslator t(factory, S, state, code, 2);
    // The opcode at offset 0 is passed by hand, so the position already stands behind it.
    uint32_t pos = 1;
    ASSERT_TRUE(t.TraceOp(0xD0, pos));
    // Built by hand because the fake services make no constant that names a class: no opcode in
    // the code bytes could push one.
    TraceOpNode* cls = factory.NewConstant(S.Make(ValueClass::Other, true, 0, ShapeClass));
    // Putting the node into the block first gives the last check its meaning: IsLinked can turn
    // false only because the translator took the node out again.
    AppendToBlock(&block, cls);
    ASSERT_TRUE(t.Push(cls->GetValue()));
    bool failed = false;
    ASSERT_TRUE(t.TracePropertyOp(0xB3, pos, failed));
    EXPECT_FALSE(failed);
    // The value and the class were popped and one result was pushed, so the depth goes from 2 to
    // 1.
    ASSERT_EQ(state.StackTop, 1u);
    TraceOpNode* test = AsOpNode(stack[0]->pProducer);
    // The late test has become the early form, with the class stored in the node instead of being
    // read from the stack at run time.
    EXPECT_EQ(test->General, Op_istype);
    EXPECT_EQ(test->pTraits, ShapeClass);
    EXPECT_FALSE(cls->IsLinked()); // the class operand went away
}

TEST_F(Translate, RefusedOpcodes)
{
    // Memory and sign-extension opcodes, callmethod, callstatic, setlocal0 alone, the ABC coercions
    // coerce_b/i/d/u/o, callsuperid, callinterface, finddef, and a free number.
    const uint8_t refused[] = {0x35, 0x36, 0x3A, 0x3E, 0x50, 0x51, 0x52, 0x43, 0x44, 0xD4,
                               0x81, 0x83, 0x84, 0x88, 0x89, 0x4B, 0x4D, 0x5F, 0x01};
    for (uint8_t op : refused)
    {
        SCOPED_TRACE(int(op));
        S.Refusals.clear();
        S.Pending = false;
        // The leading getlocal1 puts one value on the stack, so a single-operand opcode is not
        // refused for underflow first. The zeros serve as operand bytes, so that running out of
        // code is not the reason either.
        const Run run = Trace({0xD1, op, 0, 0, 0});
        EXPECT_FALSE(run.Ok);
        // Exactly one entry is expected. FakeServices has no check of its own that raises 1001, so
        // the id comes from the translator.
        EXPECT_EQ(S.Refusals, std::vector<uint32_t>{1001});
    }
    // Underflow, scope underflow and a class that cannot be resolved keep their own ids.
    const std::pair<std::vector<uint8_t>, uint32_t> faults[] = {
        {{0x29}, 1024}, {{0x1D}, 1018}, {{0xD1, 0x80, 99}, 1014}, {{0x65, 0x00}, 1019}, {{0x62, 0x09}, 1025}};
    // In order: pop on an empty stack, popscope with no scope, coerce to class 99, getscopeobject
    // 0 with no scope, and getlocal 9 where four registers exist. The last id, 1025, is raised by
    // the translator itself, as the services have no register check.
    for (const auto& [code, id] : faults)
    {
        S.Refusals.clear();
        S.Pending = false;
        EXPECT_FALSE(Trace(code).Ok);
        EXPECT_EQ(S.Refusals, std::vector<uint32_t>{id});
    }
}

TEST_F(Translate, Switch)
{
    // lookupswitch after the index push: default +20, 2 as the case count, cases +30, +40, +20.
    auto code = [](std::vector<uint8_t> push)
    {
        std::vector<uint8_t> c = push;
        // The count byte 2 is the highest case number, so three offsets follow it. They lie beyond
        // the end of the code, which is fine here because the services only record targets and do
        // not trace them.
        const std::vector<uint8_t> sw = {0x1B, 20, 0, 0, 2, 30, 0, 0, 40, 0, 0, 20, 0, 0};
        c.insert(c.end(), sw.begin(), sw.end());
        return c;
    };
    // An int index: one switch node, the default edge first, a case at the default reuses it.
    Run run = Trace(code({0xD1}));
    ASSERT_TRUE(run.Ok);
    EXPECT_EQ(run.Nodes, "getlocal.1 lookupswitch");
    // The switch sits at offset 1, behind a one-byte push: 1 + 20, 1 + 30 and 1 + 40. Case 2 has
    // the default's offset and adds no fourth edge.
    EXPECT_EQ(S.Linked, (std::vector<uint32_t>{21, 31, 41}));
    EXPECT_EQ(run.Depth, 0u);

    // A constant past the cases takes the default; "1" converts to case 1; a Boolean index is converted.
    const std::pair<std::vector<uint8_t>, uint32_t> constant[] = {
        {{0x24, 0x05}, 22}, {{0x2C, 0x01}, 42}, {{0x24, 0x00}, 32}, {{0x24, 0xFF}, 22}};
    // These pushes take two bytes, so the switch sits at offset 2. Index 5 goes to 2 + 20 = 22,
    // "1" to 2 + 40 = 42 and 0 to 2 + 30 = 32. The byte 0xFF is -1, which must take the default as
    // well and not be used as a case number.
    for (const auto& [push, target] : constant)
    {
        S.Merges.clear();
        ASSERT_TRUE(Trace(code(push)).Ok);
        // A known index leaves a single jump, recorded in Merges. Edges of a real switch would go
        // to Linked instead.
        EXPECT_EQ(S.Merges, std::vector<uint32_t>{target});
    }
    run = Trace(code({0xD3}));
    ASSERT_TRUE(run.Ok);
    EXPECT_EQ(run.Nodes, "getlocal.3 convert_i lookupswitch");
}

TEST_F(Translate, SideEffectsAndExceptionEdges)
{
    // Two calls under a handler: each takes the side-effect slot and gets exception edges; the
    // constant push between them cannot throw and gets none.
    TracerArena arena(Global);
    NodeFactory factory(arena);
    IRBlock block;
    // A nonzero count marks the block as covered by a handler; the calls to LinkExceptionEdges
    // counted below depend on it.
    block.HandlerCount = 1;
    TracedState state;
    IRValue* stack[8] = {};
    IRValue reg;
    reg.pType = S.Make(ValueClass::Other);
    IRValue* regp[] = {&reg};
    state.pStack = stack;
    state.pRegisters = regp;
    state.RegisterCount = 1;
    state.pBlock = &block;
    IRValue entryEffect;
    // The side-effect value that reaches the block from outside. Its address is the start of the
    // chain checked at the end.
    state.pSideEffect = &entryEffect;
    // getlocal0 and callpropvoid of name 1 without arguments, then pushbyte 1 and pop, then
    // getlocal0 and callpropvoid of name 2.
    const uint8_t code[] = {0xD0, 0x4F, 0x01, 0x00, 0x24, 0x01, 0x29, 0xD0, 0x4F, 0x02, 0x00};
    BlockTranslator t(factory, S, state, code, sizeof code);
    for (uint32_t pos = 0; pos < sizeof code;)
    {
        state.Position = pos;
        const uint8_t op = code[pos++];
        bool failed = false;
        if (!t.TracePropertyOp(op, pos, failed)) ASSERT_TRUE(t.TraceOp(op, pos));
        ASSERT_FALSE(failed);
    }
    EXPECT_EQ(S.ExceptionEdgeCalls, 2u);
    std::vector<TraceOpNode*> calls;
    for (IRNode* n = block.pFirst; n; n = n->pNext)
        if (n->GetKind() == Tracer::Node_PropertyCall) calls.push_back(AsOpNode(n));
    ASSERT_EQ(calls.size(), 2u);
    // Stops the test before the lines below follow a null pEffect.
    ASSERT_TRUE(calls[0]->pEffect && calls[1]->pEffect);
    // The chain must run from the entry value into the first call, from its Out into the second,
    // and from there into the state. This order is what keeps the two calls from changing places;
    // a break would leave one of them unordered.
    EXPECT_EQ(calls[0]->pEffect->In.pValue, &entryEffect);
    EXPECT_EQ(calls[1]->pEffect->In.pValue, &calls[0]->pEffect->Out);
    EXPECT_EQ(state.pSideEffect, &calls[1]->pEffect->Out);
}

TEST_F(Translate, ReturnValueCoercesToTheDeclaredType)
{
    // Register 3 is a Boolean, so an int return type calls for a conversion ahead of the return.
    // Without a declared type the value is returned as it is.
    S.ReturnClass = IntClass;
    Run run = Trace({0xD3, 0x48});
    ASSERT_TRUE(run.Ok);
    EXPECT_EQ(run.Nodes, "getlocal.3 convert_i returnvalue");
    S.ReturnClass = nullptr;
    run = Trace({0xD3, 0x48});
    EXPECT_EQ(run.Nodes, "getlocal.3 returnvalue");
}

// Arbitrary bytes translate or refuse; nothing reads past the code or the traced arrays.
TEST_F(Translate, ArbitraryCodeTranslatesOrRefuses)
{
    // A fixed seed gives the same bodies on every run, so the body number in a failure message is
    // enough to find the bytes again.
    uint32_t seed = 12345;
    auto next = [&]
    {
        // A linear congruential step on an unsigned value, where overflow wraps by definition. The
        // top byte is used because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    for (int body = 0; body < 20000; ++body)
    {
        // Lengths run from 1 to 96, so the code is never empty, and many bodies end in the middle
        // of an instruction's operands.
        std::vector<uint8_t> code(1 + next() % 96);
        // Half the bytes come from the opcodes the translation takes, so bodies get past their start.
        static constexpr uint8_t common[] = {0xD0, 0xD1, 0xD2, 0xD3, 0x24, 0x2A, 0x29, 0x2B, 0xA0, 0xA1, 0xAB,
                                             0xAD, 0x96, 0x97, 0x91, 0x93, 0xC0, 0x73, 0x75, 0x70, 0x82, 0xD5,
                                             0xD6, 0x1B, 0x10, 0x11, 0x30, 0x1D, 0x1C, 0x64, 0x6C, 0x6D, 0x47,
                                             0x48, 0x03, 0x08, 0x32, 0x66, 0x61, 0x46, 0x4F, 0x5D, 0x80, 0xB3,
                                             0x53, 0x55, 0x56, 0x41, 0x42, 0x65, 0x6A, 0x02, 0x00, 0x01};
        for (uint8_t& b : code)
            b = next() & 1 ? common[next() % std::size(common)] : next();
        // Pending must be cleared for the check below to mean anything: a flag left from an
        // earlier body would hide a stop without a refusal. The target lists are cleared just to
        // keep them short.
        S.Refusals.clear();
        S.Pending = false;
        S.Merges.clear();
        S.Linked.clear();
        const Run run = Trace(code);
        // A stop is always a refusal with an id.
        if (!run.Ok && !S.Pending) ADD_FAILURE() << "body " << body << " stopped without a refusal";
    }
}

TEST_F(Translate, LongDeadChainsGoWithoutRecursion)
{
    // 200,000 typeof nodes of a dead value are removed by the return without deepening the stack.
    std::vector<uint8_t> code = {0xD1};
    // Each typeof pops one value and pushes one, so the traced stack stays at depth 1 while every
    // node uses the one before it. Removing the last one makes its predecessor dead in turn, down
    // to the getlocal.
    code.insert(code.end(), 200000, 0x95);
    code.push_back(0x47);
    const Run run = Trace(code);
    ASSERT_TRUE(run.Ok);
    EXPECT_EQ(run.Nodes, "returnvoid");
}

} // namespace

namespace
{

// Through the whole tracer: a script initialiser assembled from the code runs once at load, and its
// word code is read back as disassembly.
class TranslateWords : public LsTest::MachineFixture
{
protected:
    // Assembles a file with one method, makes it the script initialiser and returns its
    // disassembly. If loading or running throws, the error text is returned instead, so a case can
    // expect a refusal in the same field as its words.
    std::string Words(std::vector<uint8_t> code, uint32_t maxStack = 2, uint32_t locals = 2)
    {
        LsTest::AbcAssembler a;
        // Must be the first string added, since the cases refer to it by index with the bytes
        // 0x2C, 0x01.
        a.String("1"); // string 1
        LsTest::AbcBodyLayout body;
        body.Method = a.Method({});
        body.MaxStack = maxStack;
        body.Locals = locals;
        body.Code = std::move(code);
        a.Body(body);
        a.Script(body.Method, {});
        const LsTest::TracedWords traced = LsTest::TraceScriptWords(Vm(), a, 0);
        return traced.Thrown.empty() ? traced.Words : traced.Thrown;
    }
};

TEST_F(TranslateWords, Goldens)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Code;
        const char* Words;
        // The limits declared for the body. Cases that leave them out get 2 and 2; register 0 is
        // taken by the script's global object, so one register is free.
        uint32_t MaxStack = 2, Locals = 2;
    };
    // Jump targets in the expected text count words, not code bytes. In the first case the switch
    // is at byte 2, so case 0 leads to byte 16 and the default to byte 19; in the words they are
    // 12 and 13, because the blocks are laid out as case 2, 1, 0 and default. Branch offsets count
    // from the end of the instruction: in the loop case the jump ends at byte 18 and its -15 leads
    // back to the label at byte 3.
    const Case cases[] = {
        // getlocal0 convert_i gives an int index that is no constant: the switch stays, its words are
        // the opcode, the default, the case count and the three cases.
        {"switch words",
         {0xD0, 0x73, 0x1B, 17, 0, 0, 2, 14, 0, 0, 15, 0, 0, 16, 0, 0, 0x47, 0x47, 0x47, 0x47},
         "body of method 0: words 14, max stack 2, locals 2, scope depth 1, handlers 0\n"
         "     0  getlocal 0\n"
         "     2  convert_i depth 0\n"
         "     4  lookupswitch default -> 13, cases 0 -> 12 1 -> 11 2 -> 10\n"
         "    10  returnvoid\n"
         "    11  returnvoid\n"
         "    12  returnvoid\n"
         "    13  returnvoid\n"},
        {"getlocal increment_i setlocal of one register fuses",
         {0x24, 0x00, 0xD5, 0xD1, 0xC0, 0xD5, 0x47},
         "body of method 0: words 7, max stack 2, locals 2, scope depth 1, handlers 0\n"
         "     0  pushint 0\n"
         "     2  setlocal 1\n"
         "     4  inclocal_int 1\n"
         "     6  returnvoid\n"},
        {"code after returnvoid is not traced",
         {0x47, 0x24, 0x01, 0x29, 0x47},
         "body of method 0: words 1, max stack 2, locals 2, scope depth 1, handlers 0\n"
         "     0  returnvoid\n"},
        // The index "1" folds to 1 as ToInt32 does: the switch becomes a jump to case 1.
        {"a switch on \"1\" takes case 1",
         {0x2C, 0x01, 0x1B, 19, 0,    0,    2,    14,   0,    0,    16,  0,
          0,    17,   0,    0,  0x20, 0x03, 0x47, 0x20, 0x03, 0x20, 0x03},
         "body of method 0: words 1, max stack 2, locals 2, scope depth 1, handlers 0\n"
         "     0  returnvoid\n"},
        // "1" to Number and Boolean, -1 to uint, null and undefined to String (null), 7 to String.
        {"conversions of constants fold",
         {0x2C, 0x01, 0x75, 0x29, 0x2C, 0x01, 0x76, 0x29, 0x24, 0xFF, 0x74, 0x29,
          0x20, 0x85, 0x29, 0x21, 0x85, 0x29, 0x24, 0x07, 0x85, 0x29, 0x47},
         "body of method 0: words 16, max stack 2, locals 2, scope depth 1, handlers 0\n"
         "     0  pushdouble 1\n"
         "     2  pop\n"
         "     3  pushtrue\n"
         "     4  pop\n"
         "     5  pushuint 4294967295\n"
         "     7  pop\n"
         "     8  pushnull\n"
         "     9  pop\n"
         "    10  pushnull\n"
         "    11  pop\n"
         "    12  pushstring \"7\"\n"
         "    14  pop\n"
         "    15  returnvoid\n"},
        // The loop header gets an int from the entry and a Number from the back edge, which no
        // coercion can reach once it is linked: the exit still converts what may be the int.
        {"loop header fed an int and a Number",
         {0x24, 0x14, 0xD5, 0x09, 0xD1, 0x24, 0x0A, 0x0C, 0x07, 0x00, 0x00,
          0xD1, 0x75, 0xD5, 0x10, 0xF1, 0xFF, 0xFF, 0xD1, 0x75, 0x48},
         "body of method 0: words 23, max stack 2, locals 2, scope depth 1, handlers 0\n"
         "     0  pushint 20\n"
         "     2  setlocal 1\n"
         "     4  getlocal 1\n"
         "     6  pushint 10\n"
         "     8  ifnlt -> 18\n"
         "    10  getlocal 1\n"
         "    12  convert_d depth 0\n"
         "    14  setlocal 1\n"
         "    16  jump -> 4\n"
         "    18  getlocal 1\n"
         "    20  convert_d depth 0\n"
         "    22  returnvalue\n"},
        // The initialiser returns its own global object: nothing of the file may stay behind.
        {"an initialiser returning its global object",
         {0x64, 0x48},
         "body of method 0: words 2, max stack 2, locals 2, scope depth 1, handlers 0\n"
         "     0  getglobalscope\n"
         "     1  returnvalue\n"},
        // setlocal0 alone refuses the body; every call fails the same way.
        {"setlocal0 outside the fusion", {0xD0, 0xD4, 0x47}, "VerifyError 1001"},
        // a[i++] = ... as a script's last use of i: the dead store of i + 1 goes at the return, and
        // the increment it took off the stack is popped in its place, so setlocal 3 still stores i.
        {"a dead store's operand is popped where the store was",
         {0x56, 0x00, 0xD5, 0x24, 0x00, 0x82, 0xD6, 0xD1, 0xD2, 0x75, 0x2A, 0x91, 0x82, 0xD6, 0xD7, 0xD3,
          0x29, 0x29, 0x47},
         "body of method 0: words 24, max stack 4, locals 4, scope depth 1, handlers 0\n"
         "     0  newarray 0\n"
         "     2  setlocal 1\n"
         "     4  pushdouble 0\n"
         "     6  setlocal 2\n"
         "     8  getlocal 1\n"
         "    10  getlocal 2\n"
         "    12  convert_d depth 0\n"
         "    14  dup_plain\n"
         "    15  increment_num\n"
         "    16  pop\n"
         "    17  setlocal 3\n"
         "    19  getlocal 3\n"
         "    21  pop\n"
         "    22  pop\n"
         "    23  returnvoid\n",
         4,
         4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The whole text is compared, header included, so a change in the word count or the limits
        // fails a case even when the instructions are the same.
        EXPECT_EQ(Words(c.Code, c.MaxStack, c.Locals), c.Words);
    }
}

TEST_F(TranslateWords, FindPropertyTakesItsRunTimeNamespaceOffTheStack)
{
    // With the namespace an operand of findproperty one stack slot is enough.
    LsTest::TracedBody body;
    LsTest::AbcBodyLayout layout;
    // pushnamespace fills the only slot, and findproperty takes it and puts its result there. If
    // the namespace stayed below the result, two slots would be needed and the body would exceed
    // its limit.
    layout.MaxStack = 1;
    layout.Code = {0xD0, 0x30, 0x31, 0x01, 0x5E, 0x01, 0x29, 0x47};
    ASSERT_TRUE(body.Load(Vm(), layout, {},
                          [](LsTest::AbcAssembler& a)
                          {
                              // Indices follow the order of creation. The code names both entries
                              // by index 1, so anything added before them would shift what it
                              // refers to.
                              a.RTQName(a.String("x")); // multiname 1
                              a.Namespace(0x08, "u");   // namespace 1
                          }));
    ASSERT_TRUE(body.NewTracer().TraceMethodBody()) << Tracer::GetLastRefusal().Reason;
    WordCodeValidator check;
    // The words are checked for validity before they are compared as text, so a malformed body is
    // reported with the validator's reason and not merely as a different dump.
    EXPECT_TRUE(check.Validate(body.File(), body.Body())) << check.GetProblem();
    EXPECT_STREQ(WordCodeDump(body.File(), body.Body()).ToCStr(),
                 "body of method 0: words 9, max stack 2, locals 1, scope depth 1, handlers 0\n"
                 "     0  getlocal0_lent\n"
                 "     2  pushscope_lent\n"
                 "     3  pushnamespace namespace \"u\"\n"
                 "     5  findproperty \"x\"[ns]\n"
                 "     7  pop\n"
                 "     8  returnvoid\n");
    body.Reset();
}

} // namespace
