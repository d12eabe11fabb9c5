// The start-up baseline of AS3RunBench: a C++ program that prints one line, spawned as as3run is.
#include <cstdio>

int main()
{
    std::puts("one trace");
    return 0;
}
