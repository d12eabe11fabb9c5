/*
 * Implements the script Date class on a count of milliseconds since the start of 1970 in UTC. A
 * DateObject keeps its instant broken down twice, as a UTC side and as a local side shifted by
 * Offset, and SetTime rebuilds both together. Getters read one side; setters work out a new time
 * value from one side, take the offset off again if it was the local one, and call SetTime.
 * Construct settles instant and offset together through Reset. Divisions that may meet times
 * before 1970 round down, so that days and months stay in range there.
 */
#include "fx/as2/DateObject.h"

#include "fx/FloatToInt.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/StringObject.h"
#include "kernel/MessageFormat.h"
#include "port/crt/TimeServices.h"

#include <array>
#include <cmath>
#include <ctime>
#include <limits>

namespace Lodestone::Fx::AS2
{

namespace
{

// Rounds towards minus infinity where C++ division rounds towards zero: -1 by 1000 gives -1, not
// 0. That puts the last millisecond of 1969 into the second, and the day, before the epoch.
int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The result lies in 0 to b - 1 for a positive b, the only kind passed here: month -1 by 12 gives
// 11, December.
int64_t FloorMod(int64_t a, int64_t b)
{
    const int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Saturates, so that a huge number from a script stops at the end of the 64-bit range instead of
// overflowing, which is undefined for signed integers.
int64_t Add(int64_t a, int64_t b)
{
    return SaturatingAdd<int64_t>(a, b);
}

int64_t Mul(int64_t a, int64_t b)
{
    return SaturatingMul<int64_t>(a, b);
}

// 400 years of 365 days and 97 leap days: 146000 + 97.
constexpr int64_t DaysPer400Years = 146097;

} // namespace

namespace DateCalendar
{

// Days from 1 January 1970 to 1 January of y. The three divisions count the leap days in between:
// for 2001 they give 8 - 1 + 1, so 365 * 31 + 8 = 11323. Rounding down keeps the count right for
// years before 1970.
int64_t DayFromYear(int64_t y)
{
    return 365 * (y - 1970) + FloorDiv(y - 1969, 4) - FloorDiv(y - 1901, 100) + FloorDiv(y - 1601, 400);
}

// 0 is Sunday. Day 0, 1 January 1970, was a Thursday, hence the 4; time -1 falls on day -1 and
// gives 3, Wednesday.
int32_t WeekDay(int64_t time)
{
    return int32_t(FloorMod(FloorDiv(time, MsPerDay) + 4, 7));
}

} // namespace DateCalendar

using namespace DateCalendar;

DateObject::Side DateObject::Decompose(int64_t time)
{
    Side side;
    side.Time = time;
    // Never day * MsPerDay: that may leave the 64-bit range near its ends.
    int64_t day = time / MsPerDay;
    // The remainder has the sign of time, so an instant before 1970 is moved to the day below:
    // time -1 becomes day -1 with 86399999 ms.
    int64_t ms = time % MsPerDay;
    if (ms < 0)
    {
        ms += MsPerDay;
        --day;
    }
    side.MsOfDay = int32_t(ms);
    // The year by whole 400-year cycles counted in a year that starts in March (its leap day
    // last), then the days into that cycle.
    const int64_t shifted = day + 719468; // days from 0000-03-01
    const int64_t cycle = FloorDiv(shifted, DaysPer400Years);
    // Within a cycle 32 bits suffice.
    const auto dayOfCycle = uint32_t(shifted - cycle * DaysPer400Years);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year, 0 to 399. The
    // last term serves the cycle's final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where
    // 146000 would give 400.
    const uint32_t yearOfCycle =
        (dayOfCycle - dayOfCycle / 1460 + dayOfCycle / 36524 - dayOfCycle / 146096) / 365;
    const uint32_t dayOfMarchYear = dayOfCycle - (365 * yearOfCycle + yearOfCycle / 4 - yearOfCycle / 100);
    // March to December belong to the year counted; January and February to the next.
    const uint32_t yearInCycle = yearOfCycle + (dayOfMarchYear >= 306 ? 1 : 0);
    // For time -1, dayOfCycle is 135079, yearOfCycle 369 and dayOfMarchYear 305; with cycle 4 that
    // is the year 1969.
    const int64_t year = int64_t(yearInCycle) + cycle * 400;
    // Fits: the 64-bit millisecond range spans only about 292 million years either side of 1970.
    side.Year = int32_t(year);
    // Whole cycles keep the leap state: the year within the cycle tells it in 32 bits.
    const bool leap = (yearInCycle & 3) == 0 && (yearInCycle % 100 != 0 || yearInCycle % 400 == 0);
    // Counted from 0 at 1 January. March to December take 306 days, so from 306 on it is January;
    // before that, 1 March is day 59, or 60 in a leap year. Time -1 gives 305 + 59 = 364, 31
    // December.
    side.DayOfYear = int32_t(dayOfMarchYear >= 306 ? dayOfMarchYear - 306 : dayOfMarchYear + 59 + leap);
    return side;
}

DateObject::DateObject(RefCountCollector* collector, int64_t time, int32_t offset) : Object(collector)
{
    Reset(time, offset);
}

void DateObject::Reset(int64_t time, int32_t offset)
{
    // Offset must be set before SetTime, which builds the local side from it.
    Offset = offset;
    SetTime(time);
}

void DateObject::SetTime(int64_t time)
{
    Utc = Decompose(time);
    // Local.Time is not an instant but the instant moved by the offset, so that its UTC breakdown
    // shows the local clock. Offset itself stays as Reset left it. The addition saturates because
    // time may already lie at an end of the range.
    Local = Decompose(Add(time, Offset));
}

// The host zone's distance from UTC at an instant, in milliseconds and positive to the east:
// 7200000 for UTC+2. An instant that time_t or localtime_r cannot handle counts as UTC.
int32_t HostOffsetAt(int64_t time)
{
    const int64_t seconds = FloorDiv(time, 1000);
    if (seconds < int64_t(std::numeric_limits<time_t>::min()) ||
        seconds > int64_t(std::numeric_limits<time_t>::max()))
        return 0;
    const time_t t = time_t(seconds);
    tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return int32_t(local.tm_gmtoff * 1000);
}

namespace
{

DateObject* ThisDate(CallRecord& call)
{
    if (call.CheckThisType(ObjectType_Date)) return static_cast<DateObject*>(call.pThis);
    call.ReportBadThis("Date");
    return nullptr;
}

// Selects the component that Get and Set are instantiated for, so one template of each serves the
// whole method table.
enum class Field
{
    Date,
    Day,
    FullYear,
    Hours,
    Milliseconds,
    Minutes,
    Month,
    Seconds,
    Year,
};

// The date from 1 on, while DayOfYear counts from 0: day 59 of a leap year is 59 - 31 + 1 = 29, in
// February.
int32_t DateInMonth(const DateObject::Side& s)
{
    const bool leap = IsLeapYear(s.Year);
    return s.DayOfYear - MonthStart(leap, MonthOfDay(leap, s.DayOfYear)) + 1;
}

template <bool Utc, Field F>
void Get(CallRecord& call)
{
    DateObject* self = ThisDate(call);
    if (!self) return;
    // The UTC and local methods differ only in the side chosen here; the formulas below are the
    // same for both.
    const DateObject::Side& s = self->GetSide(Utc);
    double r = 0;
    switch (F)
    {
    case Field::Date:
        r = DateInMonth(s);
        break;
    case Field::Day:
        r = WeekDay(s.Time);
        break;
    case Field::FullYear:
        r = s.Year;
        break;
    case Field::Year:
        // Counts from 1900, so 1999 reads as 99 and 2024 as 124.
        r = double(s.Year) - 1900;
        break;
    case Field::Month:
        r = MonthOfDay(IsLeapYear(s.Year), s.DayOfYear);
        break;
    // The four clock fields are cut from MsOfDay, which is never negative. For 49530250 they are
    // 13 hours, 45 minutes, 30 seconds and 250 milliseconds.
    case Field::Hours:
        r = s.MsOfDay / 3600000;
        break;
    case Field::Minutes:
        r = (s.MsOfDay % 3600000) / 60000;
        break;
    case Field::Seconds:
        r = (s.MsOfDay % 60000) / 1000;
        break;
    case Field::Milliseconds:
        r = s.MsOfDay % 1000;
        break;
    }
    call.pResult->SetNumber(r);
}

// The side's time value in month (whole years carried into year), keeping the date (cut to the
// month's length) and the time of day.
int64_t WithMonth(const DateObject::Side& s, int64_t year, int64_t month)
{
    const int32_t date = DateInMonth(s);
    // Rounding down lets months run over either end of the year: month 13 of 2023 is February
    // 2024, and month -1 is December 2022.
    const int64_t y = Add(year, FloorDiv(month, 12));
    const auto m = int32_t(FloorMod(month, 12));
    const bool leap = IsLeapYear(y);
    const int32_t days = MonthEnds[leap][size_t(m)] - MonthStart(leap, m);
    // The cut keeps the result inside the month: 31 January 2023 moved to month 13 has 29 days to
    // fit in, so dayOfYear is 31 + 29 - 1 = 59, 29 February 2024.
    const int64_t dayOfYear = MonthStart(leap, m) + (date < days ? date : days) - 1;
    return Add(Mul(Add(DayFromYear(y), dayOfYear), MsPerDay), s.MsOfDay);
}

int64_t WithYear(const DateObject::Side& s, int64_t v)
{
    int64_t d = s.DayOfYear;
    if (d >= 60) d = d - IsLeapYear(s.Year) + IsLeapYear(v);
    return Add(Mul(Add(DayFromYear(v), d), MsPerDay), s.MsOfDay);
}

template <bool Utc, Field F>
void Set(CallRecord& call)
{
    DateObject* self = ThisDate(call);
    // Without an argument the date stays as it is.
    if (!self || call.ArgCount < 1 || !call.Arg(0)) return;
    const DateObject::Side& s = self->GetSide(Utc);
    const int64_t v = IndexArgument(call, 0);
    const int64_t ms = s.MsOfDay;
    const int64_t t = s.Time;
    int64_t r = t;
    // The clock fields and the date add the difference between the wanted and the present value,
    // which leaves the smaller units alone and lets values outside the usual range carry: 90
    // minutes set at 10:15 adds 75 and gives 11:30.
    switch (F)
    {
    case Field::Milliseconds:
        r = Add(t, v - ms % 1000);
        break;
    case Field::Seconds:
        r = Add(t, Mul(v - (ms % 60000) / 1000, 1000));
        break;
    case Field::Minutes:
        r = Add(t, Mul(v - (ms % 3600000) / 60000, 60000));
        break;
    case Field::Hours:
        r = Add(t, Mul(v - ms / 3600000, 3600000));
        break;
    case Field::Date:
    {
        const int32_t start = MonthStart(IsLeapYear(s.Year), MonthOfDay(IsLeapYear(s.Year), s.DayOfYear));
        // Date 0 is the last day of the month before: on 10 March of a common year, 59 + 0 - 1 -
        // 68 = -10 days leads to 28 February.
        r = Add(t, Mul(start + v - 1 - s.DayOfYear, MsPerDay));
        break;
    }
    case Field::Month:
        r = WithMonth(s, s.Year, v);
        break;
    case Field::FullYear:
        r = WithYear(s, v);
        break;
    case Field::Year:
        // Only here are 0 to 99 taken as 1900 to 1999; the FullYear case takes them literally.
        r = WithYear(s, v >= 0 && v <= 99 ? v + 1900 : v);
        break;
    case Field::Day:
        break;
    }
    // A value worked out on the local side still contains the offset, which comes off before
    // SetTime adds it again.
    self->SetTime(Utc ? r : Add(r, -int64_t(self->GetOffset())));
}

void GetTime(CallRecord& call)
{
    if (DateObject* self = ThisDate(call)) call.pResult->SetNumber(double(self->GetTime()));
}

void GetTimezoneOffset(CallRecord& call)
{
    // Minutes from local time to UTC, so the sign is opposite to Offset: UTC+2 gives -120.
    if (DateObject* self = ThisDate(call)) call.pResult->SetNumber(double(-self->GetOffset() / 60000));
}

void SetTime(CallRecord& call)
{
    DateObject* self = ThisDate(call);
    if (!self || call.ArgCount < 1 || !call.Arg(0)) return;
    // A fraction of a millisecond is cut off towards zero.
    self->SetTime(TruncateToInt64(call.Arg(0)->ToNumber(call.pEnv)));
}

constexpr std::array<const char*, 7> DayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void ToStringMethod(CallRecord& call)
{
    DateObject* self = ThisDate(call);
    if (!self) return;
    const DateObject::Side& s = self->GetSide(false);
    const int32_t offset = self->GetOffset();
    String text;
    MessageFormat format{MessageFormat::Sink(text)};
    format.Parse("{0} {1} {2:2} {3:02}:{4:02}:{5:02} GMT{6:+03}{7:02} {8}");
    // The arguments are fed in the order of the placeholder numbers above, so a change to the
    // pattern must change these calls with it.
    format.FormatStringArg(DayNames[size_t(WeekDay(s.Time))]);
    format.FormatStringArg(MonthNames[size_t(MonthOfDay(IsLeapYear(s.Year), s.DayOfYear))]);
    format.FormatInt(DateInMonth(s));
    format.FormatInt(s.MsOfDay / 3600000);
    format.FormatInt((s.MsOfDay % 3600000) / 60000);
    format.FormatInt((s.MsOfDay % 60000) / 1000);
    format.FormatInt(offset / 3600000);
    format.FormatInt((offset % 3600000) / 60000);
    format.FormatInt(s.Year);
    format.FinishFormatting();
    call.pResult->SetString(call.pEnv->CreateString(text));
}

// Days of year and month with months carrying whole years; a year 0 to 99 is 1900 on.
int64_t DaysOf(int64_t year, int64_t month)
{
    // The short year is widened before the months carry, so year 99 with month 12 is January 2000.
    if (year >= 0 && year <= 99) year += 1900;
    const int64_t y = year + FloorDiv(month, 12);
    return DayFromYear(y) + MonthStart(IsLeapYear(y), int32_t(FloorMod(month, 12)));
}

// Year, month, date, hours, minutes, seconds, milliseconds from the call's arguments: the instant
// they name on a clock at UTC, as a double.
double TimeFromArguments(const CallRecord& call)
{
    // Needs at least a year and a month in the call; both callers see to that. A missing date
    // means the first of the month.
    int64_t days = DaysOf(IndexArgument(call, 0), IndexArgument(call, 1));
    if (call.ArgCount > 2) days += int64_t(IndexArgument(call, 2)) - 1;
    static constexpr double Scales[] = {3600000.0, 60000.0, 1000.0, 1.0};
    double ms = 0.0;
    // These parts stay doubles, so fractions count and large values carry: 1.5 minutes adds 90000
    // ms. The arguments 1970, 0, 2, 1 give one day and one hour, 90000000. A null argument makes
    // the whole result NaN.
    for (unsigned i = 3; i < call.ArgCount && i < 7; ++i)
        ms += (call.Arg(i) ? call.Arg(i)->ToNumber(call.pEnv) : std::nan("")) * Scales[i - 3];
    return double(days) * double(MsPerDay) + ms;
}

void UTC(CallRecord& call)
{
    // Too few arguments give 0; otherwise the number is returned without truncation and without
    // any zone offset.
    call.pResult->SetNumber(call.ArgCount < 2 ? 0.0 : TimeFromArguments(call));
}

Object* NewDateObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    // Time and offset 0 only fill the object until Construct resets it.
    return collector ? new DateObject(collector, 0, 0) : nullptr;
}

void Construct(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_Date)) return;
    auto* self = static_cast<DateObject*>(call.pThis);
    if (call.ArgCount == 0)
    {
        const int64_t now = port::crt::currentTimeMs();
        self->Reset(now, HostOffsetAt(now));
        return;
    }
    if (call.ArgCount == 1)
    {
        // A single argument is already an instant in UTC, so its offset can be looked up directly.
        const int64_t time = call.Arg(0) ? TruncateToInt64(call.Arg(0)->ToNumber(call.pEnv)) : 0;
        self->Reset(time, HostOffsetAt(time));
        return;
    }
    // Local components: the offset is the one at the instant they name.
    const int64_t local = TruncateToInt64(TimeFromArguments(call));
    // The lookup needs a UTC instant, but only the local time is known, so it is done twice. In a
    // zone that goes from UTC-5 to UTC-4 at 07:00 UTC, local 03:30 that day is first looked up as
    // 03:30 UTC and gives -5 hours; 08:30 UTC then gives -4, and the instant is 07:30 UTC.
    const int32_t guess = HostOffsetAt(local);
    const int32_t offset = HostOffsetAt(Add(local, -int64_t(guess)));
    self->Reset(Add(local, -int64_t(offset)), offset);
}

