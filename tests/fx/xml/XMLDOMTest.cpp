// The document model and its builder: trees from parses, namespace scopes, white-space removal,
// interning, cloning, tree surgery that would break the tree, hostile sizes on a small stack, and
// Debian's iso-codes files against a plain expat count.
#include "fx/xml/DOMBuilder.h"
#include "fx/xml/ParserExpat.h"

#include "tests/kernel/KernelFixture.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <functional>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::XML;

namespace
{

// The length is passed on explicitly, so a string with a zero byte in the middle comes back whole.
std::string S(const DOMString* s)
{
    return s ? std::string(s->GetText(), s->GetLength()) : "(null)";
}

// Elements as name[prefix|uri]{attr=value,...}(children), text as 'text'.
std::string Dump(const Node* n)
{
    // Whatever is not text is read as an element, the document too. Its own value is empty, so a
    // document dumps as just its children in parentheses, as in (e('a' c 'b')).
    if (n->GetType() == Node::Type_Text) return "'" + S(n->GetValue()) + "'";
    const auto* e = static_cast<const ElementNode*>(n);
    std::string out = S(e->GetValue());
    // One non-empty half is enough for the brackets: an undeclared prefix shows as y[p|] and a
    // default namespace as r[|D].
    if (e->GetPrefix()->GetLength() || e->GetNamespaceURI()->GetLength())
        out += "[" + S(e->GetPrefix()) + "|" + S(e->GetNamespaceURI()) + "]";
    if (e->HasAttributes())
    {
        out += "{";
        for (const Attribute* a = e->GetFirstAttribute(); a; a = a->GetNext())
            out += S(a->GetName()) + "=" + S(a->GetValue()) + (a->GetNext() ? "," : "");
        out += "}";
    }
    if (e->HasChildNodes())
    {
        out += "(";
        // This recurses once per level and so suits shallow trees; the huge-tree test counts with
        // CheckLinks instead.
        for (const Node* c = e->GetFirstChild(); c; c = c->GetNextSibling())
            out += Dump(c) + (c->GetNextSibling() ? " " : "");
        out += ")";
    }
    return out;
}

// Links agree in both directions everywhere below root; counts the nodes.
uint64_t CheckLinks(const ElementNode* root)
{
    uint64_t nodes = 0;
    // A work list on the heap replaces recursion, so that a tree 100000 levels deep can be walked
    // on a small stack. The root itself is not counted: the document of <r><a/></r> gives 2.
    std::vector<const ElementNode*> work{root};
    while (!work.empty())
    {
        const ElementNode* e = work.back();
        work.pop_back();
        const Node* prev = nullptr;
        for (const Node* c = e->GetFirstChild(); c; c = c->GetNextSibling())
        {
            ++nodes;
            EXPECT_EQ(c->GetParent(), e);
            EXPECT_EQ(c->GetPrevSibling(), prev);
            prev = c;
            if (c->GetType() == Node::Type_Element) work.push_back(static_cast<const ElementNode*>(c));
        }
        // After the loop prev is the last child, or null for an element without children, and
        // GetLastChild has to agree in both cases.
        EXPECT_EQ(e->GetLastChild(), prev);
    }
    return nodes;
}

// Gives each test its own Support around a new ParserExpat, which all builders made by Build in
// that test share.
class XMLDOMTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Ptr<ParserExpat> parser;
        parser.Adopt(new ParserExpat());
        // The local Ptr lets go of the parser when SetUp returns, so from then on it lives by the
        // reference that the Support holds.
        TheSupport.Adopt(new Support(parser.GetPtr()));
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the support goes before the kernel fixture it was created under
        // is taken down.
        TheSupport.Clear();
        KernelFixture::TearDown();
    }

