// The XML node model, parser and printer on a machine of the class library: parsing with one input
// per error id, output forms and settings, the structural operations of elements, equality, the
// property stores, and the hostile inputs (deep nesting, entity expansion, huge indentation).
#include "ClassesFixture.h"

#include "fx/as3/classes/XML.h"
#include "fx/as3/classes/XMLParser.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/TopLevel.h"
#include "kernel/MemoryHeap.h"

#include <gtest/gtest.h>

#include <functional>
#include <pthread.h>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using Lodestone::Fx::ASString;

namespace
{

// The tests work on the C++ node classes directly and use script values only where a method takes
// them. New and Parse build nodes, Xml and StringValue read them back, and TakeError is run after
// the steps that may raise, so that no exception stays pending for the next one.
class XMLClasses : public LsTest::ClassesFixture
{
protected:
    // A reference to the machine's own settings: a write through it holds for each later parse and
    // print until it is changed again.
    XMLSettings& Settings() { return Classes::GetXMLSettings(Vm()); }

    // new XML(value), or "" with the pending error in *error.
    Value New(const Value& arg, std::string* error = nullptr)
    {
        // The value is returned even when an error was raised. The parse error test relies on this
        // to look at the node a failed construction leaves.
        Value result;
        Classes::ConstructXML(Vm(), result, 1, &arg);
        TakeError(error);
        return result;
    }
    Value Parse(const char* text, std::string* error = nullptr) { return New(Str(text), error); }
    // With a pointer the error is expected and stored there; without one it fails the test. The
    // string is emptied when nothing is pending, so one variable can serve several calls.
    void TakeError(std::string* error)
    {
        if (!Vm().IsException())
        {
            if (error) error->clear();
            return;
        }
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        const std::string text = e.ClassName + " #" + std::to_string(e.Id);
        if (error)
            *error = text;
        else
            ADD_FAILURE() << "unexpected " << text;
    }
    instance::XML& Node(const Value& v)
    {
        // v must hold a node. A list is no node here, even one with a single item.
        instance::XML* x = Classes::AsXML(v);
        EXPECT_TRUE(x);
        return *x;
    }
    instance::XMLElement& El(const Value& v)
    {
        instance::XMLElement* e = Node(v).AsElement();
        EXPECT_TRUE(e);
        return *e;
    }
    std::string Xml(instance::XML& x)
    {
        ASString s = Vm().GetStringManager().CreateEmptyString();
        // A refused print answers the error as text, so a test can compare "MemoryError #1000" in
        // the place where the markup would be.
        if (!x.MakeXMLString(s))
        {
            std::string error;
            TakeError(&error);
            return error;
        }
        return s.ToCStr();
    }
    std::string Xml(const Value& v) { return Xml(Node(v)); }
    // The string value is the bare content, where Xml gives markup: an attribute holding <1 reads
    // "<1" here and "&lt;1" there.
    std::string StringValue(const Value& v)
    {
        ASString s = Vm().GetStringManager().CreateEmptyString();
        EXPECT_TRUE(Node(v).MakeString(s));
        return s.ToCStr();
    }
    Value Obj(GcObject* o) { return Value::ConstructObject(o); }
    SPtr<Namespace> Ns(const char* uri, const Value& prefix = Value())
    {
        // An undefined prefix makes a namespace without one, which leaves it to the printer to
        // find a prefix. Passing Str("") instead gives it the empty prefix.
        return Namespace::Make(Vm(), NS_Public, M->Str(uri), prefix);
    }
    SPtr<instance::XMLElement> Element(const char* name, Namespace* ns = nullptr)
    {
        // Without ns the element goes into the public namespace, the empty URI. It is made with no
        // parent, so it stands alone until it is inserted.
        return instance::XMLElement::Create(Vm(), ns ? *ns : Vm().GetPublicNamespace(), M->Str(name),
                                            nullptr);
    }
    Value Text(const char* text)
    {
        return Obj(instance::XMLText::Create(Vm(), M->Str(text), nullptr).GetPtr());
    }
    std::string Store(instance::XMLElement& e, const char* name, const Value& v, bool attribute = false)
    {
        // Names are given as text in the public namespace, so "0" or "1.0" arrives just as a
        // script's o["0"] would, and the element decides whether it is an index.
        Multiname mn(&Vm().GetPublicNamespace(), Str(name));
        if (attribute) mn.SetKind(mn.GetKind() | Multiname::Flag_Attribute);
        const bool done = e.SetProperty(mn, v);
        std::string error;
        TakeError(&error);
        // An error wins over the result, so "false" means that the store was turned down with
        // nothing raised.
        return error.empty() ? (done ? "true" : "false") : error;
    }
    void Compact() { Settings().PrettyPrinting = false; }
};

TEST_F(XMLClasses, ParsesDocumentsAsTheSettingsSay)
{
    // KeepAll stays false in rows that leave it out, so comments, instructions and outer white
    // space are dropped unless a row asks for them.
    struct Case
    {
        const char* Label;
        const char* Text;
        const char* Xml;
        bool KeepAll = false;
    };
    // The expected text has the printer's form and not the input's: double quotes, short empty
    // elements, and declarations after the attributes, so xmlns:p='u' p:x='1' comes back as
    // p:x="1" xmlns:p="u".
    const Case cases[] = {
        // c closes back to a: the empty p:b is no ancestor of what follows.
        {"siblings after an empty element", "<r><a><p:b xmlns:p='u'/><c/></a></r>",
         "<r><a><p:b xmlns:p=\"u\"/><c/></a></r>"},
        {"dropped by default", "<a> x <!-- c --> <?pi d?> <b/>\n </a>", "<a>x<b/></a>"},
        {"kept when asked", "<a> x <!-- c --><?pi d?><b/></a>", "<a> x <!-- c --><?pi d?><b/></a>", true},
        {"xmlns-prefixed attribute declares the default", "<a xmlnsfoo='u'/>", "<a xmlns=\"u\"/>"},
        {"unbound attribute prefix stays public", "<a p:x='1'/>", "<a x=\"1\"/>"},
        {"bound attribute prefix", "<a xmlns:p='u' p:x='1'/>", "<a p:x=\"1\" xmlns:p=\"u\"/>"},
        {"entities stay unexpanded", "<!DOCTYPE a [<!ENTITY e 'text'>]><a>&e;</a>", "<a/>"},
        {"character data and CDATA join", "<a>x<![CDATA[<y>]]>z</a>", "<a>x&lt;y&gt;z</a>"},
        // Wide spaces (U+3000, U+2028) behind ASCII ones are trimmed too; inner ones and U+00A0 stay.
        {"wide white space trimmed", "<a> \xE3\x80\x80x\xE3\x80\x80y\xE2\x80\xA8\t</a>",
         "<a>x\xE3\x80\x80y</a>"},
        {"no-break space is text", "<a> \xC2\xA0x </a>", "<a>\xC2\xA0x</a>"},
        {"only wide white space: no text node", "<a>\n\xE3\x80\x80 <b/></a>", "<a><b/></a>"},
        // Names and values one byte apart, about 32 bytes long, each read back as written.
        {"names alike keep apart",
         "<r><abcdefghijklmnopqrstuvwxyz012345 "
         "abcdefghijklmnopqrstuvwxyz01234='abcdefghijklmnopqrstuvwxyz012345' "
         "abcdefghijklmnopqrstuvwxyz012345='abcdefghijklmnopqrstuvwxyz01234'/"
         "><abcdefghijklmnopqrstuvwxyz0123456 "
         "abcdefghijklmnopqrstuvwxyz0123456='abcdefghijklmnopqrstuvwxyz0123457'/"
         "><abcdefghijklmnopqrstuvwxyz01234x/></r>",
         "<r><abcdefghijklmnopqrstuvwxyz012345 "
         "abcdefghijklmnopqrstuvwxyz01234=\"abcdefghijklmnopqrstuvwxyz012345\" "
         "abcdefghijklmnopqrstuvwxyz012345=\"abcdefghijklmnopqrstuvwxyz01234\"/"
         "><abcdefghijklmnopqrstuvwxyz0123456 "
         "abcdefghijklmnopqrstuvwxyz0123456=\"abcdefghijklmnopqrstuvwxyz0123457\"/"
         "><abcdefghijklmnopqrstuvwxyz01234x/></r>"},
    };
    Compact();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        // All three are written for each row, since the settings outlast a parse and a row that
        // keeps everything would affect the next one.
        Settings().IgnoreComments = Settings().IgnoreProcessingInstructions = Settings().IgnoreWhitespace =
            !c.KeepAll;
        EXPECT_EQ(Xml(Parse(c.Text)), c.Xml);
    }
    // More distinct names than a parse keeps at hand, each met twice.
    std::string many = "<r>";
    // The document is written just as the printer writes it, so input and output can be compared
    // directly. The 600 element names all differ, while i % 7 leaves seven values that come back
    // again and again.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 600; ++i)
            many += "<e" + std::to_string(i) + " v=\"" + std::to_string(i % 7) + "\"/>";
    many += "</r>";
    EXPECT_EQ(Xml(Parse(many.c_str())), many);
}

