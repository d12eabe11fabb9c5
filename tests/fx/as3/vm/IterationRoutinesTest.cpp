/*
 * Checks the instructions behind for-in loops: hasnext2 and hasnext, which advance a cursor, and
 * nextname and nextvalue, which read at it. Most tests run the ForIn program, which writes a whole
 * walk into one string, and compare that string through Outcome, which turns a raised error into
 * text as well. To show that a class can answer for its own enumeration, the machine is built with
 * a Namespace class that counts two entries, and Listed overrides the same steps on an ordinary
 * instance. Walks go on from the object to its prototypes, so properties added to a shared
 * prototype show up in later walks too.
 */
#include "PropertyFixture.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cstdint>
#include <string>

namespace
{

// Namespace values enumerate two entries, "n1" = 10 and "n2" = 20.
class CountingNamespaceTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    // Cursors count from 1 and 0 means both the start and the end: 0 gives 1, 1 gives 2 and 2
    // gives 0. The name and value methods therefore only get 1 or 2 during a walk.
    uint32_t GetNextNamespaceIndex(Namespace&, uint32_t cursor) override
    {
        return cursor < 2 ? cursor + 1 : 0;
    }
    void GetNamespaceName(Value& result, Namespace&, uint32_t cursor) override
    {
        result.SetString(GetVM().GetStringManager().CreateString(("n" + std::to_string(cursor)).c_str()));
    }
    void GetNamespaceValue(Value& result, Namespace&, uint32_t cursor) override
    {
        result.SetInt(int32_t(cursor) * 10);
    }
};

// Declared ahead because the info below points at this function, and the function in turn builds
// the class from that info.
ClassTraits* MakeCountingNamespace(VM& vm);
// The real class's member tables: its type declares them, and traits are built from both.
const ClassInfo CountingNamespaceInfo = {&Classes::NamespaceType,         MakeCountingNamespace,
                                         Classes::NamespaceInfo.ClassMethods,
                                         Classes::NamespaceInfo.ClassMembers,
                                         Classes::NamespaceInfo.InstanceMethods,
                                         Classes::NamespaceInfo.InstanceMembers};
ClassTraits* MakeCountingNamespace(VM& vm)
{
    NativeClassKinds kinds;
    kinds.ClassKind = Traits::Kind_Namespace;
    kinds.InstanceKind = Traits::Kind_Namespace;
    return BuildNativeClass<ClassTraits, CountingNamespaceTraits, Class>(vm, CountingNamespaceInfo, kinds);
}

// Enumerates the names k1 and k2 whatever its table holds, and answers entry e's value as 10e + 5.
class Listed final : public Instance
{
public:
    using Instance::Instance;
    // Goes 0, 1, 2 and back to 0, so the walk sees two entries regardless of what was added to the
    // object.
    uint64_t GetNextDynPropIndex(uint64_t index) override { return index < 2 ? index + 1 : 0; }
    void GetNextPropertyName(Value& result, uint64_t index) override
    {
        result.SetString(GetVM().GetStringManager().CreateString(("k" + std::to_string(index)).c_str()));
    }
    // The entry counts from 0 while the index above counts from 1. The name k1 at index 1 thus
    // goes with entry 0 and value 5, and k2 with entry 1 and value 15.
    bool GetDynamicValue(uint64_t entry, Value& result) override
    {
        result.SetInt(int32_t(entry) * 10 + 5);
        return true;
    }
};

// Registers 1 and 2 hold the object and the cursor; register 3 collects "name=value," per step, and
// the object register follows a "|" at the end.
const char* const ForIn = R"(pushstring ""
setlocal3
pushint 0
setlocal2
loop:
hasnext2 1 2
iffalse done
getlocal3
getlocal1
getlocal2
nextname
add
pushstring "="
add
getlocal1
getlocal2
nextvalue
add
pushstring ","
add
setlocal3
jump loop
done:
getlocal3
pushstring "|"
add
getlocal1
add
returnvalue)";

class IterationRoutines : public LsTest::PropertyFixture
{
protected:
    std::unique_ptr<LsTest::Machine> MakeMachine() override
    {
        // Built once on first use as a copy of the default classes with one entry replaced. Being
        // static, it outlives each machine made from it.
        static const CoreClassTable table = []
        {
            CoreClassTable t = LsTest::Machine::DefaultClasses();
            t.Classes[VM::Core_Namespace] = &CountingNamespaceInfo;
            return t;
        }();
        return std::make_unique<LsTest::Machine>(table);
    }

