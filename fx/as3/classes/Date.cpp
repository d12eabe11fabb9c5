// The Date class: its instances, class object, natives and descriptor.
#include "fx/as3/classes/Date.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/vm/Thunks.h"
#include "port/crt/TimeServices.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// Answer of the numeric getters for an invalid date or for a receiver that is no Date.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Every text form fits easily: the longest is below 64 bytes.
constexpr size_t TextBufferSize = 256;

} // namespace

namespace instance
{

// Chooses by argument count: none keeps the current time, one is a date text or a time value, and
// two or more are separate date fields read by MakeDateFromArgs.
void Date::AS3Constructor(unsigned argc, const Value* argv)
{
    // Read in every case, since it also supplies the zone offset that the parsing and field paths
    // below need.
    const Classes::CurrentDate now = Classes::GetCurrentTime();
    timeValue = now.timeValue;
    localTZA = now.localTZA;
    dstOffset = now.dstOffset;
    if (argc == 0) return;
    if (argc == 1)
    {
        Value primitive;
        // When the conversion fails, the object keeps the current time set above.
        if (!argv[0].ToPrimitive(*GetVM().GetStringManager().GetStringManager(), primitive, Value::Hint_None))
            return;
        // A null string is not parsed; it goes to the numeric branch like other primitives.
        if (primitive.IsString() && !primitive.IsNull())
        {
            const ASString text = primitive.AsString();
            timeValue = Classes::ParseDateString(text.ToCStr(), text.GetSize()).ToTime(localTZA);
        }
        else
        {
            double t;
            if (!primitive.ToNumber(t)) return;
            timeValue = Classes::TimeClip(t);
        }
        // The offset stored above belongs to the current moment. The chosen time may fall in
        // another season, so it needs its own.
        dstOffset = Classes::DaylightSavingTA(timeValue);
        return;
    }
    // A raising conversion leaves 0, and the exception ends the construction.
    timeValue = Classes::MakeDateFromArgs(argc, argv, localTZA, &dstOffset);
}

// Replaces one date field and rebuilds the time value from all of them. Index 0 is the year, 1 the
// month and 2 the date, with no range check here, so the caller must pass a valid index.
void Date::SetDateField(unsigned index, double value, bool utc)
{
    // In UTC mode the time is split with offset 0 and dstOffset is not handed over. Local mode
    // splits with the zone offset and passes dstOffset along.
    Classes::DateParts parts = utc ? Classes::DecomposeDate(timeValue, 0, nullptr)
                                   : Classes::DecomposeDate(timeValue, localTZA, &dstOffset);
    parts.Fields[index] = value;
    timeValue = parts.ToTime();
    // The UTC split had no access to dstOffset, so it is brought in line with the new time here.
    if (utc) dstOffset = Classes::DaylightSavingTA(timeValue);
}

// The counterpart of SetDateField for the time of day: index 0 is hours, 1 minutes, 2 seconds and
// 3 milliseconds.
void Date::SetTimeField(unsigned index, double value, bool utc)
{
    Classes::TimeParts parts = utc ? Classes::DecomposeTime(timeValue, 0, nullptr)
                                   : Classes::DecomposeTime(timeValue, localTZA, &dstOffset);
    parts.Fields[index] = value;
    timeValue = parts.ToTime();
    if (utc) dstOffset = Classes::DaylightSavingTA(timeValue);
}

// The daylight offset is refreshed (for the old time) before any argument converts, as the
// decomposition does it; a raising conversion then leaves the time value alone. The new time gets
// its own offset, so local fields and text forms always show the offset in force at the time.
void Date::SetDateFields(Value& result, unsigned argc, const Value* argv, unsigned index, bool utc)
{
    // Without arguments the call changes nothing, not even dstOffset, and answers the current time
    // value.
    if (argc == 0)
    {
        result.SetNumber(timeValue);
        return;
    }
    Classes::DateParts parts = utc ? Classes::DecomposeDate(timeValue, 0, nullptr)
                                   : Classes::DecomposeDate(timeValue, localTZA, &dstOffset);
    // Arguments fill consecutive fields starting at index. For setMonth(3, 15), index is 1, so 3
    // goes to field 1 and 15 to field 2. A third argument would need field 3, so the loop stops
    // and it is never converted. A failed conversion returns before timeValue or result is
    // written.
    for (unsigned k = 0; k < argc && index + k < 3; ++k)
        if (!argv[k].ToNumber(parts.Fields[index + k])) return;
    timeValue = parts.ToTime();
    if (utc) dstOffset = Classes::DaylightSavingTA(timeValue);
    result.SetNumber(timeValue);
}

// Works as SetDateFields does, but over the four time fields.
void Date::SetTimeFields(Value& result, unsigned argc, const Value* argv, unsigned index, bool utc)
{
    if (argc == 0)
    {
        result.SetNumber(timeValue);
        return;
    }
    Classes::TimeParts parts = utc ? Classes::DecomposeTime(timeValue, 0, nullptr)
                                   : Classes::DecomposeTime(timeValue, localTZA, &dstOffset);
    // For setMinutes(5, 6, 7) index is 1, so the values land in fields 1, 2 and 3: minutes,
    // seconds and milliseconds. Any further argument is ignored. Converted values stay in the
    // local parts until all have succeeded, so a failure on the second leaves the date unchanged
    // by the first.
    for (unsigned k = 0; k < argc && index + k < 4; ++k)
        if (!argv[k].ToNumber(parts.Fields[index + k])) return;
    timeValue = parts.ToTime();
    if (utc) dstOffset = Classes::DaylightSavingTA(timeValue);
    result.SetNumber(timeValue);
}

// Stores the clipped value and answers it, so a caller sees what was kept and not what was passed.
// The daylight offset comes second because it is computed from the stored time.
double Date::SetTime(double t)
{
    timeValue = Classes::TimeClip(t);
    dstOffset = Classes::DaylightSavingTA(timeValue);
    return timeValue;
}

} // namespace instance

