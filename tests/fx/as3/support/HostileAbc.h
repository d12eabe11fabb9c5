#pragma once
// ABC blocks that once read out of bounds, nested without end or put a value of the wrong type in a
// typed register. The loader's tests load each of them and the loader's fuzz seeds start from them.
#include <cstdint>
#include <string>
#include <vector>

namespace LsTest
{

// How a base class's method m and its override in a subclass differ.
enum class OverrideShape
{
    Same,        // m(a:String) in both: a legal override
    ParamType,   // m(a:String) over m(a:int)
    ParamCount,  // m(a:String) over m(a:String, b:String)
    ReturnType,  // m(a:String):String over m(a:String):int
    GetterType,  // get m():String over get m():int
    ObjectToFoo, // m(a:Object) over m(a:Foo), whose body calls the last of Foo's 64 methods on a
};

// Classes Base and Derived (Derived overrides m as shape says); the script traces
// (new Derived() as Base).m("xyz"), or with an Object for ObjectToFoo, or the getter's value. The
// legal override traces "xyz1".
std::vector<uint8_t> OverrideProgram(OverrideShape shape);

// A script method f that calls itself through Function.apply until the call stack runs out.
std::vector<uint8_t> ApplyRecursionProgram();

struct HostileBlock
{
    enum Outcome
    {
        ReaderRefuses, // AbcFile::Read fails
        LoadRefused,   // the loader reports ErrorClass ErrorId and loads nothing
        Runs,          // loads; its script raises ErrorClass ErrorId when run, or nothing (id 0)
    };
    std::string Name; // also the seed's file name
    std::vector<uint8_t> Bytes;
    Outcome Expect;
    std::string ErrorClass;
    int32_t ErrorId;
};

std::vector<HostileBlock> MakeHostileBlocks();

} // namespace LsTest