public:
    // Runs one parse with a new builder. The builder is gone on return, so the document has to
    // stand without it. Malformed text still gives a document with what was read, and only the
    // error flag tells the difference. This is public because the huge-tree test calls it through
    // an XMLDOMTest pointer, which protected access would not allow from a derived test class.
    Ptr<DocumentNode> Build(const std::string& text, bool ignoreWhite = false, bool* error = nullptr)
    {
        Ptr<DOMBuilder> builder;
        builder.Adopt(new DOMBuilder(TheSupport.GetPtr(), ignoreWhite));
        Ptr<DocumentNode> doc;
        builder->ParseInto(&doc, text.data(), text.size(), nullptr);
        if (error) *error = builder->HasError();
        return doc;
    }

protected:
    Ptr<Support> TheSupport;
};

// Two of the cases parse the same text with and without IgnoreWhite. With it, ' ' and the tab and
// newline in f go, while ' x ' keeps its spaces: a text node is dropped only when it is white
// space throughout, and is never trimmed. In the case with y[p|] the prefix is out of scope, so
// the name keeps p but the URI is empty, and that is no error.
TEST_F(XMLDOMTest, DocumentsBecomeTrees)
{
    struct Case
    {
        const char* Doc;
        bool IgnoreWhite;
        const char* Tree;
        bool Error;
    } cases[] = {
        {"<e>a<c/>b</e>", false, "(e('a' c 'b'))", false},
        // Comments, PIs, the DOCTYPE and internal entities leave nothing; references and CDATA are text.
        {"<!DOCTYPE e [<!ENTITY x \"X\">]><e><!--c-->a&x;&amp;&#66;<?p?><![CDATA[<z>]]></e>", false,
         "(e('a&B<z>'))", false},
        {"<e a=\"1\" b:c=\"2\"> <f>\t\n</f> <g> x </g></e>", false, "(e{a=1,b:c=2}(' ' f('\t\n') ' ' g(' x ')))",
         false},
        {"<e a=\"1\" b:c=\"2\"> <f>\t\n</f> <g> x </g></e>", true, "(e{a=1,b:c=2}(f g(' x ')))", false},
        // U+3000 is white space, U+00A0 is not.
        {"<e><f>\xE3\x80\x80</f><g>\xC2\xA0</g></e>", true, "(e(f g('\xC2\xA0')))", false},
        // Namespaces: the nearest declaration of the prefix; out of scope once its element closes.
        {"<r xmlns:p=\"u1\"><p:a/><s xmlns:p=\"u2\"><p:b/></s><p:c/></r><!---->", false,
         "(r{xmlns:p=u1}(a[p|u1] s{xmlns:p=u2}(b[p|u2]) c[p|u1]))", false},
        {"<r><a xmlns:p=\"u\"><p:x/></a><p:y xmlns:q=\"w\"/></r>", false,
         "(r(a{xmlns:p=u}(x[p|u]) y[p|]{xmlns:q=w}))", false},
        {"<r xmlns:p=\"P\"><c xmlns:pq=\"PQ\"><p:e/><pq:e/></c></r>", false,
         "(r{xmlns:p=P}(c{xmlns:pq=PQ}(e[p|P] e[pq|PQ])))", false},
        {"<r xmlns=\"D\"><a/><b xmlns=\"E\"><c/></b><d/></r>", false,
         "(r[|D]{xmlns=D}(a[|D] b[|E]{xmlns=E}(c[|E]) d[|D]))", false},
        // Malformed: the flag is set and what was read stays.
        {"<r><a>t</a><b>", false, "(r(a('t') b))", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Doc);
        bool error = false;
        Ptr<DocumentNode> doc = Build(c.Doc, c.IgnoreWhite, &error);
        // The malformed case needs a document as well, since its partial tree is compared below.
        ASSERT_TRUE(doc);
        EXPECT_EQ(Dump(doc.GetPtr()), c.Tree);
        EXPECT_EQ(error, c.Error);
        // Dump follows first-child and next-sibling links; this also covers the parent, previous
        // and last-child links.
        CheckLinks(doc.GetPtr());
    }
}

