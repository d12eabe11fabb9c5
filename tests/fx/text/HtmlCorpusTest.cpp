// The HTML and CSS readers over the text movies of the shared conformance corpus: the recorded HTML
// lines of the text-field, style-sheet and text-format tests go through the reader, and writing,
// reading and writing again is a fixed point; every string constant of those movies' scripts that
// looks like markup or a style sheet goes through the readers, with and without a style sheet. The
// counts go to the test's output.
#include "fx/as3/vm/AbcFile.h"
#include "fx/text/HtmlImageTagInfo.h"
#include "fx/text/StyleSheet.h"
#include "fx/text/StyledText.h"
#include "tests/fx/text/TextTestSupport.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tools/swfblocks/AbcSwfBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

using HtmlCorpusTest = LsTest::KernelFixture;

// Picks corpus folders by name prefix (rfind at position 0 is a starts-with test). Directory order
// is unspecified, so the sort keeps the folder order, and with it the order of failures, the same
// from run to run.
std::vector<fs::path> TextTestFolders()
{
    std::vector<fs::path> folders;
    const fs::path root = fs::path(LS_CONFORMANCE_DIR) / "avm2";
    // With the error code a missing root gives an empty loop instead of an exception, and the
    // caller sees an empty list.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind("edittext_", 0) == 0 || name.rfind("stylesheet", 0) == 0 ||
            name.rfind("textformat_", 0) == 0)
            folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// A structural fault is recorded as a failure with the markup but does not stop the test, so
// callers may drop the returned HTML and still have the document checked.
std::string Read(const std::string& html, TextStyleSheet* sheet, bool multiline = true)
{
    Ptr<StyledText> doc = LsTest::NewDocument();
    Fx::HtmlImageTagInfoArray images;
    doc->ParseHtml(html.data(), html.size(), &images, multiline, false, sheet);
    EXPECT_EQ(LsTest::CheckDocument(*doc), "") << html;
    return LsTest::HtmlOf(*doc);
}

TEST_F(HtmlCorpusTest, RecordedHtmlAndScriptStrings)
{
    const std::vector<fs::path> folders = TextTestFolders();
    if (folders.empty())
    {
        // Outside a strict run a checkout without the corpus passes with nothing checked.
        if (LsTest::StrictTestRun()) ADD_FAILURE() << "conformance corpus missing";
        return;
    }
    Ptr<TextStyleSheet> sheet;
    sheet.Adopt(new TextStyleSheet());
    // One rule for each path through the reader: element, class with block display, link
    // pseudo-class, and an element that is not shown. The parse call takes sizeof minus one to
    // leave out the terminating NUL.
    static const char css[] =
        "p { color: #FF0000; margin-left: 4 } .heading { font-size: 20; display: block } "
        "a:link { text-decoration: underline } span { display: none }";
    ASSERT_TRUE(sheet->ParseCSS(css, sizeof css - 1));

    size_t lines = 0, htmlStrings = 0, cssStrings = 0, movies = 0;
    for (const fs::path& folder : folders)
    {
        std::ifstream output(folder / "output.txt");
        for (std::string line; std::getline(output, line);)
        {
            // The recorded output mixes HTML with other trace lines; one of these three markers is
            // enough to count as HTML.
            if (line.find("TEXTFORMAT") == std::string::npos && line.find("FONT") == std::string::npos &&
                line.find("<P") == std::string::npos)
                continue;
            ++lines;
            // The recorded line itself may differ from what the writer produces, so the fixed
            // point is asked of the first written form, not of the line.
            const std::string written = Read(line, nullptr);
            EXPECT_EQ(Read(written, nullptr), written) << folder.filename() << ": " << line;
            Read(line, sheet.GetPtr(), false);
        }
        const LsTest::SwfAbcBlocks found = LsTest::ExtractAbcBlocks((folder / "test.swf").string());
        movies += !found.Blocks.empty();
        for (const LsTest::SwfAbcBlock& block : found.Blocks)
        {
            Ptr<Fx::AS3::AbcFile> file;
            file.Adopt(new Fx::AS3::AbcFile());
            // A block the ABC reader rejects is skipped without a failure, as this test is about
            // text.
            if (!file->Read(block.Bytes.data(), block.Bytes.size())) continue;
            const Fx::AS3::AbcFileReader reader = file->GetReader(0);
            // Entry 0 of an ABC string pool is reserved, so the walk starts at 1.
            for (uint32_t i = 1; i < file->ConstPool.Strings.GetSize(); ++i)
            {
                const Fx::AS3::AbcText t = file->ConstPool.GetString(reader, i);
                const std::string s(t.Bytes, t.Size);
                if (s.find('<') != std::string::npos && s.find('>') != std::string::npos)
                {
                    ++htmlStrings;
                    Read(s, nullptr);
                    Read(s, sheet.GetPtr());
                }
                // Not an alternative to the markup test above: a string with both kinds of
                // characters goes through both.
                if (s.find('{') != std::string::npos && s.find(':') != std::string::npos)
                {
                    ++cssStrings;
                    Ptr<TextStyleSheet> parsed;
                    parsed.Adopt(new TextStyleSheet());
                    // The result is not checked, because a string with a brace and a colon need
                    // not be a style sheet; whatever was parsed must still dump and style a
                    // document.
                    parsed->ParseCSS(s.data(), s.size());
                    StringBuffer dump;
                    parsed->Dump(dump);
                    Read("<p class='heading'>x</p><span>y</span>", parsed.GetPtr());
                }
            }
        }
    }
    std::printf(
        "%zu folders, %zu movies with scripts: %zu recorded HTML lines, %zu markup strings, %zu style "
        "strings\n",
        folders.size(), movies, lines, htmlStrings, cssStrings);
    // Guards against a filter or an extraction that quietly matches nothing and leaves the loops
    // with no work.
    EXPECT_GT(lines, 0u);
    EXPECT_GT(htmlStrings, 0u);
    EXPECT_GT(cssStrings, 0u);
}

} // namespace
