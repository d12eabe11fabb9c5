#pragma once
// The Date class: a time value in milliseconds since 1970-01-01 00:00:00 UTC with the two local
// offsets taken for it, the calendar arithmetic between time values and year, month, day and time
// of day, and the fixed English text forms with their parser.
//
// Local time is timeValue + localTZA + dstOffset. localTZA is the zone's standard offset when the
// Date was made; dstOffset caches the daylight offset (0 or one hour) and is refreshed only by the
// constructor, setTime and the local setters (with the offset of the time before the change), so
// local getters and text forms never ask the platform.
//
// All arithmetic is on doubles in milliseconds; a valid time value is an integer within
// +-8.64e15, NaN an invalid Date. Every float-to-int step truncates as the x86 instructions do
// (Fx::TruncateToInt32), which scripts can observe.
//
// Threading: the movie's script thread. Errors: nothing is raised here; argument conversions may
// leave their exception pending, and then no result is stored.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

inline constexpr double msPerDay = 86400000.0;
inline constexpr double msPerHour = 3600000.0;
inline constexpr double msPerMinute = 60000.0;
inline constexpr double msPerSecond = 1000.0;
inline constexpr double MaxTimeMagnitude = 8.64e15;
inline constexpr int32_t DaylightSavingMs = 3600000;

// Day counts at the end of each month: common year, leap year.
extern const int32_t MonthEndDays[2][12];

double DayFromYear(double year);
double TimeFromYear(double year);
bool IsLeapYear(int32_t year);
double YearFromTime(double t);
// The month (0-11; 12 past the year's end) of a day within year.
int32_t MonthFromDayInYear(int32_t year, int32_t dayInYear);
double MonthFromTime(double t);
double DateFromTime(double t);
double WeekDay(double t);
struct CivilDate
{
    double year = 0, month = 0, date = 0;
};
// YearFromTime, MonthFromTime and DateFromTime in one step.
CivilDate CivilDateFromTime(double t);
double MakeTime(double hours, double minutes, double seconds, double ms);
double MakeDay(double year, double month, double date);
double TimeClip(double x);
// The floating remainder made non-negative.
double PositiveMod(double a, double b);

// 0 or one hour in milliseconds: daylight saving at t (no for NaN or a failed conversion).
int32_t DaylightSavingTA(double t);

struct CurrentDate
{
    double timeValue = 0;
    int32_t localTZA = 0;
    int32_t dstOffset = 0;
};
CurrentDate GetCurrentTime();

// A date split into fields for the date-part setters. With dst the split was in local time and
// the recomposition takes tza + *dst off again; without it both are UTC.
struct DateParts
{
    double Fields[3] = {}; // year, month, date
    int32_t tza = 0;
    int32_t* dst = nullptr;
    double timeInDay = 0;

    double ToTime() const;
};

struct TimeParts
{
    double Fields[4] = {}; // hours, minutes, seconds, milliseconds
    int32_t tza = 0;
    int32_t* dst = nullptr;
    double day = 0;

    double ToTime() const;
};

// With dst, *dst receives DaylightSavingTA(t) and the split is of local time.
DateParts DecomposeDate(double t, int32_t tza, int32_t* dst);
TimeParts DecomposeTime(double t, int32_t tza, int32_t* dst);

// Date.UTC and the constructor of two or more arguments: (year, month[, date, h, min, s, ms]).
// Missing year or month give NaN. 0 when a conversion raised (the exception is pending).
double MakeDateFromArgs(unsigned argc, const Value* argv, int32_t tza, int32_t* dst);

// The text of t into buffer (NUL-terminated, cut to size); answers the bytes written.
size_t FormatDateString(char* buffer, size_t size, double t, int32_t tza, int32_t dst, bool datePart,
                        bool timePart, bool utc);

enum DateTokenKind : int32_t
{
    DateToken_Invalid = 0,
    DateToken_Month = 1,
    DateToken_WeekDay = 2,
    DateToken_GMT = 3,
    DateToken_UTC = 4,
    DateToken_AM = 5,
    DateToken_PM = 6,
};
// Exact and case-sensitive; index is the month or week day.
int32_t ClassifyDateToken(const char* text, size_t length, int32_t& index);

struct ParsedDate
{
    bool valid = true;
    bool yearSeen = false;
    bool monthSeen = false;
    bool dateSeen = false;
    bool timeSeen = false;
    bool zoneSeen = false;
    int32_t month = -1;
    int32_t date = -1;
    int32_t year = -1; // as written: 70 is the year 70
    int32_t weekday = -1;
    int64_t zoneOffset = 0; // ms east of UTC; wide, since a written offset may be any int32
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;

    // The time value, with localOffset where the text named no zone; NaN when invalid.
    double ToTime(int32_t localOffset) const;
};

// Reads size bytes of text (a NUL ends it earlier); never reads past the end, never raises.
ParsedDate ParseDateString(const char* text, size_t size);

extern const TypeInfo DateType;
extern const ClassInfo DateInfo;
// The functions of Date.prototype: the conversions scripts reach without the AS3 namespace.
extern const Thunks DatePrototype;

// For the registry, null-terminated.
extern const ClassInfo* const DateClassTable[];

} // namespace Classes

namespace instance
{

class Date final : public Instance
{
public:
    explicit Date(InstanceTraits& traits) : Instance(traits) {}

    // Current time first; then one argument (a text or a number) or the fields of two or more.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    bool IsValid() const { return timeValue == timeValue; }
    // Local time: timeValue with both cached offsets.
    double LocalTime() const { return timeValue + localTZA + dstOffset; }

    // Property setters: one field of the date or time part, local or UTC.
    void SetDateField(unsigned index, double value, bool utc);
    void SetTimeField(unsigned index, double value, bool utc);
    // The set methods: up to (3 or 4) - index arguments from index on; the new time value into result.
    // Nothing changes and nothing is stored when a conversion raises.
    void SetDateFields(Value& result, unsigned argc, const Value* argv, unsigned index, bool utc);
    void SetTimeFields(Value& result, unsigned argc, const Value* argv, unsigned index, bool utc);
    double SetTime(double t);

    // The calendar fields of t; a script reading year, month and day in turn decomposes once.
    const Classes::CivilDate& CivilAt(double t) const
    {
        if (t != CivilTime)
        {
            Civil = Classes::CivilDateFromTime(t);
            CivilTime = t;
        }
        return Civil;
    }

    int32_t localTZA = 0;
    int32_t dstOffset = 0;
    double timeValue = 0;

private:
    mutable double CivilTime = __builtin_nan("");
    mutable Classes::CivilDate Civil;
};

} // namespace instance

namespace class_
{

// Called as a function, Date gives the current moment's text; its prototype is a Date of time 0.
class Date final : public Classes::NativeClass
{
public:
    explicit Date(ClassTraits& traits);
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void MakePrototype(Value& result) override;
};

} // namespace class_

} // namespace Lodestone::Fx::AS3
