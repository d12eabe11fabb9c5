#include "kernel/Std.h"

#include "kernel/CaseTables.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace Lodestone::Std
{

namespace
{

inline char16_t MapChar(const uint16_t* index, const CaseTables::CasePair* pairs, size_t count, char16_t ch)
{
    uint16_t e = index[ch >> 8];
    if (e == 0) return ch;
    if (e != 1 && !(index[e + ((ch >> 4) & 15)] & (1u << (ch & 15)))) return ch;
    // Lower bound by halving: the first pair whose source is not below ch.
    size_t lo = 0, n = count;
    while (n > 0)
    {
        size_t half = n >> 1;
        if (pairs[lo + half].Source < ch)
        {
            lo += half + 1;
            n -= half + 1;
        }
        else
            n = half;
    }
    return lo < count && pairs[lo].Source == ch ? char16_t(pairs[lo].Target) : ch;
}

} // namespace

char16_t ToLowerChar(char16_t ch)
{
    return MapChar(CaseTables::LowerIndex, CaseTables::LowerPairs, CaseTables::LowerPairCount, ch);
}

char16_t ToUpperChar(char16_t ch)
{
    return MapChar(CaseTables::UpperIndex, CaseTables::UpperPairs, CaseTables::UpperPairCount, ch);
}

size_t WStrLen(const char16_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

double StringToDouble(const char* text, char** end)
{
    // A private "C" numeric locale: the conversion never depends on the process locale and never
    // needs a bounded copy of the text.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    if (cLocale == locale_t(0)) return strtod(text, end);
    return strtod_l(text, end, cLocale);
}

} // namespace Lodestone::Std
