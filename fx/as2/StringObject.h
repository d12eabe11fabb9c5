#pragma once
// The script String class: the object that wraps one interned string (type 8), its methods and
// fromCharCode. Every length, index and count a script sees counts code points of the UTF-8 text;
// broken sequences read as U+FFFD.
//
// Index arguments are ToNumber truncated toward zero to 32 bits (NaN and out-of-range values give
// INT32_MIN); the arithmetic on them is 64-bit. Methods whose this is not a String object log the
// script error and leave the result as it was.
#include "fx/as2/Object.h"

namespace Lodestone::Fx::AS2
{

struct ClassRow;

class StringObject : public Object
{
public:
    StringObject(RefCountCollector* collector, const ASString& value);
    ~StringObject() override;

    void Finalize() override;
    int GetObjectType() const override { return ObjectType_String; }
    const char* GetOwnText(ScriptEnvironment*) override { return pValue->pText; }

    ASString GetValue() const { return ASString(pValue); }
    void SetValue(const ASString& value);

private:
    void ReleaseStringParts();

    ASStringNode* pValue;
};

// The characters [start, start + count) of text: count 0 gives the empty string, a negative start
// counts as 0, a negative count or one past the end takes the rest.
ASString StringSubstr(const ASString& text, int64_t start, int64_t count);

// The index conversion of the String methods (used by Date and TextSnapshot too).
int32_t IndexArgument(const CallRecord& call, unsigned i);

// Class id 3: the fourteen prototype methods, fromCharCode, and the constructor that holds
// ToString of its argument (the empty string without one).
extern const ClassRow StringClassRow;

} // namespace Lodestone::Fx::AS2