TEST_F(XMLDOMTest, DeclarationIsKeptAndCloned)
{
    Ptr<DocumentNode> doc = Build("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><r/>");
    EXPECT_EQ(S(doc->GetVersion()), "1.0");
    EXPECT_EQ(S(doc->GetEncoding()), "UTF-8");
    // Standalone has more states than yes and no: "no" is 0, and a document that says nothing
    // reports Standalone_NotDeclared, as the last check shows.
    EXPECT_EQ(doc->GetStandalone(), 0);
    Ptr<Node> clone;
    // Clone hands over a new reference, which Adopt takes without adding another.
    clone.Adopt(doc->Clone(true));
    auto* copy = static_cast<DocumentNode*>(clone.GetPtr());
    EXPECT_EQ(S(copy->GetVersion()), "1.0");
    EXPECT_EQ(copy->GetStandalone(), 0);
    EXPECT_EQ(Dump(copy), "(r)");
    EXPECT_EQ(Build("<r/>")->GetStandalone(), DocumentNode::Standalone_NotDeclared);
}

TEST_F(XMLDOMTest, ClonesCopyNamesPrefixesAndAttributesButNoURI)
{
    Ptr<DocumentNode> doc = Build("<r xmlns:p=\"u\"><p:a k=\"v\" l=\"w\">t<b/></p:a></r>");
    // The first child of the document is r, and its first child is the p:a element.
    auto* a = static_cast<ElementNode*>(static_cast<ElementNode*>(doc->GetFirstChild())->GetFirstChild());
    for (bool deep : {false, true})
    {
        Ptr<Node> clone;
        clone.Adopt(a->Clone(deep));
        // The original would dump as a[p|u]. The clone keeps the prefix, but its URI is empty, and
        // a shallow clone has the attributes without the children.
        EXPECT_EQ(Dump(clone.GetPtr()), deep ? "a[p|]{k=v,l=w}('t' b)" : "a[p|]{k=v,l=w}");
        EXPECT_EQ(clone->GetParent(), nullptr);
    }
    Ptr<Node> text;
    text.Adopt(a->GetFirstChild()->Clone(true));
    EXPECT_EQ(text->GetValue(), a->GetFirstChild()->GetValue()); // the same interned record
}

TEST_F(XMLDOMTest, InterningSharesRecordsAndFreesThemWithTheLastReference)
{
    Ptr<DOMContext> context;
    context.Adopt(new DOMContext());
    DOMStringPool& pool = context->GetStringPool();
    // The last string has a zero byte in the middle, so the pool has to go by the given length;
    // stopping at the zero would make it a one-byte string.
    for (const std::string& text : {std::string("short"), std::string(15, 'x'), std::string(16, 'y'),
                                   std::string(5000, 'z'), std::string("a\0b", 3)})
    {
        SCOPED_TRACE(text.size());
        DOMString* a = context->CreateString(text.data(), text.size());
        DOMString* b = context->CreateString(text.data(), text.size());
        // The second request has to find the first record: one pointer, two references, one entry
        // in the pool.
        ASSERT_EQ(a, b);
        EXPECT_EQ(a->GetRefCount(), 2);
        EXPECT_EQ(S(a), text);
        // A terminating zero follows the text even though the length is stored separately.
        EXPECT_EQ(a->GetText()[text.size()], 0);
        EXPECT_EQ(pool.GetCount(), 1u);
        a->Release();
        b->Release();
        // The entry leaves the pool with its last reference, so the next length starts again from
        // a count of 0.
        EXPECT_EQ(pool.GetCount(), 0u);
    }
    DOMString* empty = context->CreateString("", 0);
    EXPECT_EQ(empty, context->EmptyString());
    // CreateString and EmptyString each gave a reference to this one record, so it is released
    // twice.
    empty->Release();
    empty->Release();
    EXPECT_EQ(pool.GetCount(), 0u);
    // Many strings: records and blocks are reused through their free lists.
    std::vector<DOMString*> held;
    // Each round makes 1000 different strings, padded with 0 to 39 dots to vary their lengths, and
    // releases them all. The count must come to exactly 1000 every time, so nothing may be left
    // over from the round before.
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 1000; ++i)
        {
            const std::string t = "s" + std::to_string(i) + std::string(size_t(i % 40), '.');
            held.push_back(context->CreateString(t.data(), t.size()));
        }
        EXPECT_EQ(pool.GetCount(), 1000u);
        for (DOMString* s : held)
            s->Release();
        held.clear();
    }
    EXPECT_EQ(pool.GetCount(), 0u);
}

