#pragma once
// TextFormat.getTextExtent: measures a text in the format by laying it out in a private document
// over the movie's text allocator and the target's font manager; one document per call, nothing
// cached.
//
// Units: the engine lays out in twips; the results are pixels (0.05 per twip) and font units of
// 1024 to the em. Errors: a this other than a TextFormat is a script error; no argument or no
// target give Undefined. Threading: the movie's thread.
namespace Lodestone::Fx::AS2
{

class CallRecord;

// getTextExtent(text [, width]): an object with "textFieldWidth", "textFieldHeight", "width",
// "height", "ascent" and "descent"; a width wraps the text from SWF 7.
void TextFormatGetTextExtent(CallRecord& call);

} // namespace Lodestone::Fx::AS2