TEST_F(XMLClasses, MapsEveryParseErrorToItsId)
{
    struct Case
    {
        const char* Text;
        const char* Error;
    };
    // The id tells the cause: a second root is 1088, an element left open 1085, a repeated
    // attribute 1104, an unbound prefix 1083, an empty one 1084, an open CDATA section 1091, a tag
    // cut off by the end 1097, and other malformed text 1090.
    const Case cases[] = {
        {"<a/><b/>", "TypeError #1088"},    {"<a>", "TypeError #1085"},
        {"<a><b></a>", "TypeError #1085"},  {"<a x='1' x='2'/>", "TypeError #1104"},
        {"<p:b/>", "TypeError #1083"},      {"<:b/>", "TypeError #1084"},
        {"<a :x='1'/>", "TypeError #1084"}, {"<a><![CDATA[x</a>", "TypeError #1091"},
        {"<a", "TypeError #1097"},          {"<a>&#0;</a>", "TypeError #1090"},
        {"<a><</a>", "TypeError #1090"},    {"<a b=c/>", "TypeError #1090"},
        {"<3", "TypeError #1090"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        const Value v = Parse(c.Text, &error);
        EXPECT_EQ(error, c.Error) << c.Text;
        // The value is an empty text node all the same.
        EXPECT_EQ(Node(v).GetKind(), instance::XML::Kind_Text) << c.Text;
    }
}

TEST_F(XMLClasses, ParserDriverPositionsAndListMode)
{
    const ASString text = M->Str("<a/><b/> tail");
    {
        XMLParser parser(Vm());
        // The position goes in as the place to start and comes back as the place where reading
        // stopped, so a caller can go on from there.
        uint64_t position = 0;
        // List mode takes the first element and stops after it.
        EXPECT_TRUE(parser.Parse(text, position, true));
        // "<a/>" is four bytes long, so 4 is the start of "<b/>". As a document the same text
        // would raise 1088 for its second root; in list mode the rest is simply left unread.
        EXPECT_EQ(position, 4u);
        EXPECT_FALSE(Vm().IsException());
    }
    // Instructions are dropped by default, and then GetCurrent would have no such node to answer.
    Settings().IgnoreProcessingInstructions = false;
    {
        // A top-level instruction suspends the parse; the driver moves past its "?>".
        const ASString pi = M->Str("<?p data?><a/>");
        XMLParser parser(Vm());
        uint64_t position = 0;
        EXPECT_TRUE(parser.Parse(pi, position, true));
        // "<?p data?>" takes ten bytes, so reading would go on at the "<" of <a/>.
        EXPECT_EQ(position, 10u);
        ASSERT_TRUE(parser.GetCurrent());
        EXPECT_EQ(parser.GetCurrent()->GetKind(), instance::XML::Kind_ProcInstr);
    }
    // The constructed value is the instruction itself.
    EXPECT_EQ(Xml(Parse("<?pi d?><a/>")), "<?pi d?>");
}

TEST_F(XMLClasses, KeepsWhatFollowsTheRootOutOfIt)
{
    // Each text is read twice: Xml is what the XML constructor gives, List the items of an XMLList
    // made from it, joined by "|".
    struct Case
    {
        const char* Text;
        const char* Xml;
        const char* List;
    };
    // Comments and instructions after the root's end tag belong to no element: a document drops
    // them, a list takes them as items of their own.
    const Case cases[] = {
        {"<a><?p x?></a><?p y?>", "<a><?p x?></a>", "<a><?p x?></a>|<?p y?>"},
        {"<!--c--><a><!--d--></a><!--e-->", "<a><!--d--></a>", "<!--c-->|<a><!--d--></a>|<!--e-->"},
        {"<a/><!--c--><?p y?>", "<a/>", "<a/>|<!--c-->|<?p y?>"},
        {"<a><b/></a><!--c-->", "<a><b/></a>", "<a><b/></a>|<!--c-->"},
        // A top-level instruction ends the parse call; reading goes on after its own "?>".
        {"<!--?>--><?p y?><a/>", "<?p y?>", "<!--?>-->|<?p y?>|<a/>"},
        {"<!--c--><a>t</a>", "<a>t</a>", "<!--c-->|<a>t</a>"},
    };
    Compact();
    // Both kinds must be kept, or the list column would have no items for them.
    Settings().IgnoreComments = Settings().IgnoreProcessingInstructions = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        // A comment before the root is passed over, but a top-level instruction ends the reading
        // and becomes the value. That is why <!--?>--><?p y?><a/> gives <?p y?> and not <a/>.
        EXPECT_EQ(Xml(Parse(c.Text)), c.Xml);
        const Value arg = Str(c.Text);
        const Value list = Convert(Classes::GetXMLClassObject(Vm(), true), {arg}, true);
        TakeError(nullptr);
        instance::XMLList* items = Classes::AsXMLList(list);
        ASSERT_TRUE(items);
        std::string joined;
        // The separator goes before each item but the first, so one string shows the number of
        // items, their order and where each one ends.
        for (uint64_t i = 0; i < items->GetLength(); ++i)
            joined += (i ? "|" : "") + Xml(*items->GetItem(i));
        EXPECT_EQ(joined, c.List);
    }
    // Text after a top-level comment starts a fragment of its own.
    const Value arg = Str("<!--c-->t");
    const Value list = Convert(Classes::GetXMLClassObject(Vm(), true), {arg}, true);
    TakeError(nullptr);
    instance::XMLList* items = Classes::AsXMLList(list);
    ASSERT_TRUE(items);
    // Ends the test when the list is short, because item 1 is read next.
    ASSERT_EQ(items->GetLength(), 2u);
    EXPECT_EQ(Xml(*items->GetItem(1)), "t");
}

