#pragma once
// Native routines over the load fixture's XML rig: level 0's environment with the native-call
// harness over it, for classes whose methods load files.
#include "tests/fx/as2/LoadFixture.h"
#include "tests/fx/as2/support/NativeHarness.h"

#include <memory>

namespace LsTest::AS2
{

class NativeLoadFixture : public LoadFixture
{
protected:
    void SetUp() override
    {
        LoadFixture::SetUp();
        Harness = std::make_unique<NativeHarness>(X->Env, X->Rig.TheLog.GetPtr());
    }
    void TearDown() override
    {
        Harness.reset();
        LoadFixture::TearDown();
    }

    std::unique_ptr<NativeHarness> Harness;
};

} // namespace LsTest::AS2
