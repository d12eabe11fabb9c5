// The Date class's text forms and the reading of date texts.
#include "fx/FloatToInt.h"
#include "fx/as3/classes/Date.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Converts between time values and the fixed English date texts. FormatDateString shifts the time
// to local when asked, splits it with DecomposeDate and DecomposeTime, and appends the pieces
// through a bounded TextWriter. In the other direction ParseDateString makes one left-to-right
// pass with DateTextReader, which fills a ParsedDate, and ParsedDate::ToTime later turns those
// fields into a time value. Both directions share the two name tables below, so the words written
// are the words recognised.
constexpr const char* WeekDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char InvalidDate[] = "Invalid Date";

// Appends within a fixed buffer, always leaving room for the closing NUL.
class TextWriter
{
public:
    TextWriter(char* buffer, size_t size) : Buffer(buffer), Size(size) {}

    void Put(const char* text, size_t length)
    {
        // Used + 1 < Size keeps one byte for the NUL and also holds for a Size of 0, where nothing
        // is written at all. Text that does not fit is cut silently.
        for (size_t i = 0; i < length && Used + 1 < Size; ++i)
            Buffer[Used++] = text[i];
    }
    void Put(const char* text) { Put(text, std::strlen(text)); }
    // A decimal integer of at least width digits (leading zeros), with its sign.
    void PutInt(int64_t v, int width = 1)
    {
        char digits[24];
        int n = 0;
        // Negating in unsigned arithmetic keeps the most negative int64 from overflowing. A uint64
        // needs at most 20 digits, so digits has room as long as width stays within 24.
        uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        do
        {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        // The zeros are added before the sign is written, so -5 with width 4 comes out as "-0005".
        while (n < width)
            digits[n++] = '0';
        if (v < 0) Put("-", 1);
        while (n > 0)
        {
            const char c = digits[--n];
            Put(&c, 1);
        }
    }
    size_t Finish()
    {
        if (Size) Buffer[Used] = '\0';
        return Used;
    }

private:
    char* Buffer;
    size_t Size;
    size_t Used = 0;
};

// Bytes at or below the space, and every byte above 0x7F, separate items.
bool IsBlank(uint8_t b)
{
    return b <= 0x20 || b >= 0x80;
}
bool IsDigit(uint8_t b)
{
    return b >= '0' && b <= '9';
}

// Reads a date text; the first error ends it, since nothing can make the record valid again.
class DateTextReader
{
public:
    DateTextReader(const char* text, size_t size) : P(reinterpret_cast<const uint8_t*>(text))
    {
        // A NUL ends the text, as it ends a C string.
        const void* nul = size ? std::memchr(text, 0, size) : nullptr;
        End = P + (nul ? size_t(static_cast<const char*>(nul) - text) : size);
    }

    ParsedDate Read()
    {
        while (R.valid)
        {
            SkipSeparators();
            if (P == End) break;
            const uint8_t b = *P;
            // A '-' directly before a digit is never a separator, so "12-25-1999" reads as date 12
            // and year -25, and then fails on the second year.
            if (b == '-' && P + 1 < End && IsDigit(P[1]))
                NegativeYear();
            else if (IsDigit(b))
                Number();
            else
                Token();
        }
        // A time alone, or an empty text, is not a date: year, month and day must all have been
        // given. Time and zone may be missing.
        if (!(R.yearSeen && R.monthSeen && R.dateSeen)) R.valid = false;
        return R;
    }

private:
    // Gives 0 past the end. Since a NUL ends the text, 0 cannot be a byte of it, and callers can
    // compare the result without a bounds test.
    uint8_t Peek(size_t ahead = 0) const { return P + ahead < End ? P[ahead] : 0; }
    bool IsSeparator() const
    {
        const uint8_t b = *P;
        return IsBlank(b) || b == ',' || (b == '-' && !IsDigit(Peek(1)));
    }
    void SkipSeparators()
    {
        while (P < End && IsSeparator())
            ++P;
    }
    void Fail() { R.valid = false; }

    // A digit run; one too long for an int32 makes the text invalid.
    int32_t Digits()
    {
        int64_t v = 0;
        while (P < End && IsDigit(*P))
        {
            v = v * 10 + (*P++ - '0');
            // Checked after each digit, so v never grows beyond ten times the int32 range. The 0
            // returned on failure is no real number; callers test R.valid before relying on it, or
            // return to Read, whose loop then stops.
            if (v > std::numeric_limits<int32_t>::max())
            {
                Fail();
                return 0;
            }
        }
        return int32_t(v);
    }