TEST_F(XMLClasses, ConstructsFromAnyValue)
{
    // A value that is not XML is taken by its text, so 5 becomes a node reading "5". A plain
    // object gives empty content, and the blanks around "plain" are trimmed by the default
    // settings.
    EXPECT_EQ(StringValue(New(LsTest::Int(5))), "5");
    EXPECT_EQ(StringValue(New(Obj(Vm().MakeObject().GetPtr()))), "");
    EXPECT_EQ(StringValue(New(Str("  plain  "))), "plain");
    const Value a = Parse("<a><b/></a>");
    const Value copy = New(a);
    // A node as the argument gives a new node with equal content, hence a different object for
    // which Equals answers 1.
    EXPECT_NE(copy.GetObject(), a.GetObject());
    EXPECT_EQ(Node(New(a)).Equals(Node(a)), 1);

    SPtr<instance::XMLList> two = instance::XMLList::Create(Vm());
    two->Append(Node(a));
    two->Append(Node(copy));
    std::string error;
    New(Obj(two.GetPtr()), &error);
    EXPECT_EQ(error, "TypeError #1004");
    SPtr<instance::XMLList> one = instance::XMLList::Create(Vm());
    one->Append(Node(a));
    // A list of one item gives that very item and no copy, unlike the node argument above. A list
    // of two cannot stand for one node and raises 1004.
    EXPECT_EQ(New(Obj(one.GetPtr())).GetObject(), a.GetObject());
    // A class object is refused.
    New(Obj(Vm().GetQNameClass()), &error);
    EXPECT_EQ(error, "TypeError #1004");
    // new on a node.
    Value made;
    Node(a).Construct(made, 0, nullptr, false);
    TakeError(&error);
    EXPECT_EQ(error, "TypeError #1115");
}

TEST_F(XMLClasses, PrintsAsTheSettingsSay)
{
    struct Case
    {
        const char* Label;
        const char* Text;
        bool Pretty;
        int32_t Indent;
        const char* Xml;
    };
    // The indent is repeated for each level: with an indent of 1, c sits two levels down and gets
    // two spaces. An element whose only child is text stays on one line, while text beside
    // elements gets a line of its own.
    const Case cases[] = {
        {"indented children", "<a><b/><c/></a>", true, 2, "<a>\n  <b/>\n  <c/>\n</a>"},
        {"one text child stays on its line", "<a>t</a>", true, 2, "<a>t</a>"},
        {"nested", "<a><b><c/></b>x</a>", true, 1, "<a>\n <b>\n  <c/>\n </b>\n x\n</a>"},
        {"negative indent: one line, still trimmed", "<a><b> x </b><c/></a>", true, -1,
         "<a><b>x</b><c/></a>"},
        {"no pretty printing keeps text", "<a><b> x </b><c/></a>", false, 2, "<a><b> x </b><c/></a>"},
        {"attribute escapes", "<a x='1&#10;2&gt;&quot;&apos;&lt;&amp;'/>", false, 2,
         "<a x=\"1&#xA;2>&quot;&apos;&lt;&amp;\"/>"},
        {"text escapes", "<a>1\n2&gt;&quot;</a>", false, 2, "<a>1\n2&gt;&quot;</a>"},
    };
    // The parser keeps all blanks here, so any trimming seen in the output was done by the
    // printer. It trims in the pretty rows, even with a negative indent, and leaves " x " alone in
    // the others.
    Settings().IgnoreWhitespace = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        const Value v = Parse(c.Text);
        // Set after the parse, since these two settings matter only to the printer.
        Settings().PrettyPrinting = c.Pretty;
        Settings().PrettyIndent = c.Indent;
        EXPECT_EQ(Xml(v), c.Xml);
        // A fresh object resets every setting, which also turns IgnoreWhitespace back on; so the
        // next line has to turn it off once more.
        Settings() = XMLSettings();
        Settings().IgnoreWhitespace = false;
    }
}

