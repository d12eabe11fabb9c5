// The script members of XML and XMLList as a script calls them, the settings methods, the XMLList
// constructor, the E4X reads, deletes and descendant searches, and describeType.
#include "ClassesFixture.h"

#include "fx/as3/classes/XML.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;

namespace
{

// Receivers come from Parse and NewList, and Run turns any outcome of a member call into one
// string, so a table row can expect a value, a null or an error in the same column. Error takes
// the pending exception; the helpers call it right after each script call, so that one call's
// failure is not charged to the next.
class XMLMembers : public LsTest::ClassesFixture
{
protected:
    void SetUp() override
    {
        LsTest::ClassesFixture::SetUp();
        // With pretty printing off an element prints on one line, so the expected strings hold no
        // indentation. The items of a list are still parted by a newline, as in "<b>x</b>\n<c/>".
        Classes::GetXMLSettings(Vm()).PrettyPrinting = false;
    }
    Value Parse(const char* text)
    {
        const Value arg = Str(text);
        Value result;
        // Text that does not parse fails the test here, and reading Error also clears the
        // exception, so a bad input cannot show up later as the failure of some member call.
        Classes::ConstructXML(Vm(), result, 1, &arg);
        EXPECT_EQ(Error(), "");
        return result;
    }
    // The pending error as "Class #id" (taken), or "".
    std::string Error()
    {
        // The empty string stands for no error, which is why the callers test error.empty() before
        // they use a result.
        if (!Vm().IsException()) return "";
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        return e.ClassName + " #" + std::to_string(e.Id);
    }
    // The flag picks the class: true for XMLList, false for XML.
    Value ClassValue(bool list) { return Value::ConstructObject(Classes::GetXMLClassObject(Vm(), list)); }
    Value NewList(std::initializer_list<Value> args)
    {
        return Convert(Classes::GetXMLClassObject(Vm(), true), args, true);
    }
    // The XML form of a node or a list, or the pending error.
    std::string Xml(const Value& v)
    {
        const Value s = Call(v, "toXMLString", {});
        // Read before s is used: after a failed call s holds no text worth comparing, so the error
        // takes its place.
        const std::string error = Error();
        return error.empty() ? Text(s) : error;
    }
    std::string Str_(const Value& v)
    {
        const Value s = Call(v, "toString", {});
        const std::string error = Error();
        return error.empty() ? Text(s) : error;
    }
    int32_t Length(const Value& v) { return Call(v, "length", {}).AsInt(); }
    // Runs receiver.name(args) and answers the result's text form or the error.
    std::string Run(const Value& receiver, const char* name, std::vector<Value> argv)
    {
        // The member is looked up in the builtin namespace, unlike the names Child makes, which
        // are public. The returned status is dropped because a failure is read from the pending
        // exception below.
        Value r;
        (void)Vm().ExecuteProperty(M->Name(name, &Vm().GetBuiltinNamespace()), receiver, r,
                                   unsigned(argv.size()), argv.data());
        const std::string error = Error();
        if (!error.empty()) return error;
        // The order matters: undefined, null, Boolean and int are spelled out first, and Text gets
        // only what is left. Nodes and lists go through toXMLString, which keeps the markup:
        // <b>x</b> stays "<b>x</b>", where toString would give "x".
        if (r.IsUndefined()) return "undefined";
        if (r.IsNull()) return "null";
        if (r.GetKind() == Value::kBoolean) return r.AsBool() ? "true" : "false";
        if (r.GetKind() == Value::kInt) return std::to_string(r.AsInt());
        if (Classes::AsXML(r) || Classes::AsXMLList(r)) return Xml(r);
        return Text(r);
    }
    Value Get(const Value& o, const Multiname& mn)
    {
        // o must hold an object, since the cast is not checked. When nothing is found r stays
        // undefined, and that is what the callers compare.
        Value r;
        (void)static_cast<Object*>(o.GetObject())->GetProperty(mn, r);
        return r;
    }
    Multiname Child(const char* name, bool attribute = false)
    {
        // A name such as "0" is passed as text too; the XML objects read it as an index. The
        // attribute flag is added to the kind and keeps its other bits, so the same name then asks
        // for @name.
        Multiname mn(&Vm().GetPublicNamespace(), Str(name));
        if (attribute) mn.SetKind(mn.GetKind() | Multiname::Flag_Attribute);
        return mn;
    }
};

TEST_F(XMLMembers, NodeMembersTakeTheirArgumentsApart)
{
    // The children of r are b at 0, the text t at 1 and c at 2; the rows on child and childIndex
    // count on that order.
    const Value doc = Parse("<r a='1'><b>x</b>t<c/></r>");
    // text() answers a list, and "0" takes its first item, so t is the text node itself and not a
    // list of one.
    const Value t = Get(Call(doc, "text", {}), Child("0"));
    // The rows share doc and t, so a row that changes its receiver needs a document of its own, as
    // the replace row on <r><a/><b/><a/></r> has.
    struct Case
    {
        const char* Label;
        Value Receiver;
        const char* Member;
        std::vector<Value> Args;
        const char* Expected;
    };
    // Passed as an argument, undefined differs from passing none: attribute(undefined) raises
    // 1508, while elements() without an argument selects every element.
    const Value undef;
    // A node acts as a list of one, so index 0 is enumerable and index 1 is not. child(0) depends
    // on the kind: on the element r it is the first child <b>x</b>, on the text t it is t itself.
    const Case cases[] = {
        {"index 0 is enumerable", doc, "propertyIsEnumerable", {Str("0")}, "true"},
        {"index 1 is not", doc, "propertyIsEnumerable", {Str("1")}, "false"},
        {"no argument", doc, "propertyIsEnumerable", {}, "false"},
        {"attribute of undefined", doc, "attribute", {undef}, "TypeError #1508"},
        {"child of null", doc, "child", {LsTest::Null()}, "TypeError #1508"},
        {"child 0 of a text is itself", t, "child", {LsTest::Int(0)}, "t"},
        {"child 1 of a text is nothing", t, "child", {LsTest::Int(1)}, ""},
        {"child 0 of an element is its first child", doc, "child", {LsTest::Int(0)}, "<b>x</b>"},
        {"attribute by name", doc, "attribute", {Str("a")}, "1"},
        {"the any-name", doc, "attribute", {Str("*")}, "1"},
        {"length is 1", t, "length", {}, "1"},
        {"a string is never contained", t, "contains", {Str("t")}, "false"},
        {"a text has no name", t, "name", {}, "null"},
        {"text insertion answers undefined", t, "insertChildAfter", {undef, Str("x")}, "undefined"},
        {"text prepend answers null", t, "prependChild", {Str("x")}, "null"},
        {"elements without a name", doc, "elements", {}, "<b>x</b>\n<c/>"},
        {"descendants without a name", doc, "descendants", {}, "<b>x</b>\nx\nt\n<c/>"},
        {"complex content", doc, "hasComplexContent", {}, "true"},
        {"a text is simple", t, "hasComplexContent", {}, "false"},
        {"child index", t, "childIndex", {}, "1"},
        {"a root has no parent", doc, "parent", {}, "undefined"},
        {"nodeKind", t, "nodeKind", {}, "text"},
        {"addNamespace of null", doc, "addNamespace", {LsTest::Null()}, "<r a=\"1\"><b>x</b>t<c/></r>"},
        {"replace with a string parses it",
         Parse("<r><a/><b/><a/></r>"),
         "replace",
         {Str("a"), Str("<z/>")},
         "<r><z/><b/></r>"},
        {"replace on a text is a no-op", t, "replace", {Str("a"), Str("z")}, "t"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        const std::string got = Run(c.Receiver, c.Member, c.Args);
        EXPECT_EQ(got, c.Expected);
    }
}

TEST_F(XMLMembers, ProcessingInstructionsByTarget)
{
    // Must precede Parse: the parser drops instructions while this is true, and nothing would be
    // left to select.
    Classes::GetXMLSettings(Vm()).IgnoreProcessingInstructions = false;
    const Value doc = Parse("<r><?a 1?><b/><?c 2?></r>");
    EXPECT_EQ(Run(doc, "processingInstructions", {}), "<?a 1?>\n<?c 2?>");
    EXPECT_EQ(Run(doc, "processingInstructions", {Str("*")}), "<?a 1?>\n<?c 2?>");
    EXPECT_EQ(Run(doc, "processingInstructions", {Str("c")}), "<?c 2?>");
    // The list holds the two instructions and b. Each item is asked for instructions among its own
    // children, and none has any, so the result is empty.
    EXPECT_EQ(Run(Call(doc, "children", {}), "processingInstructions", {}), "");
}

TEST_F(XMLMembers, RenamingChecksTheName)
{
    const Value doc = Parse("<r><b/>t</r>");
    // A read by name answers a list, here with one item. Calls such as setLocalName on that list
    // reach the element inside doc, so the later reads through b see the new name.
    const Value b = Get(doc, Child("b"));
    const Value t = Get(Call(doc, "text", {}), Child("0"));
    // A refused local name stays stored.
    EXPECT_EQ(Run(b, "setLocalName", {Str("1a")}), "TypeError #1117");
    EXPECT_EQ(Run(b, "localName", {}), "1a");
    // setName refuses before it changes anything.
    EXPECT_EQ(Run(b, "setName", {Str("2b")}), "TypeError #1117");
    // Still "1a", left by the refused setLocalName above, and not "2b": the two methods differ in
    // what a refusal leaves behind.
    EXPECT_EQ(Run(b, "localName", {}), "1a");
    // An accented letter starts a name.
    EXPECT_EQ(Run(b, "setName", {Str("\xC3\xA9t\xC3\xA9")}), "undefined");
    EXPECT_EQ(Run(b, "localName", {}), "\xC3\xA9t\xC3\xA9");
    // Texts and comments take no name.
    EXPECT_EQ(Run(t, "setLocalName", {Str("1a")}), "undefined");
    EXPECT_EQ(Run(t, "setName", {Str("x")}), "undefined");
    EXPECT_EQ(Xml(t), "t");

    // A conversion that raises leaves the name as it was, the error pending: the prototype's
    // toString raises 1004 on anything but XML.
    SPtr<Object> hostile = Vm().MakeObject();
    const Value proto =
        Get(Value::ConstructObject(Classes::GetXMLClassObject(Vm(), false)), Child("prototype"));
    const Value throwing = Get(proto, Child("toString"));
    // Both conversion functions are replaced, so the conversion to a string raises whichever of
    // the two it tries first.
    hostile->AddDynamicValue(M->Str("toString"), throwing, 0);
    hostile->AddDynamicValue(M->Str("valueOf"), throwing, 0);
    EXPECT_EQ(Run(b, "setLocalName", {Value::ConstructObject(hostile.GetPtr())}), "TypeError #1004");
    // The name is the one set before the failed call, so the argument is converted before the
    // element is touched.
    EXPECT_EQ(Run(b, "localName", {}), "\xC3\xA9t\xC3\xA9");
}

TEST_F(XMLMembers, PrototypeFunctions)
{
    const Value xmlClass = ClassValue(false);
    const Value proto = Get(xmlClass, Child("prototype"));
    const Value doc = Parse("<r><b/></r>");
    // Takes a function off the prototype and calls it on any receiver, which Run cannot do because
    // it looks the member up on the receiver. That lets a number stand as self.
    auto protoCall = [&](const Value& self, const char* name, std::initializer_list<Value> args)
    {
        Value fn = Get(proto, Child(name));
        std::vector<Value> argv(args);
        Value r;
        (void)Vm().ExecuteValue(fn, self, r, unsigned(argv.size()), argv.data(), false, true);
        const std::string error = Error();
        return error.empty() ? (r.GetKind() == Value::kBoolean ? (r.AsBool() ? "true" : "false") : Text(r))
                             : error;
    };
    // The prototype itself is an accepted receiver and reads as empty text, while a number as
    // receiver raises 1004.
    EXPECT_EQ(protoCall(proto, "toString", {}), "");
    EXPECT_EQ(protoCall(LsTest::Number(1.5), "toString", {}), "TypeError #1004");
    EXPECT_EQ(protoCall(doc, "hasOwnProperty", {Str("b")}), "true");
    // A wrong argument raises an ArgumentError and a wrong receiver a TypeError. The int 1 is
    // refused here although the string "0" is accepted as an index below.
    EXPECT_EQ(protoCall(doc, "hasOwnProperty", {LsTest::Int(1)}), "ArgumentError #1508");
    EXPECT_EQ(protoCall(doc, "propertyIsEnumerable", {Str("0")}), "true");
    EXPECT_EQ(protoCall(LsTest::Int(3), "hasOwnProperty", {Str("x")}), "TypeError #1004");
}

TEST_F(XMLMembers, ListMembers)
{
    // An empty list counts as simple content, and its parent is undefined, the same answer as for
    // a root node.
    const Value empty = NewList({});
    EXPECT_EQ(Length(empty), 0);
    EXPECT_EQ(Run(empty, "hasSimpleContent", {}), "true");
    EXPECT_EQ(Run(empty, "hasComplexContent", {}), "false");
    EXPECT_EQ(Run(empty, "parent", {}), "undefined");
    // Set before Parse so that the comment becomes a child. The children are then a, x, the
    // comment, y and b, which makes "4" the last valid index.
    Classes::GetXMLSettings(Vm()).IgnoreComments = false;
    const Value doc = Parse("<r><a>1</a>x<!--c-->y<b/></r>");
    const Value kids = Call(doc, "children", {});
    const Value texts = Call(doc, "text", {});
    // toString joins the texts of a simple list with nothing between them, toXMLString puts each
    // item on its own line.
    EXPECT_EQ(Str_(texts), "xy");
    EXPECT_EQ(Xml(texts), "x\ny");
    // A text and a comment: simple content, the comment left out of the string.
    const Value mixed = NewList({Str("x<!--c-->")});
    // The length shows that the comment is an item of the list, so its absence from the string
    // below comes from toString and not from the parser.
    EXPECT_EQ(Length(mixed), 2);
    EXPECT_EQ(Str_(mixed), "x");
    EXPECT_EQ(Run(kids, "propertyIsEnumerable", {Str("4")}), "true");
    // The list has two texts, at 0 and 1, so index 2 lies just past its end.
    EXPECT_EQ(Run(texts, "propertyIsEnumerable", {Str("2")}), "false");
    // All five items have r as their parent, so the list answers r. In the next check the two
    // fragments have no parent, and the answer is undefined.
    EXPECT_EQ(Run(kids, "parent", {}), Xml(doc));
    EXPECT_EQ(Run(NewList({Str("<a/><b/>")}), "parent", {}), "undefined");
    // attribute stops at the first item that is not an element.
    const Value withAttrs = Parse("<r><p q='1'/><p q='2'/></r>");
    EXPECT_EQ(Run(Call(withAttrs, "children", {}), "attribute", {Str("q")}), "1\n2");
    const Value textFirst = NewList({Str("t<p q='3'/>")});
    // The text t comes first, so the search ends at once and q='3' on the element behind it is not
    // found.
    EXPECT_EQ(Run(textFirst, "attribute", {Str("q")}), "");

    // Single-item members refuse empty and longer lists, changing nothing.
    for (const char* member : {"appendChild", "name", "nodeKind", "childIndex", "localName"})
    {
        SCOPED_TRACE(member);
        // appendChild gets a node to add, so that a missing argument cannot be the cause of its
        // error; the other members take none.
        const std::vector<Value> args =
            std::string(member) == "appendChild" ? std::vector<Value>{Str("<z/>")} : std::vector<Value>{};
        EXPECT_EQ(Run(empty, member, args), "TypeError #1086");
        // The list has two items here, so both sides of the single-item rule are covered: no item
        // above and more than one here.
        EXPECT_EQ(Run(Call(withAttrs, "children", {}), member, args), "TypeError #1086");
    }
    // A refused appendChild must not have added <z/> to either p.
    EXPECT_EQ(Xml(withAttrs), "<r><p q=\"1\"/><p q=\"2\"/></r>");
    // One item: the node member on it.
    EXPECT_EQ(Run(Get(doc, Child("b")), "appendChild", {Str("<z/>")}), "<b><z/></b>");
}

// The three methods answer in the public namespace and in AS3, where compiled code calls them.
TEST_F(XMLMembers, Settings)
{
    // The settings belong to the machine and outlive a pass. The second pass expects the defaults
    // again and gets them from the setSettings call without arguments near the end of the first.
    for (const bool as3 : {false, true})
    {
        SCOPED_TRACE(as3);
        const Value xmlClass = ClassValue(false);
        auto setting = [&](const char* name)
        {
            const Value s = Call(xmlClass, "settings", {}, as3);
            // When settings() gives no object the error text is answered instead, so the failed
            // comparison shows the reason.
            if (!s.IsObject() || !s.GetObject()) return Error();
            Value v;
            (void)static_cast<Object*>(s.GetObject())->GetProperty(Child(name), v);
            return std::string(Vm().ValueToString(v).ToCStr());
        };
        EXPECT_EQ(setting("ignoreComments"), "true");
        EXPECT_EQ(setting("prettyIndent"), "2");
        // A fresh object each time.
        EXPECT_NE(Call(xmlClass, "settings", {}, as3).GetObject(),
                  Call(xmlClass, "settings", {}, as3).GetObject());

        // Hands over an object with a single property, so each call tries one setting alone.
        auto apply = [&](const char* name, const Value& v)
        {
            SPtr<Object> o = Vm().MakeObject();
            o->AddDynamicValue(M->Str(name), v, 0);
            (void)Call(xmlClass, "setSettings", {Value::ConstructObject(o.GetPtr())}, as3);
            EXPECT_EQ(Error(), "");
        };
        apply("prettyIndent", LsTest::Int(4));
        EXPECT_EQ(setting("prettyIndent"), "4");
        apply("prettyIndent", LsTest::Number(4.5));
        // 4.5 leaves the indent at 4, the value set before it.
        EXPECT_EQ(setting("prettyIndent"), "4");
        apply("ignoreComments", Str("false"));
        // The string "false" does not switch the setting off; the Boolean false in the next step
        // does.
        EXPECT_EQ(setting("ignoreComments"), "true");
        apply("ignoreComments", LsTest::Bool(false));
        EXPECT_EQ(setting("ignoreComments"), "false");
        (void)Call(xmlClass, "setSettings", {LsTest::Int(3)}, as3);
        // A primitive argument is no settings object and changes nothing: the false stored above
        // is still there.
        EXPECT_EQ(setting("ignoreComments"), "false");
        (void)Call(xmlClass, "setSettings", {}, as3);
        // A call without an argument restores the defaults, which also brings prettyPrinting back
        // to true after SetUp had turned it off.
        EXPECT_EQ(setting("ignoreComments"), "true");
        EXPECT_EQ(setting("prettyPrinting"), "true");
        const Value defaults = Call(xmlClass, "defaultSettings", {}, as3);
        ASSERT_TRUE(defaults.IsObject() && defaults.GetObject()) << Error();
        Value indent;
        (void)static_cast<Object*>(defaults.GetObject())->GetProperty(Child("prettyIndent"), indent);
        // defaultSettings answers an object of values and leaves the machine's settings alone; its
        // indent is read as an int.
        EXPECT_EQ(indent.AsInt(), 2);
    }
}

TEST_F(XMLMembers, ListConstructorReadsFragments)
{
    // Trim is stored in IgnoreWhitespace. Xml and Error are both checked in each row, since a
    // fragment that fails may leave earlier items in the list.
    struct Case
    {
        const char* Text;
        bool Trim;
        const char* Xml;
        const char* Error;
    };
    // A ";" between top-level elements yields no item, so "<b/>;;<c/>" gives two, but inside an
    // open element it is text, as in "<a>;<b". With Trim off, the blank between </b> and <c> is an
    // item of its own.
    const Case cases[] = {
        {"a<b/>;<c/>", true, "a\n<b/>\n<c/>", ""},
        {"  x  ", true, "x", ""},
        {"  x  ", false, "  x  ", ""},
        // Unfinished fragments end the reading; what was read stays.
        {"<a", true, "", "TypeError #1097"},
        {"<a>;<b", true, "<a>;</a>", ""},
        {"<b/>;;<c/>", true, "<b/>\n<c/>", ""},
        // Text between elements is an item of its own; the next element starts a new fragment.
        {"a<b/>c<d>e</d>f", true, "a\n<b/>\nc\n<d>e</d>\nf", ""},
        {"<b/>c<d/>", true, "<b/>\nc\n<d/>", ""},
        {"<b>x</b> <c>y</c>", false, "<b>x</b>\n \n<c>y</c>", ""},
        // A top-level comment or instruction, kept or not, is a fragment of its own too.
        {"<!--c-->text", true, "text", ""},
        {"<a/><!--c-->t<?p?>u", true, "<a/>\nt\nu", ""},
        // A fragment broken before any node ends the reading quietly.
        {"a<b c=d/>", true, "a", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        // Set for each row and before the list is built, because the reading of the text depends
        // on it.
        Classes::GetXMLSettings(Vm()).IgnoreWhitespace = c.Trim;
        const Value list = NewList({Str(c.Text)});
        // The error has to be taken before Xml prints the list; Xml reads the pending error too
        // and would answer that in place of the items.
        EXPECT_EQ(Error(), c.Error);
        EXPECT_EQ(Xml(list), c.Xml);
    }
    Classes::GetXMLSettings(Vm()).IgnoreWhitespace = true;
    const Value doc = Parse("<r/>");
    // A node is put into the new list as it is and not copied: the item is the same object as doc.
    EXPECT_EQ(Classes::AsXMLList(NewList({doc}))->GetItem(0), Classes::AsXML(doc));
    // With two arguments neither is read, and the list comes out empty.
    EXPECT_EQ(Length(NewList({Str("<a/>"), Str("<b/>")})), 0);
    const Value list = NewList({Str("<a/>")});
    // A list given as the argument comes back itself, with no new list around it.
    EXPECT_EQ(NewList({list}).GetObject(), list.GetObject());
}

TEST_F(XMLMembers, ReadsMatchNames)
{
    const Value doc = Parse("<r><a>b</a><a x='1'><b x='2'/></a></r>");
    // The name a gives a list of both elements, and "0" takes the first one out of it.
    const Value a0 = Get(Get(doc, Child("a")), Child("0"));
    // The text b is no property b; the any-name selects it.
    EXPECT_EQ(Xml(Get(a0, Child("b"))), "");
    EXPECT_EQ(Xml(Get(a0, Child("*"))), "b");
    // Index 0 is the element itself, index 1 nothing; child(0) is the first child.
    EXPECT_EQ(Get(a0, Child("0")).GetObject(), a0.GetObject());
    // A missing index reads as undefined, whereas a missing name such as b above gives an empty
    // list.
    EXPECT_TRUE(Get(a0, Child("1")).IsUndefined());
    EXPECT_EQ(Run(a0, "child", {LsTest::Int(0)}), "b");
    // The element's own attribute comes before its descendants'.
    const Value a1 = Get(Get(doc, Child("a")), Child("1"));
    // GetDescendants adds to a list the caller supplies, so an empty one is made first.
    Value found = NewList({});
    ASSERT_TRUE(static_cast<Object*>(a1.GetObject())
                    ->GetDescendants(*static_cast<Object*>(found.GetObject()), Child("x", true)));
    EXPECT_EQ(Xml(found), "1\n2");
    EXPECT_TRUE(static_cast<Object*>(doc.GetObject())->HasProperty(Child("a"), true));
    EXPECT_FALSE(static_cast<Object*>(doc.GetObject())->HasProperty(Child("q"), true));

    // Deleting an attribute item of a list removes it from its element.
    const Value attrs = Get(a1, Child("x", true));
    EXPECT_TRUE(static_cast<Object*>(attrs.GetObject())->DeleteProperty(Child("0")));
    // Only the attribute of a itself is gone. The x='2' on the inner b was not in the list,
    // because an attribute read does not descend.
    EXPECT_EQ(Xml(a1), "<a><b x=\"2\"/></a>");
    EXPECT_TRUE(static_cast<Object*>(doc.GetObject())->DeleteProperty(Child("a")));
    // Deleting by name takes away both a elements at once.
    EXPECT_EQ(Xml(doc), "<r/>");

    // Assignment through an empty list makes the named child; the any-name makes nothing.
    const Value none = Get(doc, Child("n"));
    SPtr<instance::XML> made;
    ASSERT_TRUE(Classes::AsXMLList(none)->ResolveValue(made));
    EXPECT_EQ(Xml(doc), "<r><n/></r>");
    SPtr<instance::XML> nothing;
    ASSERT_TRUE(Classes::AsXMLList(Get(doc, Child("*")))->CopyTarget()->ResolveValue(nothing));
    // The call succeeds and yet gives no node, so a caller has to test the pointer as well as the
    // result.
    EXPECT_FALSE(nothing);
    // Two items cannot take an assignment.
    const Value two = Get(Parse("<r><a/><a/></r>"), Child("a"));
    EXPECT_FALSE(Classes::AsXMLList(two)->ResolveValue(nothing));
    EXPECT_EQ(Error(), "TypeError #1089");
}

TEST_F(XMLMembers, NamespaceSetsMatchAsATable)
{
    // Both children have the local name a, one in the empty URI and one in u, so only the
    // namespaces can tell them apart.
    const Value doc = Parse("<r xmlns:p='u'><a/><p:a/></r>");
    // Made apart from the document and without a prefix: it matches p:a by its URI, not by
    // identity or prefix.
    SPtr<Namespace> u = Namespace::Make(Vm(), NS_Public, M->Str("u"), Value());
    SPtr<Namespace> priv = Namespace::Make(Vm(), NS_Private, M->Str(""), Value());
    struct Case
    {
        const char* Label;
        std::vector<Namespace*> Set;
        const char* Expected;
    };
    // The namespace u counts only beside the public one. Alone in the set it does not find p:a;
    // the lookup falls back to the default space and finds the plain a.
    const Case cases[] = {
        // Each item carries the declaration of the document it was read from.
        {"public only: the empty URI", {&Vm().GetPublicNamespace()}, "<a xmlns:p=\"u\"/>"},
        {"public and u",
         {&Vm().GetPublicNamespace(), u.GetPtr()},
         "<a xmlns:p=\"u\"/>\n<p:a xmlns:p=\"u\"/>"},
        {"u without public: the default space", {u.GetPtr()}, "<a xmlns:p=\"u\"/>"},
        {"private only: the default space", {priv.GetPtr()}, "<a xmlns:p=\"u\"/>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        SPtr<NamespaceSet> set;
        set.SetNoAddRef(new NamespaceSet(Vm().GetCollector()));
        for (Namespace* ns : c.Set)
            ASSERT_TRUE(set->Add(ns));
        // The name starts without a namespace and gets the whole set instead, so one read may
        // match nodes in several namespaces.
        Multiname mn(nullptr, Str("a"));
        mn.SetNamespaceSet(set.GetPtr());
        EXPECT_EQ(Xml(Get(doc, mn)), c.Expected);
    }
}

TEST_F(XMLMembers, DescribeType)
{
    // SetUp turned pretty printing off, so the description is one line and the fragments searched
    // for below need no newlines or indentation.
    auto describe = [&](const Value& v)
    {
        Value r;
        EXPECT_TRUE(Vm().GetXMLSupport().DescribeType(r, v, 0));
        return Xml(r);
    };
    EXPECT_EQ(describe(LsTest::Null()),
              "<type name=\"null\" isDynamic=\"false\" isFinal=\"true\" isStatic=\"false\"/>");
    // Only the tail is compared for undefined; the name it is given is not part of this check.
    EXPECT_EQ(describe(Value()).find("isDynamic=\"false\" isFinal=\"true\" isStatic=\"false\"/>") !=
                  std::string::npos,
              true);
    // This describes the class object and not an instance, hence base "Class" and isStatic "true".
    // What an instance has stands under the factory element.
    const std::string qname = describe(Value::ConstructObject(Vm().GetQNameClass()));
    EXPECT_NE(
        qname.find(
            "<type name=\"QName\" base=\"Class\" isDynamic=\"true\" isFinal=\"true\" isStatic=\"true\">"),
        std::string::npos)
        << qname;
    // The class object derives from Class and then Object, while the factory checked next lists
    // Object alone, the base of the instances.
    EXPECT_NE(qname.find("<extendsClass type=\"Class\"/><extendsClass type=\"Object\"/>"), std::string::npos);
    EXPECT_NE(qname.find("<factory type=\"QName\"><extendsClass type=\"Object\"/>"), std::string::npos)
        << qname;
    // The AS3 members are not public: only the accessors appear, once each, typed by their thunks and
    // with no declaredBy.
    EXPECT_NE(qname.find("<accessor name=\"uri\" access=\"readonly\" type=\"Object\"/>"), std::string::npos)
        << qname;
    EXPECT_EQ(qname.find("valueOf"), std::string::npos) << qname;
    EXPECT_EQ(qname.find("declaredBy"), std::string::npos) << qname;

    // Native methods: parameter rows from the thunk's argument bounds, untyped.
    const std::string xml = describe(Value::ConstructObject(Classes::GetXMLClassObject(Vm(), false)));
    // Each row is searched for on its own, so the order in which the members are listed does not
    // matter.
    const char* const rows[] = {
        // 0..0 arguments: no rows.
        "<method name=\"settings\" returnType=\"Object\"/>",
        // 0..1: one optional row; a native result of no type reads as any.
        "<method name=\"setSettings\" returnType=\"*\"><parameter index=\"1\" optional=\"true\"/></method>",
        "<accessor name=\"prettyIndent\" access=\"readwrite\" type=\"int\"/>",
    };
    for (const char* row : rows)
        EXPECT_NE(xml.find(row), std::string::npos) << row << "\n" << xml;

    Class* mathClass = Vm().GetClassTraitsByName(Str("Math").AsString(), *Vm().GetUserAppDomain());
    // The test has to end here if the class is not found, since mathClass is used in the next
    // statement.
    ASSERT_NE(mathClass, nullptr);
    const std::string math = describe(Value::ConstructObject(mathClass));
    const char* const mathRows[] = {
        // 1..1 and 2..2: required rows.
        "<method name=\"abs\" returnType=\"Number\"><parameter index=\"1\" optional=\"false\"/></method>",
        "<method name=\"atan2\" returnType=\"Number\"><parameter index=\"1\" optional=\"false\"/>"
        "<parameter index=\"2\" optional=\"false\"/></method>",
        // 0..2 with the rest: two optional rows.
        "<method name=\"max\" returnType=\"Number\"><parameter index=\"1\" optional=\"true\"/>"
        "<parameter index=\"2\" optional=\"true\"/></method>",
        "<constant name=\"PI\" type=\"Number\"/>",
    };
    for (const char* row : mathRows)
        EXPECT_NE(math.find(row), std::string::npos) << row << "\n" << math;

    // The global functions: trace takes any number from none, so it has no rows.
    const std::string global = describe(Vm().GetGlobalObjectValue());
    EXPECT_NE(global.find("<method name=\"trace\" returnType=\"*\"/>"), std::string::npos) << global;
}

} // namespace
