// The expat parser glue: the events of a document, the locator, namespace declarations, attribute
// arrays past the inline 32, the file messages, reads that come up short and input fed in chunks.
#include "fx/xml/ParserExpat.h"

#include "fx/load/LoadStates.h"
#include "kernel/MemoryFile.h"
#include "tests/fx/xml/EventRecorder.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using LsTest::EventRecorder;

namespace
{

using XMLParserExpatTest = LsTest::KernelFixture;

// Parses text with a new parser that feeds expat in pieces of the given size. A caller that passes
// its own recorder keeps its settings, such as JoinCharacters, and can look at positions and the
// declaration afterwards; otherwise a local one is used and only the events come back.
std::vector<std::string> Parse(const std::string& text, bool* ok = nullptr, uint64_t chunk = INT_MAX,
                               EventRecorder* out = nullptr)
{
    Ptr<XML::ParserExpat> parser;
    parser.Adopt(new XML::ParserExpat(chunk));
    EventRecorder local;
    EventRecorder& r = out ? *out : local;
    const bool result = parser->ParseString(text.data(), text.size(), &r);
    if (ok) *ok = result;
    return r.Events;
}

TEST_F(XMLParserExpatTest, GoldenEventsOfADocument)
{
    // The first three lines take 56, 33 and 12 bytes with their newlines, so the r tag starts at
    // byte 101, counted from 0. The position check at the end rests on this, so a change to these
    // lines changes that number.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                            "<!DOCTYPE r [<!ENTITY e \"ent\">]>\n"
                            "<!-- c1 -->\n"
                            "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlnsx=\"plain\" a=\"1\">"
                            "<p:i b=\"&#65;&amp;\">x&#x42;&e;<![CDATA[<y>]]></p:i><?pi data?></r>";
    EventRecorder r;
    bool ok = false;
    Parse(doc, &ok, INT_MAX, &r);
    EXPECT_TRUE(ok);
    // Namespace declarations come before the StartElement that carries them and stay among its
    // attributes too; xmlnsx merely begins like one and is plain. Characters are not joined here,
    // so x and the B from its character reference are separate events. The entity reference is
    // passed on as default text, not expanded. The XML declaration gives no event and shows up in
    // Declaration.
    const std::vector<std::string> golden = {
        "SetLocator",
        "StartDocument",
        "DefaultText \n",
        "DefaultText <!DOCTYPE",
        "DefaultText  ",
        "DefaultText r",
        "DefaultText  ",
        "DefaultText [",
        "DefaultText <!ENTITY",
        "DefaultText  ",
        "DefaultText e",
        "DefaultText  ",
        "DefaultText \"ent\"",
        "DefaultText >",
        "DefaultText ]",
        "DefaultText >",
        "DefaultText \n",
        "Comment  c1 ",
        "DefaultText \n",
        "DeclareNamespace (null) urn:d",
        "DeclareNamespace p urn:p",
        "StartElement (null) r xmlns=urn:d xmlns:p=urn:p xmlnsx=plain a=1",
        "StartElement p i b=A&",
        "Characters x",
        "Characters B",
        "DefaultText &e;",
        "DefaultText <![CDATA[",
        "Characters <y>",
        "DefaultText ]]>",
        "EndElement p i",
        "DefaultText <?pi data?>",
        "EndElement (null) r",
        "EndDocument",
    };
    EXPECT_EQ(r.Events, golden);
    EXPECT_EQ(r.Declaration, "1.0|UTF-8|1");
    // The root element starts at line 4, column 1, byte 101; its declarations are reported there too.
    for (size_t i : {19u, 20u, 21u})
        EXPECT_EQ(r.Where[i], "4:1@101") << r.Events[i];
}

TEST_F(XMLParserExpatTest, DeclarationAndNamesFillTheLocatorAndViews)
{
    // Missing values differ by kind: a name without a colon has a null prefix, an undeclared
    // version or encoding is an empty view, and an undeclared standalone is -1. Names are split at
    // the first colon, so a:b:c gives the prefix a and the local name b:c.
    struct Case
    {
        const char* Doc;
        const char* Declaration;
        const char* Start;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:item/>", "1.0|UTF-8|1",
         "StartElement p item"},
        {"<?xml version=\"1.0\" standalone=\"no\"?><item/>", "1.0||0", "StartElement (null) item"},
        {"<item/>", "||-1", "StartElement (null) item"},
        {"<a:b:c/>", "||-1", "StartElement a b:c"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Doc);
        EventRecorder r;
        bool ok = false;
        Parse(c.Doc, &ok, INT_MAX, &r);
        EXPECT_TRUE(ok);
        EXPECT_EQ(r.Declaration, c.Declaration);
        // SetLocator and StartDocument come first, and these documents have no white space before
        // the root, so its start is event 2.
        ASSERT_GE(r.Events.size(), 3u);
        EXPECT_EQ(r.Events[2], c.Start);
    }
}

