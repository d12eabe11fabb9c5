#pragma once
// The movie rig over the corpus's edittext_margins movie, its edit text made a real text field:
// level 0's environment, the field, and values the test holds until it ends.
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/as2/TextCorpusRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace LsTest::AS2
{

class TextFieldFixture : public MovieRigFixture
{
protected:
    void SetUp() override
    {
        MovieRigFixture::SetUp();
        MakeTextCharacters(*Rig);
        ASSERT_TRUE(Rig->Start(CorpusFile("edittext_margins")));
        Env =
            std::make_unique<RootEnvironment>(Rig->Root, Rig->Level0(), uint8_t(Rig->Level0()->GetVersion()));
        Field = static_cast<TextField*>(FirstChildOfType(*Rig, DisplayObject::Type_TextField));
        ASSERT_TRUE(Field);
    }
    void TearDown() override
    {
        Held.clear();
        Env.reset();
        MovieRigFixture::TearDown();
    }

    std::unique_ptr<RootEnvironment> Env;
    TextField* Field = nullptr;
    std::vector<Value> Held;
};

} // namespace LsTest::AS2
