// XMLNode objects over parsed documents: the thirteen properties, writes and their refusals, the
// eight methods with namespaces, tree moves that would close a cycle, and serialisation.
#include "tests/fx/as2/XMLFixture.h"

#include <gtest/gtest.h>

#include <memory>

#include <functional>

namespace LsTest::AS2
{
namespace
{

// The log id under which the refusals of node operations are counted and compared here; the
// refusal of a wrong `this` goes to another id, 0x34000, in the last test.
constexpr uint32_t WarningId = 0x24000;

class XMLNodeClassTest : public XMLFixture
{
protected:
    // Follows a chain of property reads, each made on the result of the one before. From a parsed
    // document, {"firstChild", "lastChild"} gives the last child of the root element, and an empty
    // path gives `from` itself. No step is checked, so a wrong path shows only where the result is
    // used.
    Value Node(const Value& from, std::initializer_list<const char*> path)
    {
        Value v = from;
        for (const char* step : path)
            v = X->Get(v, step);
        return v;
    }
};

TEST_F(XMLNodeClassTest, PropertiesOfElementsAndTextNodes)
{
    // The source has no white space between tags, so each firstChild step lands on the intended
    // element and not on a text node.
    const Value doc = X->Parse("<r xmlns:p=\"urn:p\"><p:e k=\"v\">t</p:e><f/></r>");
    const Value r = X->Get(doc, "firstChild");
    const Value e = X->Get(r, "firstChild");
    const Value t = X->Get(e, "firstChild");
    struct Case
    {
        // Points at the locals e and t, which must outlive the table.
        const Value* Node;
        const char* Property;
        const char* Expected;
    };
    // Show puts a node's markup in brackets, so a node that is text reads "[t]" while a plain
    // string reads "t". Text nodes answer in two ways: nodeName, firstChild and lastChild are
    // null, but localName, prefix, namespaceURI and childNodes are undefined.
    const Case cases[] = {
        {&e, "localName", "e"},
        {&e, "prefix", "p"},
        {&e, "nodeName", "p:e"},
        {&e, "namespaceURI", "urn:p"},
        {&e, "nodeType", "1"},
        {&e, "nodeValue", "<null>"},
        {&e, "parentNode", "[<r xmlns:p=\"urn:p\"><p:e k=\"v\">t</p:e><f /></r>]"},
        {&e, "nextSibling", "[<f />]"},
        {&e, "previousSibling", "<null>"},
        {&e, "lastChild", "[t]"},
        {&t, "nodeType", "3"},
        {&t, "nodeValue", "t"},
        {&t, "nodeName", "<null>"},
        {&t, "localName", "<undefined>"},
        {&t, "prefix", "<undefined>"},
        {&t, "namespaceURI", "<undefined>"},
        {&t, "childNodes", "<undefined>"},
        {&t, "firstChild", "<null>"},
        {&t, "lastChild", "<null>"},
        {&t, "parentNode", "[<p:e k=\"v\">t</p:e>]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Property);
        EXPECT_EQ(Show(X->Get(*c.Node, c.Property)), c.Expected);
    }
    EXPECT_EQ(X->Text(X->Get(X->Get(e, "attributes"), "k")), "v");
    // A node without DOM node reads as a plain object.
    EXPECT_EQ(Show(X->Get(X->New("XMLNode"), "firstChild")), "<undefined>");
}

TEST_F(XMLNodeClassTest, ChildNodesIsANewArrayOfTheSameObjects)
{
    const Value r = X->Get(X->Parse("<r><a/><b/></r>"), "firstChild");
    const Value first = X->Get(r, "childNodes");
    const Value second = X->Get(r, "childNodes");
    ASSERT_EQ(first.GetKind(), ValueKind::Object);
    // Both arrays are still held here, so the second cannot have been given the address of a freed
    // first one.
    EXPECT_NE(first.GetObjectPtr(), second.GetObjectPtr());
    EXPECT_EQ(X->Text(X->Get(first, "length")), "2");
    // The arrays differ but their elements are the same objects, so a script may compare nodes
    // taken from separate reads.
    EXPECT_EQ(X->Get(first, "1").GetObjectPtr(), X->Get(second, "1").GetObjectPtr());
    EXPECT_EQ(X->Get(first, "0").GetObjectPtr(), X->Get(r, "firstChild").GetObjectPtr());
    // An ordinary write is stored, but the property still answers.
    X->Set(r, "childNodes", Value(5.0));
    // The number 5 written above has no length, so a length of 2 can only come from a freshly
    // built array.
    EXPECT_EQ(X->Text(X->Get(X->Get(r, "childNodes"), "length")), "2");
}

TEST_F(XMLNodeClassTest, NodeNameWriteSplitsThePrefixAndResolvesItsNamespace)
{
    // Prefix a is bound twice: n lies under both declarations and must take the nearer one, while
    // o lies under r's alone.
    const Value doc = X->Parse("<r xmlns:a=\"urn:outer\"><m xmlns:a=\"urn:inner\"><n/></m><o/></r>");
    const Value n = Node(doc, {"firstChild", "firstChild", "firstChild"});
    // One write of the qualified name sets four readings: "a:b" splits at the colon into prefix a
    // and local name b, and the namespace is looked up from n upwards.
    X->Set(n, "nodeName", X->S("a:b"));
    EXPECT_EQ(X->Text(X->Get(n, "prefix")), "a");
    EXPECT_EQ(X->Text(X->Get(n, "localName")), "b");
    EXPECT_EQ(X->Text(X->Get(n, "nodeName")), "a:b");
    EXPECT_EQ(X->Text(X->Get(n, "namespaceURI")), "urn:inner");
    const Value o = Node(doc, {"firstChild", "lastChild"});
    X->Set(o, "nodeName", X->S("a:x"));
    EXPECT_EQ(X->Text(X->Get(o, "namespaceURI")), "urn:outer");
    // No ancestor declares z, so the namespace becomes empty instead of keeping urn:outer from the
    // write before.
    X->Set(o, "nodeName", X->S("z:x"));
    EXPECT_EQ(X->Text(X->Get(o, "namespaceURI")), "");
    // A name without a colon must also clear the old prefix, or the element would still print as
    // z:plain.
    X->Set(o, "nodeName", X->S("plain"));
    EXPECT_EQ(X->Text(X->Get(o, "prefix")), "");
    EXPECT_EQ(X->ToText(o), "<plain />");
}

TEST_F(XMLNodeClassTest, RefusalsLogTheirWarningsAndChangeNothing)
{
    const Value doc = X->Parse("<r><e>t</e></r>");
    const Value r = X->Get(doc, "firstChild");
    const Value e = X->Get(r, "firstChild");
    const Value t = X->Get(e, "firstChild");
    const Value plain = X->New("Object");
    struct Case
    {
        const char* Name;
        // Each lambda captures the nodes by reference, so the table must not outlive them.
        std::function<void()> Act;
        const char* Warning;
    };
    // The document object passed as a child gets the "not of type XMLNode" message, the same as a
    // plain object or a number. The message about the tree's root belongs to trees without a
    // document, tested separately below.
    const Case cases[] = {
        {"append to text",
         [&] {
             X->Call(t, "appendChild", {X->New("XMLNode", {Value(1), X->S("x")})});
         },
         "XMLNode::appendChild - trying to add a child to a text node"},
        {"append a plain object", [&] { X->Call(e, "appendChild", {plain}); },
         "XMLNode::appendChild - trying to add a child that is not of type XMLNode"},
        {"append own root", [&] { X->Call(e, "appendChild", {doc}); },
         "XMLNode::appendChild - trying to add a child that is not of type XMLNode"},
        {"append a number", [&] { X->Call(e, "appendChild", {Value(1.0)}); },
         "XMLNode::appendChild - trying to add a child that is not of type XMLNode"},
        {"namespace of text", [&] { X->Call(t, "getNamespaceForPrefix", {X->S("")}); },
         "XMLNodeProto::GetNamespaceForPrefix - only element nodes support this method."},
        {"prefix of text", [&] { X->Call(t, "getPrefixForNamespace", {X->S("")}); },
         "XMLNodeProto::GetPrefixForNamespace - only element nodes support this method."},
        {"attributes of text", [&] { X->Set(t, "attributes", X->New("Object")); },
         "XMLNodeObject::SetMember - cannot set attributes of node type 3. Only type 1 allowed"},
        {"nodeName of text", [&] { X->Set(t, "nodeName", X->S("q")); },
         "XMLNodeObject::SetMember - cannot set nodeName of node type 3. Only type 1 allowed"},
        {"nodeValue of element", [&] { X->Set(e, "nodeValue", X->S("q")); },
         "XMLNodeObject::SetMember - cannot set nodeValue of a malformed node"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The log keeps growing over the cases, so each one is measured against its own starting
        // count.
        const size_t before = X->Logged(WarningId).size();
        c.Act();
        const std::vector<std::string> warnings = X->Logged(WarningId);
        // Must be an ASSERT: with no warning logged, back() on an empty vector would be undefined
        // behaviour.
        ASSERT_EQ(warnings.size(), before + 1);
        EXPECT_EQ(warnings.back(), c.Warning);
        // All cases share one document, so its whole text is compared after each one; a change
        // that slipped through is then blamed on the right case.
        EXPECT_EQ(X->ToText(doc), "<r><e>t</e></r>");
    }
    // A text node prints only its text, so a changed nodeName would not show in the document's
    // text and is read directly.
    EXPECT_EQ(Show(X->Get(t, "nodeName")), "<null>");
}

TEST_F(XMLNodeClassTest, AppendingATreesRootIsRefusedFromAnyNodeOfIt)
{
    // A lone element tree: appendChild of its root, from the root itself and from below.
    const Value root = X->New("XMLNode", {Value(1), X->S("r")});
    const Value child = X->New("XMLNode", {Value(1), X->S("c")});
    X->Call(root, "appendChild", {child});
    // From root the call appends a node to itself, from child it appends an ancestor; both must
    // give the same warning.
    for (const Value* from : {&root, &child})
    {
        const size_t before = X->Logged(WarningId).size();
        X->Call(*from, "appendChild", {root});
        ASSERT_EQ(X->Logged(WarningId).size(), before + 1);
        EXPECT_EQ(X->Logged(WarningId).back(),
                  "XMLNode::appendChild - trying to add a child that is the root of the current tree");
    }
    EXPECT_EQ(X->ToText(root), "<r><c /></r>");
}

TEST_F(XMLNodeClassTest, MovesThatWouldCloseACycleChangeNothing)
{
    const Value doc = X->Parse("<r><a><b><c/></b></a></r>");
    const Value a = Node(doc, {"firstChild", "firstChild"});
    const Value b = X->Get(a, "firstChild");
    const Value c = X->Get(b, "firstChild");
    // The chain is r, a, b, c. This would hang a below its own descendant c, and the next call
    // would make b its own child.
    X->Call(c, "appendChild", {a});
    X->Call(b, "appendChild", {b});
    // insertBefore takes the node to insert, then the child it goes before. Here the inserted node
    // is an ancestor of the target.
    X->Call(c, "insertBefore", {a, c});
    // Closes no cycle, as c is already b's child, but a node placed before itself must stay where
    // it is.
    X->Call(b, "insertBefore", {c, c});
    X->Call(b, "insertBefore", {b, c});
    EXPECT_EQ(X->ToText(doc), "<r><a><b><c /></b></a></r>");
    // Legal moves still happen: c before b's first child, then a text appended to a.
    X->Call(a, "insertBefore", {c, b});
    // The move of c has left b empty, which is why b prints as a single tag below, with x after
    // it.
    X->Call(a, "appendChild", {X->Call(doc, "createTextNode", {X->S("x")})});
    EXPECT_EQ(X->ToText(doc), "<r><a><c /><b />x</a></r>");
    // The reference is a plain object and not a child of a, so the new element goes to the end,
    // after x.
    X->Call(a, "insertBefore", {X->Call(doc, "createElement", {X->S("n")}), X->New("Object")});
    EXPECT_EQ(X->ToText(a), "<a><c /><b />x<n /></a>");
}

TEST_F(XMLNodeClassTest, RemovedNodesKeepTheirSubtreeForTheirObjects)
{
    const Value doc = X->Parse("<r><a k=\"1\"><b>t</b></a></r>");
    Value a = Node(doc, {"firstChild", "firstChild"});
    const Value b = X->Get(a, "firstChild");
    // A node without a parent has nothing to be detached from; the call only has to return.
    X->Call(X->New("XMLNode", {Value(1), X->S("lone")}), "removeNode");
    X->Call(a, "removeNode");
    EXPECT_EQ(X->ToText(doc), "<r />");
    EXPECT_EQ(X->ToText(a), "<a k=\"1\"><b>t</b></a>");
    // The removed subtree's only tree holder goes with a's object; b still holds its own node.
    a.SetUndefined();
    // Collecting before b is read makes sure that a's object is gone by then and not merely
    // waiting to be freed.
    X->Rig.Gc.Collect(nullptr);
    EXPECT_EQ(X->ToText(b), "<b>t</b>");
    // The parent was a, whose object is gone, so b must answer null and not lead to a dead node.
    EXPECT_EQ(Show(X->Get(b, "parentNode")), "<null>");
}

TEST_F(XMLNodeClassTest, NamespaceLookupsSearchOwnAttributesThenAncestors)
{
    // f and e declare nothing, so each lookup from f has to climb two levels to r.
    const Value doc = X->Parse("<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:p\"><e><f/></e></r>");
    const Value f = Node(doc, {"firstChild", "firstChild", "firstChild"});
    struct Case
    {
        const char* Method;
        const char* Argument;
        const char* Expected;
    };
    // The empty string stands for the default namespace both ways: prefix "" gives urn:d, and
    // urn:d gives "". That differs from null, the answer when nothing matches.
    const Case cases[] = {
        {"getNamespaceForPrefix", "p", "urn:p"},
        {"getNamespaceForPrefix", "", "urn:d"},
        {"getNamespaceForPrefix", "z", "<null>"},
        {"getPrefixForNamespace", "urn:d", ""},
        // Of two declarations of one URI the last one visited answers.
        {"getPrefixForNamespace", "urn:p", "p"},
        {"getPrefixForNamespace", "urn:none", "<null>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Method) + " " + c.Argument);
        EXPECT_EQ(Show(X->Call(f, c.Method, {X->S(c.Argument)})), c.Expected);
    }
    // A missing argument is not the same as an empty prefix, which would have given urn:d.
    EXPECT_EQ(Show(X->Call(f, "getNamespaceForPrefix")), "<null>");
    // An attributes object replaced by a non-object counts as one without members.
    X->Set(X->Get(doc, "firstChild"), "attributes", Value(1.0));
    // The same lookup gave urn:p in the table above; once r's attributes are a number, its
    // declarations can no longer be found.
    EXPECT_EQ(Show(X->Call(f, "getNamespaceForPrefix", {X->S("p")})), "<null>");
}

TEST_F(XMLNodeClassTest, ToStringWritesTagsAttributesInMemberOrderAndEscapes)
{
    // The first constructor argument is the node type, 1 for an element and 3 for text; the second
    // is the element's name or the text.
    const Value e = X->New("XMLNode", {Value(1), X->S("e")});
    EXPECT_EQ(X->ToText(e), "<e />");
    const Value attributes = X->Get(e, "attributes");
    // Set before a but printed after it, so the output does not follow the order of the writes.
    X->Set(attributes, "z", X->S("1"));
    // Attribute values escape the quote, < and & but leave > as it is, whereas the text node below
    // has its > escaped too.
    X->Set(attributes, "a", X->S("x\"<&>"));
    X->Call(e, "appendChild", {X->New("XMLNode", {Value(3), X->S("a < b & c > d")})});
    // Attributes come out in the member table's visiting order.
    EXPECT_EQ(X->ToText(e), "<e a=\"x&quot;&lt;&amp;>\" z=\"1\">a &lt; b &amp; c &gt; d</e>");
    // A text node alone gives its text as it stands.
    EXPECT_EQ(X->ToText(X->Get(e, "firstChild")), "a < b & c > d");
    EXPECT_EQ(Show(X->Call(X->New("XMLNode"), "toString")), "<undefined>");
}

// Names a script sets that are not XML names cannot be written so that the text parses again: such
// an attribute is left out and such an element is written without its tags, its children in its place.
// Valid names, non-ASCII letters and prefixes included, print as they are.
TEST_F(XMLNodeClassTest, NamesThatAreNotXMLNamesAreLeftOutOfTheText)
{
    struct Case
    {
        const char* Element;
        const char* Attribute;
        const char* Text;
    };
    // An attribute goes with the tag of its element: "e><x" loses its valid a as well. Written as
    // it stands, the name a="x" b would turn one attribute into two, and the last name, a", would
    // break the quoting.
    const Case cases[] = {
        {"e", "a", "<e a=\"1\"><c /></e>"},
        {"p:e", "x:a", "<p:e x:a=\"1\"><c /></p:e>"},
        {"\xC3\xA9l\xC3\xA9ment", "_a.b-c",
         "<\xC3\xA9l\xC3\xA9ment _a.b-c=\"1\"><c /></\xC3\xA9l\xC3\xA9ment>"},
        {"a b", "c d", "<c />"},
        {"1e", "2a", "<c />"},
        {"e", "a=\"x\" b", "<e><c /></e>"},
        {"e><x", "a", "<c />"},
        {"", "", "<c />"},
        {"\xC3", "\xFF", "<c />"}, // not UTF-8
        {"e", "a\"", "<e><c /></e>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Element);
        const Value e = X->New("XMLNode", {Value(1), X->S("e")});
        // The node is created with the valid name e and renamed afterwards, so the bad name
        // arrives by a property write, as a script would set it.
        X->Set(e, "nodeName", X->S(c.Element));
        X->Set(X->Get(e, "attributes"), c.Attribute, X->S("1"));
        // The child shows what is left when the parent's tags are dropped: only <c /> remains.
        X->Call(e, "appendChild", {X->New("XMLNode", {Value(1), X->S("c")})});
        const std::string text = X->ToText(e);
        EXPECT_EQ(text, c.Text);
        // What is written parses back to the same text.
        EXPECT_EQ(X->ToText(X->Parse(text.c_str())), text);
    }
}

TEST_F(XMLNodeClassTest, CloneAndHasChildNodes)
{
    // Attributes already moved into attributes objects (r's and s's) are cloned too.
    const Value r = X->Get(X->Parse("<r a=\"1\" b=\"2\"><s c=\"3\"/>t</r>"), "firstChild");
    // Read for its effect alone: it moves the attributes of s into an object before the cloning
    // starts.
    X->Get(X->Get(r, "firstChild"), "attributes");
    // Without an argument the clone is shallow: the attributes come along, the children do not.
    const Value shallow = X->Call(r, "cloneNode");
    const Value deep = X->Call(r, "cloneNode", {Value(true)});
    EXPECT_EQ(X->ToText(shallow), "<r a=\"1\" b=\"2\" />");
    EXPECT_EQ(X->ToText(deep), "<r a=\"1\" b=\"2\"><s c=\"3\" />t</r>");
    EXPECT_EQ(X->ToText(deep), X->ToText(r));
    EXPECT_NE(deep.GetObjectPtr(), r.GetObjectPtr());
    EXPECT_EQ(Show(X->Call(deep, "hasChildNodes")), "true");
    EXPECT_EQ(Show(X->Call(shallow, "hasChildNodes")), "false");
    EXPECT_EQ(Show(X->Call(X->Get(deep, "lastChild"), "hasChildNodes")), "false");
    EXPECT_EQ(Show(X->Get(X->Call(X->Get(deep, "lastChild"), "cloneNode"), "nodeType")), "3");
}

TEST_F(XMLNodeClassTest, MethodsRefuseAThisOfAnotherClass)
{
    const Value plain = X->New("Object");
    const Value node = X->New("XMLNode", {Value(1), X->S("e")});
    for (const char* method : {"appendChild", "cloneNode", "hasChildNodes", "removeNode", "toString"})
    {
        SCOPED_TRACE(method);
        // The method is fetched from a real node, so the lookup succeeds and only the `this`
        // passed to Invoke is wrong.
        Value function = X->Get(node, method);
        Value result;
        // Passes no arguments, so nothing is pushed or dropped. Even appendChild, which normally
        // takes a node, must report the bad `this`.
        function.Invoke(&result, plain.ToMemberInterface(X->Env), X->Env, 0, X->Env->GetStack().GetTopIndex(),
                        method);
        EXPECT_TRUE(result.IsUndefined());
        EXPECT_EQ(X->Logged(0x34000).back(),
                  "Error: Null or invalid 'this' is used for a method of XMLNode class.\n");
    }
}

} // namespace
} // namespace LsTest::AS2