TEST_F(XMLClasses, PrintsNodesOfEveryKind)
{
    Compact();
    const Value attrs = Parse("<a x='&lt;1'/>");
    // An attribute prints as its escaped value alone, with neither name nor quotes.
    EXPECT_EQ(Xml(*El(attrs).GetAttributes()[0]), "&lt;1");
    EXPECT_EQ(StringValue(Obj(El(attrs).GetAttributes()[0].GetPtr())), "<1");
    const Value pi = Obj(Classes::MakeXMLProcInstr(Vm(), M->Str("p"), M->Str(""), nullptr).GetPtr());
    // The blank behind the target is written even when the instruction has no data.
    EXPECT_EQ(Xml(pi), "<?p ?>");
    const Value comment = Obj(Classes::MakeXMLComment(Vm(), M->Str(" c "), nullptr).GetPtr());
    // The string value of a comment is its whole markup. Inside an element it adds nothing to the
    // element's string, as the "xy" below shows.
    EXPECT_EQ(StringValue(comment), "<!-- c -->");
    Settings().IgnoreComments = false;
    EXPECT_EQ(StringValue(Parse("<a>x<!--c-->y</a>")), "xy");

    // Namespaces without prefixes get the default, then invented ones.
    SPtr<Namespace> u = Ns("u");
    SPtr<Namespace> v = Ns("v");
    SPtr<instance::XMLElement> a = Element("a", u.GetPtr());
    SPtr<instance::XMLElement> b = Element("b", v.GetPtr());
    ASSERT_TRUE(a->AppendChild(Obj(b.GetPtr())));
    // The default namespace is taken by u on the outer element, so v has to get a made-up prefix,
    // here aaa.
    EXPECT_EQ(Xml(*a), "<a xmlns=\"u\"><aaa:b xmlns:aaa=\"v\"/></a>");
}

TEST_F(XMLClasses, InsertsAndRemovesChildren)
{
    Compact();
    SPtr<instance::XMLElement> a = Element("a");
    SPtr<instance::XMLElement> c = Element("c");
    const Value t = Text("t");
    // A text node inserted twice gives two copies.
    ASSERT_TRUE(a->InsertChildAt(0, t));
    // t has no parent after the first insertion either, since a took a copy of it; that leaves it
    // free to be inserted again.
    ASSERT_TRUE(c->InsertChildAt(0, t));
    EXPECT_NE(a->GetChildren()[0].GetPtr(), c->GetChildren()[0].GetPtr());
    EXPECT_NE(a->GetChildren()[0].GetPtr(), Classes::AsXML(t));
    EXPECT_EQ(a->GetChildren()[0]->GetParent(), a.GetPtr());

    // At the count: appended; past it: nothing.
    SPtr<instance::XMLElement> b = Element("b");
    // a holds one text, so index 1 equals its count and appends. The count is 2 afterwards, and
    // index 3 in the next line lies past it.
    EXPECT_TRUE(a->InsertChildAt(1, Obj(b.GetPtr())));
    EXPECT_FALSE(a->InsertChildAt(3, Obj(Element("x").GetPtr())));
    EXPECT_EQ(Xml(*a), "<a>t<b/></a>");

    // A parented element stays listed by its first parent.
    ASSERT_TRUE(c->InsertChildAt(1, Obj(b.GetPtr())));
    EXPECT_EQ(b->GetParent(), c.GetPtr());
    EXPECT_EQ(Xml(*a), "<a>t<b/></a>");
    // Starts at a value that cannot be the answer, so the check sees whether the call wrote to it.
    // The position is the one in c, where b stands behind the copy of t.
    uint64_t index = 9;
    EXPECT_TRUE(b->GetChildIndex(index));
    EXPECT_EQ(index, 1u);

    EXPECT_TRUE(a->InsertChildAfter(Obj(b.GetPtr()), Text("after")));
    // An undefined reference means the far end: before it is the end of the children, after it is
    // their start. From t, b the three calls give t, b, after, then end behind them, then start in
    // front.
    EXPECT_TRUE(a->InsertChildBefore(Value(), Text("end")));
    EXPECT_TRUE(a->InsertChildAfter(Value(), Text("start")));
    // The reference must be one of a's children; a stranger is not found, and nothing is inserted.
    EXPECT_FALSE(a->InsertChildAfter(Obj(Element("stranger").GetPtr()), Text("no")));
    EXPECT_EQ(Xml(*a), "<a>startt<b/>afterend</a>");
    a->RemoveChildAt(0);
    // b is found among a's children by identity, although its parent is c by now. The call before
    // it took "start" from the front.
    a->RemoveChild(b.GetPtr());
    EXPECT_EQ(Xml(*a), "<a>tafterend</a>");
    // Null stands for all children, so a caller holding a node that may be missing must check it
    // first or the element is emptied.
    a->RemoveChild(nullptr);
    EXPECT_EQ(Xml(*a), "<a/>");

    // Attributes report no position.
    const Value withAttr = Parse("<e x='1'/>");
    EXPECT_FALSE(El(withAttr).GetAttributes()[0]->GetChildIndex(index));
}