    void NegativeYear()
    {
        if (R.yearSeen) return Fail();
        ++P;
        const int32_t v = Digits();
        R.year = -v;
        R.yearSeen = true;
    }

    void Number()
    {
        const int32_t n = Digits();
        if (!R.valid) return;
        // Blanks may stand before the ':' or '/' that decides what the number is, so "10 : 30" is
        // still a time.
        SkipSeparators();
        const uint8_t next = Peek();
        if (next == ':')
            Time(n);
        else if (next == '/')
            MonthDayYear(n);
        else if (R.dateSeen || n > 31)
        {
            // A plain number is the day if it is at most 31 and no day was read yet, otherwise the
            // year. "Jan 5 70" gives day 5 and year 70, "1999 Jan 5" gives year 1999 and day 5,
            // and a third plain number fails.
            if (R.yearSeen) return Fail();
            R.year = n;
            R.yearSeen = true;
        }
        else
        {
            R.date = n;
            R.dateSeen = true;
        }
    }

    void Time(int32_t hours)
    {
        if (R.timeSeen) return Fail();
        ++P; // ':'
        R.hours = hours;
        R.timeSeen = true;
        SkipSeparators();
        // Minutes and seconds are optional, so "10:" means 10:00:00. Ranges are not checked here:
        // 25:70 is kept as written, and MakeTime carries it into 26 hours and 10 minutes.
        if (P == End || !IsDigit(*P)) return;
        R.minutes = Digits();
        if (!R.valid || Peek() != ':') return;
        ++P;
        SkipSeparators();
        if (P < End && IsDigit(*P)) R.seconds = Digits();
    }

    void MonthDayYear(int32_t month)
    {
        if (R.yearSeen) return Fail();
        ++P; // '/'
        // Months are counted from 0. Neither month nor day is checked for range, as MakeDay
        // carries the excess: 13/1/2000 becomes January 1, 2001.
        R.month = month - 1;
        SkipSeparators();
        if (P == End || !IsDigit(*P)) return Fail();
        R.date = Digits();
        if (!R.valid) return;
        SkipSeparators();
        if (Peek() != '/') return Fail();
        ++P;
        SkipSeparators();
        if (P == End || !IsDigit(*P)) return Fail();
        R.year = Digits();
        R.monthSeen = R.dateSeen = R.yearSeen = true;
    }

    void Token()
    {
        // Taking the first byte unconditionally guarantees progress even when it is a '+'. The
        // scan stops at a sign, which leaves the offset of "GMT+0200" for Zone, but not at a
        // digit, so "GMT0200" is one unknown word and fails.
        const uint8_t* start = P++;
        while (P < End && !IsBlank(*P) && *P != ',' && *P != '-' && *P != '+')
            ++P;
        int32_t index = 0;
        const int32_t kind =
            ClassifyDateToken(reinterpret_cast<const char*>(start), size_t(P - start), index);
        switch (kind)
        {
        case DateToken_Month:
            if (R.monthSeen) return Fail();
            R.month = index;
            R.monthSeen = true;
            return;
        case DateToken_WeekDay:
            // Only a repeated week day is an error. ToTime does not use the value, so one that
            // disagrees with the date is accepted.
            if (R.weekday >= 0) return Fail();
            R.weekday = index;
            return;
        case DateToken_GMT:
            return Zone();
        case DateToken_UTC:
            if (R.zoneSeen) return Fail();
            R.zoneSeen = true;
            R.zoneOffset = 0;
            return;
        case DateToken_AM:
        case DateToken_PM:
            // The marker changes hours already read, so it must come after the time. 12 AM becomes
            // 0, 12 PM stays 12 and 1 PM becomes 13.
            if (!R.timeSeen || R.hours > 12) return Fail();
            if (kind == DateToken_AM && R.hours == 12) R.hours = 0;
            if (kind == DateToken_PM && R.hours != 12) R.hours += 12;
            return;
        default:
            return Fail();
        }
    }

    // "GMT" then a sign and hhmm, right after it. 64-bit: any int32 may be written there.
    void Zone()
    {
        if (R.zoneSeen) return Fail();
        const uint8_t sign = Peek();
        if ((sign != '+' && sign != '-') || !IsDigit(Peek(1))) return Fail();
        ++P;
        const int64_t v = Digits();
        if (!R.valid) return;
        // Turns hhmm into minutes by taking 40 off for each full hundred: 530 gives 530 - 5 * 40 =
        // 330 minutes, or 19800000 ms.
        R.zoneOffset = (sign == '-' ? -1 : 1) * (v - (v / 100) * 40) * 60000;
        R.zoneSeen = true;
    }