TEST_F(XMLDOMTest, SurgeryThatWouldBreakTheTreeIsRefused)
{
    Ptr<DocumentNode> doc = Build("<r><a><b><c/></b></a><d/><e/></r>");
    auto* r = static_cast<ElementNode*>(doc->GetFirstChild());
    auto* a = static_cast<ElementNode*>(r->GetFirstChild());
    auto* b = static_cast<ElementNode*>(a->GetFirstChild());
    auto* c = static_cast<ElementNode*>(b->GetFirstChild());
    Node* d = a->GetNextSibling();
    Node* e = d->GetNextSibling();
    // This one reference is enough for the whole branch: b and c stay attached below a while it is
    // out of the tree.
    const Ptr<ElementNode> keepA(a); // a is removed and appended again below
    // The steps run in order on a single tree, so each Tree is the outcome of all steps up to that
    // one, and reordering them would change the expected strings. For example, "move before a
    // sibling" takes e from under c, where the step before put it. The refused steps come first
    // and must return false and leave the starting tree as it was.
    struct Case
    {
        const char* What;
        std::function<bool()> Do;
        bool Accepted;
        const char* Tree;
    } cases[] = {
        {"append self", [&] { return a->AppendChild(a); }, false, "(r(a(b(c)) d e))"},
        {"append parent", [&] { return b->AppendChild(a); }, false, "(r(a(b(c)) d e))"},
        {"append root into leaf", [&] { return c->AppendChild(r); }, false, "(r(a(b(c)) d e))"},
        {"insert ancestor", [&] { return b->InsertBefore(a, c); }, false, "(r(a(b(c)) d e))"},
        {"reference not a child", [&] { return a->InsertBefore(d, e); }, false, "(r(a(b(c)) d e))"},
        {"insert before itself", [&] { return r->InsertBefore(d, d); }, false, "(r(a(b(c)) d e))"},
        {"remove a non-child", [&] { return a->RemoveChild(d); }, false, "(r(a(b(c)) d e))"},
        // Moves: the node leaves its old parent first.
        {"move into another parent", [&] { return c->AppendChild(e); }, true, "(r(a(b(c(e))) d))"},
        {"move before a sibling", [&] { return r->InsertBefore(e, a); }, true, "(r(e a(b(c)) d))"},
        {"move within the parent", [&] { return r->AppendChild(e); }, true, "(r(a(b(c)) d e))"},
        {"insert at the front", [&] { return r->InsertBefore(d, a); }, true, "(r(d a(b(c)) e))"},
        {"remove", [&] { return r->RemoveChild(a); }, true, "(r(d e))"},
        {"append removed back", [&] { return r->AppendChild(a); }, true, "(r(d e a(b(c))))"},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.What);
        // Building the table changes nothing, since the lambdas capture by reference; the tree is
        // changed here.
        EXPECT_EQ(t.Do(), t.Accepted);
        EXPECT_EQ(Dump(doc.GetPtr()), t.Tree);
        // A refused or half-done move could still dump correctly with a stale back link, which
        // this would catch.
        CheckLinks(doc.GetPtr());
    }
    // A removed node held by a holder outlives its old tree; its subtree comes with it.
    Ptr<NodeHolder> holder;
    holder.Adopt(doc->GetContext()->CreateHolder(b));
    // By now a is back in the tree with b below it. Once b is cut off, the holder is what keeps b
    // and c alive when the document goes.
    EXPECT_TRUE(a->RemoveChild(b));
    doc.Clear();
    EXPECT_EQ(Dump(holder->GetNode()), "b(c)");
    // Removal clears the parent link, so b does not point back at a.
    EXPECT_EQ(holder->GetNode()->GetParent(), nullptr);
}

