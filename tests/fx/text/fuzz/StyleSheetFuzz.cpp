// Bytes as a CSS text (UTF-8, or UTF-16 when the first byte is odd); the table is looked up and
// dumped afterwards.
#include "fx/text/StyleSheet.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Lodestone;
    using namespace Lodestone::Render::Text;
    LsFuzz::StartHeap();
    if (size == 0) return 0;
    const bool wide = data[0] & 1;
    ++data, --size;
    Ptr<TextStyleSheet> sheet;
    sheet.Adopt(new TextStyleSheet());
    if (wide)
    {
        std::vector<char16_t> units(size / 2);
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
        sheet->ParseCSS(units.data(), units.size());
    }
    else
        sheet->ParseCSS(reinterpret_cast<const char*>(data), size);
    (void)sheet->GetStyle(TextStyleSheet::Selector_Tag, "p");
    StringBuffer out;
    sheet->Dump(out);
    return 0;
}
