#pragma once
// Deterministic text dumps of formats and documents, for golden tests and tools.
//
// A format dumps the fields present in a fixed order as " name=value" words; a document dumps one
// line per paragraph (its format and text) and one indented line per run.
#include "fx/text/StyledText.h"
#include "kernel/StringBuffer.h"

namespace Lodestone::Render::Text
{

void DumpTextFormat(const TextFormat& format, StringBuffer& out);
void DumpParagraphFormat(const ParagraphFormat& format, StringBuffer& out);
void DumpStyledText(const StyledText& doc, StringBuffer& out);

} // namespace Lodestone::Render::Text
