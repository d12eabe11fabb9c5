#include "PropertyFixture.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Raises on every call and leaves the result untouched, so an instruction that calls it in the
// middle of a conversion has to take its error path.
void Raise(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    vm.ThrowError(FormatErrorText(77, vm));
}
// Static storage matters here: the tests store this address in hand-built values, and it has to
// outlive them.
const ThunkInfo RaiseThunk = {&Raise, nullptr, "valueOf", nullptr, 0, 0};

// Logs the names HasProperty is asked about ("@" marks an attribute, "ns::" a namespace other than
// the public one) and answers true for "yes".
class HasLog final : public Instance
{
public:
    using Instance::Instance;
    // Each query appends one entry, so both the number of calls and their order can be read from
    // the log. For example, a public name "a" asked as an attribute with prototypes gives "@a;",
    // and without prototypes "@a(own);".
    bool HasProperty(const Multiname& mn, bool checkPrototypes) override
    {
        const Namespace* ns = mn.GetNamespace();
        // Namespaces are compared by address, not by kind or URI, so a separately made namespace
        // is logged even when its kind is public. A name without a namespace gets no prefix.
        if (ns && ns != &GetVM().GetPublicNamespace()) Log += std::string(ns->GetUri().ToCStr()) + "::";
        if (mn.GetKind() & Multiname::Flag_Attribute) Log += "@";
        const std::string name = GetVM().ValueToString(mn.GetName()).ToCStr();
        Log += name + (checkPrototypes ? ";" : "(own);");
        // The answer depends on the local name alone; "yes" in a foreign namespace is still found.
        return name == "yes";
    }
    std::string Log;
};
// The logging class is created under the recorder's stub class, so fields added to HasLog must not
// make it outgrow the recorder.
static_assert(sizeof(HasLog) <= sizeof(LsTest::RecorderInstance), "fits the recorder's instance size");

using HasLogTraits = LsTest::PlacedInstanceTraits<HasLog>;

// XML switched on; element escaping brackets the text.
class EnabledXML final : public XMLSupport
{
public:
    // Keeps a reference, so the machine has to outlive this object.
    explicit EnabledXML(VM& vm) : Machine(vm) {}
    bool IsEnabled() const override { return true; }
    // Rewrites the value in place after converting it to a string: "x" becomes "[x]". The brackets
    // prove that the instruction's result came through this object.
    bool EscapeElement(Value& v) override
    {
        const Lodestone::Fx::ASString s = Machine.ValueToString(v);
        v.SetString(Machine.GetStringManager().CreateString((std::string("[") + s.ToCStr() + "]").c_str()));
        return true;
    }

private:
    VM& Machine;
};

// Shared helpers that build unusual operands and reduce the outcome of a snippet to comparable
// text.
class TypeRoutines : public LsTest::PropertyFixture
{
protected:
    void SetUp() override
    {
        // The base setup has to come first, since the name table and the classes used below belong
        // to it.
        PropertyFixture::SetUp();
        Names["none"] = 0; // a missing class operand
        // The returned traits are dropped; the calls are made for their effect, before any snippet
        // names one of these classes.
        for (ClassIndex i : {ClassA, ClassB, ClassC, ClassD})
            ClassOf(i);
    }

    // The result as text ("null", "undefined", "'text'", "int:5", "true", "object"), or the raised
    // error as "Class#id".
    std::string Outcome(const std::string& code, const Value& a1 = {}, const Value& a2 = {})
    {
        Run(code, a1, a2);
        // The error is looked at before Result, because after a raise Result holds no answer of
        // this run. Taking it also keeps it from being reported for the next snippet.
        const PendingError e = TakePendingError(Vm());
        if (e.Pending) return e.ClassName + "#" + std::to_string(e.Id);
        return Show(Result);
    }
    // Kinds without a case of their own, such as unsigned and floating numbers, come out as
    // "kind:" and the numeric kind, so an unexpected result kind shows up as a mismatch.
    std::string Show(const Value& v)
    {
        switch (v.GetKind())
        {
        case Value::kUndefined:
            return "undefined";
        case Value::kBoolean:
            return v.AsBool() ? "true" : "false";
        case Value::kInt:
            return "int:" + std::to_string(v.AsInt());
        case Value::kString:
            // A string value without a string is kept apart from the null object, because the
            // instructions treat the two differently.
            return v.IsNull() ? "nullstring" : "'" + Text(v) + "'";
        case Value::kObject:
            return v.GetObject() ? "object" : "null";
        default:
            return "kind:" + std::to_string(v.GetKind());
        }
    }

