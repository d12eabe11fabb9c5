#pragma once
// A test with the extension started on a pool of its own (no library) and one context taken; the
// stream joint of the test, when it made one, goes at the end.
#include "tests/vix/mpeg2/support/M2vWriter.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/base/Sj.h"
#include "vix/mpeg2/M2vContext.h"

#include <gtest/gtest.h>

#include <functional>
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

// One written picture decoded into planes of a given macroblock size, on a fresh context.
class M2vPictureTest : public M2vContextTest
{
protected:
    // Reads the headers and decodes one picture into planes of columns x rows macroblocks; prepare
    // may fill the planes or set conditions of the new context first.
    MpvDecFrmParam run(M2vWriter& w, int32_t columns = 2, int32_t rows = 2,
                       const std::function<void(M2vContext*, MpvDecFrmParam&)>& prepare = {})
    {
        // A fresh context: no expectation is left from an earlier picture.
        M2V_Destroy(c);
        c = M2V_Create(nullptr);
        bytes = w.data();
        if (sj) SJ_Destroy(sj);
        sj = SJMEM_Create(bytes.data(), int32_t(bytes.size()));
        headers = M2V_DecodePicAtr(c, sj);
        planes.allocate(columns, rows, false);
        MpvDecFrmParam p{};
        p.output = p.forward = p.backward = planes.desc();
        if (prepare) prepare(c, p);
        M2V_DecodeFrm(c, sj, &p);
        return p;
    }
    std::vector<uint8_t> bytes;
    int32_t headers = 0;
    MpvFrame planes;
};

} // namespace vixtest