    const uint8_t* P;
    const uint8_t* End;
    ParsedDate R;
};

} // namespace

size_t FormatDateString(char* buffer, size_t size, double t, int32_t tza, int32_t dst, bool datePart,
                        bool timePart, bool utc)
{
    TextWriter out(buffer, size);
    if (t != t)
    {
        out.Put(InvalidDate, sizeof(InvalidDate) - 1);
        return out.Finish();
    }
    const int64_t offset = int64_t(tza) + dst;
    if (!utc) t += double(offset);
    if (datePart)
    {
        // The offset is already in t, so the split gets 0 and null; passing the real offsets would
        // add them twice.
        const DateParts parts = DecomposeDate(t, 0, nullptr);
        out.Put(WeekDayNames[TruncateToInt32(WeekDay(t)) % 7]);
        out.Put(" ", 1);
        // The month lookup can answer 12 for a day past the year's end; the remainder keeps the
        // index inside the table.
        out.Put(MonthNames[TruncateToInt32(parts.Fields[1]) % 12]);
        out.Put(" ", 1);
        out.PutInt(TruncateToInt32(parts.Fields[2]));
        out.Put(" ", 1);
    }
    if (timePart)
    {
        const TimeParts parts = DecomposeTime(t, 0, nullptr);
        out.PutInt(TruncateToInt32(parts.Fields[0]), 2);
        out.Put(":", 1);
        out.PutInt(TruncateToInt32(parts.Fields[1]), 2);
        out.Put(":", 1);
        out.PutInt(TruncateToInt32(parts.Fields[2]), 2);
        if (!utc)
        {
            // The offset written as hours * 100 + minutes.
            const int64_t minutes = offset / 60000;
            // Division truncates toward zero, so both signs work: 330 minutes give 330 + 5 * 40 =
            // 530, written +0530, and -210 give -210 - 3 * 40 = -330, written -0330.
            int64_t z = minutes + (minutes / 60) * 40;
            out.Put(z < 0 ? " GMT-" : " GMT+");
            out.PutInt(z < 0 ? -z : z, 4);
        }
    }
    if (datePart)
    {
        // The year follows the time, as in "Thu Jan 1 00:00:00 GMT+0000 1970". Without a time
        // part, the space after the day already separates it.
        if (timePart) out.Put(" ", 1);
        out.PutInt(TruncateToInt32(YearFromTime(t)));
    }
    if (timePart && utc) out.Put(" UTC");
    return out.Finish();
}

// index is written only for a month or a week day and is left alone for the other kinds.
int32_t ClassifyDateToken(const char* text, size_t length, int32_t& index)
{
    if (length == 2)
    {
        if (text[0] == 'A' && text[1] == 'M') return DateToken_AM;
        if (text[0] == 'P' && text[1] == 'M') return DateToken_PM;
        return DateToken_Invalid;
    }
    if (length != 3) return DateToken_Invalid;
    if (std::memcmp(text, "GMT", 3) == 0) return DateToken_GMT;
    if (std::memcmp(text, "UTC", 3) == 0) return DateToken_UTC;
    for (int32_t i = 0; i < 7; ++i)
        if (std::memcmp(text, WeekDayNames[i], 3) == 0) return index = i, DateToken_WeekDay;
    for (int32_t i = 0; i < 12; ++i)
        if (std::memcmp(text, MonthNames[i], 3) == 0) return index = i, DateToken_Month;
    return DateToken_Invalid;
}

double ParsedDate::ToTime(int32_t localOffset) const
{
    if (!valid) return std::numeric_limits<double>::quiet_NaN();
    const double offset = zoneSeen ? double(zoneOffset) : double(localOffset);
    // Offsets count east of UTC, so they are subtracted: midnight of January 1, 1970 with GMT+0100
    // gives -3600000.
    const double x = MakeDay(year, month, date) * msPerDay + MakeTime(hours, minutes, seconds, 0) - offset;
    return TimeClip(x);
}

ParsedDate ParseDateString(const char* text, size_t size)
{
    return DateTextReader(text, size).Read();
}

} // namespace Lodestone::Fx::AS3::Classes