namespace class_
{

// Hands over the prototype table, which NativeClass::InitPrototype later copies onto the prototype
// object after the parent's entries.
Date::Date(ClassTraits& traits) : NativeClass(traits, Classes::DatePrototype) {}

// Date called as a function ignores its arguments and makes no object: it answers the current
// local time as text, with both date and time parts.
void Date::Call(const Value&, Value& result, unsigned, const Value*)
{
    const Classes::CurrentDate now = Classes::GetCurrentTime();
    char text[TextBufferSize];
    const size_t size = Classes::FormatDateString(text, sizeof text, now.timeValue, now.localTZA,
                                                  now.dstOffset, true, true, false);
    result.SetString(GetVM().GetStringManager().CreateStringN(text, size));
}

// A Date of time 0 that never ran its constructor.
void Date::MakePrototype(Value& result)
{
    GetClassTraits().GetInstanceTraits().MakeObject(result);
}

} // namespace class_

namespace Classes
{

namespace
{

// Makes script-visible Date instances as instance::Date records, which is what lets DateOf cast an
// object to that type.
class DateInstanceTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    // Time value and offsets start at 0.
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        // A failed allocation gives a null value in place of an object.
        if (instance::Date* made = PlaceInstance<instance::Date>(traits))
            result.AdoptObject(made);
        else
            result.SetNull();
    }
};

// Returns the receiver as a Date, or null for anything else. The thunks rely on it before touching
// date fields, since a method can be called on a foreign receiver.
instance::Date* DateOf(const Value& self)
{
    // A value can count as an object and still hold a null pointer, so both are checked before the
    // traits are read.
    if (!self.IsObject() || !self.GetObject()) return nullptr;
    auto* object = static_cast<Object*>(self.GetObject());
    const Traits& traits = object->GetTraits();
    // The kind alone is not enough: MakeDate gives Kind_Date to the class traits as well as the
    // instance traits. Without the first test the Date class object itself would pass and be cast
    // to an instance.
    if (traits.IsClassTraits() || traits.GetBuiltinKind() != Traits::Kind_Date) return nullptr;
    return static_cast<instance::Date*>(object);
}

// ---- getters

double Hours(double t)
{
    // The floor comes before the modulo so that times before 1970 work: -1 ms floors to hour -1,
    // which wraps to 23.
    return PositiveMod(std::floor(t / msPerHour), 24);
}
double Minutes(double t)
{
    // For example, 5400000 ms is 90 whole minutes, which leaves minute 30 of the hour.
    return PositiveMod(std::floor(t / msPerMinute), 60);
}
double Seconds(double t)
{
    // For example, 61500 ms floors to 61 seconds, which leaves 1.
    return PositiveMod(std::floor(t / msPerSecond), 60);
}
double Milliseconds(double t)
{
    // No division is needed here, as the time is already in milliseconds; -1 wraps to 999.
    return PositiveMod(t, 1000);
}

