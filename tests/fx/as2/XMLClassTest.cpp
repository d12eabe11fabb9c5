// XML documents: parsing with its declaration, white space and partial texts, idMap, new nodes,
// byte counts, the methods that only report, escaped texts surviving a round trip, a very deep
// document, and the object listening to itself.
#include "fx/as2/Broadcaster.h"
#include "tests/fx/as2/XMLFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace LsTest::AS2
{
namespace
{

// Passed to Logged to pick out the error messages these tests compare.
constexpr uint32_t ErrorId = 0x34000;

class XMLClassTest : public XMLFixture
{
protected:
    // Member names of an object in visiting order.
    std::vector<std::string> Names(const Value& object)
    {
        // Copies each name out as it is visited, so the result keeps the visiting order that the
        // idMap test compares.
        struct Collector final : MemberVisitor
        {
            void Visit(const ASString& name, const Value&, uint8_t) override { Out.push_back(name.ToCStr()); }
            std::vector<std::string> Out;
        } collector;
        object.ToMemberInterface(X->Env)->VisitMembers(X->Env->GetNameContext(), &collector, 0, nullptr);
        return collector.Out;
    }
};

TEST_F(XMLClassTest, DeclarationIsRebuiltWithDoubleQuotesAndWrittenBeforeTheTree)
{
    struct Case
    {
        const char* Text;
        const char* Declaration;
    };
    const Case cases[] = {
        {"<?xml version='1.0'?><r/>", "<?xml version=\"1.0\"?>"},
        {"<?xml version=\"1.0\" encoding='UTF-8' standalone='yes'?><r/>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"},
        {"<?xml version='1.0' standalone='no'?><r/>", "<?xml version=\"1.0\" standalone=\"no\"?>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        const Value doc = X->Parse(c.Text);
        EXPECT_EQ(Show(X->Get(doc, "xmlDecl")), c.Declaration);
        // While ignoreWhite is unset, a line break separates the declaration from the tree.
        // Setting the member on the same parsed document removes it, so it also acts on writing
        // and not just on parsing.
        EXPECT_EQ(X->ToText(doc), std::string(c.Declaration) + "\n<r />");
        X->Set(doc, "ignoreWhite", Value(true));
        EXPECT_EQ(X->ToText(doc), std::string(c.Declaration) + "<r />");
        // A text without declaration leaves the member as it was.
        X->Call(doc, "parseXML", {X->S("<s/>")});
        EXPECT_EQ(Show(X->Get(doc, "xmlDecl")), c.Declaration);
    }
    EXPECT_EQ(Show(X->Get(X->Parse("<r/>"), "xmlDecl")), "<undefined>");
}

TEST_F(XMLClassTest, ParseXMLDropsWhiteSpaceKeepsPartialTreesAndEmptiesWithoutText)
{
    const Value doc = X->New("XML");
    EXPECT_EQ(Show(X->Get(doc, "firstChild")), "<null>");
    // Even with ignoreWhite false, the runs of white space between the tags leave no text nodes,
    // while the text " x " keeps its blanks.
    X->Set(doc, "ignoreWhite", Value(false));
    X->Call(doc, "parseXML", {X->S("<r>\n  <a/>\n  <b> x </b>\n</r>")});
    EXPECT_EQ(X->ToText(doc), "<r><a /><b> x </b></r>");
    // Not well formed: what was built before the error stays.
    X->Call(doc, "parseXML", {X->S("<r><a/><b>text")});
    EXPECT_EQ(Show(X->Get(X->Get(doc, "firstChild"), "nodeName")), "r");
    EXPECT_EQ(Show(X->Get(X->Get(X->Get(doc, "firstChild"), "firstChild"), "nodeName")), "a");
    // Called without an argument, parseXML throws the partial tree away and leaves a document
    // without children that writes as an empty text.
    X->Call(doc, "parseXML");
    EXPECT_EQ(Show(X->Get(doc, "firstChild")), "<null>");
    EXPECT_EQ(X->ToText(doc), "");
}

TEST_F(XMLClassTest, IdMapHoldsDeeperElementsFirstAndSkipsTopLevelOnes)
{
    // Here r and s are top-level and stay out, ID in capitals does not count as an id, and idx
    // does. Both a and d carry "x", and the later d wins.
    const Value doc =
        X->Parse("<r id=\"top\"><a id=\"x\"><b idx=\"y\"/></a><c ID=\"no\"/><d id=\"x\"/></r><s id=\"z\"/>");
    const Value map = X->Get(doc, "idMap");
    // The nested b is entered before its parent a, so "y" is visited before "x".
    EXPECT_EQ(Names(map), (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(Show(X->Get(X->Get(map, "x"), "nodeName")), "d");
    // The entries are the nodes' own objects.
    const Value a = X->Get(X->Get(doc, "firstChild"), "firstChild");
    // Comparing pointers shows that the map refers to the node in the tree and not to a copy of
    // it.
    EXPECT_EQ(X->Get(map, "y").GetObjectPtr(), X->Get(a, "firstChild").GetObjectPtr());
}

TEST_F(XMLClassTest, NewNodesAndByteCounts)
{
    const Value doc = X->New("XML");
    const Value element = X->Call(doc, "createElement", {X->S("a")});
    const Value text = X->Call(doc, "createTextNode", {X->S("t")});
    EXPECT_EQ(Show(X->Get(element, "nodeName")), "a");
    // The numbers are the DOM's node types: 1 for an element and 3 for a text.
    EXPECT_EQ(Show(X->Get(element, "nodeType")), "1");
    EXPECT_EQ(Show(X->Get(text, "nodeValue")), "t");
    EXPECT_EQ(Show(X->Get(text, "nodeType")), "3");
    // XMLNode methods take the document as this.
    X->Call(doc, "appendChild", {element});
    X->Call(element, "appendChild", {text});
    EXPECT_EQ(X->ToText(doc), "<a>t</a>");
    // Nothing was loaded into this document, so there is no byte count to report and both methods
    // answer undefined.
    EXPECT_EQ(Show(X->Call(doc, "getBytesLoaded")), "<undefined>");
    EXPECT_EQ(Show(X->Call(doc, "getBytesTotal")), "<undefined>");
}

TEST_F(XMLClassTest, SendingMethodsOnlyReportAndABadThisIsRefused)
{
    const Value doc = X->New("XML");
    struct Case
    {
        const char* Method;
        const char* Error;
    };
    const Case cases[] = {
        {"addRequestHeader", "XML.addRequestHeader is not implemented."},
        {"send", "XML.send is not implemented."},
        {"sendAndLoad", "XML.sendAndLoad is not implemented."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Method);
        // Each method returns undefined and adds its own message, which is therefore the last one
        // logged.
        EXPECT_TRUE(X->Call(doc, c.Method, {X->S("x")}).IsUndefined());
        EXPECT_EQ(X->Logged(ErrorId).back(), c.Error);
    }
    const Value node = X->New("XMLNode", {Value(1), X->S("e")});
    // The method is taken from a document but invoked with an XMLNode as this, which a call
    // through X->Call on the node would not reach in the same way.
    Value function = X->Get(doc, "parseXML");
    Value result;
    // Arguments travel on the environment's stack: push them, pass their number and the index of
    // the top, and drop them after the call, as Invoke's caller does here.
    X->Env->Push(X->S("<r/>"));
    function.Invoke(&result, node.ToMemberInterface(X->Env), X->Env, 1, X->Env->GetStack().GetTopIndex(),
                    "parseXML");
    X->Env->Drop(1);
    EXPECT_EQ(X->Logged(ErrorId).back(),
              "Error: Null or invalid 'this' is used for a method of XML class.\n");
    // The refused call left the node alone; the pushed "<r/>" was not parsed into it.
    EXPECT_EQ(X->ToText(node), "<e />");
}

TEST_F(XMLClassTest, WithoutParserStateTheDocumentIsEmpty)
{
    XMLRig bare;
    // The false starts the rig without an XML parser state, so Parse logs the error and builds no
    // tree. The document still gets an idMap object, while firstChild is null.
    ASSERT_TRUE(bare.Start(7, false));
    const Value doc = bare.Parse("<r id=\"a\"><s id=\"b\"/></r>");
    EXPECT_EQ(bare.Logged(ErrorId).back(), "No XML parser state set for movie!");
    EXPECT_EQ(bare.Get(doc, "firstChild").GetKind(), ValueKind::Null);
    EXPECT_EQ(bare.Get(doc, "idMap").GetKind(), ValueKind::Object);
}

TEST_F(XMLClassTest, EscapedTextsAndQuotesSurviveToStringAndReparse)
{
    // The sequence "&amp;amp;" must be decoded exactly once, to "&amp;". A second decoding would
    // give a bare "&" and fail the comparisons below.
    const char* source = "<r a=\"&quot;q&quot; &lt;&amp;&gt;\" b='it&apos;s'>&lt;t&gt; &amp;amp; \"x\"</r>";
    const Value first = X->Parse(source);
    const Value r = X->Get(first, "firstChild");
    EXPECT_EQ(X->Text(X->Get(X->Get(r, "attributes"), "a")), "\"q\" <&>");
    EXPECT_EQ(X->Text(X->Get(X->Get(r, "firstChild"), "nodeValue")), "<t> &amp; \"x\"");
    const std::string written = X->ToText(first);
    const Value second = X->Parse(written.c_str());
    // The first writing may differ from the source in its quoting, so the comparison is between
    // the first and the second writing: once written, the text must no longer change.
    EXPECT_EQ(X->ToText(second), written);
    const Value r2 = X->Get(second, "firstChild");
    EXPECT_EQ(X->Text(X->Get(X->Get(r2, "attributes"), "a")), "\"q\" <&>");
    EXPECT_EQ(X->Text(X->Get(X->Get(r2, "attributes"), "b")), "it's");
    EXPECT_EQ(X->Text(X->Get(X->Get(r2, "firstChild"), "nodeValue")), "<t> &amp; \"x\"");
}

TEST_F(XMLClassTest, AHundredThousandLevelsParseSerialiseAndMapIds)
{
    // Deep enough that a parser, writer or id search using a stack frame per level could run out
    // of stack.
    constexpr int Depth = 100000;
    std::string text;
    for (int i = 0; i < Depth; ++i)
        text += "<a id=\"" + std::to_string(i) + "\">";
    for (int i = 0; i < Depth; ++i)
        text += "</a>";
    const Value doc = X->Parse(text.c_str());
    const std::string written = X->ToText(doc);
    // Only the innermost element changes: it has no children.
    std::string expected = text;
    // The 12 characters replaced are the quoted number (7), ">" (1) and "</a>" (4). Only the
    // innermost element has its end tag directly after its start tag, so find can match nowhere
    // else.
    expected.replace(expected.find("\"99999\"></a>"), 12, "\"99999\" />");
    // Comparing to a bool keeps a failure from printing two strings of more than a megabyte each.
    EXPECT_TRUE(written == expected);
    const Value map = X->Get(doc, "idMap");
    EXPECT_EQ(Show(X->Get(X->Get(map, "99999"), "nodeName")), "a");
    // Level 0 is a top-level element and stays out of the map, which leaves 99999 entries.
    EXPECT_EQ(Show(X->Get(map, "0")), "<undefined>");
    EXPECT_EQ(Names(map).size(), size_t(Depth - 1));
}

TEST_F(XMLClassTest, TheObjectListensToItsOwnEvents)
{
    const Value doc = X->New("XML");
    int calls = 0;
    bool flag = false;
    // The lambda writes to calls and flag by reference, so both must outlive any call of the
    // handler.
    auto* handler = new TestFunction(&X->Rig.Gc,
                                     [&](CallRecord& call)
                                     {
                                         ++calls;
                                         flag = call.Arg(0)->ToBoolean(call.pEnv);
                                     });
    Value function;
    // The value takes its own reference, after which the creating one is released and the value
    // alone keeps the handler alive until it is set as a member.
    function.SetObject(handler);
    handler->Release();
    X->Set(doc, "onLoad", function);
    X->Env->Push(Value(true));
    BroadcastMessage(X->Env, doc.ToMemberInterface(X->Env), X->Str("onLoad"), 1,
                     X->Env->GetStack().GetTopIndex());
    X->Env->Drop(1);
    // No listener was added here, so the single call shows that a new XML object already listens
    // to itself.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(flag);
    // XMLNode's methods are inherited.
    EXPECT_TRUE(X->Get(doc, "cloneNode").IsFunction());
}

} // namespace
} // namespace LsTest::AS2
