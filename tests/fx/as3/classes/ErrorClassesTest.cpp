/*
 * Checks how the Error classes behave for a script and for native code: construction with and
 * without new, text forms, creation on first use, and errors the machine raises itself. A test
 * resolves a class by name, builds an instance from script values, then reads its properties or
 * text back. Errors are not C++ exceptions here; they wait as state on the VM, so a test takes or
 * clears the pending one before it goes on to the next step. ClassesFixture supplies the machine
 * and the name and string helpers.
 */
#include "ClassesFixture.h"

#include "fx/as3/classes/Error.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::UInt;

namespace
{

class ErrorClasses : public LsTest::ClassesFixture
{
protected:
    // Made on first use through the registry.
    ClassTraits* Resolve(const char* name, const char* package = "")
    {
        // The namespace stays in a local reference for the whole lookup, because the name is built
        // from its raw pointer.
        SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, package);
        return Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name(name, ns.GetPtr()));
    }
    // Already made, or null.
    ClassTraits* Existing(const char* name)
    {
        // Reads the domain's table without resolving, so asking does not create the class. The
        // first-use test depends on that.
        return Vm().GetUserAppDomain()->GetClassTraitsByQName(M->Str(name), Vm().GetPublicNamespace());
    }
    Value New(const char* name, std::initializer_list<Value> args)
    {
        ClassTraits* ct = Resolve(name);
        EXPECT_NE(ct, nullptr) << name;
        // EXPECT_NE records a failure but lets the function go on, so a null class must still be
        // handled here.
        return ct ? Convert(ct->GetClass(), args, true) : Value();
    }
    Value Get(const Value& object, const char* name)
    {
        Value v;
        // The cast is unchecked: the caller must pass a value that holds an object.
        EXPECT_TRUE(static_cast<AS3::Object*>(object.GetObject())->GetProperty(M->Name(name), v)) << name;
        return v;
    }
    // Strings as text, the null String or null object as "<null>".
    std::string Show(const Value& v) { return v.IsNull() ? "<null>" : Vm().ValueToString(v).ToCStr(); }
};

TEST_F(ErrorClasses, ConstructionSetsMessageNameAndId)
{
    // Arguments are message, then id, and both are converted: URIError given 3 reads back the
    // message "3", and RangeError given the string "7" gets errorID 7. With an empty message the
    // text form is the class name alone, without a colon.
    const struct Case
    {
        const char* cls;
        std::vector<Value> args;
        const char* message;
        const char* name;
        int32_t id;
        const char* text; // toString
    } cases[] = {
        {"Error", {}, "", "Error", 0, "Error"},
        {"TypeError", {Str("x")}, "x", "TypeError", 0, "TypeError: x"},
        // A null message is not an empty one: it reads "null" in the text form.
        {"Error", {LsTest::Null()}, "<null>", "Error", 0, "Error: null"},
        {"Error",
         {Value::ConstructString(Vm().GetStringManager().CreateNullString())},
         "<null>",
         "Error",
         0,
         "Error: null"},
        {"Error", {Str("m"), Int(5)}, "m", "Error", 5, "Error: m"},
        {"RangeError", {Str("m"), Str("7")}, "m", "RangeError", 7, "RangeError: m"},
        {"URIError", {Int(3), Int(1), Int(2)}, "3", "URIError", 1, "URIError: 3"}, // extra arguments ignored
        {"UninitializedError", {Str("")}, "", "UninitializedError", 0, "UninitializedError"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ClassTraits* ct = Resolve(c.cls);
        ASSERT_NE(ct, nullptr);
        Value e;
        // Called directly instead of through New, since an initializer_list cannot be built from
        // the row's vector.
        ct->GetClass()->Construct(e, unsigned(c.args.size()), c.args.data(), false);
        ASSERT_FALSE(Vm().IsException());
        EXPECT_EQ(Show(Get(e, "message")), c.message);
        EXPECT_EQ(Show(Get(e, "name")), c.name);
        EXPECT_EQ(Get(e, "errorID").AsInt(), c.id);
        EXPECT_EQ(Text(Call(e, "toString", {}, false)), c.text);
        EXPECT_EQ(Show(e), c.text); // the string form goes through the prototype's toString
        // Called without new, the class makes a new error all the same (no coercion of the argument).
        Value called;
        ct->GetClass()->Call(Value(), called, unsigned(c.args.size()), c.args.data());
        ASSERT_FALSE(Vm().IsException());
        ASSERT_TRUE(called.IsObject());
        // The first error is still held by e, so a different address proves that a second object
        // was made.
        EXPECT_NE(called.GetObject(), e.GetObject());
        EXPECT_EQ(Get(called, "errorID").AsInt(), c.id);
        EXPECT_EQ(Show(called), c.text);
    }
}

// The prefix of the text form comes from the object's class. Writing the name property changes
// what name reads, but toString still answers "TypeError: bad".
TEST_F(ErrorClasses, ToStringUsesTheClassNotTheNameMember)
{
    const Value e = New("TypeError", {Str("bad")});
    auto* object = static_cast<AS3::Object*>(e.GetObject());
    ASSERT_TRUE(object->SetProperty(M->Name("name"), Str("Other")));
    EXPECT_EQ(Show(Get(e, "name")), "Other");
    EXPECT_EQ(Text(Call(e, "toString", {}, false)), "TypeError: bad");
    // Dynamic: a script may add properties.
    ASSERT_TRUE(object->SetProperty(M->Name("extra"), Int(1)));
    EXPECT_EQ(Get(e, "extra").AsInt(), 1);
}

TEST_F(ErrorClasses, StackTraceIsTheTextNullAndTheStaticsRaise1001)
{
    const Value e = New("Error", {});
    const Value trace = Call(e, "getStackTrace", {}, false);
    ASSERT_TRUE(trace.IsString());
    // The trace is a real string of the four letters n-u-l-l, not a null String, hence both
    // checks.
    EXPECT_FALSE(trace.IsNull());
    EXPECT_EQ(Text(trace), "null");

    // Statics live on the class object, so that object is wrapped as the receiver of the calls.
    const Value errorClass = Value::ConstructObject(Resolve("Error")->GetClass());
    for (const char* statics : {"getErrorMessage", "throwError"})
    {
        SCOPED_TRACE(statics);
        const Value result = Call(errorClass, statics, {Int(1009)}, false);
        LsTest::PendingError raised = LsTest::TakePendingError(Vm());
        EXPECT_TRUE(raised.Pending);
        EXPECT_EQ(raised.ClassName, "Error");
        // The argument 1009 does not become the id; both statics raise 1001 whatever message
        // number they were asked about here.
        EXPECT_EQ(raised.Id, 1001);
        EXPECT_TRUE(result.IsUndefined());
    }
}

TEST_F(ErrorClasses, ClassesAreMadeOnFirstUseOnce)
{
    // Has to come before the first Resolve of this name, which would create the class and spoil
    // the check.
    EXPECT_EQ(Existing("ReferenceError"), nullptr);
    ClassTraits* made = Resolve("ReferenceError");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Existing("ReferenceError"), made);
    EXPECT_EQ(Resolve("ReferenceError"), made);
    Class* object = made->GetClass();
    EXPECT_EQ(Resolve("ReferenceError")->GetClass(), object);

    // A native raise makes its class too, and its parent comes with it.
    EXPECT_EQ(Existing("SecurityError"), nullptr);
    Vm().ThrowSecurityError(FormatErrorText(2000, Vm()));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).ClassName, "SecurityError");
    ASSERT_NE(Existing("SecurityError"), nullptr);
    // Class traits lead to their parent's class traits; comparing the instance traits by address
    // shows the parent is the very Error class in the table, not a second one.
    EXPECT_EQ(&static_cast<ClassTraits*>(Existing("SecurityError")->GetParent())->GetInstanceTraits(),
              &Existing("Error")->GetInstanceTraits());

    ClassTraits* memory = Resolve("MemoryError", "flash.errors");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->GetInstanceTraits().GetQualifiedName(true).ToCStr(),
              std::string("flash.errors.MemoryError"));
    EXPECT_EQ(Resolve("MemoryError"), nullptr); // not in the public top-level package
}