// Applies a plain time function to either the UTC or the local time. Both choices are template
// arguments, so each combination is a separate function whose address can stand in a method table.
template <double (*Field)(double), bool Utc>
double GetField(const instance::Date& d)
{
    // Checked first so that an invalid date skips the local time conversion and the field
    // arithmetic.
    if (!d.IsValid()) return NaN;
    return Field(Utc ? d.timeValue : d.LocalTime());
}

// Year, month and date share the instance's decomposition.
template <double CivilDate::*Field, bool Utc>
double GetCivil(const instance::Date& d)
{
    // As in GetField, an invalid date answers before any decomposition; otherwise the member
    // pointer picks one component of the civil date.
    if (!d.IsValid()) return NaN;
    return d.CivilAt(Utc ? d.timeValue : d.LocalTime()).*Field;
}

// This wrapper and those after it reduce each getter to a single Utc parameter, the shape the
// table macros need to write field<utc>.
template <bool Utc>
double FullYearOf(const instance::Date& d)
{
    return GetCivil<&CivilDate::year, Utc>(d);
}
template <bool Utc>
double MonthOf(const instance::Date& d)
{
    return GetCivil<&CivilDate::month, Utc>(d);
}
template <bool Utc>
double DateOfMonth(const instance::Date& d)
{
    return GetCivil<&CivilDate::date, Utc>(d);
}
template <bool Utc>
double DayOf(const instance::Date& d)
{
    // The weekday follows from the time alone, so it uses GetField and needs no civil date.
    return GetField<WeekDay, Utc>(d);
}
template <bool Utc>
double HoursOf(const instance::Date& d)
{
    return GetField<Hours, Utc>(d);
}
template <bool Utc>
double MinutesOf(const instance::Date& d)
{
    return GetField<Minutes, Utc>(d);
}
template <bool Utc>
double SecondsOf(const instance::Date& d)
{
    return GetField<Seconds, Utc>(d);
}
template <bool Utc>
double MillisecondsOf(const instance::Date& d)
{
    return GetField<Milliseconds, Utc>(d);
}

// Serves valueOf, getTime and the time property. The stored value is UTC based, so no offset is
// applied.
double GetTime(const instance::Date& d)
{
    return d.timeValue;
}

// Minutes to add to local time to reach UTC, hence the reversed sign. One hour of zone offset plus
// one hour of daylight time gives (-3600000 - 3600000) / 60000 = -120.
double GetTimezoneOffset(const instance::Date& d)
{
    if (!d.IsValid()) return NaN;
    return (-double(d.dstOffset) - double(d.localTZA)) / msPerMinute;
}

// The Number-result shape: NaN unless the body writes.
template <double (*Body)(const instance::Date&)>
void NumberThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // Written first so that a receiver that is no Date answers NaN without raising an error.
    r.Set(NaN);
    if (const instance::Date* d = DateOf(self)) r.Set(Body(*d));
}

// The setTime method. Unlike the time property's setter, it answers the stored value and accepts a
// call without an argument.
void SetTimeThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                  const Value* argv)
{
    ThunkResult<double> r(vm, result);
    r.Set(NaN);
    // With an exception already pending, the date must not change.
    if (vm.IsException()) return;
    // With no argument t stays NaN, so setTime() stores NaN as the time. A failed conversion
    // instead returns early and leaves the date as it was.
    double t = NaN;
    if (argc > 0 && !argv[0].ToNumber(t)) return;
    if (instance::Date* d = DateOf(self)) r.Set(d->SetTime(t));
}

// ---- setters

enum class Part
{
    // The date group has three fields, year, month and date; the time group has four, from hours
    // to milliseconds.
    Date,
    Time,
};

// Assignment to a property such as month or hoursUTC: sets exactly one field and has no result.
template <Part P, unsigned Index, bool Utc>
void PropertySetter(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (vm.IsException() || argc == 0) return;
    double v;
    // The value converts before the receiver is checked, so a conversion that raises does so even
    // when the receiver is no Date.
    if (!argv[0].ToNumber(v)) return;
    instance::Date* d = DateOf(self);
    if (!d) return;
    if constexpr (P == Part::Date)
        d->SetDateField(Index, v, Utc);
    else
        d->SetTimeField(Index, v, Utc);
}

