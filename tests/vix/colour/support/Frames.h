#pragma once
// Test frames for the colour converters: planes allocated to their exact size (ASan sees any read or
// write past them), rows stepped by exact, padded, negative or unaligned pitches, padding bytes kept as
// canaries; a double-precision BT.601 model with the chroma rules of each sampling.
#include "vix/colour/CftInternal.h"

#include <gtest/gtest.h>

#include <new>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vixtest
{

enum class Pitch
{
    Exact,     // pitch = row bytes
    Padded,    // some bytes more
    Negative,  // bottom-up: data at the last row
    Unaligned, // padded by an odd amount and the plane one byte off
};
inline std::string pitchName(Pitch p)
{
    static const char* names[] = {"Exact", "Padded", "Negative", "Unaligned"};
    return names[int(p)];
}

// Bytes on a 16-byte boundary, exactly as many as asked (ASan poisons the first byte past them).
class AlignedBytes
{
public:
    AlignedBytes() = default;
    explicit AlignedBytes(size_t n) : size_(n), data_(static_cast<uint8_t*>(::operator new(n, std::align_val_t{16}))) {}
    AlignedBytes(const AlignedBytes& o) : AlignedBytes(o.size_) { std::memcpy(data_, o.data_, size_); }
    AlignedBytes& operator=(const AlignedBytes& o)
    {
        AlignedBytes copy(o);
        std::swap(size_, copy.size_);
        std::swap(data_, copy.data_);
        return *this;
    }
    ~AlignedBytes()
    {
        if (data_) ::operator delete(data_, std::align_val_t{16});
    }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    uint8_t operator[](size_t i) const { return data_[i]; }
    bool operator==(const AlignedBytes& o) const { return size_ == o.size_ && std::memcmp(data_, o.data_, size_) == 0; }

private:
    size_t size_ = 0;
    uint8_t* data_ = nullptr;
};

// One plane of rows x rowBytes bytes; padding and spare bytes hold a canary pattern.
class Plane
{
public:
    Plane() = default;
    Plane(int32_t rowBytes, int32_t rows, Pitch mode, int32_t extra, uint32_t seed)
        : rowBytes_(rowBytes), rows_(std::max(rows, 1))
    {
        const int32_t pad = mode == Pitch::Exact ? 0 : (mode == Pitch::Unaligned ? 2 * extra + 3 : 16 * extra);
        const int32_t stride = std::max(rowBytes_, 1) + pad;
        const int32_t offset = mode == Pitch::Unaligned ? 1 : 0;
        memory_ = AlignedBytes(size_t(offset) + size_t(stride) * size_t(rows_ - 1) + size_t(std::max(rowBytes_, 1)));
        std::mt19937 rng(seed);
        for (size_t i = 0; i < memory_.size(); ++i)
            memory_[i] = uint8_t(rng());
        pitch_ = mode == Pitch::Negative ? -stride : stride;
        dataOffset_ = size_t(offset) + (mode == Pitch::Negative ? size_t(stride) * size_t(rows_ - 1) : 0);
        original_ = memory_;
    }
    uint8_t* data() { return memory_.data() + dataOffset_; }
    int32_t pitch() const { return pitch_; }
    uint8_t* row(int32_t r) { return data() + ptrdiff_t(r) * pitch_; }
    const uint8_t* row(int32_t r) const { return memory_.data() + dataOffset_ + ptrdiff_t(r) * pitch_; }
    void fill(uint8_t v)
    {
        for (int32_t r = 0; r < rows_; ++r)
            std::memset(row(r), v, size_t(rowBytes_));
        original_ = memory_;
    }
    void snapshot() { original_ = memory_; }
    // Bytes outside rows x bytes (from the top-left) unchanged since the last snapshot.
    ::testing::AssertionResult untouchedOutside(int32_t rows, int32_t bytes) const
    {
        std::vector<bool> inside(memory_.size(), false);
        for (int32_t r = 0; r < rows; ++r)
        {
            const size_t start = size_t(row(r) - memory_.data());
            for (int32_t b = 0; b < bytes; ++b)
                inside[start + size_t(b)] = true;
        }
        for (size_t i = 0; i < memory_.size(); ++i)
            if (!inside[i] && memory_[i] != original_[i])
                return ::testing::AssertionFailure() << "byte " << i << " outside the written area changed";
        return ::testing::AssertionSuccess();
    }
    bool unchanged() const { return memory_ == original_; }

private:
    int32_t rowBytes_ = 0, rows_ = 0, pitch_ = 0;
    size_t dataOffset_ = 0; // of row 0 (copies stay valid)
    AlignedBytes memory_, original_;
};

// A W x H 4:2:0 frame (chroma ceil(W/2) x ceil(H/2)), each plane with its own pitch.
struct Frame
{
    Frame(int32_t w, int32_t h, Pitch mode, uint32_t seed = 1)
        : width(w), height(h), y(w, h, mode, 1, seed), cb((w + 1) / 2, (h + 1) / 2, mode, 2, seed + 1),
          cr((w + 1) / 2, (h + 1) / 2, mode, 3, seed + 2)
    {
    }
    int32_t width, height;
    Plane y, cb, cr;
    CftPlaneSet planes(int32_t fieldMode = 0)
    {
        return CftPlaneSet{y.data(), cb.data(), cr.data(), y.pitch(), cb.pitch(), cr.pitch(), fieldMode};
    }
    CftSourceImage source()
    {
        return CftSourceImage{3,
                              {{y.data(), width, height, y.pitch()},
                               {cb.data(), (width + 1) / 2, (height + 1) / 2, cb.pitch()},
                               {cr.data(), (width + 1) / 2, (height + 1) / 2, cr.pitch()}}};
    }
    void fill(uint8_t luma, uint8_t blue, uint8_t red)
    {
        y.fill(luma);
        cb.fill(blue);
        cr.fill(red);
    }
};

// An output of rows x (W * bytesPerPixel) bytes, canaries around.
struct Output
{
    Output(int32_t w, int32_t h, int32_t bytesPerPixel, Pitch mode, uint32_t seed = 99)
        : width(w), height(h), bpp(bytesPerPixel), plane(w * bytesPerPixel, h, mode, 4, seed)
    {
    }
    int32_t width, height, bpp;
    Plane plane;
    CftTarget target() { return CftTarget{plane.data(), width, height, plane.pitch()}; }
    CftDestImage dest() { return CftDestImage{1, {plane.data(), width, height, plane.pitch()}}; }
    const uint8_t* pixel(int32_t x, int32_t r) const { return plane.row(r) + size_t(x) * size_t(bpp); }
    // Rows of W pixels compared with another output of the same size.
    bool sameRows(const Output& other, int32_t rows) const
    {
        for (int32_t r = 0; r < rows; ++r)
            if (std::memcmp(plane.row(r), other.plane.row(r), size_t(width) * size_t(bpp)) != 0) return false;
        return true;
    }
};

using CftEntry = void (*)(const CftSourceImage*, const CftDestImage*, const CftConvertParams*);
// One conversion of a whole frame into an output through a public operation.
inline void convert(CftEntry entry, Frame& frame, Output& out, const CftConvertParams& params = {})
{
    const CftSourceImage src = frame.source();
    const CftDestImage dst = out.dest();
    entry(&src, &dst, &params);
}

// The vertical chroma rules, as the sampling tables give them (rows outside the plane of an
// interlaced h = 4k + 2 frame: the same field's row two up, or the last row).
enum class Sampling
{
    Interlaced2,
    Interlaced1,
    Progressive,
};
inline int modelChroma(const Plane& p, Sampling s, int32_t y, int32_t h, int32_t column)
{
    const int32_t rows = (h + 1) / 2;
    auto c = [&](int32_t j)
    {
        if (j >= rows) j = j >= 2 ? j - 2 : rows - 1;
        return int(p.row(j)[column]);
    };
    if (s == Sampling::Progressive) return c(y / 2);
    if (s == Sampling::Interlaced1) return c(2 * (y / 4) + y % 2);
    const int32_t groups = h >= 6 ? (h - 2) / 4 : 0;
    if (y < 2) return c(y);
    if (y >= 2 + 4 * groups) return c(2 * groups + (y - 2 - 4 * groups));
    const int32_t g = (y - 2) / 4;
    switch ((y - 2) % 4)
    {
    case 0: return (5 * c(2 * g) + 3 * c(2 * g + 2) + 4) >> 3;
    case 1: return (7 * c(2 * g + 1) + c(2 * g + 3) + 4) >> 3;
    case 2: return (c(2 * g) + 7 * c(2 * g + 2) + 4) >> 3;
    default: return (3 * c(2 * g + 1) + 5 * c(2 * g + 3) + 4) >> 3;
    }
}
// Chroma of pixel x with the horizontal rule: two-sample averages the odd pixels.
inline int modelPixelChroma(const Plane& p, Sampling s, bool twoSample, int32_t x, int32_t y, int32_t w, int32_t h)
{
    const int32_t cw = (w + 1) / 2, i = x / 2;
    const int v = modelChroma(p, s, y, h, i);
    if (!twoSample || x % 2 == 0) return v;
    const int next = i + 1 < cw ? modelChroma(p, s, y, h, i + 1) : v;
    return (v + next + 1) >> 1;
}

struct Rgb
{
    double r, g, b;
};
inline Rgb modelBt601(int y, int cb, int cr)
{
    const double a = 1.164 * (y - 16);
    return Rgb{a + 1.596 * (cr - 128), a - 0.392 * (cb - 128) - 0.813 * (cr - 128), a + 2.017 * (cb - 128)};
}
inline int clampModel(double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); }

inline void fillRandom(void* p, size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(rng());
}

} // namespace vixtest