    // Gives the class itself as a value, for the operand of the late-bound tests, not an instance
    // of it.
    Value ClassObject(ClassIndex i) { return Value::ConstructObject(ClassOf(i).GetClass()); }
    Value Plain() { return Value::ConstructObject(Vm().MakeObject().GetPtr()); }
    // An object of the stub recorder class with the instance builtin kind.
    Value OfKind(int32_t kind)
    {
        NativeClassKinds kinds;
        kinds.InstanceKind = kind;
        ClassTraits* ct = M->Make<ClassTraits, LsTest::RecorderTraits>(LsTest::Stub::Recorder, kinds);
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded here and the next line falls back to undefined instead of using a null pointer.
        EXPECT_NE(ct, nullptr);
        return ct ? M->New(*ct) : Value();
    }
    // A Function object whose prototype is class i's prototype.
    Value FunctionWithPrototypeOf(ClassIndex i)
    {
        const Value f = M->New(Vm().GetClassTraitsFunction());
        // Guards the premise of the callers: if the value were not of the function kind, the
        // instanceof and typeof cases would be testing something else.
        EXPECT_EQ(Traits::Kind_Function, Vm().GetInstanceTraitsOfValue(f).GetBuiltinKind());
        Set(f, "prototype", Value::ConstructObject(&ClassOf(i).GetClass()->GetPrototype()));
        return f;
    }
    // A value of string kind that holds no string: coerce_s keeps it as it is, convert_o rejects
    // it like null, and typeof calls it "object".
    Value NullString() { return Value::ConstructString(Vm().GetStringManager().CreateNullString()); }
};