// Assignment to the time property. The clipped value that SetTime answers is dropped, because a
// setter has no result.
void TimeSetter(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (vm.IsException() || argc == 0) return;
    double t;
    if (!argv[0].ToNumber(t)) return;
    if (instance::Date* d = DateOf(self)) (void)d->SetTime(t);
}

// The set methods that take several fields, such as setHours. Index is the field the first
// argument goes to, and the instance method does the conversions.
template <Part P, unsigned Index, bool Utc>
void VariadicSetter(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                    const Value* argv)
{
    // Checked before any argument converts, so a foreign receiver gets NaN and its arguments are
    // left unread.
    instance::Date* d = DateOf(self);
    if (!d)
    {
        result.SetNumber(NaN);
        return;
    }
    // The answer is collected apart from result, which therefore stays untouched when a conversion
    // raises.
    Value out;
    if constexpr (P == Part::Date)
        d->SetDateFields(out, argc, argv, Index, Utc);
    else
        d->SetTimeFields(out, argc, argv, Index, Utc);
    if (!vm.IsException()) result.Assign(out);
}

// ---- text forms

enum class Form
{
    // Full shows date and time in local terms, DatePart and TimePart one half each, and Utc both
    // halves without offsets.
    Full,
    DatePart,
    TimePart,
    Utc,
};

// Serves both the plain and the locale text methods: the table maps toString and toLocaleString to
// the same form, so their output is the same.
template <Form F>
void StringThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    const instance::Date* d = DateOf(self);
    if (!d) return;
    char text[TextBufferSize];
    size_t size;
    // The prototype is itself a Date holding time 0. Its full text is formatted from NaN instead,
    // so it does not read as a real date in 1970. This test has to come before the general branch,
    // which would print the stored time. The other forms do not make this exception.
    if (F == Form::Full && IsPrototypeObject(d->GetInstanceTraits().GetConstructor(), self))
        size = FormatDateString(text, sizeof text, NaN, 0, 0, true, true, false);
    else if (F == Form::Utc)
        size = FormatDateString(text, sizeof text, d->timeValue, 0, 0, true, true, true);
    else
        size = FormatDateString(text, sizeof text, d->timeValue, d->localTZA, d->dstOffset,
                                F != Form::TimePart, F != Form::DatePart, false);
    r.Set(vm.GetStringManager().CreateStringN(text, size));
}

// The prototype's conversions refuse a receiver that is no Date.
template <ThunkFunc Body>
void PrototypeThunk(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                    const Value* argv)
{
    // Without this check the wrapped body would quietly answer NaN or leave its text unset for a
    // foreign receiver; here it raises error 1004 as a TypeError.
    if (!DateOf(self)) return ThrowTypeError(vm, 1004);
    Body(ti, vm, self, result, argc, argv);
}

// ---- class methods

void Parse(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<double> r(vm, result);
    // Stays the answer if converting the argument to text raises.
    r.Set(NaN);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (argc > 0 && !argv[0].ToString(text)) return;
    // No Date instance exists here to supply localTZA, so the standard zone offset comes straight
    // from the time services.
    r.Set(ParseDateString(text.ToCStr(), text.GetSize()).ToTime(port::crt::standardOffsetMs()));
}

// Missing year or month give NaN rather than reading past the arguments.
void UTC(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<double> r(vm, result);
    // Offset 0 and no daylight slot make the fields count as UTC, where the constructor passes its
    // local offset and dstOffset.
    r.Set(MakeDateFromArgs(argc, argv, 0, nullptr));
}

// ---- tables

const TypeInfo* const NumberResult[] = {&NumberType};
// In these signature arrays the first entry is the result type and the rest are the parameters.
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const NumberOfNumber[] = {&NumberType, &NumberType};
// A null parameter type leaves the argument unconverted; Parse turns it into text itself.
const TypeInfo* const NumberOfAny[] = {&NumberType, nullptr};
const TypeInfo* const SetNumber[] = {&VoidType, &NumberType};

// A setter takes its arguments raw (the body counts them); its length is the most it reads.
const TypeInfo* const NumberOfRaw[] = {&NumberType, nullptr, nullptr, nullptr, nullptr};
// The length is the number of fields from index to the end of its group: setMonth gives 3 - 1 = 2,
// setHours 4 - 0 = 4 and setMilliseconds 4 - 3 = 1. The rest flag still lets longer calls reach
// the body, which ignores the surplus.
constexpr uint64_t SetterFlags(Part part, unsigned index)
{
    return ThunkFlags(ThunkInfo::Accessor_Method, 0, (part == Part::Date ? 3 : 4) - index, true);
}

