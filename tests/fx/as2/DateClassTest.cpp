// The Date class: the calendar against <chrono> over random instants far from 1970, the getters
// and setters with their edges, month carries, saturation at the ends of the 64-bit range, Date.UTC,
// toString in real time zones and the constructor.
#include "fx/FloatToInt.h"
#include "fx/as2/DateObject.h"
#include "port/crt/TimeServices.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>

namespace LsTest::AS2
{
namespace
{

namespace chr = std::chrono;
// A day in milliseconds, 24 * 3600000. The type is 64-bit because a day count times this value
// soon outgrows 32 bits: 25 days are already 2160000000.
constexpr int64_t Day = 86400000;

// The helpers look a method up on the built-in Date prototype and call it as script code would,
// with the date as "this", so the methods are tested with their argument handling and not as bare
// C++ functions.
class DateClass : public ScriptFixture
{
protected:
    // The reference that comes with new passes to Held and is given back in TearDown, so a test
    // must not release the result itself. The prototype is set by hand because the object is
    // created directly here and not through the script constructor.
    DateObject* Make(int64_t time, int32_t offset)
    {
        auto* d = new DateObject(Gc, time, offset);
        d->SetPrototype(Env7->GetNameContext(), Globals->GetPrototype(Builtin_Date));
        Held.push_back(d);
        return d;
    }
    double Get(DateObject* d, const char* method) { return CallMember(Proto(), method, d, {}).GetNumber(); }
    void Set(DateObject* d, const char* method, std::vector<Value> args)
    {
        CallMember(Proto(), method, d, args);
    }
    std::string Text(DateObject* d)
    {
        return ScriptFixture::Text(Env7, CallMember(Proto(), "toString", d, {}));
    }
    Object* Proto() { return Globals->GetPrototype(Builtin_Date); }
    // UTC belongs to the constructor function and not to the prototype, so it is looked up there
    // and called without a "this".
    Value UTC(std::vector<Value> args)
    {
        return CallMember(Globals->GetBuiltinClass(Env7, Str("Date")).GetFunction(), "UTC", nullptr, args);
    }
    // The dates were created on the fixture's collector, so their references are given back before
    // the base class takes its own state down.
    void TearDown() override
    {
        for (DateObject* d : Held)
            d->Release();
        ScriptFixture::TearDown();
    }
    std::vector<DateObject*> Held;
};

// Milliseconds of a UTC date and time by <chrono>.
int64_t ChronoTime(int y, unsigned m, unsigned d, int64_t msOfDay = 0)
{
    const chr::sys_days days{chr::year(y) / chr::month(m) / chr::day(d)};
    // The day count is widened to 64 bits before it is multiplied. For 2001-01-31 the count is
    // 11353, which gives 980899200000.
    return int64_t(days.time_since_epoch().count()) * Day + msOfDay;
}

TEST_F(DateClass, CalendarMatchesChronoOverTwentyThousandYears)
{
    // The expected values are the day numbers of 1 January counted from 1970. For 1968 that is
    // -(366 + 365) = -731, and for 2001 it is 31 * 365 plus the 8 leap days from 1972 to 2000,
    // 11323.
    EXPECT_EQ(-731, DateCalendar::DayFromYear(1968));
    EXPECT_EQ(-25567, DateCalendar::DayFromYear(1900));
    EXPECT_EQ(11323, DateCalendar::DayFromYear(2001));
    // The fixed seed repeats the same engine sequence on each run, so a failing instant, which the
    // trace below prints, comes up again.
    std::mt19937_64 random(160);
    const int64_t low = ChronoTime(-10000, 1, 1);
    const int64_t high = ChronoTime(10000, 12, 31);
    std::uniform_int_distribution<int64_t> instants(low, high);
    DateObject* d = Make(0, 0);
    for (int i = 0; i < 10000; ++i)
    {
        const int64_t t = instants(random);
        d->SetTime(t);
        // The division must round down, not towards zero. For t = -1 the floor is day -1, 31
        // December 1969, and msOfDay becomes 86399999; integer division would give day 0 and a
        // negative time of day. The instants stay far below 2^53, so the conversion to double
        // loses nothing.
        const chr::sys_days days{chr::days(int64_t(std::floor(double(t) / Day)))};
        const chr::year_month_day ymd{days};
        const int64_t msOfDay = t - int64_t(days.time_since_epoch().count()) * Day;
        SCOPED_TRACE(t);
        ASSERT_EQ(int(ymd.year()), Get(d, "getUTCFullYear"));
        // Script months count from 0, while those of <chrono> count from 1.
        ASSERT_EQ(unsigned(ymd.month()) - 1, Get(d, "getUTCMonth"));
        ASSERT_EQ(unsigned(ymd.day()), Get(d, "getUTCDate"));
        // Both sides number the weekdays from Sunday as 0, which is what c_encoding returns.
        ASSERT_EQ(chr::weekday(days).c_encoding(), Get(d, "getUTCDay"));
        ASSERT_EQ(msOfDay / 3600000, Get(d, "getUTCHours"));
        ASSERT_EQ(msOfDay % 1000, Get(d, "getUTCMilliseconds"));

        // Setters against <chrono>: a date in the month, a month (the date cut to its length), hours.
        const int y = int(ymd.year());
        const unsigned m = unsigned(ymd.month());
        // The mask gives 0 to 31 for negative instants too, and the rest turns that into a date
        // from 1 to 28, which exists in each month, so this setter never carries here.
        const unsigned date = 1 + unsigned(t & 0x1F) % 28;
        Set(d, "setUTCDate", {Value(int32_t(date))});
        ASSERT_EQ(ChronoTime(y, m, date, msOfDay), d->GetTime());
        // The conversion to unsigned comes before the remainder, so an instant before 1970 still
        // gives a month from 1 to 12.
        const unsigned month = unsigned(t >> 8) % 12 + 1;
        // The setter before has moved the date, so the instant is put back to let each setter
        // start from t.
        d->SetTime(t);
        Set(d, "setUTCMonth", {Value(int32_t(month - 1))});
        const chr::year_month_day_last last{chr::year(y) / chr::month(month) / chr::last};
        // A changed month keeps the date only as far as the new month reaches: the 31st moved to
        // April becomes the 30th.
        const unsigned cut = std::min(unsigned(ymd.day()), unsigned(last.day()));
        ASSERT_EQ(ChronoTime(y, month, cut, msOfDay), d->GetTime());
        d->SetTime(t);
        // The hours run from -49 to 49, because the remainder takes the sign of t. Hours outside 0
        // to 23 must carry into other days: 30 is 06:00 on the next day and -1 is 23:00 on the day
        // before. Minutes, seconds and milliseconds stay, hence the remainder by an hour in the
        // expected value.
        Set(d, "setUTCHours", {Value(int32_t(t % 50))});
        ASSERT_EQ(ChronoTime(y, m, unsigned(ymd.day()), msOfDay % 3600000) + (t % 50) * 3600000,
                  d->GetTime());
    }
}

TEST_F(DateClass, FieldsSettersAndTexts)
{
    DateObject* d = Make(0, 0);
    // 1 January 1970 was a Thursday, day 4 when Sunday is 0.
    EXPECT_EQ(4, Get(d, "getDay"));
    EXPECT_EQ(1970, Get(d, "getFullYear"));
    EXPECT_EQ(0, Get(d, "getMonth"));
    EXPECT_EQ(1, Get(d, "getDate"));
    EXPECT_EQ("Thu Jan  1 00:00:00 GMT+0000 1970", Text(d));
    DateObject* east = Make(0, 3600000);
    // The script value is in minutes and has the opposite sign to the stored offset: 3600000 ms
    // east of UTC reads as -60.
    EXPECT_EQ(-60, Get(east, "getTimezoneOffset"));
    EXPECT_EQ("Thu Jan  1 01:00:00 GMT+0100 1970", Text(east));

    // One millisecond before 1970 is Wednesday 31 December 1969, 23:59:59.999, so each field has
    // to borrow from the next larger one.
    Set(d, "setTime", {Value(-1)});
    EXPECT_EQ(1969, Get(d, "getUTCFullYear"));
    EXPECT_EQ(11, Get(d, "getUTCMonth"));
    EXPECT_EQ(31, Get(d, "getUTCDate"));
    EXPECT_EQ(23, Get(d, "getUTCHours"));
    EXPECT_EQ(999, Get(d, "getUTCMilliseconds"));
    EXPECT_EQ(3, Get(d, "getUTCDay"));

    // Local setters on a side one hour east; each case starts from its own instant.
    struct Case
    {
        int64_t Start;
        const char* Method;
        std::vector<Value> Args;
        int64_t Expected; // UTC time value after the call (offset +1 h)
    };
    const int64_t h = 3600000;
    // Noon on the local side is 11:00 UTC. The starts and the results in the table are written as
    // local times with the hour taken off again.
    const int64_t jan31 = ChronoTime(2001, 1, 31, 12 * h) - h;
    const int64_t feb29 = ChronoTime(2000, 2, 29, 12 * h) - h;
    // A new month cuts the date to the month's length, but a new year keeps the day of the year:
    // 29 February 2000 and 1 March 2001 are both the 60th day, so setFullYear turns each into the
    // other. Dates and hours outside their range carry, so date 0 is the last day of the month
    // before. Two-digit years count from 1900 in setYear and setUTCYear, while 100 is the year
    // 100. A call without arguments changes nothing.
    const Case cases[] = {
        {jan31, "setMonth", {Value(1)}, ChronoTime(2001, 2, 28, 12 * h) - h},
        {ChronoTime(2000, 1, 31, 12 * h) - h, "setMonth", {Value(1)}, feb29},
        {jan31, "setDate", {Value(0)}, ChronoTime(2000, 12, 31, 12 * h) - h},
        {jan31, "setDate", {Value(32)}, ChronoTime(2001, 2, 1, 12 * h) - h},
        {jan31, "setHours", {Value(25)}, ChronoTime(2001, 2, 1, 1 * h) - h},
        {jan31, "setHours", {Value(10), Value(30)}, ChronoTime(2001, 1, 31, 10 * h) - h},
        {feb29, "setFullYear", {Value(2001)}, ChronoTime(2001, 3, 1, 12 * h) - h},
        {ChronoTime(2001, 3, 1, 12 * h) - h, "setFullYear", {Value(2000)}, feb29},
        {jan31, "setYear", {Value(99)}, ChronoTime(1999, 1, 31, 12 * h) - h},
        {jan31, "setYear", {Value(100)}, ChronoTime(100, 1, 31, 12 * h) - h},
        {jan31, "setHours", {}, jan31},
        // Months outside 0 to 11 carry whole years.
        {jan31, "setMonth", {Value(12)}, ChronoTime(2002, 1, 31, 12 * h) - h},
        {jan31, "setMonth", {Value(-1)}, ChronoTime(2000, 12, 31, 12 * h) - h},
        {jan31, "setMonth", {Value(-13)}, ChronoTime(1999, 12, 31, 12 * h) - h},
        {jan31, "setMinutes", {Value(-1)}, ChronoTime(2001, 1, 31, 11 * h + 59 * 60000) - h},
        {jan31, "setUTCSeconds", {Value(61)}, jan31 + 61000},
        {jan31, "setMilliseconds", {Value(1000)}, jan31 + 1000},
        {jan31, "setUTCYear", {Value(5)}, ChronoTime(1905, 1, 31, 11 * h)},
    };
    DateObject* local = Make(0, int32_t(h));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Method) + " from " + std::to_string(c.Start));
        local->SetTime(c.Start);
        Set(local, c.Method, c.Args);
        EXPECT_EQ(c.Expected, local->GetTime());
        // The local side must follow the UTC value after a setter of either kind, so both are
        // compared and not only the one that was set.
        EXPECT_EQ(local->GetTime() + h, local->GetSide(false).Time);
    }
    local->SetTime(ChronoTime(2005, 6, 1));
    // getYear counts from 1900, so 2005 reads as 105.
    EXPECT_EQ(105, Get(local, "getYear"));
}