// Covers conversions that replace a stack slot where it lies. With 5 and then 1 pushed, "coerce_s
// 1" turns the 5 into '5'; popping the 1 returns '5', while returning at once gives int:1.
TEST_F(TypeRoutines, ConversionsAndCoercionsInPlace)
{
    const Value b = New(ClassB);
    // The rows contrast close relatives: coerce_s turns undefined into null, but convert_s makes
    // null the text 'null'. convert_o rejects missing values, not false ones, so int 0 passes
    // through unchanged.
    const struct
    {
        const char* Code;
        Value A1;
        const char* Expected;
    } cases[] = {
        {"getlocal1\ncoerce_s 0\nreturnvalue", Value(), "null"},
        {"getlocal1\ncoerce_s 0\nreturnvalue", Null(), "null"},
        {"getlocal1\ncoerce_s 0\nreturnvalue", NullString(), "nullstring"},
        {"getlocal1\ncoerce_s 0\nreturnvalue", Int(5), "'5'"},
        // The depth operand addresses the value under the top; the top stays as it was.
        {"getlocal1\npushint 1\ncoerce_s 1\npop\nreturnvalue", Int(5), "'5'"},
        {"getlocal1\npushint 1\ncoerce_s 1\nreturnvalue", Int(5), "int:1"},
        {"getlocal1\nconvert_s\nreturnvalue", Null(), "'null'"},
        {"getlocal1\nconvert_s\nreturnvalue", Number(2.5), "'2.5'"},
        {"getlocal1\nconvert_o\nreturnvalue", Value(), "TypeError#1009"},
        {"getlocal1\nconvert_o\nreturnvalue", Null(), "TypeError#1009"},
        {"getlocal1\nconvert_o\nreturnvalue", NullString(), "TypeError#1009"},
        {"getlocal1\nconvert_o\nreturnvalue", Int(0), "int:0"},
        {"getlocal1\ncoerce A 0\nreturnvalue", b, "object"},
        {"getlocal1\npushint 1\ncoerce A 1\npop\nreturnvalue", Value(), "null"},
        {"getlocal1\ncoerce A 0\nreturnvalue", New(ClassC), "TypeError#1034"},
        {"getlocal1\ncoerce $none 0\nreturnvalue", b, "ReferenceError#1069"},
        {"getlocal1\npushint 1\nconvert_b 1\npop\nreturnvalue", Str(""), "false"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(Outcome(c.Code, c.A1), c.Expected);
    }
}

// Runs the class tests against a hierarchy in which B extends A and C is unrelated to both, so a B
// instance passes as an A and a C instance does not.
TEST_F(TypeRoutines, ClassTests)
{
    const Value a = New(ClassA), b = New(ClassB), c = New(ClassC);
    const Value classA = ClassObject(ClassA), viaPrototype = FunctionWithPrototypeOf(ClassA);
    // No prototype is set on this function; instanceof against it is expected to answer false, not
    // to raise.
    const Value noPrototype = M->New(Vm().GetClassTraitsFunction());
    auto prototypeOf = [&](ClassIndex i)
    { return Value::ConstructObject(&ClassOf(i).GetClass()->GetPrototype()); };
    Class* objectClass = Vm().GetObjectClass();
    const Value objectClassValue = Value::ConstructObject(objectClass);
    const Value objectPrototype = Value::ConstructObject(&objectClass->GetPrototype());
    // An object made from B's prototype, as new on a function whose prototype it is makes one.
    SPtr<Object> linked = MakeLinkedObject(Vm(), ClassOf(ClassB).GetClass()->GetPrototype());
    // The link to A comes through the prototypes: the object's chain goes to B's prototype and
    // from there to A's. The smart pointer above stays in scope for the whole table.
    const Value madeByFunction = Value::ConstructObject(linked.GetPtr());
    // The error tells which check refused the class operand. For astypelate null gives 1009,
    // undefined 1010 and any other non-class value here 1041, whereas istypelate gives 1041 for
    // null too. In the ifistype rows a B instance jumps to "yes" and returns 1, and a C instance
    // falls through and returns 0.
    const struct
    {
        const char* Code;
        Value A1, A2;
        const char* Expected;
    } cases[] = {
        // astype and astypelate keep instances of the class and of its subclasses.
        {"getlocal1\nastype A\nreturnvalue", b, {}, "object"},
        {"getlocal1\nastype A\nreturnvalue", c, {}, "null"},
        {"getlocal1\nastype A\nreturnvalue", Value(), {}, "null"},
        {"getlocal1\nastype B\nreturnvalue", b, {}, "object"},
        {"getlocal1\nastype A\nreturnvalue", a, {}, "object"},
        {"getlocal1\nastype $none\nreturnvalue", a, {}, "TypeError#1014"},
        {"getlocal1\ngetlocal2\nastypelate\nreturnvalue", b, classA, "object"},
        {"getlocal1\ngetlocal2\nastypelate\nreturnvalue", c, classA, "null"},
        {"getlocal1\ngetlocal2\nastypelate\nreturnvalue", b, Null(), "TypeError#1009"},
        {"getlocal1\ngetlocal2\nastypelate\nreturnvalue", b, Value(), "TypeError#1010"},
        {"getlocal1\ngetlocal2\nastypelate\nreturnvalue", b, Plain(), "TypeError#1041"},
        {"getlocal1\ngetlocal2\nastypelate\nreturnvalue", b, Int(1), "TypeError#1041"},
        {"getlocal1\nistype A\nreturnvalue", b, {}, "true"},
        {"getlocal1\nistype A\nreturnvalue", c, {}, "false"},
        {"getlocal1\ngetlocal2\nistypelate\nreturnvalue", b, classA, "true"},
        {"getlocal1\ngetlocal2\nistypelate\nreturnvalue", b, Null(), "TypeError#1041"},
        {"getlocal1\nifistype A yes\npushint 0\nreturnvalue\nyes:\npushint 1\nreturnvalue", b, {}, "int:1"},
        {"getlocal1\nifistype A yes\npushint 0\nreturnvalue\nyes:\npushint 1\nreturnvalue", c, {}, "int:0"},
        // instanceof: a class walks the value's class chain, a function compares its prototype with
        // the prototypes along it.
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", b, classA, "true"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", c, classA, "false"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", b, viaPrototype, "true"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", c, viaPrototype, "false"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", Null(), viaPrototype, "false"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", b, noPrototype, "false"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", Value(), classA, "false"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", b, Plain(), "TypeError#1040"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", b, Null(), "TypeError#1040"},
        // A class's prototype chains to its base class's, and is no instance of its own class.
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", prototypeOf(ClassB), classA, "true"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", prototypeOf(ClassA), classA, "false"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", objectPrototype, objectClassValue, "false"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", prototypeOf(ClassA), objectClassValue, "true"},
        // An object whose chain goes on from B's prototype is an instance of B and A, not of C.
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", madeByFunction, ClassObject(ClassB), "true"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", madeByFunction, classA, "true"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", madeByFunction, viaPrototype, "true"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", madeByFunction, ClassObject(ClassC), "false"},
        // A number of any kind has Number's chain.
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", Int(3),
         Value::ConstructObject(Vm().GetNumberClass()), "true"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", Int(3), Value::ConstructObject(Vm().GetIntClass()),
         "false"},
        {"getlocal1\ngetlocal2\ninstanceof\nreturnvalue", Int(3), objectClassValue, "true"},
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE(t.Code);
        EXPECT_EQ(Outcome(t.Code, t.A1, t.A2), t.Expected);
    }
}