    // Gives the result as text or, when an error is pending, its class and id, as in
    // TypeError#1009. The error is looked at first because Result says nothing useful after a
    // failed run, and taking it leaves the machine ready for the next call.
    std::string Outcome(const std::string& code, const Value& a1 = {}, const Value& a2 = {})
    {
        Run(code, a1, a2);
        const PendingError e = TakePendingError(Vm());
        if (e.Pending) return e.ClassName + "#" + std::to_string(e.Id);
        return Text(Result);
    }
    // A dynamic object with the given own properties; its class's prototype holds p = 3.
    Value Dynamic(std::initializer_list<std::pair<const char*, int32_t>> properties)
    {
        ClassTraits* ct = M->Make(LsTest::Stub::DynamicThing);
        Object& prototype = ct->GetClass()->GetPrototype();
        // The prototype belongs to the class and not to the new object, so a second call within a
        // test can find p already there and must not add it again.
        if (!prototype.GetDynamicTable().Find(M->Str("p").GetNode()))
            prototype.AddDynamicValue(M->Str("p"), Int(3), 0);
        Value o = M->New(*ct);
        for (const auto& [name, value] : properties)
            static_cast<Object*>(o.GetObject())->AddDynamicValue(M->Str(name), Int(value), 0);
        return o;
    }
    // The public namespace has an empty text, so a walk that leaves it in the object register ends
    // in a bare "|" instead of "|null".
    Value Ns()
    {
        Value v;
        v.SetNamespace(&Vm().GetPublicNamespace());
        return v;
    }
};

TEST_F(IterationRoutines, ForInWalksOwnPropertiesThenThePrototypes)
{
    EXPECT_EQ(Outcome(ForIn, Dynamic({{"a", 1}, {"b", 2}})), "a=1,b=2,p=3,|null");
    EXPECT_EQ(Outcome(ForIn, Dynamic({})), "p=3,|null");
    // A property that is not enumerable is passed over.
    const Value hidden = Dynamic({{"a", 1}});
    static_cast<Object*>(hidden.GetObject())
        ->AddDynamicValue(M->Str("h"), Int(9), DynAttrHash::AttrCode_DontEnum);
    static_cast<Object*>(hidden.GetObject())->AddDynamicValue(M->Str("b"), Int(2), 0);
    EXPECT_EQ(Outcome(ForIn, hidden), "a=1,b=2,p=3,|null");
    // A Namespace enumerates through its class's own operations and stays in its register.
    EXPECT_EQ(Outcome(ForIn, Ns()), "n1=10,n2=20,|");
    // Other values walk their class's prototypes; an int goes on to Number's.
    Vm().GetNumberClass()->GetPrototype().AddDynamicValue(M->Str("r"), Int(6), 0);
    EXPECT_EQ(Outcome(ForIn, Int(5)), "r=6,|null");
    EXPECT_EQ(Outcome(ForIn, Number(0.5)), "r=6,|null");
    EXPECT_EQ(Outcome(ForIn, Str("s")), "|null");
    // Object's prototype is reached from its own traits too: it is not started over.
    Vm().GetObjectClass()->GetPrototype().AddDynamicValue(M->Str("q"), Int(4), 0);
    // The property q is added last because Object's prototype also ends the chains walked above,
    // whose expected texts have no q. Seeing q once, after p, shows that the prototype is visited
    // a single time.
    EXPECT_EQ(Outcome(ForIn, Dynamic({{"a", 1}})), "a=1,p=3,q=4,|null");
}

TEST_F(IterationRoutines, ForInAsksAClassThatEnumeratesItself)
{
    const Value plain = Dynamic({{"a", 1}, {"b", 2}});
    // The plain object is made only for its traits: sharing them puts the Listed object on the
    // same class, so its walk goes on to the prototype's p.
    InstanceTraits& traits = static_cast<Instance*>(plain.GetObject())->GetInstanceTraits();
    Value o;
    o.AdoptObject(new (traits.AllocInstance()) Listed(traits));
    // These two must not appear in the walk. They would if the object's table were read instead of
    // the overridden methods.
    for (const char* name : {"a", "b"})
        static_cast<Object*>(o.GetObject())->AddDynamicValue(M->Str(name), Int(0), 0);
    EXPECT_EQ(Outcome(ForIn, o), "k1=5,k2=15,p=3,|null");
}