// clang-format off
#define LS_DATE_GETTER(name, field, utc) \
    {NumberThunk<field<utc>>, NumberResult, name, AS3, Method(0, 0), nullptr}
// The part and index are used twice, for the body and for the flags, so the advertised length
// cannot drift from the fields the body writes.
#define LS_DATE_SETTER(name, part, index, utc) \
    {VariadicSetter<Part::part, index, utc>, NumberOfRaw, name, AS3, SetterFlags(Part::part, index), nullptr}
// Expands to two table entries, a getter and a setter under one name. They carry a null namespace,
// where the method macros give AS3.
#define LS_DATE_PROPERTY(name, field, part, index, utc) \
    {NumberThunk<field<utc>>, NumberResult, name, nullptr, Getter(), nullptr}, \
    {PropertySetter<Part::part, index, utc>, SetNumber, name, nullptr, Setter(), nullptr}
// clang-format on

constinit const ThunkInfo InstanceMethods[] = {
    {NumberThunk<GetTime>, NumberResult, "valueOf", AS3, Method(0, 0), nullptr},
    {NumberThunk<GetTime>, NumberResult, "getTime", AS3, Method(0, 0), nullptr},
    LS_DATE_GETTER("getFullYear", FullYearOf, false),
    LS_DATE_GETTER("getMonth", MonthOf, false),
    LS_DATE_GETTER("getDate", DateOfMonth, false),
    LS_DATE_GETTER("getDay", DayOf, false),
    LS_DATE_GETTER("getHours", HoursOf, false),
    LS_DATE_GETTER("getMinutes", MinutesOf, false),
    LS_DATE_GETTER("getSeconds", SecondsOf, false),
    LS_DATE_GETTER("getMilliseconds", MillisecondsOf, false),
    LS_DATE_GETTER("getUTCFullYear", FullYearOf, true),
    LS_DATE_GETTER("getUTCMonth", MonthOf, true),
    LS_DATE_GETTER("getUTCDate", DateOfMonth, true),
    LS_DATE_GETTER("getUTCDay", DayOf, true),
    LS_DATE_GETTER("getUTCHours", HoursOf, true),
    LS_DATE_GETTER("getUTCMinutes", MinutesOf, true),
    LS_DATE_GETTER("getUTCSeconds", SecondsOf, true),
    LS_DATE_GETTER("getUTCMilliseconds", MillisecondsOf, true),
    {NumberThunk<GetTimezoneOffset>, NumberResult, "getTimezoneOffset", AS3, Method(0, 0), nullptr},
    LS_DATE_SETTER("setFullYear", Date, 0, false),
    LS_DATE_SETTER("setMonth", Date, 1, false),
    LS_DATE_SETTER("setDate", Date, 2, false),
    LS_DATE_SETTER("setHours", Time, 0, false),
    LS_DATE_SETTER("setMinutes", Time, 1, false),
    LS_DATE_SETTER("setSeconds", Time, 2, false),
    LS_DATE_SETTER("setMilliseconds", Time, 3, false),
    LS_DATE_SETTER("setUTCFullYear", Date, 0, true),
    LS_DATE_SETTER("setUTCMonth", Date, 1, true),
    LS_DATE_SETTER("setUTCDate", Date, 2, true),
    LS_DATE_SETTER("setUTCHours", Time, 0, true),
    LS_DATE_SETTER("setUTCMinutes", Time, 1, true),
    LS_DATE_SETTER("setUTCSeconds", Time, 2, true),
    LS_DATE_SETTER("setUTCMilliseconds", Time, 3, true),
    {SetTimeThunk, NumberOfNumber, "setTime", AS3, Method(0, 1), nullptr},
    {StringThunk<Form::Full>, StringResult, "toString", AS3, Method(0, 0), nullptr},
    {StringThunk<Form::DatePart>, StringResult, "toDateString", AS3, Method(0, 0), nullptr},
    {StringThunk<Form::TimePart>, StringResult, "toTimeString", AS3, Method(0, 0), nullptr},
    {StringThunk<Form::Full>, StringResult, "toLocaleString", AS3, Method(0, 0), nullptr},
    {StringThunk<Form::DatePart>, StringResult, "toLocaleDateString", AS3, Method(0, 0), nullptr},
    {StringThunk<Form::TimePart>, StringResult, "toLocaleTimeString", AS3, Method(0, 0), nullptr},
    {StringThunk<Form::Utc>, StringResult, "toUTCString", AS3, Method(0, 0), nullptr},
    LS_DATE_PROPERTY("fullYear", FullYearOf, Date, 0, false),
    LS_DATE_PROPERTY("month", MonthOf, Date, 1, false),
    LS_DATE_PROPERTY("date", DateOfMonth, Date, 2, false),
    LS_DATE_PROPERTY("hours", HoursOf, Time, 0, false),
    LS_DATE_PROPERTY("minutes", MinutesOf, Time, 1, false),
    LS_DATE_PROPERTY("seconds", SecondsOf, Time, 2, false),
    LS_DATE_PROPERTY("milliseconds", MillisecondsOf, Time, 3, false),
    LS_DATE_PROPERTY("fullYearUTC", FullYearOf, Date, 0, true),
    LS_DATE_PROPERTY("monthUTC", MonthOf, Date, 1, true),
    LS_DATE_PROPERTY("dateUTC", DateOfMonth, Date, 2, true),
    LS_DATE_PROPERTY("hoursUTC", HoursOf, Time, 0, true),
    LS_DATE_PROPERTY("minutesUTC", MinutesOf, Time, 1, true),
    LS_DATE_PROPERTY("secondsUTC", SecondsOf, Time, 2, true),
    LS_DATE_PROPERTY("millisecondsUTC", MillisecondsOf, Time, 3, true),
    {NumberThunk<GetTime>, NumberResult, "time", nullptr, Getter(), nullptr},
    {TimeSetter, SetNumber, "time", nullptr, Setter(), nullptr},
    {NumberThunk<GetTimezoneOffset>, NumberResult, "timezoneOffset", nullptr, Getter(), nullptr},
    {NumberThunk<DayOf<false>>, NumberResult, "day", nullptr, Getter(), nullptr},
    {NumberThunk<DayOf<true>>, NumberResult, "dayUTC", nullptr, Getter(), nullptr},
};
// Counts entries after expansion, 41 methods and 33 accessors; each LS_DATE_PROPERTY line adds
// two. Adding or removing an entry means changing this number.
static_assert(sizeof(InstanceMethods) / sizeof(InstanceMethods[0]) == 74, "Date has 74 instance entries");

