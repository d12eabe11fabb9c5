// The Date class on a machine of the class library: the calendar against an independent civil-date
// routine, Date.UTC and the constructor, getters and setters (local and UTC, methods and
// properties), the daylight offset cache, and the text forms and date texts under fixed zones.
#include "fx/as3/classes/Date.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "port/crt/TimeServices.h"

#include "tests/fx/as3/classes/CivilDays.h"
#include "tests/fx/as3/classes/ClassesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::CivilFromDays;
using LsTest::DaysFromCivil;
using LsTest::Number;

namespace
{

// Tests the Date class in two layers. The free calendar functions are compared with the civil-date
// routines, or with bounds and fixed values where those do not reach. The class itself is then
// driven through the DateClass fixture, whose helpers construct dates, call methods, use
// properties and turn results into numbers or text while checking for pending errors. Expected
// times come from Utc and not from the class under test. Tests that touch local time hold a time
// zone override while they run, and several reuse one Date through a chain of setters, so the
// order of their lines matters.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr double Day = 86400000.0;

// Builds an expected time value from calendar fields. Months run from 1 to 12 here, whereas the
// Date class counts them from 0, so Utc(2000, 2, 29) pairs with the arguments 2000, 1, 29. The
// time of day is summed in integers: 12:30 gives (12 * 60 + 30) * 60 * 1000 = 45000000.
double Utc(int64_t y, int64_t m, int64_t d, int64_t h = 0, int64_t min = 0, int64_t s = 0, int64_t ms = 0)
{
    return double(DaysFromCivil(y, m, d)) * Day + double(((h * 60 + min) * 60 + s) * 1000 + ms);
}

// NaN is unequal to itself, so a plain comparison would reject an expected NaN. Two NaNs count as
// the same here, and a NaN never matches a number.
bool Same(double a, double b)
{
    return (a != a && b != b) || a == b;
}

TEST(DateCalendar, AgreesWithCivilDatesAcrossTheWholeRange)
{
    // The fixed seed makes each run draw the same sequence from the generator, so a failing time
    // comes up again.
    std::mt19937_64 random(70);
    // The limits are the ends of a Date's range: 100000000 days of 86400000 ms on either side of
    // 1970.
    std::uniform_real_distribution<double> spread(-8.64e15, 8.64e15);
    // The edges come first: both sides of the epoch, both ends of the range, a leap day and the
    // millisecond that ends it, the first of March in a century year without a leap day, and the
    // years around zero.
    std::vector<double> times = {0,
                                 -1,
                                 1,
                                 8.64e15,
                                 -8.64e15,
                                 Utc(2000, 2, 29),
                                 Utc(2000, 3, 1) - 1,
                                 Utc(1900, 3, 1),
                                 Utc(-1, 12, 31, 23, 59, 59, 999),
                                 Utc(1, 1, 1)};
    for (int i = 0; i < 1000000; ++i)
        times.push_back(std::floor(spread(random)));
    for (const double t : times)
    {
        // Rounds down and not toward zero: t = -1 belongs to day -1, the last day of 1969, while
        // truncation would give day 0.
        const int64_t days = int64_t(std::floor(t / Day));
        int64_t y, m, d;
        CivilFromDays(days, y, m, d);
        // Day 0 was a Thursday, which is 4 when Sunday is 0. The remainder of a negative number is
        // negative in C++, so 7 is added before the second remainder: day -5 gives -1, then 6, a
        // Saturday.
        const int64_t weekDay = ((days + 4) % 7 + 7) % 7;
        if (Classes::YearFromTime(t) != double(y) || Classes::MonthFromTime(t) != double(m - 1) ||
            Classes::DateFromTime(t) != double(d) || Classes::WeekDay(t) != double(weekDay))
        {
            // Reports the first mismatch with both readings and ends the test, since one calendar
            // error could otherwise print up to a million failures.
            ADD_FAILURE() << "t=" << t << " civil " << y << "-" << m << "-" << d << " got "
                          << Classes::YearFromTime(t) << "-" << Classes::MonthFromTime(t) + 1 << "-"
                          << Classes::DateFromTime(t) << " day " << Classes::WeekDay(t);
            return;
        }
    }
}

// Beyond the time range (never a Date's time) the fields still answer the defining inequality.
TEST(DateCalendar, FieldsBeyondTheRangeStillBracketTheTime)
{
    for (const double t : {2e16, -2e16, 1e17, -1e17, 3e18})
    {
        SCOPED_TRACE(t);
        // The year must satisfy TimeFromYear(y) <= t < TimeFromYear(y + 1). Both sides come from
        // the class library, so this tests that the two functions agree and does not consult the
        // civil calendar.
        const double y = Classes::YearFromTime(t);
        EXPECT_LE(Classes::TimeFromYear(y), t);
        EXPECT_GT(Classes::TimeFromYear(y + 1), t);
        const double m = Classes::MonthFromTime(t), d = Classes::DateFromTime(t);
        // Written as a range test, which a NaN fails as well.
        EXPECT_TRUE(m >= 0 && m <= 11) << m;
        EXPECT_TRUE(d >= 1 && d <= 31) << d;
    }
}

TEST(DateCalendar, CompositionRulesAndTheirLimits)
{
    // Months outside 0 to 11 carry into the year and day 0 is the day before the first: month 12
    // of 2000 is January 2001, month -1 is December 1999.
    EXPECT_EQ(Classes::MakeDay(2000, 12, 1), double(DaysFromCivil(2001, 1, 1)));
    EXPECT_EQ(Classes::MakeDay(2000, -1, 1), double(DaysFromCivil(1999, 12, 1)));
    EXPECT_EQ(Classes::MakeDay(2000, 0, 0), double(DaysFromCivil(1999, 12, 31)));
    EXPECT_TRUE(std::isnan(Classes::MakeDay(2000, NaN, 1)));
    EXPECT_TRUE(std::isnan(Classes::MakeTime(Inf, 0, 0, 0)));
    // Each field is cut toward zero by itself before the sum: 1 hour, -1 minute, 2 seconds and 3
    // ms make 3542003.
    EXPECT_EQ(Classes::MakeTime(1.9, -1.9, 2.5, 3.7), 3600000.0 - 60000 + 2000 + 3);
    // Fractions are cut toward zero, so -1.5 becomes -1 and not -2. The limit itself is still a
    // valid time, and one millisecond more is NaN.
    EXPECT_EQ(Classes::TimeClip(-1.5), -1.0);
    EXPECT_EQ(Classes::TimeClip(8.64e15), 8.64e15);
    EXPECT_TRUE(std::isnan(Classes::TimeClip(8.64e15 + 1)));
    EXPECT_TRUE(std::isnan(Classes::TimeClip(-Inf)));
    // Out-of-range conversions are the minimum integer, not undefined behaviour.
    EXPECT_TRUE(std::isnan(Classes::TimeClip(Classes::MakeDay(1e300, 0, 1) * Day)));
    // A time that is not usable has no daylight offset, and the answer is a plain 0 instead of
    // NaN.
    EXPECT_EQ(Classes::DaylightSavingTA(NaN), 0);
    EXPECT_EQ(Classes::DaylightSavingTA(1e300), 0);
}

// Adds Date helpers to the fixture for calls as a script makes them. N and S call methods, Get and
// Set use the accessor properties, and Static calls functions of the class object; the numeric
// ones end in Num, so a pending error fails the test at the call that caused it.
class DateClass : public LsTest::ClassesFixture
{
protected:
    ClassTraits& DateTraits()
    {
        ClassTraits* ct = Vm().ResolveClassByMultiname(*Vm().GetUserAppDomain(), M->Name("Date"));
        EXPECT_NE(ct, nullptr);
        return *ct;
    }
    Class& DateClassObject() { return *DateTraits().GetClass(); }
    Value New(std::initializer_list<Value> args) { return Convert(&DateClassObject(), args, true); }
    // Uses the constructor's single-number form, so the value passes through the class's own
    // clipping: At(NaN) gives an invalid Date.
    Value At(double t) { return New({Number(t)}); }
    // The pending exception is checked before the conversion, so an error raised by the call just
    // made is reported here. If the conversion fails, the caller gets NaN beside the failed
    // expectation.
    double Num(const Value& v)
    {
        EXPECT_FALSE(Vm().IsException());
        double d = NaN;
        EXPECT_TRUE(v.ToNumber(d));
        return d;
    }
    // Calls a function on the class object and not on an instance. The arguments are a vector
    // because the table-driven UTC cases build theirs at run time.
    double Static(const char* name, std::vector<Value> args)
    {
        Value result;
        EXPECT_TRUE(
            DateClassObject().ExecuteProperty(M->Name(name), result, unsigned(args.size()), args.data()));
        return Num(result);
    }
    double UTC(std::vector<Value> args) { return Static("UTC", std::move(args)); }
    double Parse(const char* text) { return Static("parse", {Str(text)}); }
    // Calls the method in the AS3 namespace, which is the default of Call. With no arguments given
    // it also serves the cases where a setter is called empty.
    double N(const Value& d, const char* name, std::initializer_list<Value> args = {})
    {
        return Num(Call(d, name, args));
    }
    // Text gives a bracketed kind number for a null or a non-string, so a wrong result type shows
    // up as a readable mismatch.
    std::string S(const Value& d, const char* name) { return Text(Call(d, name, {})); }
    // Reads an accessor property such as hoursUTC, where N would call the method getUTCHours. Both
    // routes are tested against the same expected values.
    double Get(const Value& d, const char* name)
    {
        Value v;
        EXPECT_TRUE(static_cast<Object*>(d.GetObject())->GetProperty(M->Name(name), v)) << name;
        return Num(v);
    }
    // Assignment yields no time value, so tests read the effect back afterwards with getTime.
    void Set(const Value& d, const char* name, double v)
    {
        EXPECT_TRUE(static_cast<Object*>(d.GetObject())->SetProperty(M->Name(name), Number(v))) << name;
    }
    std::vector<Value> Nums(std::initializer_list<double> values)
    {
        std::vector<Value> out;
        for (const double v : values)
            out.push_back(Number(v));
        return out;
    }
};

TEST_F(DateClass, UTCComposesFieldsWithTwoDigitYearsAndOverflow)
{
    // Years 0 to 99 count from 1900 once their fraction is cut: 99 is 1999 and 50.5 is 1950, while
    // 100 and -1 stand as written. Month 8 of 275760 is September, whose 13th is the last valid
    // day start. The minimum int32 hours come to about -7.73e15 ms, still inside the range of
    // 8.64e15, so that case expects a number and not NaN.
    const struct Case
    {
        std::vector<double> args;
        double expected;
    } cases[] = {
        {{99, 11, 31}, Utc(1999, 12, 31)},
        {{100, 0}, Utc(100, 1, 1)},
        {{-1, 0}, Utc(-1, 1, 1)},
        {{50.5, 0}, Utc(1950, 1, 1)},
        {{2000, 0, 1, 1.9}, Utc(2000, 1, 1, 1)}, // hours truncated
        {{2000, 12}, Utc(2001, 1, 1)},
        {{2000, 0, 0}, Utc(1999, 12, 31)},
        {{2000, 0, 1, 0, 0, 0, 0, 99}, Utc(2000, 1, 1)}, // later arguments ignored
        {{275760, 8, 13}, 8.64e15},
        {{275760, 8, 13, 0, 0, 0, 1}, NaN},
        {{}, NaN}, // missing year and month count as undefined
        {{2000}, NaN},
        {{NaN, 0}, NaN},
        {{2000, Inf}, NaN},
        {{-Inf, 0, 1}, NaN},
        {{1e300, 0}, NaN},
        {{2000, 1e300}, NaN},
        {{2000, 0, 1e300}, NaN},
        // A time field converts as the x86 instruction does: the minimum int32 hours.
        {{2000, 0, 1, 1e300}, Utc(2000, 1, 1) + double(INT32_MIN) * 3600000.0},
    };
    for (const Case& c : cases)
    {
        std::vector<Value> args;
        for (const double a : c.args)
            args.push_back(Number(a));
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Needs Same, because many of the expected values are NaN.
        EXPECT_TRUE(Same(UTC(args), c.expected)) << UTC(args);
    }
}

TEST_F(DateClass, GettersOfUTCFieldsAndWeekDays)
{
    port::crt::TimeZoneOverride zone("UTC");
    // One millisecond before the epoch is 23:59:59.999 on Wednesday, 31 December 1969, so each
    // field must borrow from the next. The epoch itself is a Thursday.
    const Value before = At(-1), epoch = At(0);
    EXPECT_EQ(N(before, "getUTCDay"), 3);
    EXPECT_EQ(N(before, "getUTCFullYear"), 1969);
    EXPECT_EQ(Get(before, "millisecondsUTC"), 999);
    EXPECT_EQ(N(epoch, "getUTCDay"), 4);
    EXPECT_EQ(Get(epoch, "dayUTC"), 4);
    const Value d = At(Utc(2024, 2, 29, 12, 34, 56, 789));
    // Each pair names a method and the property that must give the same field. The order has to
    // match the expected array below.
    const char* const names[][2] = {{"getUTCFullYear", "fullYearUTC"},
                                    {"getUTCMonth", "monthUTC"},
                                    {"getUTCDate", "dateUTC"},
                                    {"getUTCHours", "hoursUTC"},
                                    {"getUTCMinutes", "minutesUTC"},
                                    {"getUTCSeconds", "secondsUTC"},
                                    {"getUTCMilliseconds", "millisecondsUTC"}};
    // Month 1 is February, since the class counts months from 0.
    const double expected[] = {2024, 1, 29, 12, 34, 56, 789};
    for (size_t i = 0; i < std::size(names); ++i)
    {
        EXPECT_EQ(N(d, names[i][0]), expected[i]) << names[i][0];
        EXPECT_EQ(Get(d, names[i][1]), expected[i]) << names[i][1];
    }
    EXPECT_EQ(N(d, "valueOf"), Get(d, "time"));
}

TEST_F(DateClass, SettersKeepWhatTheyDoNotWrite)
{
    // Pins the local zone, so that the local setters setMonth and setHours can be compared with
    // UTC times.
    port::crt::TimeZoneOverride zone("UTC");
    const double noon = Utc(2024, 2, 29, 12, 34, 56, 789);
    Value d = At(noon);
    // A setter returns the new time, so its result can be compared directly; the minutes, seconds
    // and milliseconds must come through untouched.
    EXPECT_EQ(N(d, "setUTCHours", {Number(13)}), Utc(2024, 2, 29, 13, 34, 56, 789));
    d = At(noon);
    Set(d, "hoursUTC", 13);
    EXPECT_EQ(N(d, "getTime"), Utc(2024, 2, 29, 13, 34, 56, 789));
    d = At(noon);
    EXPECT_EQ(N(d, "setMonth"), noon); // no argument: unchanged
    EXPECT_EQ(N(d, "setHours", {Number(1), Number(2), Number(3), Number(4), Number(5)}),
              Utc(2024, 2, 29, 1, 2, 3, 4)); // the fifth is ignored
    d = At(Utc(2023, 1, 15));
    // Month 13 counted from 0 is February of the following year, so January 2023 becomes February
    // 2024 with the day kept.
    EXPECT_EQ(N(d, "setMonth", {Number(13)}), Utc(2024, 2, 15));
    d = At(noon);
    EXPECT_EQ(N(d, "setUTCFullYear", {Number(2023)}), Utc(2023, 3, 1, 12, 34, 56, 789)); // Feb 29 rolls over
    // Goes on from the line above: the date is now 1 March 2023, and day 0 of that month is 28
    // February.
    EXPECT_EQ(N(d, "setUTCDate", {Number(0)}), Utc(2023, 2, 28, 12, 34, 56, 789));
    // Two property writes in a row on the same Date: 12:34:56.789 becomes 12:34:56.005 and then
    // 12:00:56.005, so the second write must keep the first.
    Set(d, "millisecondsUTC", 5);
    Set(d, "minutesUTC", 0);
    EXPECT_EQ(N(d, "getTime"), Utc(2023, 2, 28, 12, 0, 56, 5));
    // Beyond the range the Date turns invalid.
    EXPECT_TRUE(std::isnan(N(d, "setUTCFullYear", {Number(300000)})));
}

// A setter's length is the most arguments it reads.
TEST_F(DateClass, SettersAreAsLongAsTheirArgumentLists)
{
    // The number falls with the size of the field, since a setter also accepts the smaller fields
    // after its own: setHours reads hours, minutes, seconds and milliseconds, while setDate reads
    // the day alone.
    const struct
    {
        const char* Name;
        int32_t Length;
    } cases[] = {{"setFullYear", 3},     {"setMonth", 2},           {"setDate", 1},
                 {"setHours", 4},        {"setMinutes", 3},         {"setSeconds", 2},
                 {"setMilliseconds", 1}, {"setUTCFullYear", 3},     {"setUTCMonth", 2},
                 {"setUTCDate", 1},      {"setUTCHours", 4},        {"setUTCMinutes", 3},
                 {"setUTCSeconds", 2},   {"setUTCMilliseconds", 1}, {"setTime", 1}};
    const Value d = At(0);
    for (const auto& c : cases)
    {
        Value fn, length;
        // Reads the method as a value without calling it; the AS3 namespace must be given, as
        // these are not looked up as prototype functions.
        ASSERT_TRUE(static_cast<Object*>(d.GetObject())
                        ->GetProperty(M->Name(c.Name, &Vm().GetBuiltinNamespace()), fn))
            << c.Name;
        PropRef ref;
        FindValueProperty(ref, Vm(), fn, M->Name("length"), FindGet);
        // Both the lookup and the read must succeed before length holds a value that AsInt can
        // take.
        ASSERT_TRUE(ref.IsFound() && ref.GetSlotValue(length, Vm())) << c.Name;
        EXPECT_EQ(length.AsInt(), c.Length) << c.Name;
    }
}

TEST_F(DateClass, AnInvalidDateStaysInvalidUntilSetTime)
{
    port::crt::TimeZoneOverride zone("UTC");
    // The same invalid Date is used to the end of the test, so the setters that must fail come
    // before the setTime that revives it.
    const Value d = At(NaN);
    for (const char* name :
         {"getFullYear", "getMonth", "getDate", "getDay", "getHours", "getMinutes", "getSeconds",
          "getMilliseconds", "getUTCFullYear", "getUTCDay", "getTimezoneOffset", "getTime"})
        EXPECT_TRUE(std::isnan(N(d, name))) << name;
    for (const char* name : {"fullYear", "day", "hoursUTC", "timezoneOffset"})
        EXPECT_TRUE(std::isnan(Get(d, name))) << name;
    // Even a valid year cannot rebuild the date, because the remaining fields of an invalid time
    // are unknown. The property write below follows the same rule.
    EXPECT_TRUE(std::isnan(N(d, "setFullYear", {Number(2000)})));
    Set(d, "month", 3);
    EXPECT_TRUE(std::isnan(N(d, "getTime")));
    for (const char* name : {"toString", "toDateString", "toTimeString", "toUTCString", "toLocaleString"})
        EXPECT_EQ(S(d, name), "Invalid Date") << name;
    // setTime replaces the whole value and needs nothing of the old one, so the Date becomes valid
    // again.
    EXPECT_EQ(N(d, "setTime", {Number(0)}), 0);
    EXPECT_EQ(N(d, "getUTCFullYear"), 1970);
    // setTime without an argument is NaN again.
    EXPECT_TRUE(std::isnan(N(d, "setTime")));
}

TEST_F(DateClass, ConstructorFormsAndTwoDigitYears)
{
    port::crt::TimeZoneOverride zone("UTC");
    // The constructor treats short years as UTC does: 99 becomes 1999, and a negative year is left
    // as it is.
    EXPECT_EQ(N(New({Number(99), Number(0)}), "getFullYear"), 1999);
    EXPECT_EQ(N(New({Number(-5), Number(0)}), "getFullYear"), -5);
    // Seven arguments are read as local time with months from 0; the zone is UTC, so they can be
    // compared with Utc directly.
    EXPECT_EQ(
        N(New({Number(2000), Number(1), Number(29), Number(1), Number(2), Number(3), Number(4)}), "getTime"),
        Utc(2000, 2, 29, 1, 2, 3, 4));
    EXPECT_EQ(N(New({Str("Jan 1 1970 UTC")}), "getTime"), 0);
    EXPECT_TRUE(std::isnan(N(New({Str("no date")}), "getTime")));
    // A single number is a time value, with its fraction cut off.
    EXPECT_EQ(N(New({Number(12345.9)}), "getTime"), 12345);
    // Another Date converts through its text, so the milliseconds go.
    EXPECT_EQ(N(New({At(1234567)}), "getTime"), 1234000);
    // No argument: the clock's time, to the millisecond.
    const double before = double(port::crt::currentTimeMs());
    // Taken between two readings of the same clock, so the constructed time is held from both
    // sides without assuming how long the call takes.
    const double now = N(New({}), "getTime");
    EXPECT_LE(before, now);
    EXPECT_LE(now, double(port::crt::currentTimeMs()));
    // Called as a function: the current moment's text.
    Value called;
    // Called without new the class gives text and not a Date. The zone part in the next check
    // depends on the override at the top of the test.
    DateClassObject().Call(Value(), called, 0, nullptr);
    EXPECT_NE(Text(called).find(" GMT+0000 "), std::string::npos) << Text(called);
    Value prototype;
    prototype.SetObject(&DateClassObject().GetPrototype());
    EXPECT_EQ(S(prototype, "toString"), "Invalid Date");
    EXPECT_EQ(S(prototype, "toUTCString"), "Thu Jan 1 00:00:00 1970 UTC");
}

// Conversions reach the prototype's functions: text as toString gives it, numbers as valueOf.
TEST_F(DateClass, ConvertsAsTextAndNumberThroughItsPrototype)
{
    port::crt::TimeZoneOverride zone("UTC");
    // 1000 ms after the epoch reads as one second past midnight, with the offset placed before the
    // year.
    EXPECT_EQ(std::string(Vm().ValueToString(At(1000)).ToCStr()), "Thu Jan 1 00:00:01 GMT+0000 1970");
    EXPECT_EQ(Num(At(1234)), 1234);
    Value toString;
    // The function is taken off the prototype so that it can be run on a receiver that is not a
    // Date. That call must leave a pending TypeError, and its result is not looked at.
    ASSERT_TRUE(DateClassObject().GetPrototype().GetProperty(M->Name("toString"), toString));
    Value result;
    (void)Vm().ExecuteValue(toString, Number(1), result, 0, nullptr);
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "TypeError");
    EXPECT_EQ(e.Id, 1004);
}