TEST_F(XMLClasses, RefusesCyclesAndKeepsTreesIntact)
{
    Compact();
    const Value root = Parse("<a><b><c/></b></a>");
    instance::XMLElement& a = El(root);
    instance::XMLElement& c = *El(root).GetChildren()[0]->AsElement()->GetChildren()[0]->AsElement();
    std::string error;
    // a is an ancestor of c, two levels up, so putting it under c would make it its own
    // descendant.
    EXPECT_FALSE(c.InsertChildAt(0, root));
    TakeError(&error);
    EXPECT_EQ(error, "TypeError #1118");

    // b listed by a but parented to d: inserting a under b would close a cycle past the walk up.
    SPtr<instance::XMLElement> d = Element("d");
    instance::XML& b = *a.GetChildren()[0];
    ASSERT_TRUE(d->InsertChildAt(0, Obj(&b)));
    // Walking up from b leads to d and never meets a, so the parent links alone cannot show this
    // cycle: it exists only because a still lists b.
    EXPECT_FALSE(b.AsElement()->InsertChildAt(0, root));
    TakeError(&error);
    EXPECT_EQ(error, "TypeError #1118");
    EXPECT_EQ(Xml(a), "<a><b><c/></b></a>");
    EXPECT_EQ(Xml(*d), "<d><b><c/></b></d>");

    // A refused replacement adds no slot.
    EXPECT_FALSE(c.ReplaceChild(5, root));
    TakeError(&error);
    EXPECT_EQ(error, "TypeError #1118");
    // Index 5 lies past the end of the childless c, where an accepted replacement would have added
    // a child; after the refusal the count is still 0.
    EXPECT_EQ(c.GetChildren().GetSize(), 0u);
    EXPECT_EQ(Xml(a), "<a><b><c/></b></a>");
    // Replacing past the end appends; a non-index name raises 1087.
    EXPECT_TRUE(c.ReplaceChild(7, Str("x")));
    EXPECT_FALSE(c.ReplaceChildAt(Str("n"), Str("y")));
    TakeError(&error);
    EXPECT_EQ(error, "TypeError #1087");
    EXPECT_EQ(Xml(c), "<c>x</c>");
}

TEST_F(XMLClasses, NormalizesAndManagesDeclarations)
{
    Compact();
    Settings().IgnoreComments = false;
    SPtr<instance::XMLElement> e = Element("e");
    // The nodes are made with e as their parent and added one by one, so empty and neighbouring
    // texts stand side by side until Normalize runs.
    for (const char* t : {"", " ", "a", "", "b"})
        e->AddChild(*instance::XMLText::Create(Vm(), M->Str(t), e.GetPtr()));
    e->AddChild(*Classes::MakeXMLComment(Vm(), M->Str("c"), e.GetPtr()));
    e->AddChild(*instance::XMLText::Create(Vm(), M->Str("  "), e.GetPtr()));
    // The texts before the comment become the single text "ab". The comment separates them from
    // the blank text behind it, which is dropped.
    e->Normalize();
    EXPECT_EQ(Xml(*e), "<e>ab<!--c--></e>");

    SPtr<instance::XMLElement> d = Element("d", Ns("w").GetPtr());
    d->AddInScopeNamespace(*Ns("u", Str("p")));
    // The same prefix with the same URI a second time adds nothing. The same prefix with another
    // URI, as with v below, takes the place of the old declaration, so an element has one URI for
    // a prefix.
    d->AddInScopeNamespace(*Ns("u", Str("p")));
    ASSERT_EQ(d->GetNamespaceDeclarations().GetSize(), 1u);
    d->AddInScopeNamespace(*Ns("v", Str("p")));
    ASSERT_EQ(d->GetNamespaceDeclarations().GetSize(), 1u);
    EXPECT_STREQ(d->GetNamespaceDeclarations()[0]->GetUri().ToCStr(), "v");
    EXPECT_EQ(d->FindNamespaceByPrefix(M->Str("p"), nullptr), d->GetNamespaceDeclarations()[0].GetPtr());
    EXPECT_EQ(d->FindNamespaceByURI(M->Str("v"), nullptr), d->GetNamespaceDeclarations()[0].GetPtr());
    // The prefix xml is found without any declaration and leads to the machine's own XML
    // namespace.
    EXPECT_EQ(d->FindNamespaceByPrefix(M->Str("xml"), nullptr), &Vm().GetXMLNamespace());
    // A prefix without a URI on an element of the empty URI declares nothing.
    SPtr<instance::XMLElement> plain = Element("plain");
    plain->AddInScopeNamespace(*Ns("", Str("")));
    EXPECT_EQ(plain->GetNamespaceDeclarations().GetSize(), 0u);

    const Value doc = Parse("<a xmlns:p='u' xmlns:q='v'><b xmlns:p='u'><q:c/></b></a>");
    // The removal runs down the tree: u is declared on both a and b, and neither declaration is
    // left.
    El(doc).RemoveNamespace(Str("u"));
    EXPECT_EQ(Xml(doc), "<a xmlns:q=\"v\"><b><q:c/></b></a>");
    // Removal stops at elements that use the namespace; the printer declares it again.
    El(doc).RemoveNamespace(Str("v"));
    EXPECT_EQ(Xml(doc), "<a><b><q:c xmlns:q=\"v\"/></b></a>");

    std::vector<ASString> undeclared;
    const Value loose = Parse("<a xmlns:p='u'><p:b/></a>");
    instance::XML& b = *El(loose).GetChildren()[0];
    // b uses the prefix p, but its declaration stands on the parent a and not on b, so p is
    // reported as missing from b.
    b.CollectUndeclaredPrefixes(undeclared, &El(loose));
    ASSERT_EQ(undeclared.size(), 1u);
    EXPECT_STREQ(undeclared[0].ToCStr(), "p");
}

