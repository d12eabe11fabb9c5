#pragma once
// A machine with one assembled block loaded into its user domain, for fixtures that run word code
// in it.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/ValueMakers.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace LsTest
{

class LoadedFileFixture : public HeapFixture
{
protected:
    // Room enough for the word code the tests write into the bodies.
    static constexpr uint32_t BodyStack = 16, BodyLocals = 8, BodyScope = 4;

    void SetUp() override
    {
        HeapFixture::SetUp();
        M = MakeMachine();
    }
    // The machine the block loads into; a fixture may give it another class table.
    virtual std::unique_ptr<Machine> MakeMachine() { return std::make_unique<Machine>(); }
    // Builds the block and loads it; the test fails when it does not load.
    void Load(AbcAssembler& a)
    {
        Bytes = a.Build();
        Abc.Adopt(new Lodestone::Fx::AS3::AbcFile());
        ASSERT_TRUE(Abc->Read(Bytes.data(), Bytes.size()));
        File = Vm().LoadFile(*Abc, *Vm().GetUserAppDomain(), false);
        ASSERT_TRUE(File);
    }
    void TearDown() override
    {
        while (Vm().GetCallStackSize())
            Vm().PopFrame();
        Vm().ClearException();
        Result.Assign(Lodestone::Fx::AS3::Value::GetUndefined());
        Release();
        File = nullptr;
        M.reset();
        Abc = nullptr;
        HeapFixture::TearDown();
    }
    // Drops what the fixture holds of the machine before the machine goes.
    virtual void Release() {}

    Lodestone::Fx::AS3::VM& Vm() { return M->GetVM(); }
    uint32_t BodyOf(uint32_t method) { return uint32_t(File->GetBodyIndexOfMethod(method)); }
    Lodestone::Fx::AS3::Value Str(const char* s) { return M->StrValue(s); }
    std::string Text(const Lodestone::Fx::AS3::Value& v) { return Vm().ValueToString(v).ToCStr(); }

    std::unique_ptr<Machine> M;
    std::vector<uint8_t> Bytes;
    Lodestone::Ptr<Lodestone::Fx::AS3::AbcFile> Abc;
    Lodestone::Fx::AS3::SPtr<Lodestone::Fx::AS3::VMAbcFile> File;
    Lodestone::Fx::AS3::Value Result;
};

} // namespace LsTest
