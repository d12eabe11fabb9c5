#pragma once
// The script TextSnapshot class (type 43): a copy of the static text a clip held when
// MovieClip.getTextSnapshot ran, with its selection, read and searched by the nine methods.
//
// Indices are ToUInt32 of their arguments, widened to 64 bits: an end at or below its start names
// the single character at the start (start + 1, which cannot wrap), and the snapshot clamps every
// range to [0, count]. A method given fewer arguments than it needs leaves its result alone.
// Errors: a wrong this reports the this error; nothing else is reported.
// Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "fx/core/StaticTextSnapshot.h"

namespace Lodestone::Fx::AS2
{

class CallRecord;
struct ClassRow;
struct FunctionTableEntry;

class TextSnapshotObject final : public Object
{
public:
    // An empty snapshot whose prototype is the TextSnapshot prototype.
    explicit TextSnapshotObject(ScriptEnvironment* env);
    int GetObjectType() const override { return ObjectType_TextSnapshot; }

    StaticTextSnapshotData& GetData() { return Data; }

private:
    StaticTextSnapshotData Data;
};

// MovieClip.getTextSnapshot: the static-text children of the call's clip; nothing without a clip.
void MovieClipGetTextSnapshot(CallRecord& call);

// The nine methods, null-terminated.
extern const FunctionTableEntry TextSnapshotMethods[];
// Class id 43.
extern const ClassRow TextSnapshotClassRow;

} // namespace Lodestone::Fx::AS2