TEST_F(ErrorClasses, NativeRaisesCarryTheNumberAlone)
{
    // toFixed with 30 digits.
    Value digits = UInt(30);
    (void)Call(LsTest::Number(1), "toFixed", {digits});
    ASSERT_TRUE(Vm().IsException());
    // The value is copied out before the exception is cleared, and cleared before the reads below,
    // so toString and the property lookups run with nothing pending.
    const Value thrown = Vm().GetExceptionValue();
    Vm().ClearException();
    EXPECT_EQ(Show(thrown), "RangeError: Error #1002");
    EXPECT_EQ(Show(Get(thrown, "message")), "Error #1002");
    EXPECT_EQ(Get(thrown, "errorID").AsInt(), 1002);
    EXPECT_EQ(Show(Get(thrown, "name")), "RangeError");

    Vm().ThrowTypeError(FormatErrorText(1009, Vm()));
    const Value typeError = Vm().GetExceptionValue();
    Vm().ClearException();
    EXPECT_EQ(Show(typeError), "TypeError: Error #1009");
}

TEST_F(ErrorClasses, ScriptSubclassesGetTheErrorLayout)
{
    ClassTraits* error = Resolve("Error");
    ASSERT_NE(error, nullptr);
    SPtr<InstanceTraits> sub;
    // Builds by hand the traits of a class derived from Error, with Error's instance traits as
    // parent. SetNoAddRef takes over the reference the new object starts with.
    sub.SetNoAddRef(new (Vm().GetHeap()) InstanceTraits(Vm(), M->Str("AppError"), nullptr,
                                                        &error->GetInstanceTraits(), true, false));
    ASSERT_TRUE(sub);
    Value made;
    sub->MakeInstance(made, *sub);
    auto* record = dynamic_cast<instance::Error*>(static_cast<AS3::Object*>(made.GetObject()));
    // A non-null result shows the instance was laid out as the native error record, which native
    // code expects behind any object whose class descends from Error.
    ASSERT_NE(record, nullptr);
    // The name comes from the subclass's own traits, not from the parent.
    EXPECT_EQ(Show(Get(made, "name")), "AppError");
    EXPECT_EQ(Text(Call(made, "toString", {}, false)), "AppError");
}

} // namespace
