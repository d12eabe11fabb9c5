#pragma once
// A test with the extension started on a pool of its own (no library) and one context taken; the
// stream joint of the test, when it made one, goes at the end.
#include "vix/base/Sj.h"
#include "vix/mpeg2/M2vContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace vixtest
{

class M2vContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SJMEM_Init();
        ASSERT_EQ(M2V_Init(2, area.data(), int32_t(area.size())), 2);
        c = M2V_Create(nullptr);
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override
    {
        if (sj) SJ_Destroy(sj);
        SJMEM_Finish();
    }
    std::vector<uint8_t> area = std::vector<uint8_t>(2 * 8192 + 128);
    M2vContext* c = nullptr;
    SJ sj = nullptr;
};

} // namespace vixtest