// Checks which name the in instruction builds from its left operand and how it puts the question
// to the receiver.
TEST_F(TypeRoutines, InBuildsThePublicNameAndAsksWithPrototypes)
{
    ClassTraits* ct = M->Make<ClassTraits, HasLogTraits>(LsTest::Stub::Recorder);
    ASSERT_NE(ct, nullptr);
    const Value o = M->New(*ct);
    // Has the public kind but its own URI, so it is a different object from the machine's public
    // namespace and shows up in the log as "urn:q::".
    SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, "urn:q");
    const struct
    {
        Value Name;
        const char* Log;
        const char* Expected;
    } cases[] = {
        {Str("yes"), "yes;", "true"},
        {Str("@a"), "@a;", "false"},
        {Int(3), "3;", "false"},
        {LsTest::MakeQName(Vm(), ns.GetPtr(), "yes"), "urn:q::yes;", "true"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Log);
        // The same object serves all rows, so entries of the previous row would otherwise be left
        // in front.
        static_cast<HasLog*>(o.GetObject())->Log.clear();
        // The name is pushed first and the receiver second, hence the name in register 1 and the
        // object in register 2.
        EXPECT_EQ(Outcome("getlocal1\ngetlocal2\nin\nreturnvalue", c.Name, o), c.Expected);
        // Comparing the whole log also catches a repeated query, which would read "yes;yes;", and
        // one without prototypes, which would read "yes(own);".
        EXPECT_EQ(static_cast<HasLog*>(o.GetObject())->Log, c.Log);
    }
    // All three forms of a missing receiver are expected to raise the same error.
    for (const Value& receiver : {Null(), Value(), NullString()})
        EXPECT_EQ(Outcome("getlocal1\ngetlocal2\nin\nreturnvalue", Str("a"), receiver), "TypeError#1009");
    // A primitive receiver: its class's fixed properties, then its prototypes.
    EXPECT_EQ(Outcome("getlocal1\ngetlocal2\nin\nreturnvalue", Str("nothing"), Int(5)), "false");
    // Together with the previous case this shows that a real lookup takes place on the number,
    // instead of a fixed answer for primitives.
    EXPECT_EQ(Outcome("getlocal1\ngetlocal2\nin\nreturnvalue", Str("toString"), Int(5)), "true");
}