TEST_F(XMLParserExpatTest, AttributeArraysPastTheInlineOnesParseAlike)
{
    // One below the inline size, exactly at it, one above and far above.
    for (int count : {31, 32, 33, 200})
    {
        std::string doc = "<e", expect = "StartElement (null) e";
        for (int i = 0; i < count; ++i)
        {
            // The value is 7 times the index, so a value paired with the wrong name would show.
            doc += " a" + std::to_string(i) + "=\"" + std::to_string(i * 7) + "\"";
            expect += " a" + std::to_string(i) + "=" + std::to_string(i * 7);
        }
        doc += "/>";
        const std::vector<std::string> events = Parse(doc);
        // SetLocator, StartDocument, StartElement, EndElement and EndDocument: however many
        // attributes there are, they arrive in a single event.
        ASSERT_EQ(events.size(), 5u) << count;
        EXPECT_EQ(events[2], expect);
    }
}

TEST_F(XMLParserExpatTest, ErrorsReportWhereTheyHappenWithoutEndDocument)
{
    EventRecorder r;
    // Joined so that the expected list does not depend on where expat cuts the newline and the
    // spaces after it.
    r.JoinCharacters = true;
    bool ok = true;
    Parse("<a>\n  <b></b><c>\n</a>", &ok, INT_MAX, &r);
    EXPECT_FALSE(ok);
    const std::vector<std::string> expected = {
        "SetLocator", "StartDocument", "StartElement (null) a", "Characters \n  ", "StartElement (null) b",
        "EndElement (null) b", "StartElement (null) c", "Characters \n", "Error mismatched tag"};
    EXPECT_EQ(r.Events, expected);
    // The first two lines take 4 and 13 bytes, so the wrong end tag starts at byte 17. The error
    // is placed at the name after its "</", which is byte 19 and column 3, counting columns from
    // 1.
    EXPECT_EQ(r.ErrorAt, "3:3@19");

    struct Case
    {
        const char* Doc;
        const char* Error;
    } cases[] = {
        {"", "Error no element found"},
        {"<a>&</a>", "Error not well-formed (invalid token)"},
        {"<a/><b/>", "Error junk after document element"},
        {"<a>", "Error no element found"},
    };
    for (const Case& c : cases)
    {
        const std::vector<std::string> events = Parse(c.Doc, &ok);
        EXPECT_FALSE(ok) << c.Doc;
        // Error has to be the very last event, so no EndDocument may follow it.
        EXPECT_EQ(events.back(), c.Error) << c.Doc;
    }
}

TEST_F(XMLParserExpatTest, InputFedInSmallChunksParsesTheSame)
{
    std::string doc = "<?xml version=\"1.0\"?><r a=\"1\">";
    for (int i = 0; i < 50; ++i)
        doc += "<item n=\"" + std::to_string(i) + "\">text &amp; more " + std::to_string(i) + "</item>";
    doc += "</r>";
    EventRecorder whole;
    // The &amp; in each item can split the text even when the input comes in one piece, so both
    // recorders join their runs.
    whole.JoinCharacters = true;
    bool ok = false;
    Parse(doc, &ok, INT_MAX, &whole);
    EXPECT_TRUE(ok);
    // A chunk of 1 cuts inside every tag, name and reference, while 4096 is more than the whole
    // document of under 2000 bytes.
    for (uint64_t chunk : {1u, 2u, 7u, 64u, 4096u})
    {
        EventRecorder pieces;
        pieces.JoinCharacters = true;
        Parse(doc, &ok, chunk, &pieces);
        EXPECT_TRUE(ok) << chunk;
        EXPECT_EQ(pieces.Events, whole.Events) << chunk;
        EXPECT_EQ(pieces.Declaration, "1.0||-1");
    }
    // An error in a late chunk is reported at the same place as in one piece.
    const std::string bad = doc.substr(0, doc.size() - 3) + "x>";
    // The bad text ends in <x> where </r> stood, so r and x are both left open and the error comes
    // at the end of the input. These recorders do not join characters, so their event lists may
    // differ in how text is cut; just the place and the final message are compared.
    EventRecorder a, b;
    Parse(bad, &ok, INT_MAX, &a);
    Parse(bad, &ok, 5, &b);
    EXPECT_FALSE(ok);
    EXPECT_EQ(a.ErrorAt, b.ErrorAt);
    EXPECT_EQ(a.Events.back(), b.Events.back());
}

