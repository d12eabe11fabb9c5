#pragma once
// A machine of the class library for the flash.geom tests: geometry objects made by class name with
// Number arguments, and their properties read and written as a script does.
#include "tests/fx/as3/classes/ClassesFixture.h"

#include "fx/as3/vm/Object.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace GeomTest
{

namespace AS3 = Lodestone::Fx::AS3;

class GeomFixture : public LsTest::ClassesFixture
{
protected:
    // A new geometry object by its dotted name; undefined when refused.
    AS3::Value NewWith(const char* name, std::vector<AS3::Value> argv)
    {
        AS3::SPtr<AS3::Object> made;
        if (!Vm().ConstructBuiltinObject(made, Vm().GetStringManager().CreateConstString(name),
                                         unsigned(argv.size()), argv.data()))
            return AS3::Value();
        AS3::Value v;
        v.SetObject(made.GetPtr());
        return v;
    }
    AS3::Value New(const char* name, std::initializer_list<double> args = {})
    {
        std::vector<AS3::Value> argv;
        for (double a : args)
            argv.push_back(LsTest::Number(a));
        return NewWith(name, argv);
    }
    AS3::Value Get(const AS3::Value& object, const char* name)
    {
        AS3::Value v;
        EXPECT_TRUE(static_cast<AS3::Object*>(object.GetObject())->GetProperty(M->Name(name), v)) << name;
        return v;
    }
    bool Set(const AS3::Value& object, const char* name, const AS3::Value& v)
    {
        return static_cast<AS3::Object*>(object.GetObject())->SetProperty(M->Name(name), v);
    }
};

} // namespace GeomTest
