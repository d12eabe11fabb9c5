/*
 * Judges an 8x8 inverse DCT against a double-precision one. ieee1180Data draws random pixels,
 * turns them into rounded, clipped coefficients and computes the reference from those same
 * integers. ieee1180Measure feeds the coefficients to the routine under test and condenses the
 * differences into Ieee1180Stats, whose meets() gives the verdict. Blocks are stored row by row,
 * index 8 * row + column, on the input and the output side.
 */
#pragma once
// The IEEE 1180 accuracy procedure for 8x8 inverse DCTs: its random generator and the three input
// ranges, both signs, a double-precision forward DCT and the exact double inverse as the reference,
// and the error statistics with their limits.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vixtest
{

using Block16 = std::array<int16_t, 64>;

// The procedure's generator: uniform integers in -low..high.
class Ieee1180Random
{
public:
    // low is a magnitude: next(256, 255) spans 512 values. On a new object state_ becomes
    // 1103527590, x about 0.51387, scaled 263.1, cut to 263 and shifted to 7.
    int32_t next(int32_t low, int32_t high)
    {
        state_ = state_ * 1103515245u + 12345u;
        // The largest masked value is one below the divisor, so x stays under 1 and high + 1 can't
        // come out.
        uint32_t i = state_ & 0x7FFFFFFEu;
        double x = double(i) / double(0x7FFFFFFF);
        x *= double(low + high + 1);
        return int32_t(x) - low;
    }

private:
    uint32_t state_ = 1;
};

// First index frequency, second index sample. The scales sqrt(1/8) and 1/2 make the matrix
// orthonormal, which is why its transpose serves as the inverse. A flat block of value v gets a DC
// of 8 * v.
inline const std::array<std::array<double, 8>, 8>& dctBasis()
{
    static const auto basis = []
    {
        std::array<std::array<double, 8>, 8> c{};
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16.0);
        return c;
    }();
    return basis;
}

// out = B^T in B with B[u][x] the basis (inverse) or its transpose (forward), in double precision.
inline std::array<double, 64> separable(const std::array<double, 64>& in, bool forward)
{
    const auto& c = dctBasis();
    auto basis = [&](int frequency, int sample) { return c[frequency][sample]; };
    std::array<double, 64> tmp{}, out{};
    // Rows go first into tmp, columns second into out; the direction only decides which basis
    // index is the frequency.
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k)
                tmp[8 * r + j] += (forward ? basis(j, k) : basis(k, j)) * in[8 * r + k];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k)
                out[8 * i + j] += (forward ? basis(i, k) : basis(k, i)) * tmp[8 * k + j];
    return out;
}

inline std::array<double, 64> forwardDct(const std::array<double, 64>& pixels)
{
    return separable(pixels, true);
}

inline std::array<double, 64> inverseDct(const Block16& coefficients)
{
    std::array<double, 64> in;
    std::copy(coefficients.begin(), coefficients.end(), in.begin());
    return separable(in, false);
}

inline int32_t clip(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : v > high ? high : v;
}

struct Ieee1180Case
{
    int32_t low, high; // pixels in -low..high
    int sign;          // +1, or -1 for the negated data
    std::string name() const
    {
        return "L" + std::to_string(low) + "H" + std::to_string(high) + (sign > 0 ? "+" : "-");
    }
};

inline const std::vector<Ieee1180Case>& ieee1180Cases()
{
    static const std::vector<Ieee1180Case> cases = {{256, 255, 1}, {256, 255, -1}, {5, 5, 1},
                                                    {5, 5, -1},    {300, 300, 1},  {300, 300, -1}};
    return cases;
}

// The 10000 input blocks of one case and the reference outputs.
struct Ieee1180Data
{
    std::vector<Block16> input;
    std::vector<Block16> reference;
};

inline Ieee1180Data ieee1180Data(const Ieee1180Case& test, int blocks = 10000)
{
    Ieee1180Data d;
    // A new generator per call gives the + and - cases of one range the same draws, with only the
    // sign changed.
    Ieee1180Random random;
    for (int b = 0; b < blocks; ++b)
    {
        std::array<double, 64> pixels;
        for (double& p : pixels)
            p = test.sign * random.next(test.low, test.high);
        std::array<double, 64> f = forwardDct(pixels);
        Block16 in;
        for (int i = 0; i < 64; ++i)
            in[i] = int16_t(clip(int32_t(std::lround(f[i])), -2048, 2047));
        // Starting from the stored coefficients, not the pixels, keeps the forward rounding and
        // clipping out of the measured error. A flat block of 300 has DC 2400, held to 2047; its
        // inverse 255.875 rounds to 256 and is clipped to 255.
        std::array<double, 64> exact = inverseDct(in);
        Block16 ref;
        for (int i = 0; i < 64; ++i)
            ref[i] = int16_t(clip(int32_t(std::lround(exact[i])), -256, 255));
        d.input.push_back(in);
        d.reference.push_back(ref);
    }
    return d;
}

struct Ieee1180Stats
{
    // The worst figures are maxima over the 64 positions, the overall ones averages over all
    // samples. Both means end up as absolute values, so meets() needs upper bounds only.
    int peak = 0;
    double worstPixelMse = 0, overallMse = 0, worstPixelMean = 0, overallMean = 0;
    bool meets() const
    {
        return peak <= 1 && worstPixelMse <= 0.06 && overallMse <= 0.02 && worstPixelMean <= 0.015 &&
               overallMean <= 0.0015;
    }
    std::string text() const
    {
        return "peak " + std::to_string(peak) + " pmse " + std::to_string(worstPixelMse) + " omse " +
               std::to_string(overallMse) + " pme " + std::to_string(worstPixelMean) + " ome " +
               std::to_string(overallMean);
    }
};

// Runs `idct` (input block, output block) on every block; outputs are clipped to -256..255.
inline Ieee1180Stats ieee1180Measure(const Ieee1180Data& data,
                                     const std::function<void(const Block16&, Block16&)>& idct)
{
    std::array<double, 64> sumError{}, sumSquared{};
    Ieee1180Stats s;
    for (size_t b = 0; b < data.input.size(); ++b)
    {
        Block16 out{};
        idct(data.input[b], out);
        for (int i = 0; i < 64; ++i)
        {
            int e = clip(out[i], -256, 255) - data.reference[b][i];
            s.peak = std::max(s.peak, std::abs(e));
            sumError[i] += e;
            sumSquared[i] += double(e) * e;
        }
    }
    const double n = double(data.input.size());
    for (int i = 0; i < 64; ++i)
    {
        s.worstPixelMse = std::max(s.worstPixelMse, sumSquared[i] / n);
        s.worstPixelMean = std::max(s.worstPixelMean, std::abs(sumError[i] / n));
        // The mean is summed with its sign so that opposite errors cancel; the absolute value may
        // only be taken after the loop. With no blocks, 0 / 0 makes the overall figures NaN and
        // meets() false.
        s.overallMse += sumSquared[i] / (64 * n);
        s.overallMean += sumError[i] / (64 * n);
    }
    s.overallMean = std::abs(s.overallMean);
    return s;
}

} // namespace vixtest
