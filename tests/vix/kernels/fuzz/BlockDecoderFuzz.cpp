// Every block decoder member of both sets against the one-code-at-a-time oracle. The first four bytes
// choose the member, DC table, picture type, quantiser scale, matrix and predictor; the rest is the
// coded block, in an exactly sized buffer.
#include "tests/vix/kernels/support/CodeStrings.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    static vixtest::BlockRunner runner;
    static const vixtest::BlockOracle oracle;
    static const std::array<uint8_t, 64> flat = []
    {
        std::array<uint8_t, 64> m;
        m.fill(16);
        return m;
    }();
    vixtest::CodeString s;
    s.setup.member = data[0] % 3;
    s.setup.chroma = (data[0] >> 2) & 1;
    const uint32_t pictureTypes[] = {1, 2, 3, 4};
    s.setup.pictureCodingType = pictureTypes[(data[0] >> 3) & 3];
    s.setup.quantScale = 1 + data[1] % 31;
    if (data[2] == 0)
        s.matrix = flat;
    else if (data[2] == 1)
        for (int p = 0; p < 64; ++p)
            s.matrix[p] = mpvDefaultIntraMatrix[p];
    else
        s.matrix.fill(data[2]);
    const int32_t predictors[] = {1024, 0, -1, 2047, INT32_MAX, INT32_MIN, 65535, -2048};
    s.setup.predictor = predictors[data[3] % 8];
    s.bytes.assign(data + 4, data + size);
    const std::string why = vixtest::checkAgainstOracle(runner, oracle, s);
    if (!why.empty())
    {
        std::fprintf(stderr, "block decoder differs from the oracle: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
