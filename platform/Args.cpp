/*
 * Registers option descriptions, parses a command line against them and hands out the typed
 * values. AddOptionDescriptions fills the description, value, name and positional tables; Parse
 * then stores a value in the slot of each option it recognises and fills slots still empty from
 * the defaults. A slot ties a name to one description and one value, so the short and long names
 * of an option read the same value. The getters and print methods only read these tables, so they
 * are useful after registration and Parse, in that order.
 */
#include "platform/Args.h"

#include "kernel/MessageFormat.h"
#include "kernel/Std.h"
#include "services/Logger.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace Lodestone::Platform
{

namespace
{

// Command-line text echoed into the log is cut at 512 bytes (on a character boundary), with a mark, so
// a hostile argument cannot flood the log.
constexpr size_t kMaxLoggedArgument = 512;

std::string LoggedArgument(const char* text)
{
    const size_t length = strlen(text);
    if (length <= kMaxLoggedArgument) return text;
    size_t cut = kMaxLoggedArgument;
    // text[cut] is the first byte left out. If it is a UTF-8 continuation byte, the cut moves back
    // to the start of that character: with a three-byte character at bytes 511 to 513, cut goes
    // from 512 to 511 and the whole character is dropped.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text, cut) + "...[cut: " + std::to_string(length) + " bytes]";
}

} // namespace

namespace
{

bool IsEmpty(const char* s)
{
    return !s || !s[0];
}

// Only float takes the floating-point path; a double passed here would go to FormatInt.
template <class T>
String FormatNumber(T value)
{
    String out;
    MessageFormat fmt{MessageFormat::Sink(out)};
    fmt.Parse("{0}");
    if constexpr (std::is_same_v<T, float>)
        fmt.FormatDouble(value);
    else
        fmt.FormatInt(value);
    fmt.FinishFormatting();
    return out;
}

// text left-justified in width characters (never cut).
std::string Padded(const char* text, size_t width)
{
    std::string s(text ? text : "");
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

} // namespace

// Reads the leading number and ignores the rest: "12abc" gives 12 and "abc" gives 0. A single
// value has no elements, so the index is ignored.
int32_t ArgValueString::GetInt(uint32_t) const
{
    return std::atoi(Text.ToCStr());
}

float ArgValueString::GetFloat(uint32_t) const
{
    return float(Std::StringToDouble(Text.ToCStr(), nullptr));
}

// The text is made from the number, not kept from the command line, so an argument of 0x10 has the
// value 16 and prints as such.
ArgValueInt::ArgValueInt(int32_t value) : ArgValueString(FormatNumber(value)), Value(value) {}

ArgValueFloat::ArgValueFloat(float value) : ArgValueString(FormatNumber(value)), Value(value) {}

int32_t ArgValueFloat::GetInt(uint32_t) const
{
    if (std::isnan(Value)) return 0;
    // The constant rounds to 2147483648.0f, the first float too large for int32_t. The limits are
    // tested before the cast because converting an out-of-range float is undefined; values in
    // range lose their fraction, so -2.9 gives -2.
    if (Value >= 2147483647.0f) return INT32_MAX;
    if (Value <= -2147483648.0f) return INT32_MIN;
    return int32_t(Value);
}

ArgValueBool::ArgValueBool() : ArgValueString(String("true")), Value(true) {}

// Only the exact text "true" counts as true; "True", "1" and null are false. The stored text is
// reduced to "true" or "false" to match.
ArgValueBool::ArgValueBool(const char* text)
    : ArgValueString(String(text && std::strcmp(text, "true") == 0 ? "true" : "false")),
      Value(text && std::strcmp(text, "true") == 0)
{
}

// The list getters pass the request to element 0 of the chosen entry. An entry left empty by a
// failed conversion reads as 0, 0.0f, false or an empty string.
int32_t ArgValueList::GetInt(uint32_t index) const
{
    const ArgValue* v = At(index);
    return v ? v->GetInt(0) : 0;
}

float ArgValueList::GetFloat(uint32_t index) const
{
    const ArgValue* v = At(index);
    return v ? v->GetFloat(0) : 0.0f;
}

bool ArgValueList::GetBool(uint32_t index) const
{
    const ArgValue* v = At(index);
    return v ? v->GetBool(0) : false;
}

String ArgValueList::GetString(uint32_t index) const
{
    const ArgValue* v = At(index);
    return v ? v->GetString(0) : String();
}

// Null text gives a null result without a message, which lets a description have no default. Text
// that cannot be converted to a number is logged and also gives null.
Ptr<ArgValue> MakeArgValue(const char* text, uint32_t type)
{
    if (!text) return nullptr;
    ArgValue* made = nullptr;
    switch (type & Arg_ValueTypeMask)
    {
    case Arg_Bool:
        made = new ArgValueBool(text);
        break;
    case Arg_Int:
    {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // reject a good number. That check matters where long has 32 bits; the comparisons with
        // the limits matter where it is wider.
        errno = 0;
        // Base 0 accepts prefixes: "0x10" is 16 and "010" is octal 8.
        long v = std::strtol(text, &end, 0);
        // Numbers outside 32 bits are refused like other text that is not a number.
        if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        {
            Logger::print("Error: Cannot convert \"%s\" to integer\n", text);
            return nullptr;
        }
        made = new ArgValueInt(int32_t(v));
        break;
    }
    case Arg_Float:
    {
        char* end = nullptr;
        double v = Std::StringToDouble(text, &end);
        if (end && *end != '\0')
        {
            Logger::print("Error: Cannot convert \"%s\" to float\n", text);
            return nullptr;
        }
        made = new ArgValueFloat(float(v));
        break;
    }
    case Arg_String:
        made = new ArgValueString(String(text));
        break;
    default:
        return nullptr;
    }
    Ptr<ArgValue> value;
    value.Adopt(made);
    return value;
}

void Args::AddOptionDescriptions(const ArgDesc* table)
{
    for (const ArgDesc* d = table; d && d->ArgType != 0; ++d)
    {
        if (d->ArgType & Arg_Heading)
        {
            Descs.PushBack(*d);
            continue;
        }
        // The first registration of a name wins. If either name is taken the whole entry is
        // skipped, including its other name.
        if (!IsEmpty(d->pName) && Find(d->pName))
        {
            Logger::print("Warning: Argument description \"%s\" already exists. Skipped.\n", d->pName);
            continue;
        }
        if (!IsEmpty(d->pLongName) && Find(d->pLongName))
        {
            Logger::print("Warning: Argument description \"%s\" already exists. Skipped.\n", d->pLongName);
            continue;
        }
        if (IsEmpty(d->pName) && IsEmpty(d->pLongName))
        {
            Logger::print("Warning: Argument description does not have a pName nor a long pName. Skipped.\n");
            continue;
        }
        // The indexes are taken before the pushes below, so they point at the entries about to be
        // added. The two can differ, because headings occupy Descs but have no value.
        Slot slot{uint32_t(Descs.GetSize()), uint32_t(Values.GetSize())};
        if (!IsEmpty(d->pName)) Names.Add(String(d->pName), slot);
        if (!IsEmpty(d->pLongName)) Names.Add(String(d->pLongName), slot);
        if (d->ArgType & Arg_Positional) Positionals.PushBack(slot);
        Descs.PushBack(*d);
        Values.PushBack(Ptr<ArgValue>());
    }
}

const Args::Slot* Args::Find(const char* name) const
{
    if (!name) return nullptr;
    return Names.Get(String(name));
}

// Returns the name without its prefix, or null for a plain value. The dash form is not checked
// against the registered names, so -5 standing alone is treated as an option called 5.
const char* Args::OptionName(const char* arg) const
{
    if (arg[0] == '-') return arg + 1;
    // A leading '/' is the other option prefix only for registered names: "/home/..." is a path.
    if (arg[0] == '/' && arg[1] && Find(arg + 1)) return arg + 1;
    return nullptr;
}

// Expects i at the first candidate value and leaves it on the last one taken. For "-l 1 2 -f",
// with -l at index 1, i enters as 2, stops at 4 and returns as 3, so the caller's increment lands
// on -f. With no values it falls back to the option itself.
Ptr<ArgValue> Args::TakeList(int argc, const char* const* argv, int& i, uint32_t type) const
{
    Ptr<ArgValueList> list;
    list.Adopt(new ArgValueList());
    if (!list) return nullptr;
    for (; i < argc && !IsOption(argv[i]); ++i)
    {
        Ptr<ArgValue> v = MakeArgValue(argv[i], type);
        list->Add(v); // a failed conversion adds an empty element
    }
    --i; // the caller's loop steps past the last value
    return Ptr<ArgValue>(list);
}

int Args::Parse(int argc, const char* const* argv)
{
    uint64_t positional = 0;
    bool help = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (!arg) continue;
        const char* name = OptionName(arg);
        if (!name)
        {
            if (positional < Positionals.GetSize())
            {
                const Slot& slot = Positionals[positional];
                const ArgDesc& d = Descs[slot.Desc];
                if ((d.ArgType & Arg_KindMask) == Arg_List)
                    Values[slot.Value] = TakeList(argc, argv, i, d.ArgType);
                else
                    Values[slot.Value] = MakeArgValue(arg, d.ArgType);
            }
            else
                Logger::print("Unknown positional value \"%s\"\n", LoggedArgument(arg).c_str());
            // A list counts as one position, however many values it took.
            ++positional;
            continue;
        }
        const Slot* slot = Find(name);
        if (!slot)
        {
            Logger::print("Unknown option : %s \n", LoggedArgument(name).c_str());
            continue;
        }
        const ArgDesc& d = Descs[slot->Desc];
        switch (d.ArgType & Arg_KindMask)
        {
        case Arg_Value:
            if (i + 1 >= argc)
            {
                Logger::print("Option \"%s\" must have arguments.\n", name);
                break;
            }
            ++i; // the value, even when it looks like an option
            // A repeated option replaces the earlier value, even when the new text fails to
            // convert; the slot is then null and the default pass below fills it.
            Values[slot->Value] = MakeArgValue(argv[i], d.ArgType);
            if (!Values[slot->Value]) Logger::print("Cannot parse parameter for \"%s\" \n", name);
            break;
        case Arg_Flag:
            if ((d.ArgType & Arg_ValueTypeMask) == Arg_Bool)
            {
                Values[slot->Value] = MakeArgValue("true", Arg_Bool);
                // Parsing goes on after a help request, so the remaining options still get their
                // values.
                if (!IsEmpty(d.pLongName) && std::strcmp(d.pLongName, HelpOptionName) == 0) help = true;
            }
            else
                Logger::print("Option \"%s\" must be BoolValue.\n", name);
            break;
        case Arg_List:
            if (i + 1 >= argc)
            {
                Logger::print("Option \"%s\" must have arguments.\n", name);
                break;
            }
            ++i;
            Values[slot->Value] = TakeList(argc, argv, i, d.ArgType);
            break;
        default:
            break;
        }
    }

    // Runs after all arguments so that defaults fill only slots without a value. Headings are
    // passed over because they have no slot.
    for (uint64_t n = 0; n < Descs.GetSize(); ++n)
    {
        const ArgDesc& d = Descs[n];
        if (d.ArgType & Arg_Heading) continue;
        const Slot* slot = Find(IsEmpty(d.pName) ? d.pLongName : d.pName);
        if (!slot || slot->Desc != n || Values[slot->Value]) continue;
        if (d.ArgType & Arg_Mandatory)
            Logger::print("Mandatory option \"%s\" or \"%s\" is not found \n", d.pName ? d.pName : "",
                          d.pLongName ? d.pLongName : "");
        // A mandatory option still receives its default; its absence is logged but does not change
        // the parse result.
        Values[slot->Value] = MakeArgValue(d.pDefaultValue, d.ArgType);
    }
    return help ? Parse_HelpRequested : Parse_Ok;
}

// Null means either an unknown name or an option without a value; GetString and GetBool turn both
// into an empty string or false.
Ptr<ArgValue> Args::GetValue(const char* name) const
{
    const Slot* slot = Find(name);
    return slot ? Values[slot->Value] : Ptr<ArgValue>();
}

String Args::GetString(const char* name, uint32_t index) const
{
    Ptr<ArgValue> v = GetValue(name);
    return v ? v->GetString(index) : String();
}

bool Args::GetBool(const char* name) const
{
    Ptr<ArgValue> v = GetValue(name);
    return v && v->GetBool(0);
}

void Args::PrintHelp() const
{
    // Every line is finished text written through "%s": option texts are never a format.
    uint32_t positional = 0;
    for (const ArgDesc& d : Descs)
    {
        std::string line;
        if (d.ArgType & Arg_Heading)
            line = std::string(d.pName ? d.pName : "") + "\n";
        else
        {
            // Counted before the description test, so a positional without a description prints
            // nothing but keeps its number, and the next one is still numbered by its real place.
            if (d.ArgType & Arg_Positional) ++positional;
            if (!d.pDescription) continue;
            if (d.ArgType & Arg_Positional)
                line = "<pos" + std::to_string(positional) + ">      : " + d.pDescription + "\n";
            else
                line = "-" + Padded(d.pName, 10) + " : " + d.pDescription + "\n";
        }
        Logger::print("%s", line.c_str());
    }
}

void Args::PrintValues() const
{
    for (const ArgDesc& d : Descs)
    {
        if (d.ArgType & Arg_Heading) continue;
        Ptr<ArgValue> v = GetValue(IsEmpty(d.pLongName) ? d.pName : d.pLongName);
        std::string line = Padded(d.pLongName, 30);
        if (!v)
            line += " : Value is not set \n";
        else
        {
            line += std::string(" : ") + v->GetString(0).ToCStr() + " ";
            // Element 0 is already on the line, so the rest of a list starts at 1.
            if ((d.ArgType & Arg_KindMask) == Arg_List)
                for (uint32_t k = 1; k < v->GetCount(); ++k)
                    line += std::string(v->GetString(k).ToCStr()) + " ";
            line += "\n";
        }
        Logger::print("%s", line.c_str());
    }
}

} // namespace Lodestone::Platform