// Opens MemoryFiles over given bytes; a claimed length above the bytes gives a read that comes up short.
class MemoryOpener : public FileOpenerBase
{
public:
    std::string Bytes;
    // A negative value lets the file report its real length; 0 and above replaces it, so 0 makes a
    // file look empty whatever Bytes holds.
    int ClaimedLength = -1;
    File* OpenFile(const char* path, int flags, int mode) override
    {
        // Stored before the check for the missing file, so the test can verify flags and mode even
        // when no file is returned.
        Flags = flags;
        Mode = mode;
        if (std::string(path) == "missing.xml") return nullptr;
        class ShortFile : public DelegatedFile
        {
        public:
            ShortFile(File* f, int claimed) : DelegatedFile(f), Claimed(claimed) {}
            // Both length calls give the same claimed number, while reads still go to the wrapped
            // file and end where its bytes end.
            int GetLength() override { return Claimed; }
            int64_t GetLength64() override { return Claimed; }
            int Claimed;
        };
        File* file = new MemoryFile(String(path), reinterpret_cast<const uint8_t*>(Bytes.data()), int(Bytes.size()));
        if (ClaimedLength < 0) return file;
        File* shortFile = new ShortFile(file, ClaimedLength);
        // The wrapper holds its own reference to the file, so the one from new is dropped here and
        // the file goes away with the wrapper.
        file->Release();
        return shortFile;
    }
    int Flags = 0, Mode = 0;
};

TEST_F(XMLParserExpatTest, FilesAreOpenedReadAndReported)
{
    // One parser serves all cases and the real file below, so a failed parse must leave nothing
    // behind that spoils the next.
    Ptr<XML::ParserExpat> parser;
    parser.Adopt(new XML::ParserExpat());
    MemoryOpener opener;
    // The claimed length sets how much is read. empty.xml has a byte but claims 0 and is reported
    // as empty; cut.xml claims 3, so just "<a>" is parsed and the element is never closed.
    struct Case
    {
        const char* Path;
        std::string Bytes;
        int Claimed;
        bool Ok;
        std::string Last;
    } cases[] = {
        {"missing.xml", "", -1, false, "Error File missing.xml does not exist!"},
        {"empty.xml", "x", 0, false, "FatalError File empty.xml is empty!"},
        {"doc.xml", "<a>b</a>", -1, true, "EndDocument"},
        // The file claims more than it gives: only the bytes read are parsed.
        {"short.xml", "<a>b</a>", 4096, true, "EndDocument"},
        {"cut.xml", "<a>b</a>", 3, false, "Error no element found"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        opener.Bytes = c.Bytes;
        opener.ClaimedLength = c.Claimed;
        EventRecorder r;
        EXPECT_EQ(parser->ParseFile(c.Path, &opener, &r), c.Ok);
        // The locator is announced even when the file cannot be opened, so error messages have a
        // position.
        EXPECT_EQ(r.Events.front(), "SetLocator");
        EXPECT_EQ(r.Events.back(), c.Last);
        EXPECT_EQ(opener.Flags, 33);
        EXPECT_EQ(opener.Mode, 438);
    }

    // A real file through the loader's opener.
    char path[] = "/tmp/xmlparserXXXXXX";
    // Replaces the X characters in place, which is why path is a writable array and not a pointer
    // to a literal.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string doc = "<r><i/></r>";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), ssize_t(doc.size()));
    // Closed before the parse, which opens the file again by its path.
    close(fd);
    Ptr<FileOpener> real;
    real.Adopt(new FileOpener());
    EventRecorder r;
    EXPECT_TRUE(parser->ParseFile(path, real.GetPtr(), &r));
    // SetLocator, StartDocument, a start and an end for both r and i, and EndDocument.
    EXPECT_EQ(r.Events.size(), 7u);
    std::remove(path);
}

} // namespace