#undef LS_DATE_GETTER
#undef LS_DATE_SETTER
#undef LS_DATE_PROPERTY

// Without these a Date would convert through Object's: "[object Date]" as text and NaN as a number.
constinit const ThunkInfo PrototypeFunctions[] = {
    {PrototypeThunk<StringThunk<Form::Full>>, StringResult, "toString", nullptr, Method(0, 0), nullptr},
    {PrototypeThunk<StringThunk<Form::Full>>, StringResult, "toLocaleString", nullptr, Method(0, 0), nullptr},
    {PrototypeThunk<NumberThunk<GetTime>>, NumberResult, "valueOf", nullptr, Method(0, 0), nullptr},
};

// UTC is a rest method, so its signature lists only the result and MakeDateFromArgs converts the
// arguments itself.
constinit const ThunkInfo ClassMethods[] = {
    {Parse, NumberOfAny, "parse", nullptr, Method(1, 1), nullptr},
    {UTC, NumberResult, "UTC", nullptr, RestMethod(0), nullptr},
};

// The kind passed here goes on both the class and the instance traits, and DateOf recognizes
// instances by it.
ClassTraits* MakeDate(VM& vm)
{
    return MakeNativeClass<class_::Date, DateInstanceTraits>(vm, DateInfo, Traits::Kind_Date);
}

} // namespace

// Gives the private array external linkage under the name that the class object's constructor uses
// further up; the length, 3, comes from the array.
const Thunks DatePrototype = PrototypeFunctions;

// The type takes its counts from these tables and DateInfo below takes the pointers, so both must
// be given the same arrays in the same positions. The instance size must be that of
// instance::Date, since PlaceInstance builds that record in the allocated memory.
const TypeInfo DateType = NativeType(TypeInfo::Flag_Dynamic | TypeInfo::Flag_Final, "Date", "", &ObjectType,
                                     sizeof(instance::Date), ClassMethods, {}, InstanceMethods);
const ClassInfo DateInfo = NativeInfo(DateType, MakeDate, ClassMethods, {}, InstanceMethods);

// One of the parts GetRegistryTable joins; the closing null is what ends its walk.
const ClassInfo* const DateClassTable[] = {&DateInfo, nullptr};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