// Runs f on a thread with a small stack.
void OnSmallStack(void (*f)(void*), void* arg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // At a scale of 1 this is 262144 bytes, under 3 bytes per level for a tree 100000 levels deep,
    // so code that recursed once per level would run out of stack.
    pthread_attr_setstacksize(&attr, size_t(256) * 1024 * LS_STACK_SCALE);
    // A thread function takes and returns void*, while f returns nothing, so f and its argument
    // travel together in this struct to a small adapter.
    struct Call
    {
        void (*F)(void*);
        void* Arg;
    } call{f, arg};
    pthread_t thread;
    // A failed assert leaves just this function. The caller goes on with counts that are still 0,
    // and its own checks then fail.
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void*
                  {
                      auto* c = static_cast<Call*>(p);
                      c->F(c->Arg);
                      return nullptr;
                  },
                  &call),
              0);
    // Must come before the return: the thread reads call from this stack frame, and the caller
    // reads the results right afterwards.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Carries the input into the thread and the counts back out. OnSmallStack takes a plain function
// pointer, so its lambda cannot capture and everything goes through this struct.
struct HugeCase
{
    XMLDOMTest* Test;
    std::string Doc;
    uint64_t Nodes;
    uint64_t Found = 0, Cloned = 0, Filtered = 0;
};

TEST_F(XMLDOMTest, HugeTreesAreBuiltClonedFilteredAndFreedOnASmallStack)
{
    HugeCase siblings, deep;
    siblings.Test = deep.Test = this;
    siblings.Doc = "<r>";
    for (int i = 0; i < 1000000; ++i)
        siblings.Doc += "<a/> ";
    siblings.Doc += "</r>";
    // One r, a million a elements and a million single-space texts, one after each a.
    siblings.Nodes = 2000001;
    for (int i = 0; i < 100000; ++i)
        deep.Doc += "<a> ";
    for (int i = 0; i < 100000; ++i)
        deep.Doc += "</a>";
    // 100000 nested elements, each with one space as its first child; the closing tags have no
    // text between them.
    deep.Nodes = 200000;
    for (HugeCase* c : {&siblings, &deep})
    {
        OnSmallStack(
            [](void* p)
            {
                auto* c = static_cast<HugeCase*>(p);
                // Both trees belong to this function on the small stack, so they are freed there
                // too when it returns. White space is kept at this point, to give the filter below
                // something to remove.
                Ptr<DocumentNode> doc = c->Test->Build(c->Doc);
                c->Found = CheckLinks(doc.GetPtr());
                Ptr<Node> clone;
                clone.Adopt(doc->Clone(true));
                c->Cloned = CheckLinks(static_cast<ElementNode*>(clone.GetPtr()));
                // Filters the clone in place, after its full size has been counted.
                DOMBuilder::RemoveWhiteSpaceText(static_cast<ElementNode*>(clone.GetPtr()));
                c->Filtered = CheckLinks(static_cast<ElementNode*>(clone.GetPtr()));
            },
            c);
        EXPECT_EQ(c->Found, c->Nodes);
        EXPECT_EQ(c->Cloned, c->Nodes);
        // The texts are half of the nodes and all go. For the siblings 2000001 / 2 rounds down to
        // 1000000, and the added 1 is r; for the deep tree 200000 / 2 is already exact.
        EXPECT_EQ(c->Filtered, c->Nodes / 2 + (c == &siblings ? 1 : 0));
    }
}

