#pragma once
// The base classes of the older engine: the Number (type 9) and Boolean (type 10) objects that wrap
// one primitive, their classes (ids 4 and 5), and the method tables of Object and Function that the
// built-in rows of those classes install.
//
// Number and Boolean methods check their this and log the script error for another one; Object and
// Function methods check nothing but answer false or Undefined for a null this. An argument at or
// past the call's count reads as Undefined.
// Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "kernel/String.h"

namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

class NumberObject : public Object
{
public:
    NumberObject(RefCountCollector* collector, double value) : Object(collector), Number(value) {}

    int GetObjectType() const override { return ObjectType_Number; }
    // The decimal text of the value, kept in the text field.
    const char* GetOwnText(ScriptEnvironment*) override;

    double GetValue() const { return Number; }
    void SetValue(double value) { Number = value; }
    // The text of the last conversion (toString or the own text).
    const String& GetText() const { return Text; }
    void SetText(const char* text) { Text = text; }

private:
    double Number;
    String Text;
};

class BooleanObject : public Object
{
public:
    BooleanObject(RefCountCollector* collector, bool value) : Object(collector), Flag(value) {}

    int GetObjectType() const override { return ObjectType_Boolean; }
    const char* GetOwnText(ScriptEnvironment*) override { return Flag ? "true" : "false"; }

    bool GetValue() const { return Flag; }
    void SetValue(bool value) { Flag = value; }

private:
    bool Flag;
};

// Class id 4: toString (radix or precision) and valueOf; the constructor holds ToNumber of its
// argument (0 without one).
extern const ClassRow NumberClassRow;
// Class id 5: toString and valueOf; the constructor holds ToBoolean of its argument (false without).
extern const ClassRow BooleanClassRow;

// The tables, each ending with a null entry.
extern const FunctionTableEntry ObjectMethods[];
extern const FunctionTableEntry FunctionMethods[];
extern const FunctionTableEntry NumberMethods[];
extern const FunctionTableEntry BooleanMethods[];

} // namespace Lodestone::Fx::AS2
