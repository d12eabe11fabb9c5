#pragma once
// A real movie of the test engine per test, whose root hands out a string manager of the movie's heap.
// Fixtures that add their own objects drop them before calling TearDown: the movie goes first here.
#include "fx/core/MovieImpl.h"
#include "tests/fx/core/support/FakeScriptRoot.h"
#include "tests/kernel/KernelFixture.h"

namespace FakeCore
{

template <class SupportType = FakeAS3Support>
class MovieFixture : public LsTest::KernelFixture
{
public:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Support.Adopt(new SupportType);
        Context.Adopt(Support->CreateMemoryContext("Movie test", MemoryParams(), false));
        Movie = static_cast<MovieImpl*>(Support->CreateMovie(Context.GetPtr()));
        ASSERT_NE(Movie, nullptr);
        Strings.Adopt(new (Movie->GetHeap()) ASStringManager(Movie->GetHeap()));
        Support->LastRoot->StringManager = Strings.GetPtr();
    }
    void TearDown() override
    {
        if (Movie) Movie->Release();
        Strings.Clear();
        Context.Clear();
        Support.Clear();
        KernelFixture::TearDown();
    }

    Ptr<SupportType> Support;
    Ptr<MemoryContext> Context;
    MovieImpl* Movie = nullptr;
    Ptr<ASStringManager> Strings;
};

} // namespace FakeCore