TEST_F(XMLClasses, CopiesAndComparesTrees)
{
    Settings().IgnoreComments = false;
    const Value withComment = Parse("<a><!--c--><b x='1'/></a>");
    // Changed after the parse: the source holds the comment, while copying and printing run with
    // comments ignored, and the comment no longer shows.
    Settings().IgnoreComments = true;
    SPtr<instance::XML> copy = Node(withComment).DeepCopy(nullptr);
    Compact();
    EXPECT_EQ(Xml(*copy), "<a><b x=\"1\"/></a>");
    // DeepCopy was given no parent, so the copy is a root of its own.
    EXPECT_EQ(copy->GetParent(), nullptr);

    struct Case
    {
        const char* A;
        const char* B;
        bool Equal;
    };
    // Attribute values, texts, namespaces and the order of the children all count: <b/><c/> does
    // not equal <c/><b/>.
    const Case cases[] = {
        {"<a x='1'/>", "<a x='1'/>", true},
        {"<a x='1'/>", "<a x='2'/>", false},
        {"<a><b>t</b></a>", "<a><b>t</b></a>", true},
        {"<a><b>t</b></a>", "<a><b>u</b></a>", false},
        {"<a xmlns='u'/>", "<a/>", false},
        {"<a><b/><c/></a>", "<a><c/><b/></a>", false},
    };
    for (const Case& c : cases)
    {
        // Starts as the opposite of what is expected, so a comparison that leaves its result
        // unwritten fails the check below.
        bool equal = !c.Equal;
        ASSERT_TRUE(AbstractEqual(equal, Parse(c.A), Parse(c.B)));
        EXPECT_EQ(equal, c.Equal) << c.A << " == " << c.B;
    }
    // Simple content compares with primitives by its text.
    bool equal = false;
    ASSERT_TRUE(AbstractEqual(equal, Parse("<a>5</a>"), LsTest::Int(5)));
    EXPECT_TRUE(equal);
}

TEST_F(XMLClasses, StoresIntoElements)
{
    Compact();
    struct Case
    {
        const char* Label;
        const char* Doc;
        const char* Name;
        const char* Value;
        const char* Result;
        const char* Xml;
        bool Attribute = false;
    };
    // "0" and "1.0" count as indexes and are refused, "1.5" is taken as a name. A store to a name
    // that occurs twice keeps the first match and removes the other, and @* likewise sets the
    // first attribute and drops the rest.
    const Case cases[] = {
        {"index 0", "<a/>", "0", "t", "TypeError #1087", "<a/>"},
        {"index 1.0", "<a/>", "1.0", "t", "TypeError #1087", "<a/>"},
        {"a name that is no index", "<a/>", "1.5", "t", "true", "<a><1.5>t</1.5></a>"},
        {"first match kept", "<a><b>x</b><c/><b/></a>", "b", "t", "true", "<a><b>t</b><c/></a>"},
        {"new child", "<a><c/></a>", "b", "t", "true", "<a><c/><b>t</b></a>"},
        {"empty text empties", "<a><b>x</b></a>", "b", "", "true", "<a><b/></a>"},
        {"any name", "<a><b/><c/></a>", "*", "t", "true", "<a>t</a>"},
        {"any name on an empty element", "<a/>", "*", "t", "true", "<a>t</a>"},
        {"any attribute: none made", "<a/>", "*", "1", "true", "<a/>", true},
        {"the empty attribute name is any", "<a/>", "", "1", "true", "<a/>", true},
        {"any attribute: the first set", "<a x='1' y='2'/>", "*", "3", "true", "<a x=\"3\"/>", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        const Value doc = Parse(c.Doc);
        EXPECT_EQ(Store(El(doc), c.Name, Str(c.Value), c.Attribute), c.Result);
        // Checked after refused stores as well, where it shows that the element was left as it
        // was.
        EXPECT_EQ(Xml(doc), c.Xml);
    }

    const Value doc = Parse("<a x='1'/>");
    SPtr<instance::XMLList> texts = instance::XMLList::Create(Vm());
    texts->Append(Node(Text("p")));
    texts->Append(Node(Text("q")));
    // The items of a list stored into an attribute are joined with a blank, so p and q give "p q".
    // The empty list stored into y still makes the attribute, with an empty value.
    EXPECT_EQ(Store(El(doc), "x", Obj(texts.GetPtr()), true), "true");
    EXPECT_EQ(Store(El(doc), "y", Obj(instance::XMLList::Create(Vm()).GetPtr()), true), "true");
    EXPECT_EQ(Xml(doc), "<a x=\"p q\" y=\"\"/>");
    // Index stores on the other kinds raise; names store nothing.
    instance::XML& attr = *El(doc).GetAttributes()[0];
    std::string error;
    EXPECT_FALSE(attr.SetProperty(M->Name("0"), Str("z")));
    TakeError(&error);
    EXPECT_EQ(error, "TypeError #1087");
    // A name is turned down without an exception, so the caller learns of it from the result
    // alone.
    EXPECT_FALSE(attr.SetProperty(M->Name("n"), Str("z")));
    EXPECT_FALSE(Vm().IsException());
}

TEST_F(XMLClasses, SetChildrenAndListStores)
{
    Compact();
    const Value doc = Parse("<r><a><b/><b/></a></r>");
    instance::XMLElement& a = *El(doc).GetChildren()[0]->AsElement();
    std::string error;
    a.SetChildren(doc);
    TakeError(&error);
    EXPECT_EQ(error, "TypeError #1118");
    // The old children are already gone when the cycle is refused, and the two b elements are not
    // put back.
    EXPECT_EQ(a.GetChildren().GetSize(), 0u);
    a.SetChildren(Str("t"));
    EXPECT_EQ(Xml(doc), "<r><a>t</a></r>");

    const Value two = Parse("<a><b/><b/></a>");
    SPtr<instance::XMLList> list = instance::XMLList::Create(Vm());
    // Ties the list to the element it came from, with the name and namespace b and no attribute
    // flag. The stores past the end below make their new child from these.
    list->SetTarget(&El(two), Str("b"), &Vm().GetPublicNamespace(), false);
    for (const SPtr<instance::XML>& child : El(two).GetChildren())
        list->Append(*child);
    // A store by name needs exactly one item to go to; with two the list raises 1089.
    EXPECT_FALSE(list->SetProperty(M->Name("c"), Str("t")));
    TakeError(&error);
    EXPECT_EQ(error, "TypeError #1089");
    // An index past the end makes a new child after the list's last item and stores into it.
    EXPECT_TRUE(list->SetProperty(M->Name("5"), Str("t")));
    // Index 5 is not kept as a position: the new child becomes the third item, right behind the
    // two that were there.
    EXPECT_EQ(list->GetLength(), 3u);
    EXPECT_EQ(Xml(two), "<a><b/><b/><b>t</b></a>");
    // An index inside replaces that child.
    EXPECT_TRUE(list->SetProperty(M->Name("0"), Parse("<n/>")));
    // The replacement shows in the element and not just in the list, since the list's items are
    // the element's own children.
    EXPECT_EQ(Xml(two), "<a><n/><b/><b>t</b></a>");

    // Assigning through an empty list creates its target's child.
    SPtr<instance::XMLList> empty = instance::XMLList::Create(Vm());
    // With no item to assign to, the target alone says where the new child goes and that it is
    // named z.
    empty->SetTarget(&El(two), Str("z"), &Vm().GetPublicNamespace(), false);
    SPtr<instance::XML> made;
    ASSERT_TRUE(empty->ResolveValue(made));
    ASSERT_TRUE(made);
    EXPECT_EQ(Xml(two), "<a><n/><b/><b>t</b><z/></a>");

    // Adding nodes and lists makes a new list of their items.
    Value sum;
    ASSERT_TRUE(Add(Vm().GetStringManager(), sum, doc, Obj(list.GetPtr())));
    instance::XMLList* joined = Classes::AsXMLList(sum);
    ASSERT_TRUE(joined);
    // One node from doc and three items from the list make four, with the left operand first.
    EXPECT_EQ(joined->GetLength(), 4u);
    EXPECT_EQ(joined->GetItem(0), Classes::AsXML(doc));
}

// Runs work on a thread with a small stack.
void OnSmallStack(std::function<void()> work)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 256 KiB, times the scale of the build. Code that calls itself once per nesting level would
    // run out of this long before 100,000 levels.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024 * LS_STACK_SCALE), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* data) -> void*
                  {
                      (*static_cast<std::function<void()>*>(data))();
                      // The function passed to pthread_create must be a plain one, so the lambda
                      // captures nothing and gets work through the data pointer.
                      return nullptr;
                  },
                  &work),
              0);
    // The thread reads work by its address and work refers to locals of the test, so nothing may
    // return before the thread has ended. The results are ready to read afterwards.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(XMLClasses, DeepDocumentsNeedNoStack)
{
    // Deep enough that one stack frame per level, in any of the steps run below, would overflow
    // the small stack.
    constexpr int Depth = 100000;
    std::string text;
    for (int i = 0; i < Depth; ++i)
        text += "<a>";
    for (int i = 0; i < Depth; ++i)
        text += "</a>";
    Compact();
    // Taken before the document exists, as the mark the heap has to come back to after the
    // collection.
    const size_t usedBefore = Memory::GetGlobalHeap()->GetTotalUsedSpace();
    std::string printed;
    int equal = 0;
    uint64_t descendants = 0;
    OnSmallStack(
        [&]
        {
            // The document, its copy and the list are locals of the lambda, so letting go of them
            // happens on the small stack as well.
            const Value doc = Parse(text.c_str());
            SPtr<instance::XML> copy = Node(doc).DeepCopy(nullptr);
            // A copy that failed counts as unequal, so the check outside reports it without a null
            // pointer being used.
            equal = copy ? copy->Equals(Node(doc)) : 0;
            printed = Xml(doc);
            SPtr<instance::XMLList> found = instance::XMLList::Create(Vm());
            Node(doc).AppendDescendants(*found, Multiname(&Vm().GetPublicNamespace(), Str("a")));
            descendants = found->GetLength();
        });
    EXPECT_EQ(equal, 1);
    // The root is not a descendant of itself, so 100,000 nested elements give 99,999.
    EXPECT_EQ(descendants, uint64_t(Depth - 1));
    // Only the innermost element prints short: <a/>.
    EXPECT_EQ(printed.size(), text.size() - 3);
    Vm().GetCollector()->CollectNow(nullptr);
    // The dropped documents are gone with the collection (allowing for the machine's own caches).
    EXPECT_LT(Memory::GetGlobalHeap()->GetTotalUsedSpace(), usedBefore + 512 * 1024);
}

