#pragma once

#include "fx/ASString.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "kernel/MemoryHeap.h"
#include "tests/kernel/TestAllocator.h"

namespace LsTest
{

// A test heap with the script strings over the global heap and a cycle collector: what script
// objects need to be made and freed.
class StringsAndCollectorFixture : public HeapFixture
{
protected:
    void SetUp() override
    {
        HeapFixture::SetUp();
        Runtime = new Lodestone::Fx::ASStringManager(Lodestone::Memory::GetGlobalHeap());
        Gc = new Lodestone::Fx::AS3::RefCountCollector;
    }
    void TearDown() override
    {
        Gc->Release();
        Runtime->Release();
        HeapFixture::TearDown();
    }

    Lodestone::Fx::ASStringManager* Runtime = nullptr;
    Lodestone::Fx::AS3::RefCountCollector* Gc = nullptr;
};

} // namespace LsTest
