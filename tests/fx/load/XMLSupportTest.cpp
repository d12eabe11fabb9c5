// The XML support state hands both parse forms to its parser unchanged and holds the parser.
#include "fx/load/XMLSupport.h"

#include "fx/load/LoadStates.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Stands in for a real parser: it does no parsing, stores the arguments of each call in order and
// returns Answer, so a test can set the result and afterwards see what arrived.
class RecordingParser final : public XML::Parser
{
public:
    bool ParseFile(const char* fileName, FileOpenerBase* opener, XML::ParseEventHandler* builder) override
    {
        // The file form has no length, so 0 is stored; the text form below stores a null opener in
        // the same way.
        Calls.push_back({"file", fileName, 0, opener, builder});
        return Answer;
    }
    bool ParseString(const char* data, uint64_t length, XML::ParseEventHandler* builder) override
    {
        Calls.push_back({"text", data, length, nullptr, builder});
        return Answer;
    }
    struct Call
    {
        std::string Form;
        // Kept as the raw pointer so that a test can compare addresses; it is valid only while the
        // caller's text lives.
        const char* Text;
        uint64_t Length;
        FileOpenerBase* Opener;
        XML::ParseEventHandler* Builder;
    };
    std::vector<Call> Calls;
    bool Answer = true;
};

using XMLSupportTest = LsTest::KernelFixture;

TEST_F(XMLSupportTest, BothParseFormsAreForwardedUnchanged)
{
    Ptr<RecordingParser> parser;
    parser.Adopt(new RecordingParser());
    Ptr<XML::Support> support;
    support.Adopt(new XML::Support(parser.GetPtr()));
    EXPECT_EQ(support->GetStateType(), uint32_t(State_XMLSupport));
    // One reference is the test's own, the second is held by the support state.
    EXPECT_EQ(parser->GetRefCount(), 2);

    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    char builderMark = 0;
    auto* builder = reinterpret_cast<XML::ParseEventHandler*>(&builderMark); // opaque: only passed on
    const char text[] = "<a>b</a>trailing";
    XML::SupportBase* base = support.GetPtr();
    // Both results are tried, since a forwarder that returned a constant would pass one round.
    for (bool answer : {true, false})
    {
        parser->Answer = answer;
        EXPECT_EQ(base->ParseFile("data/doc.xml", opener.GetPtr(), builder), answer);
        // Length 8 covers just "<a>b</a>"; a forwarder that measured the string itself would
        // report 16.
        EXPECT_EQ(base->ParseString(text, 8, builder), answer);
    }
    ASSERT_EQ(parser->Calls.size(), 4u);
    // Each round records a file call and then a text call, so file calls sit at 0 and 2, text
    // calls at 1 and 3.
    for (size_t i = 0; i < 4; i += 2)
    {
        const RecordingParser::Call& file = parser->Calls[i];
        EXPECT_EQ(file.Form, "file");
        EXPECT_STREQ(file.Text, "data/doc.xml");
        EXPECT_EQ(file.Opener, opener.GetPtr());
        EXPECT_EQ(file.Builder, builder);
        const RecordingParser::Call& block = parser->Calls[i + 1];
        EXPECT_EQ(block.Form, "text");
        EXPECT_EQ(block.Text, text); // the same block, not a copy
        EXPECT_EQ(block.Length, 8u);
        EXPECT_EQ(block.Builder, builder);
    }

    // Installed on a bag, loads capture it; the parser goes with the last holder.
    Ptr<StateBagImpl> bag;
    bag.Adopt(new StateBagImpl());
    bag->SetState(State_XMLSupport, support.GetPtr());
    // With the test's reference gone the bag alone keeps the support state alive, and through it
    // the parser: the count stays 2 until the bag goes.
    support.Clear();
    EXPECT_EQ(parser->GetRefCount(), 2);
    bag.Clear();
    EXPECT_EQ(parser->GetRefCount(), 1);

    // A support state without a parser answers false to both forms instead of calling through
    // null.
    XML::Support none(nullptr);
    EXPECT_FALSE(none.ParseString(text, 8, builder));
    EXPECT_FALSE(none.ParseFile("x.xml", nullptr, builder));
}

} // namespace
