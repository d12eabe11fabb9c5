// Bytes as HTML text for the reader: the first byte picks the entry (UTF-8 or UTF-16), multiline,
// condensing and whether a style sheet and an image list take part; aborts when the document read
// breaks an invariant.
#include "fx/text/HtmlImageTagInfo.h"
#include "fx/text/StyleSheet.h"
#include "fx/text/StyledText.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/text/TextTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Lodestone;
    using namespace Lodestone::Render::Text;
    LsFuzz::StartHeap();
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data, --size;
    Ptr<TextStyleSheet> sheet;
    if (mode & 0x08)
    {
        sheet.Adopt(new TextStyleSheet());
        static const char css[] =
            "p { color: #FF0000; display: block } .c { font-size: 20 } hide { display: none } "
            "a:link { text-decoration: underline } li { margin-left: 4 }";
        sheet->ParseCSS(css, sizeof css - 1);
    }
    Fx::HtmlImageTagInfoArray images;
    Ptr<StyledText> doc = LsTest::NewDocument();
    const bool multiline = mode & 0x02, condense = mode & 0x04;
    Fx::HtmlImageTagInfoArray* list = (mode & 0x10) ? &images : nullptr;
    if (mode & 0x01)
    {
        std::vector<char16_t> units(size / 2);
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
        doc->ParseHtml(units.data(), units.size(), list, multiline, condense, sheet.GetPtr());
    }
    else
        doc->ParseHtml(reinterpret_cast<const char*>(data), size, list, multiline, condense, sheet.GetPtr());
    const std::string problem = LsTest::CheckDocument(*doc);
    if (!problem.empty())
    {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    (void)doc->GetHtml();
    return 0;
}
