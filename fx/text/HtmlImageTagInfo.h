#pragma once
// One record per IMG tag the HTML reader met, for the owner of the text to resolve into an image
// afterwards: the descriptor placed in the text and the tag's attributes.
//
// Records live in an ArrayLH (growth n + n/4, given back below half the capacity), whose shrinking
// releases the records from the last to the first.
#include "fx/text/TextFormat.h"
#include "kernel/Array.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct HtmlImageTagInfo
{
    Ptr<Render::Text::HtmlImageDesc> TextImage;
    String Url;         // SRC
    String Id;          // ID
    int32_t Width = 0;  // twips
    int32_t Height = 0; // twips
    int32_t VSpace = 0; // twips
    int32_t HSpace = 0; // twips
    uint32_t ParagraphId = 0xFFFFFFFFu;
    uint8_t Alignment = Render::Text::HtmlImageDesc::Align_Baseline;

    // Destroys count records in place, the last first.
    static void DestructArray(HtmlImageTagInfo* records, uint64_t count)
    {
        for (uint64_t i = count; i-- > 0;)
            records[i].~HtmlImageTagInfo();
    }
};

using HtmlImageTagInfoArray = ArrayLH<HtmlImageTagInfo>;

} // namespace Lodestone::Fx