TEST_F(XMLDOMTest, EntityExpansionAttacksEndQuicklyInBoundedMemory)
{
    std::string dtd = "<!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">";
    // Every level refers ten times to the one below, so l9 fully expanded would be 10 to the 9th
    // copies of l0, from a DTD of a few hundred bytes.
    for (int i = 1; i <= 9; ++i)
    {
        dtd += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    dtd += "]>";
    // Taken before both parses. The two documents are still alive at the last check, so what they
    // hold counts against the 64 MiB limit.
    const size_t before = Memory::GetGlobalHeap()->GetTotalUsedSpace();
    const auto start = std::chrono::steady_clock::now();
    bool error = false;
    // In content the entity stays unexpanded; in an attribute expat's amplification limit stops it.
    Ptr<DocumentNode> content = Build(dtd + "<r>&l9;</r>", false, &error);
    // An unexpanded reference is not an error and leaves no node, so r ends up empty.
    EXPECT_FALSE(error);
    EXPECT_EQ(Dump(content.GetPtr()), "(r)");
    Ptr<DocumentNode> attribute = Build(dtd + "<r a=\"&l9;\"/>", false, &error);
    EXPECT_TRUE(error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LT(Memory::GetGlobalHeap()->GetTotalUsedSpace() - before, size_t(64) << 20);
}

// Elements and attributes counted by expat alone.
void XMLCALL CountStart(void* user, const XML_Char*, const XML_Char** attrs)
{
    // The user pointer leads to two counters, elements first and attributes second. Expat lists
    // name and value in turn up to a null, so each step of two is one attribute.
    auto* counts = static_cast<uint64_t*>(user);
    ++counts[0];
    for (; *attrs; attrs += 2)
        ++counts[1];
}

TEST_F(XMLDOMTest, IsoCodesFilesMatchAPlainExpatCount)
{
    const std::string dir = "/usr/share/xml/iso-codes/";
    DIR* d = opendir(dir.c_str());
    if (!d) GTEST_SKIP() << "iso-codes is not installed";
    std::vector<std::string> files;
    while (dirent* entry = readdir(d))
    {
        const std::string name = entry->d_name;
        // The size check comes first because substr would throw if the start position wrapped
        // below zero; a file named just ".xml" is left out as well.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".xml") files.push_back(dir + name);
    }
    closedir(d);
    // A missing directory skips the test, but a directory without XML files fails it; otherwise
    // the loop would pass without comparing anything.
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files)
    {
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string doc = text.str();
        bool error = false;
        if (doc.empty())
        {
            // The package ships one empty file: no document, for expat and the builder alike.
            Build(doc, true, &error);
            EXPECT_TRUE(error);
            continue;
        }
        uint64_t expected[2] = {0, 0};
        // This parser is created without namespace processing, so xmlns attributes reach
        // CountStart like any others, matching the tree, which keeps them as attributes.
        XML_Parser expat = XML_ParserCreate(nullptr);
        XML_SetUserData(expat, expected);
        XML_SetStartElementHandler(expat, CountStart);
        // As the glue does: references to entities declared elsewhere are passed on, not refused.
        XML_SetDefaultHandler(expat, [](void*, const XML_Char*, int) {});
        // One file of the package has a bare '&': both stop there, the tree keeps what came before.
        const bool refused = XML_Parse(expat, doc.data(), int(doc.size()), 1) != XML_STATUS_OK;
        XML_ParserFree(expat);

        Ptr<DocumentNode> tree = Build(doc, true, &error);
        // When both refuse the file, the counts below still have to agree on the part before the
        // error.
        EXPECT_EQ(error, refused);
        uint64_t counts[2] = {0, 0};
        // The document node goes in uncounted, as expat has no start event for it; elements are
        // counted when found as children.
        std::vector<const ElementNode*> work{tree.GetPtr()};
        while (!work.empty())
        {
            const ElementNode* e = work.back();
            work.pop_back();
            for (const Attribute* a = e->GetFirstAttribute(); a; a = a->GetNext())
                ++counts[1];
            for (const Node* c = e->GetFirstChild(); c; c = c->GetNextSibling())
                if (c->GetType() == Node::Type_Element)
                {
                    ++counts[0];
                    work.push_back(static_cast<const ElementNode*>(c));
                }
        }
        EXPECT_EQ(counts[0], expected[0]);
        EXPECT_EQ(counts[1], expected[1]);
    }
}

} // namespace