// Checks the text typeof gives for each kind of value, including kinds put together by hand
// because no literal yields them.
TEST_F(TypeRoutines, TypeofByKind)
{
    Value thunk;
    // The flags select which payload member is read, so the kind and the pointer have to be set as
    // a pair. typeof does not call the function; it has to recognise the kind.
    thunk.SetFlags(Value::kThunk);
    thunk.GetPayload().W0.pThunk = &RaiseThunk;
    Value ns;
    ns.SetNamespace(&Vm().GetPublicNamespace());
    Value traitsValue;
    traitsValue.SetFlags(Value::kInstanceTraits);
    // The pointer is borrowed from class A's traits, which the fixture keeps for the duration of
    // the test.
    traitsValue.GetPayload().W0.pInstanceTraits = &ClassOf(ClassA).GetInstanceTraits();
    // An empty string is still "string", while a string value without a string is "object", the
    // same as null.
    const struct
    {
        Value V;
        const char* Expected;
    } cases[] = {
        {Value(), "undefined"},
        {Bool(false), "boolean"},
        {Int(1), "number"},
        {LsTest::UInt(1), "number"},
        {Number(0.5), "number"},
        {Str(""), "string"},
        {NullString(), "object"},
        {Null(), "object"},
        {New(ClassA), "object"},
        {ns, "object"},
        {OfKind(Traits::Kind_XML), "xml"},
        {OfKind(Traits::Kind_XMLList), "xml"},
        {FunctionWithPrototypeOf(ClassA), "function"},
        {thunk, "function"},
        {traitsValue, "unknown"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Expected);
        // The result is itself a string, so Outcome quotes it: the row for int 1 compares with
        // 'number', quotes included.
        EXPECT_EQ(Outcome("getlocal1\ntypeof\nreturnvalue", c.V), std::string("'") + c.Expected + "'");
    }
}

TEST_F(TypeRoutines, XmlFilterAndEscapes)
{
    // Returning 7 shows that checkfilter let the value pass and that execution went on after it.
    const char* filter = "getlocal1\ncheckfilter\npushint 7\nreturnvalue";
    EXPECT_EQ(Outcome(filter, OfKind(Traits::Kind_XML)), "int:7");
    EXPECT_EQ(Outcome(filter, OfKind(Traits::Kind_XMLList)), "int:7");
    // The instruction after checkfilter would set register 2; a handler answers what it holds.
    const char* observed = R"(
        pushbyte 1
        setlocal2
    from:
        getlocal1
        checkfilter
        pushbyte 7
        setlocal2
    to:
        getlocal2
        returnvalue
    catch:
        getlocal2
        returnvalue
        .handler from to catch
    )";
    EXPECT_EQ(Outcome(observed, OfKind(Traits::Kind_XML)), "int:7");
    // An ordinary instance, null, a number and a class object all have to be refused; having an
    // object behind the value is not enough.
    for (const Value& v : {New(ClassA), Null(), Int(1), ClassObject(ClassA)})
    {
        EXPECT_EQ(Outcome(filter, v), "TypeError#1123");
        EXPECT_EQ(Outcome(observed, v), "int:1") << "the next instruction ran after the error";
    }

    // The greater-than sign stays as it is, while tab, newline and carriage return become numeric
    // references.
    EXPECT_EQ(Outcome("getlocal1\nesc_xattr\nreturnvalue", Str("a&b<\"c'>\t\n\r")),
              "'a&amp;b&lt;&quot;c&apos;>&#x9;&#xA;&#xD;'");
    // A value that is not a string is converted to one before escaping.
    EXPECT_EQ(Outcome("getlocal1\nesc_xattr\nreturnvalue", Int(5)), "'5'");
    // Without XML support (the machine's default one removed) element escaping is refused.
    Vm().SetXMLSupport(nullptr);
    EXPECT_EQ(Outcome("getlocal1\nesc_xelem\nreturnvalue", Str("x")), "VerifyError#1001");
    EnabledXML xml(Vm());
    // The machine is given the address of a local object, so it has to be detached again at the
    // end of the test, before that object is destroyed and while the machine still exists.
    Vm().SetXMLSupport(&xml);
    EXPECT_EQ(Outcome("getlocal1\nesc_xelem\nreturnvalue", Str("x")), "'[x]'");
    Vm().SetXMLSupport(nullptr);
}

