#pragma once
// The speed programs beside this file and their C++ twins. Each program traces one line, its
// checksum; the twin computes the same checksum in plain C++ for the same size. Each program is
// compiled twice (tools/build_abc_fixtures.sh): <Stem>.swf at Size, <Stem>-small.swf at SmallSize.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace LsBench
{

// The twins are kept out of line so a constant size cannot fold them away.
__attribute__((noinline)) inline int64_t IntLoopTwin(int32_t n)
{
    int32_t s = 0;
    for (int32_t i = 0; i < n; ++i)
        s = (s + i * 7) % 1000003;
    return s;
}

__attribute__((noinline)) inline int32_t FibTwin(int32_t n)
{
    return n < 2 ? n : FibTwin(n - 1) + FibTwin(n - 2);
}

struct FieldPair
{
    int32_t X = 0;
    int32_t Y = 0;
};

// The typed and the untyped program take the same steps.
__attribute__((noinline)) inline int64_t FieldsTwin(int32_t n)
{
    FieldPair* p = new FieldPair;
    for (int32_t i = 0; i < n; ++i)
    {
        p->X = (p->X + i) % 1000003;
        p->Y = (p->Y + p->X * 3) % 1000003;
    }
    const int64_t sum = int64_t(p->X) + p->Y;
    delete p;
    return sum;
}

__attribute__((noinline)) inline int64_t StringKeysTwin(int32_t n)
{
    std::unordered_map<std::string, int32_t> map;
    for (int32_t i = 0; i < n; ++i)
        map["k" + std::to_string(i)] = i;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += map["k" + std::to_string(i)];
    return sum;
}

struct SpeedProgram
{
    const char* Stem; // <Stem>.swf and <Stem>-small.swf
    int32_t Size;
    int32_t SmallSize;
    int64_t (*Twin)(int32_t n);
};

inline const std::array<SpeedProgram, 5> SpeedPrograms = {{
    {"intloop", 10000000, 100000, IntLoopTwin},
    {"fib", 32, 18, [](int32_t n) { return int64_t(FibTwin(n)); }},
    {"typedfields", 10000000, 20000, FieldsTwin},
    {"untypedfields", 10000000, 20000, FieldsTwin},
    {"stringkeys", 300000, 5000, StringKeysTwin},
}};

} // namespace LsBench