// Sizes that take minutes when every element copies or scans the namespaces of its ancestors:
// 20,000 nested levels each with a prefix of its own, and 3,000 children of a root that declares
// 3,000 prefixes. The scope of each element ends with it: a sibling invents its prefix again.
TEST_F(XMLClasses, NamespacedDocumentsPrintInLinearTime)
{
    // The work is counted, not timed: the namespaces the printer looks at stay a small multiple of
    // the elements and namespaces printed, where a walk of the ancestors' scopes would square them.
    const auto printed = [&](const Value& xml, uint64_t elements, uint64_t namespaces)
    {
        const uint64_t before = GetXMLPrintNamespaceVisits();
        std::string text = Xml(xml);
        // For the deep document the limit is 16 * 40,000 = 640,000 visits. Scanning the scopes of
        // all ancestors at each level would take about 20,000 * 20,000 / 2, or 200 million.
        EXPECT_LE(GetXMLPrintNamespaceVisits() - before, 16 * (elements + namespaces));
        return text;
    };
    Compact();
    constexpr int Depth = 20000;
    std::string deep;
    for (int i = 0; i < Depth; ++i)
        deep +=
            "<p" + std::to_string(i) + ":a xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\">";
    // The innermost element is empty and prints short: its ">" is cut off for "/>", and the loop
    // below leaves its end tag out of the expected text, though not out of the input.
    std::string deepPrinted = deep.substr(0, deep.size() - 1) + "/>";
    for (int i = Depth - 1; i >= 0; --i)
    {
        const std::string close = "</p" + std::to_string(i) + ":a>";
        deep += close;
        if (i < Depth - 1) deepPrinted += close;
    }
    std::string deepOut;
    // Run on the small stack too, since 20,000 levels must neither cost time nor stack.
    OnSmallStack([&] { deepOut = printed(Parse(deep.c_str()), Depth, Depth); });
    // Compared inside EXPECT_TRUE so that a failure shows the first 200 characters and not two
    // texts of many hundred thousand.
    EXPECT_TRUE(deepOut == deepPrinted) << deepOut.substr(0, 200);

    constexpr int Width = 3000;
    std::string wide = "<r";
    for (int i = 0; i < Width; ++i)
        wide += " xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\"";
    wide += ">";
    // Each child uses a different one of the root's prefixes, so looking each up by a scan of the
    // declarations would cost 3,000 times 3,000 steps.
    for (int i = 0; i < Width; ++i)
        wide += "<p" + std::to_string(i) + ":c/>";
    wide += "</r>";
    // Width + 1 elements, because the root is printed along with its children.
    EXPECT_TRUE(printed(Parse(wide.c_str()), Width + 1, Width) == wide);

    SPtr<Namespace> u = Ns("u");
    SPtr<Namespace> v = Ns("v");
    SPtr<Namespace> w = Ns("w");
    SPtr<instance::XMLElement> a = Element("a", u.GetPtr());
    SPtr<instance::XMLElement> b = Element("b", v.GetPtr());
    SPtr<instance::XMLElement> c = Element("c", w.GetPtr());
    SPtr<instance::XMLElement> d = Element("d", w.GetPtr());
    ASSERT_TRUE(a->AppendChild(Obj(b.GetPtr())));
    ASSERT_TRUE(b->AppendChild(Obj(c.GetPtr())));
    ASSERT_TRUE(a->AppendChild(Obj(d.GetPtr())));
    // b gets aaa. c lies inside b, where aaa is taken, and so gets aaaaaa. d comes after b, where
    // aaa is out of scope, and gets it again, though c used another prefix for the same w.
    EXPECT_EQ(Xml(*a), "<a xmlns=\"u\"><aaa:b xmlns:aaa=\"v\"><aaaaaa:c xmlns:aaaaaa=\"w\"/></aaa:b>"
                       "<aaa:d xmlns:aaa=\"w\"/></a>");
}

