#pragma once
// The command line: option descriptions, the parsed values and the parser.
//
// Options are registered from tables of ArgDesc (ended by an entry of type 0), then Parse reads the
// arguments. Each option has one value slot holding a counted ArgValue (null until set); after
// parsing, every option whose description has a default text holds a value. Options are named
// "-name" by their short or long name (case-sensitive); "/name" works the same when name is a
// registered option, so absolute paths stay values.
// The parser only reports the help switch: unknown options, surplus positional values, missing
// arguments and unconvertible values are logged (Logger) and parsing goes on.
// Threading: filled once on the main thread during start-up, read-only afterwards.
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Platform
{

enum ArgTypeBits : uint32_t
{
    // kind
    Arg_Value = 0x1, // takes the next argument
    Arg_Flag = 0x2,  // a switch
    Arg_List = 0x4,  // takes the following arguments up to the next option
    Arg_KindMask = 0xF,
    // value type
    Arg_Bool = 0x10,
    Arg_Int = 0x20,
    Arg_Float = 0x40,
    Arg_String = 0x80,
    Arg_ValueTypeMask = 0xF0,
    // flags
    Arg_Mandatory = 0x100,
    Arg_Positional = 0x200,
    Arg_Heading = 0x400, // a heading line of the help listing; pName holds its text
};

struct ArgDesc
{
    const char* pName;
    const char* pLongName;
    uint32_t ArgType; // 0 ends a table
    const char* pDefaultValue;
    const char* pDescription;
};

class ArgValue : public RefCountBase<ArgValue, Stat_Mem_General>
{
public:
    ~ArgValue() override {}
    // Single values ignore the index.
    virtual int32_t GetInt(uint32_t index = 0) const = 0;
    virtual float GetFloat(uint32_t index = 0) const = 0;
    virtual bool GetBool(uint32_t index = 0) const = 0;
    virtual String GetString(uint32_t index = 0) const = 0;
    // 1 for single values, the element count for lists.
    virtual uint32_t GetCount() const { return Single; }

protected:
    explicit ArgValue(bool single) : Single(single ? 1 : 0) {}

    uint8_t Single;
};

class ArgValueString : public ArgValue
{
public:
    explicit ArgValueString(const String& text) : ArgValue(true), Text(text) {}

    int32_t GetInt(uint32_t = 0) const override;
    float GetFloat(uint32_t = 0) const override;
    bool GetBool(uint32_t = 0) const override { return Text.GetSize() != 0; }
    String GetString(uint32_t = 0) const override { return Text; }

protected:
    String Text;
};

class ArgValueInt : public ArgValueString
{
public:
    explicit ArgValueInt(int32_t value);

    int32_t GetInt(uint32_t = 0) const override { return Value; }
    float GetFloat(uint32_t = 0) const override { return float(Value); }
    bool GetBool(uint32_t = 0) const override { return Value != 0; }

private:
    int32_t Value;
};

class ArgValueFloat : public ArgValueString
{
public:
    explicit ArgValueFloat(float value);

    // Truncated toward zero; NaN gives 0 and values beyond the range the nearest limit.
    int32_t GetInt(uint32_t = 0) const override;
    float GetFloat(uint32_t = 0) const override { return Value; }
    bool GetBool(uint32_t = 0) const override { return Value != 0.0f || Value != Value; }

private:
    float Value;
};

class ArgValueBool : public ArgValueString
{
public:
    // True with the text "true".
    ArgValueBool();
    // True only for exactly "true"; anything else is false with the text "false".
    explicit ArgValueBool(const char* text);

    int32_t GetInt(uint32_t = 0) const override { return Value ? 1 : 0; }
    float GetFloat(uint32_t = 0) const override { return Value ? 1.0f : 0.0f; }
    bool GetBool(uint32_t = 0) const override { return Value; }

private:
    bool Value;
};

class ArgValueList : public ArgValue
{
public:
    ArgValueList() : ArgValue(false) {}

    // An index at or past GetCount (or an empty element) gives the empty value: 0, false, "".
    int32_t GetInt(uint32_t index = 0) const override;
    float GetFloat(uint32_t index = 0) const override;
    bool GetBool(uint32_t index = 0) const override;
    String GetString(uint32_t index = 0) const override;
    uint32_t GetCount() const override { return uint32_t(Values.GetSize()); }

    void Add(const Ptr<ArgValue>& value) { Values.PushBack(value); }

private:
    const ArgValue* At(uint32_t index) const
    {
        return index < Values.GetSize() ? Values[index].GetPtr() : nullptr;
    }

    Array<Ptr<ArgValue>> Values;
};

// The value of text for an option of the given type bits; null for a null text, a failed
// conversion (logged) or a type without value type.
Ptr<ArgValue> MakeArgValue(const char* text, uint32_t type);

class Args
{
public:
    enum ParseResult
    {
        Parse_Ok = 0,
        Parse_HelpRequested = 1, // the switch named HelpOptionName was given
    };
    static constexpr const char* HelpOptionName = "Help";

    Args() = default;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    void AddOptionDescriptions(const ArgDesc* table);
    // argv[0] (the program path) is skipped.
    int Parse(int argc, const char* const* argv);

    // Null when the name is not registered or the option has no value.
    Ptr<ArgValue> GetValue(const char* name) const;
    // The empty text when the option has no value.
    String GetString(const char* name, uint32_t index = 0) const;
    // False when the option has no value.
    bool GetBool(const char* name) const;

    void PrintHelp() const;
    void PrintValues() const;

private:
    struct Slot
    {
        uint32_t Desc;  // index in Descs
        uint32_t Value; // index in Values
    };
    struct NameHash
    {
        uint64_t operator()(const String& s) const { return String::BernsteinHash(s.ToCStr(), s.GetSize()); }
    };

    const Slot* Find(const char* name) const;
    // The option text is an option: "-name", or "/name" for a registered name.
    const char* OptionName(const char* arg) const;
    bool IsOption(const char* arg) const { return OptionName(arg) != nullptr; }
    // Takes argv[i] and the following values into a new list, stopping before the next option.
    Ptr<ArgValue> TakeList(int argc, const char* const* argv, int& i, uint32_t type) const;

    Array<ArgDesc> Descs;
    Array<Ptr<ArgValue>> Values;
    Hash<String, Slot, NameHash> Names;
    Array<Slot> Positionals;
};

} // namespace Lodestone::Platform