TEST_F(DateClass, LocalTimeUsesTheOffsetInForceAtTheTime)
{
    {
        // The sign in Etc zone names is reversed, so GMT-1 lies east of Greenwich.
        // getTimezoneOffset is UTC minus local time in minutes, hence -60. The inner block ends
        // this override before the next zone is set.
        port::crt::TimeZoneOverride zone("Etc/GMT-1"); // one hour east, no daylight saving
        const Value d = At(0);
        EXPECT_EQ(N(d, "getTimezoneOffset"), -60);
        EXPECT_EQ(N(d, "getHours"), 1);
    }
    port::crt::TimeZoneOverride zone("Europe/Berlin");
    // Saturday before the 2020 change to summer time: 12:00 CET.
    const Value d = New({Number(2020), Number(2), Number(28), Number(12)});
    // Noon in winter time, one hour ahead, is 11:00 UTC.
    EXPECT_EQ(N(d, "getTime"), Utc(2020, 3, 28, 11));
    EXPECT_EQ(N(d, "getTimezoneOffset"), -60);
    // Across the change a local setter takes the summer offset of the new time.
    EXPECT_EQ(N(d, "setDate", {Number(30)}), Utc(2020, 3, 30, 10));
    // Local noon was kept, so the UTC time moved from 11:00 to 10:00 when the offset grew to two
    // hours.
    EXPECT_EQ(N(d, "getHours"), 12);
    EXPECT_EQ(N(d, "getTimezoneOffset"), -120);
    // The minutes are already 0, so the time must not move. Splitting and rebuilding with
    // different offsets would shift it by an hour.
    EXPECT_EQ(N(d, "setMinutes", {Number(0)}), Utc(2020, 3, 30, 10));
    EXPECT_EQ(N(d, "getHours"), 12);
    // A UTC setter back across the change takes the winter offset again.
    EXPECT_EQ(N(d, "setUTCDate", {Number(28)}), Utc(2020, 3, 28, 10));
    EXPECT_EQ(N(d, "getTimezoneOffset"), -60);
    // The UTC setter kept 10:00 UTC, which is 11:00 local in winter; a local setter would have
    // kept noon instead.
    EXPECT_EQ(N(d, "getHours"), 11);
    (void)N(d, "setTime", {Number(Utc(2020, 1, 1))});
    EXPECT_EQ(N(d, "getTimezoneOffset"), -60);
    // Local getters never ask the platform.
    const uint64_t calls = port::crt::localTimeCallCount();
    for (const char* name : {"getFullYear", "getMonth", "getDate", "getDay", "getHours", "toString"})
        (void)Call(d, name, {});
    EXPECT_EQ(port::crt::localTimeCallCount(), calls);
}