// The program returns the answer of hasnext2, then both registers, joined by "|". A walk that runs
// to its end leaves null in the object register, but here there was nothing to walk: undefined
// must stay undefined, and the cursor must keep its 7 instead of going to 0.
TEST_F(IterationRoutines, Hasnext2OverNothingLeavesTheRegisters)
{
    const char* code =
        "hasnext2 1 2\nconvert_s\npushstring \"|\"\nadd\ngetlocal1\nadd\npushstring \"|\"\nadd\n"
        "getlocal2\nadd\nreturnvalue";
    const Value nullString = Value::ConstructString(Vm().GetStringManager().CreateNullString());
    EXPECT_EQ(Outcome(code, Null(), Int(7)), "false|null|7");
    EXPECT_EQ(Outcome(code, Value(), Int(7)), "false|undefined|7");
    EXPECT_EQ(Outcome(code, nullString, Int(7)), "false|null|7");
}

TEST_F(IterationRoutines, StepsOnValuesThatAreNoObjectsRaise)
{
    const Value o = Dynamic({{"a", 1}});
    GcObject* object = o.GetObject();
    const uint32_t before = object->GetRefCount();
    // The object and the cursor may not share a register. The count checked next shows that the
    // refused step neither dropped nor kept a reference.
    EXPECT_EQ(Outcome("hasnext2 1 1\nreturnvalue", o), "TypeError#1124");
    EXPECT_EQ(object->GetRefCount(), before);

    const char* steps[] = {"getlocal1\npushint 0\nhasnext\nreturnvalue",
                           "getlocal1\npushint 1\nnextname\nreturnvalue",
                           "getlocal1\npushint 1\nnextvalue\nreturnvalue"};
    // Both lists run parallel to steps. A dynamic object answers all three instructions, whereas a
    // Namespace has a name and a value at cursor 1 but raises on hasnext.
    const char* onObject[] = {"1", "a", "1"};
    const char* onNamespace[] = {"TypeError#1009", "n1", "10"};
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(steps[i]);
        EXPECT_EQ(Outcome(steps[i], o), onObject[i]);
        EXPECT_EQ(Outcome(steps[i], Ns()), onNamespace[i]);
        for (const Value& v : {Int(5), Value(), Null(), Str("s"), Bool(true)})
            EXPECT_EQ(Outcome(steps[i], v), "TypeError#1009");
    }
    EXPECT_EQ(object->GetRefCount(), before);
}

TEST_F(IterationRoutines, DeletesAndAddsDuringAnEnumerationEnd)
{
    // Every step deletes the current name; the first four also add five numbered properties each,
    // which makes the table grow under the cursor.
    std::string adds;
    // The names added are step * 10 + k, with the step counted in local 4. Step 0 adds 0 to 4 and
    // step 3 adds 30 to 34, so no name is added twice and the total is 20.
    for (int k = 0; k < 5; ++k)
        adds += "getlocal1\ngetlocal 4\npushint 10\nmultiply_i\npushint " + std::to_string(k) +
                "\nadd_i\npushint 1\nsetproperty $L\n";
    const std::string code =
        "pushint 0\nsetlocal 4\npushint 0\nsetlocal2\nloop:\nhasnext2 1 2\niffalse done\n"
        "getlocal1\ngetlocal1\ngetlocal2\nnextname\ndeleteproperty $L\npop\n"
        "getlocal 4\npushint 4\nifge.int skip\n" +
        adds + "skip:\ninclocal_i 4\njump loop\ndone:\ngetlocal 4\nreturnvalue";
    // Run is used instead of Outcome so that the kind of the result can be checked as well as its
    // value.
    const Value o = Dynamic({{"a", 1}, {"b", 2}, {"c", 3}});
    Run(code, o);
    ASSERT_FALSE(TakePendingError(Vm()).Pending);
    EXPECT_EQ(Result.GetKind(), Value::kInt);
    // The program returns its number of steps. The three original properties must all be met, and
    // no more can be than those 3, the 20 added and the prototype's p, which is 24. Any count
    // between is accepted, since a property added during the walk may land before or after the
    // cursor.
    EXPECT_GE(Result.AsInt(), 3);
    EXPECT_LE(Result.AsInt(), 3 + 20 + 1);
}

} // namespace
