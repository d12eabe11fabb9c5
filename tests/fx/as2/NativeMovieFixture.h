#pragma once
// Native routines over the movie rig: level 0's environment and the native-call harness over it.
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/as2/support/NativeHarness.h"

#include <memory>

namespace LsTest::AS2
{

class NativeMovieFixture : public MovieRigFixture
{
protected:
    void SetUp() override
    {
        MovieRigFixture::SetUp();
        ASSERT_TRUE(Rig->Start(RigMovie(8)));
        Env = Rig->Root->Binding(Rig->Level0())->Env.get();
        Harness = std::make_unique<NativeHarness>(Env, Rig->TheLog.GetPtr());
    }
    void TearDown() override
    {
        Harness.reset();
        MovieRigFixture::TearDown();
    }

    ScriptEnvironment* Env = nullptr;
    std::unique_ptr<NativeHarness> Harness;
};

} // namespace LsTest::AS2