constexpr FunctionTableEntry DateMethods[] = {
    {"getDate", Get<false, Field::Date>},
    {"getDay", Get<false, Field::Day>},
    {"getFullYear", Get<false, Field::FullYear>},
    {"getHours", Get<false, Field::Hours>},
    {"getMilliseconds", Get<false, Field::Milliseconds>},
    {"getMinutes", Get<false, Field::Minutes>},
    {"getMonth", Get<false, Field::Month>},
    {"getSeconds", Get<false, Field::Seconds>},
    {"getTime", GetTime},
    {"getTimezoneOffset", GetTimezoneOffset},
    {"getYear", Get<false, Field::Year>},
    {"getUTCDate", Get<true, Field::Date>},
    {"getUTCDay", Get<true, Field::Day>},
    {"getUTCFullYear", Get<true, Field::FullYear>},
    {"getUTCHours", Get<true, Field::Hours>},
    {"getUTCMilliseconds", Get<true, Field::Milliseconds>},
    {"getUTCMinutes", Get<true, Field::Minutes>},
    {"getUTCMonth", Get<true, Field::Month>},
    {"getUTCSeconds", Get<true, Field::Seconds>},
    {"getUTCYear", Get<true, Field::Year>},
    {"setDate", Set<false, Field::Date>},
    {"setFullYear", Set<false, Field::FullYear>},
    {"setHours", Set<false, Field::Hours>},
    {"setMilliseconds", Set<false, Field::Milliseconds>},
    {"setMinutes", Set<false, Field::Minutes>},
    {"setMonth", Set<false, Field::Month>},
    {"setSeconds", Set<false, Field::Seconds>},
    {"setTime", SetTime},
    {"setYear", Set<false, Field::Year>},
    {"setUTCDate", Set<true, Field::Date>},
    {"setUTCFullYear", Set<true, Field::FullYear>},
    {"setUTCHours", Set<true, Field::Hours>},
    {"setUTCMilliseconds", Set<true, Field::Milliseconds>},
    {"setUTCMinutes", Set<true, Field::Minutes>},
    {"setUTCSeconds", Set<true, Field::Seconds>},
    {"setUTCMonth", Set<true, Field::Month>},
    {"setUTCYear", Set<true, Field::Year>},
    {"toString", ToStringMethod},
    {"valueOf", GetTime},
    {nullptr, nullptr},
};
// Counts the closing null entry too: 39 methods and the terminator that InstallFunctions stops at.
static_assert(std::size(DateMethods) == 40);

constexpr FunctionTableEntry DateStaticMethods[] = {
    {"UTC", UTC},
    {nullptr, nullptr},
};

} // namespace

const ClassRow DateClassRow = {
    Builtin_Date, Construct, NewDateObject, nullptr, DateMethods, DateStaticMethods,
};

} // namespace Lodestone::Fx::AS2