// Text forms and date texts under zones east and west, whole and half hours.
TEST_F(DateClass, TextFormsAndDateTextsUnderFixedZones)
{
    // StandardMs is local time minus UTC. A zone west of Greenwich shows the epoch on the evening
    // before: -3.5 hours gives 20:30 on 31 December 1969.
    const struct Zone
    {
        const char* Name;
        double StandardMs;
        const char* EpochTime; // toTimeString of the time value 0
        const char* EpochFull;
        const char* EpochDate;
    } zones[] = {
        {"UTC", 0, "00:00:00 GMT+0000", "Thu Jan 1 00:00:00 GMT+0000 1970", "Thu Jan 1 1970"},
        {"America/Los_Angeles", -8 * 3600000.0, "16:00:00 GMT-0800", "Wed Dec 31 16:00:00 GMT-0800 1969",
         "Wed Dec 31 1969"},
        {"Asia/Kolkata", 5.5 * 3600000.0, "05:30:00 GMT+0530", "Thu Jan 1 05:30:00 GMT+0530 1970",
         "Thu Jan 1 1970"},
        {"America/St_Johns", -3.5 * 3600000.0, "20:30:00 GMT-0330", "Wed Dec 31 20:30:00 GMT-0330 1969",
         "Wed Dec 31 1969"},
    };
    // Signed offsets are read as hours and minutes: n - 40 * (n / 100) minutes, with whole
    // division. So +0530 is 530 - 200 = 330 minutes, or 19800000 ms, which is subtracted from the
    // time, and -59592 is 59592 - 23800 = 35792 minutes, which are added. With AM and PM, 12:00 AM
    // is hour 0, 12:30 PM stays at 12 and 1 PM is 13, while 13 PM is refused.
    const struct ParseCase
    {
        const char* Text;
        double Expected; // with a zone in the text, else UTC to be shifted by the standard offset
        bool Local;
    } texts[] = {
        {"Thu Jan 1 00:00:00 GMT-0800 1970", 28800000, false},
        {"Jan 1 1970 UTC", 0, false},
        {"1/2/2000 UTC", Utc(2000, 1, 2), false},
        {"Jan 1 1970 12:00 AM UTC", 0, false},
        {"Jan 1 1970 12:30 PM UTC", Utc(1970, 1, 1, 12, 30), false},
        {"Jan 1 1970 1:02:03 PM UTC", Utc(1970, 1, 1, 13, 2, 3), false},
        {"Jan 1 1970 13:00 PM UTC", NaN, false},
        {"Jan 1970", NaN, false},
        {"Jan Feb 1 1970", NaN, false},
        {"Jan 1 1970 GMT", NaN, false},
        {"Jan 1 1970 GMT 0100", NaN, false},
        {"Jan 1 70 UTC", Utc(70, 1, 1), false},
        {"Mon Jan 1 1970 UTC", 0, false},
        {"Mon Tue Jan 1 1970 UTC", NaN, false},
        {"January 1 1970 UTC", NaN, false},
        {"1970-01-01", NaN, false},
        {"jan 1 1970 UTC", NaN, false},
        {"Jan 1 1970 UTC UTC", NaN, false},
        {"Jan 1 1970 GMT+0530", -19800000, false},
        {"Jan 1 1970 GMT+99999999999", NaN, false},
        // Offsets beyond an int32 of milliseconds: computed without overflow.
        {"Jan 1 1970 GMT+2147483647", -(2147483647.0 - 858993440.0) * 60000, false},
        {"Jan 1 1970 GMT-59592", (59592.0 - 595 * 40) * 60000, false},
        {"Jan 1 99999999999", NaN, false},
        {"Jan 32", NaN, false}, // above 31: the year, so no day was read
        {"Jan 1 32", Utc(32, 1, 1), true},
        {"", NaN, false},
        {"-5 Jan 1", Utc(-5, 1, 1), true},
        {"Jan 1 1970", 0, true},
        {"12/31/1999 23:59:59", Utc(1999, 12, 31, 23, 59, 59), true},
        {"Sat,  Apr 30 1974", Utc(1974, 4, 30), true},
    };
    // A run of digits far longer than any number type holds; the parser must give NaN for it,
    // alone or after a month and day.
    const std::string digits(10240, '7');
    for (const Zone& z : zones)
    {
        SCOPED_TRACE(z.Name);
        port::crt::TimeZoneOverride zone(z.Name);
        const Value epoch = At(0);
        // The locale forms have no format of their own: they must give the same texts as the plain
        // ones.
        EXPECT_EQ(S(epoch, "toTimeString"), z.EpochTime);
        EXPECT_EQ(S(epoch, "toLocaleTimeString"), z.EpochTime);
        EXPECT_EQ(S(epoch, "toString"), z.EpochFull);
        EXPECT_EQ(S(epoch, "toLocaleString"), z.EpochFull);
        EXPECT_EQ(S(epoch, "toUTCString"), "Thu Jan 1 00:00:00 1970 UTC");
        EXPECT_EQ(S(epoch, "toDateString"), z.EpochDate);
        EXPECT_EQ(S(epoch, "toLocaleDateString"), z.EpochDate);
        for (const char* form : {"toString", "toDateString", "toTimeString", "toUTCString"})
            EXPECT_EQ(S(At(NaN), form), "Invalid Date");
        for (const ParseCase& c : texts)
        {
            SCOPED_TRACE(c.Text);
            // Text without a zone is local time, so the offset is taken away: midnight on Jan 1
            // 1970 at -8 hours is 28800000. The standard offset is used for each such text,
            // including the one in April.
            const double expected = c.Local ? c.Expected - z.StandardMs : c.Expected;
            EXPECT_TRUE(Same(Parse(c.Text), expected)) << Parse(c.Text);
        }
        EXPECT_TRUE(std::isnan(Parse(digits.c_str())));
        EXPECT_TRUE(std::isnan(Parse(("Jan 1 " + digits).c_str())));
        // Winter and summer times read back to the second, with their milliseconds dropped.
        for (const double t : {Utc(2006, 1, 12, 15, 30, 17, 250), Utc(2006, 7, 12, 3, 4, 5, 999), -1.0,
                               Utc(-300, 5, 5, 5, 5, 5)})
        {
            const Value d = At(t);
            // Rounds down, because the texts show the second a time lies in: -1 prints as
            // 23:59:59, which reads back as -1000. Cutting toward zero would expect 0.
            const double second = std::floor(t / 1000) * 1000;
            // The text carries its own offset, so it reads back to the same moment in summer and
            // winter alike.
            EXPECT_EQ(Parse(S(d, "toString").c_str()), second) << S(d, "toString");
            EXPECT_EQ(Parse(S(d, "toUTCString").c_str()), second) << S(d, "toUTCString");
        }
    }
}

TEST(DateText, FormatsIntoTheBufferItIsGiven)
{
    char small[8];
    // Eight bytes hold seven characters and the terminator. The result is the number of characters
    // stored, not the length the full text would need.
    EXPECT_EQ(Classes::FormatDateString(small, sizeof small, 0, 0, 0, true, true, true), 7u);
    EXPECT_STREQ(small, "Thu Jan");
    char text[64];
    // A time of 28800000 with an offset of -28800000 falls on local midnight of 1 January 1970, so
    // the local date is printed.
    EXPECT_EQ(Classes::FormatDateString(text, sizeof text, 28800000, -28800000, 0, true, false, false), 14u);
    EXPECT_STREQ(text, "Thu Jan 1 1970");
    // The earliest valid time, which has a negative six-digit year: 31 characters without the
    // terminator.
    EXPECT_EQ(Classes::FormatDateString(text, sizeof text, -8.64e15, 0, 0, true, true, true), 31u);
    EXPECT_STREQ(text, "Tue Apr 20 00:00:00 -271821 UTC");
}

} // namespace
