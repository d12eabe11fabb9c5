#pragma once
// A test over the movie rig: the rig is made once the kernel is up and goes before it goes down.
#include "tests/fx/as2/support/MovieRig.h"
#include "tests/kernel/KernelFixture.h"

#include <memory>

namespace LsTest::AS2
{

class MovieRigFixture : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Rig = std::make_unique<MovieRig>();
    }
    void TearDown() override
    {
        Rig.reset();
        LsTest::KernelFixture::TearDown();
    }

    std::unique_ptr<MovieRig> Rig;
};

} // namespace LsTest::AS2