TEST_F(XMLClasses, HostileInputsStaySmall)
{
    Compact();
    // Nested entity declarations are never expanded.
    const char* laughs = "<!DOCTYPE a [<!ENTITY l0 'lol'>"
                         "<!ENTITY l1 '&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;'>"
                         "<!ENTITY l2 '&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;'>"
                         "<!ENTITY l3 '&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;'>"
                         "<!ENTITY l4 '&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;'>]><a>&l4;&l4;</a>";
    // Each level repeats the one below ten times, so l4 stands for 10,000 times "lol" and the two
    // references for 60,000 characters. None of it appears: the element is empty.
    EXPECT_EQ(Xml(Parse(laughs)), "<a/>");

    // An indentation of gigabytes is refused before it is written.
    Settings().PrettyPrinting = true;
    // The indent counts only with pretty printing on, which Compact had turned off, hence the line
    // above.
    Settings().PrettyIndent = 2147483647;
    EXPECT_EQ(Xml(Parse("<a><b/><c/></a>")), "MemoryError #1000");
}

TEST_F(XMLClasses, ParserOutOfMemoryIsMemoryError)
{
    LS_SKIP_UNLESS_REAL_HEAP();
    // Expat's buffer for a long text is refused; the text itself was made before.
    std::string text = "<a>";
    // 8 MiB of text, twice the size from which requests are refused below.
    text.append(8 * 1024 * 1024, 'x');
    text += "</a>";
    const Value arg = Str(text.c_str());
    // Set only once arg exists, because making the script string needs a large block too. Requests
    // below 4 MiB still go through, which leaves room for what raising the error needs.
    Sys.Refuse = [](size_t size, size_t) { return size >= 4 * 1024 * 1024; };
    std::string error;
    New(arg, &error);
    // Lifted before the check, so that nothing after the parse runs under the limit.
    Sys.Refuse = nullptr;
    EXPECT_EQ(error, "MemoryError #1000");
}

TEST_F(XMLClasses, PrintedDocumentsParseBackEqual)
{
    // A fixed seed gives the same 50 documents in each run, so a failure can be repeated.
    std::mt19937 random(73);
    for (int round = 0; round < 50; ++round)
    {
        // A random tree of elements with attributes and text.
        std::string text;
        // The names of the elements still open, innermost last, so that each end tag matches its
        // start tag.
        std::vector<std::string> open;
        const int steps = 1 + int(random() % 40);
        text += "<root>";
        for (int s = 0; s < steps; ++s)
        {
            switch (random() % 4)
            {
            case 0:
            {
                const std::string name = "e" + std::to_string(random() % 5);
                text += "<" + name + " k='v" + std::to_string(random() % 3) + "&amp;&lt;'>";
                open.push_back(name);
                break;
            }
            case 1:
                // With no element open the step adds nothing; closing here would end the root too
                // early.
                if (!open.empty())
                {
                    text += "</" + open.back() + ">";
                    open.pop_back();
                }
                break;
            case 2:
                text += "t" + std::to_string(random() % 9) + " &gt;";
                break;
            default:
                // The default namespace holds for this empty element alone, so the elements after
                // it are in no namespace again.
                text += "<n xmlns='urn:" + std::to_string(random() % 2) + "'/>";
                break;
            }
        }
        while (!open.empty())
        {
            text += "</" + open.back() + ">";
            open.pop_back();
        }
        text += "</root>";
        SCOPED_TRACE(text);
        // Under the default settings the printer indents and the parser trims white space, so the
        // indentation added in the first print is gone after the second parse.
        Settings() = XMLSettings();
        const Value first = Parse(text.c_str());
        const std::string printed = Xml(first);
        const Value second = Parse(printed.c_str());
        // The trees are compared and not the texts, since the printed form differs from the input
        // in quotes and line breaks.
        EXPECT_EQ(Node(second).Equals(Node(first)), 1) << printed;
    }
}

} // namespace