// Covers a numeric conversion that fails on a value beneath the top of the stack, where another
// value lies above the one being converted.
TEST_F(TypeRoutines, ValueOfRaisingBelowTheTopReachesTheHandler)
{
    Value o = Value::ConstructObject(Vm().MakeObject().GetPtr());
    Value f;
    f.SetFlags(Value::kThunk);
    f.GetPayload().W0.pThunk = &RaiseThunk;
    // An own dynamic property named valueOf makes the conversion of this object call the raising
    // function.
    static_cast<Object*>(o.GetObject())->AddDynamicValue(M->Str("valueOf"), f, 0);
    for (const char* convert : {"convert_i", "convert_u", "convert_d"})
    {
        SCOPED_TRACE(convert);
        // The stack holds the object and then 1, and operand 1 addresses the object. If the error
        // were lost, the code would run on and return 2; the handler returns 3.
        const std::string code = std::string("getlocal1\npushint 1\nfrom:\n") + convert +
                                 " 1\nto:\npushint 2\nreturnvalue\ncatch:\npushint 3\nreturnvalue\n"
                                 ".handler from to catch";
        EXPECT_EQ(Outcome(code, o), "int:3");
    }
}

// Checks that an instruction that fails releases its operands exactly once.
TEST_F(TypeRoutines, ErrorPathsKeepReferenceCounts)
{
    const Value o = New(ClassA);
    GcObject* object = o.GetObject();
    // Taken while the test's own value holds the object, so the count cannot drop to zero during
    // the runs unless a reference is released too often.
    const uint32_t before = object->GetRefCount();
    // Each snippet fails with the counted object among its operands. In the in snippet it serves
    // as the name, and the null receiver causes the error.
    const char* codes[] = {
        "getlocal1\ngetlocal2\nastypelate\nreturnvalue",
        "getlocal1\ngetlocal2\nistypelate\nreturnvalue",
        "getlocal1\ngetlocal2\ninstanceof\nreturnvalue",
        "getlocal1\npushnull\nin\nreturnvalue",
        "getlocal1\ncoerce C 0\nreturnvalue",
        "getlocal1\ncheckfilter\nreturnvalue",
        "getlocal1\nastype $none\nreturnvalue",
    };
    for (const char* code : codes)
    {
        SCOPED_TRACE(code);
        // The same object goes into both registers, so the late-bound tests hold it as value and
        // as class operand. A "#" in the outcome marks a raised error and shows that the failing
        // path was really taken.
        EXPECT_NE(Outcome(code, o, o).find('#'), std::string::npos);
        // A higher count would mean a leaked reference, a lower one a double release. Checking
        // after every snippet ties the difference to the one named in the trace.
        EXPECT_EQ(object->GetRefCount(), before);
    }
    // This path raises nothing but also drops the operand: an A instance is no B, so null takes
    // its place on the stack and the reference to the object has to be released.
    EXPECT_EQ(Outcome("getlocal1\nastype B\nreturnvalue", o), "null");
    EXPECT_EQ(object->GetRefCount(), before);
}

} // namespace