TEST_F(DateClass, UtcAndItsMonthCarry)
{
    struct Case
    {
        std::vector<Value> Args;
        double Expected;
    };
    // A year without a month gives 0, not the start of that year. Years below 100 count from 1900,
    // so 70 with month 0 is the epoch. A fraction of an hour counts, 0.5 being 1800000 ms, and
    // months outside 0 to 11 move the year.
    const Case cases[] = {
        {{Value(2000), Value(0)}, 946684800000.0},
        {{Value(2000), Value(0), Value(1), Value(0.5)}, 946684800000.0 + 1800000},
        {{Value(2000)}, 0},
        {{Value(70), Value(0)}, 0},
        {{Value(2000), Value(12)}, double(ChronoTime(2001, 1, 1))}, // the end of December
        {{Value(2000), Value(13)}, double(ChronoTime(2001, 2, 1))},
        {{Value(2000), Value(-1), Value(31)}, double(ChronoTime(1999, 12, 31))},
        {{Value(2000), Value(1), Value(29), Value(1), Value(2), Value(3), Value(4)},
         double(ChronoTime(2000, 2, 29, 3723004))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Expected, UTC(c.Args).GetNumber());
    // A NaN component makes the whole result NaN; EXPECT_EQ could not check this, since NaN is
    // unequal to itself.
    EXPECT_TRUE(std::isnan(UTC({Value(2000), Value(0), Value(1), Value(std::nan(""))}).GetNumber()));
}

// The most negative instant (setTime of NaN) and offsets either side: every getter and setter
// stays defined.
TEST_F(DateClass, TheEndsOfTheRangeSaturate)
{
    static const char* const methods[] = {"getDate",         "getDay",
                                          "getFullYear",     "getHours",
                                          "getMilliseconds", "getMinutes",
                                          "getMonth",        "getSeconds",
                                          "getTime",         "getTimezoneOffset",
                                          "getYear",         "getUTCDate",
                                          "getUTCDay",       "getUTCFullYear",
                                          "getUTCHours",     "getUTCMilliseconds",
                                          "getUTCMinutes",   "getUTCMonth",
                                          "getUTCSeconds",   "getUTCYear",
                                          "toString"};
    static const char* const setters[] = {
        "setDate",       "setFullYear",    "setHours",    "setMilliseconds",
        "setMinutes",    "setMonth",       "setSeconds",  "setYear",
        "setUTCDate",    "setUTCFullYear", "setUTCHours", "setUTCMilliseconds",
        "setUTCMinutes", "setUTCSeconds",  "setUTCMonth", "setUTCYear"};
    // The offsets are -3:30, 0 and +5:45 hours. The starts of 9.3e18 lie just outside the signed
    // 64-bit range, which ends near 9.22e18, so the conversion to a time value has to deal with
    // them.
    for (int32_t offset : {-12600000, 0, 20700000})
        for (double start : {std::nan(""), 9.3e18, -9.3e18})
            for (const char* setter : setters)
                for (double v : {std::nan(""), 1e300, -1e300, 5.0})
                {
                    DateObject* d = Make(0, offset);
                    Set(d, "setTime", {Value(start)});
                    if (std::isnan(start)) EXPECT_EQ(INT64_MIN, d->GetTime());
                    Set(d, setter, {Value(v)});
                    // The results are not compared. The calls are there to run each getter's
                    // arithmetic on the extreme value that the setter left.
                    for (const char* getter : methods)
                        CallMember(Proto(), getter, d, {});
                    // A plain sum would overflow near the ends, for example INT64_MIN with the
                    // negative offset, so the expected local time is formed with the saturating
                    // addition.
                    EXPECT_EQ(SaturatingAdd<int64_t>(d->GetTime(), offset), d->GetSide(false).Time);
                }
}

TEST_F(DateClass, TextsInRealZonesAndTheConstructor)
{
    struct Case
    {
        const char* Zone;
        const char* Text;
    };
    // All three texts show the same instant, noon UTC. For a zone west of Greenwich with a part
    // hour the sign appears before the minutes too, as in GMT-03-30.
    const Case cases[] = {
        {"Europe/Berlin", "Mon Jan 15 13:00:00 GMT+0100 2024"},
        {"Asia/Kathmandu", "Mon Jan 15 17:45:00 GMT+0545 2024"},
        {"America/St_Johns", "Mon Jan 15 08:30:00 GMT-03-30 2024"},
    };
    const int64_t noon = ChronoTime(2024, 1, 15, 12 * 3600000);
    const FunctionBinding constructor = Globals->GetBuiltinClass(Env7, Str("Date"));
    ASSERT_FALSE(constructor.IsNull());
    auto construct = [&](std::vector<Value> args)
    {
        // Arguments are pushed from last to first, which leaves the first on top, and its index is
        // what CreateObject receives. The caller takes them off again afterwards.
        for (size_t i = args.size(); i > 0; --i)
            Env7->Push(args[i - 1]);
        Object* made = Env7->CreateObject(constructor, unsigned(args.size()), Env7->GetStack().GetTopIndex());
        Env7->Drop(unsigned(args.size()));
        EXPECT_NE(nullptr, made);
        EXPECT_EQ(ObjectType_Date, made->GetObjectType());
        Held.push_back(static_cast<DateObject*>(made));
        return static_cast<DateObject*>(made);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Zone);
        // The override lasts for one pass of the loop, so the dates are made and read while it is
        // in force.
        const port::crt::TimeZoneOverride zone(c.Zone);
        DateObject* d = construct({Value(double(noon))});
        EXPECT_EQ(noon, d->GetTime());
        EXPECT_EQ(c.Text, Text(d));
        // Local components name the same local clock time.
        DateObject* local = construct({Value(2024), Value(0), Value(15), Value(8), Value(30)});
        EXPECT_EQ(8, Get(local, "getHours"));
        EXPECT_EQ(30, Get(local, "getMinutes"));
        EXPECT_EQ(15, Get(local, "getDate"));
    }
    // The clock is read before the construction, so the new date cannot be earlier. The minute of
    // leeway keeps a slow machine from failing the test.
    const int64_t before = port::crt::currentTimeMs();
    DateObject* now = construct({});
    EXPECT_LE(before, now->GetTime());
    EXPECT_GE(before + 60000, now->GetTime());
    // Each construct call must have balanced its pushes and drops.
    EXPECT_EQ(0, Env7->GetStack().GetTopIndex());
}

TEST_F(DateClass, ABadThisIsReported)
{
    Object* plain = nullptr;
    const Value holder = NewObject(&plain);
    // The method is found on the Date prototype, but its "this" is a plain object. The call must
    // give Undefined and log one error, without treating the object as a date.
    const Value r = CallMember(Proto(), "getTime", plain, {});
    EXPECT_EQ(ValueKind::Undefined, r.GetKind());
    EXPECT_EQ(std::vector<std::string>{"Error: Null or invalid 'this' is used for a method of Date class.\n"},
              TheLog->Texts(0x34000));
}

} // namespace
} // namespace LsTest::AS2
