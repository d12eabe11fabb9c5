#pragma once
// An InterpFixture with a native, Record, that notes what each call of it received in Got.
#include "InterpFixture.h"

#include "fx/as3/vm/Thunks.h"

#include <vector>

namespace LsTest
{

struct Received
{
    std::vector<Lodestone::Fx::AS3::Value> Args;
    Lodestone::Fx::AS3::Value Self;
    int Calls = 0;
};
// Natives have no context of their own; the running fixture's record.
inline Received* Seen = nullptr;

// Answers its argument count.
inline void Record(const Lodestone::Fx::AS3::ThunkInfo&, Lodestone::Fx::AS3::VM&,
                   const Lodestone::Fx::AS3::Value& self, Lodestone::Fx::AS3::Value& result, unsigned argc,
                   const Lodestone::Fx::AS3::Value* argv)
{
    Seen->Args.assign(argv, argv + argc);
    Seen->Self = self;
    ++Seen->Calls;
    result.SetInt(int32_t(argc));
}

class RecordingFixture : public InterpFixture
{
protected:
    void SetUp() override
    {
        InterpFixture::SetUp();
        Seen = &Got;
    }
    void TearDown() override
    {
        Got = Received();
        Seen = nullptr;
        InterpFixture::TearDown();
    }

    Received Got;
};

} // namespace LsTest
