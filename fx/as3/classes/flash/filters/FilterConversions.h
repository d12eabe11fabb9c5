#pragma once
// The unit conversions between the script filter properties and the renderer filter fields: pixels
// against twips, degrees against radians, 0-1 alphas against bytes, colours keeping their alpha
// byte, the quality limit, the mode flags and the type texts, and the gradient record bytes. The
// accessors, the constructors and clone all go through these, so a value takes the same path in
// every direction.
//
// Threading: any; pure functions on the caller's filter.
#include "fx/as3/classes/NumberConversions.h"
#include "render/Color.h"
#include "render/Filters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Lodestone::Fx::AS3::Classes::Filters
{

inline constexpr double Pi = 3.141592653589793;
inline constexpr uint32_t MaxPasses = 15;

// Blur lengths: negative raised to 0 (NaN is kept), then twips in single precision.
inline float BlurToTwips(double pixels)
{
    return float(pixels < 0 ? 0.0 : pixels) * 20.0f;
}
inline double TwipsToPixels(float twips)
{
    return double(twips * 0.05f);
}

// Offsets follow the stored angle and distance, in single precision.
inline void Aim(Render::ParamsFilter& f)
{
    f.Params.OffsetX = std::cos(f.Angle) * f.Distance;
    f.Params.OffsetY = std::sin(f.Angle) * f.Distance;
}
// No lower limit: a negative distance puts the effect on the opposite side.
inline void SetDistance(Render::ParamsFilter& f, double pixels)
{
    f.Distance = float(pixels) * 20.0f;
    Aim(f);
}
inline void SetAngle(Render::ParamsFilter& f, double degrees)
{
    f.Angle = float(double(float(degrees)) * Pi / 180.0);
    Aim(f);
}
inline double GetAngle(const Render::ParamsFilter& f)
{
    return double(f.Angle) * 180.0 / Pi;
}
// Bevels keep the direction of the shadow, scripts the direction of the light.
inline void SetBevelAngle(Render::ParamsFilter& f, double degrees)
{
    f.Angle = float(double(float(degrees + 180.0)) * Pi / 180.0);
    Aim(f);
}
inline double GetBevelAngle(const Render::ParamsFilter& f)
{
    return double(f.Angle) * 180.0 / Pi - 180.0;
}

// Any negative quality reads as the largest.
inline uint32_t QualityToPasses(int32_t quality)
{
    return std::min(uint32_t(quality), MaxPasses);
}

// trunc(alpha x 255) modulo 256, without a clamp (2 gives 254, -0.5 gives 129). NaN, the
// infinities and products beyond the 64-bit range give 0.
inline uint8_t AlphaToByte(double alpha)
{
    return uint8_t(uint64_t(TruncateToInt64OrLowZero(alpha * 255.0)) & 0xFF);
}
inline double ByteToAlpha(uint8_t byte)
{
    return byte / 255.0;
}
inline void SetAlpha(Render::Color& c, double alpha)
{
    c = Render::Color((c.ToColor32() & 0x00FFFFFFu) | uint32_t(AlphaToByte(alpha)) << 24);
}
inline double GetAlpha(const Render::Color& c)
{
    return ByteToAlpha(c.GetAlpha());
}
// The value's top byte is ignored: the colour keeps its alpha.
inline void SetRGB(Render::Color& c, uint32_t rgb)
{
    c = Render::Color((rgb & 0x00FFFFFFu) | (c.ToColor32() & 0xFF000000u));
}
inline uint32_t GetRGB(const Render::Color& c)
{
    return c.ToColor32() & 0x00FFFFFFu;
}

inline void SetFlag(Render::ParamsFilter& f, uint32_t flag, bool on)
{
    f.Params.Mode = (f.Params.Mode & ~flag) | (on ? flag : 0u);
}
inline bool GetFlag(const Render::ParamsFilter& f, uint32_t flag)
{
    return (f.Params.Mode & flag) != 0;
}

// "inner" and "outer" exactly, byte for byte; every other text is a full bevel.
inline void SetTypeText(Render::ParamsFilter& f, const char* text, uint64_t size)
{
    using P = Render::FilterParams;
    f.Params.Mode &= ~uint32_t(P::Mode_Inner | P::Mode_FullBevel);
    if (size == 5 && std::memcmp(text, "inner", 5) == 0)
        f.Params.Mode |= P::Mode_Inner;
    else if (!(size == 5 && std::memcmp(text, "outer", 5) == 0))
        f.Params.Mode |= P::Mode_FullBevel;
}
inline const char* GetTypeText(const Render::ParamsFilter& f)
{
    using P = Render::FilterParams;
    if (f.Params.Mode & P::Mode_FullBevel) return "full";
    return (f.Params.Mode & P::Mode_Inner) ? "inner" : "outer";
}

// Gradient alphas: 0 to 1 give 0 to 255; anything above 1 and every value whose truncation is
// negative give 255; NaN gives 0.
inline uint8_t GradientAlphaByte(double alpha)
{
    const double t = std::trunc(alpha * 255.0);
    if (std::isnan(t)) return 0;
    if (t >= 255.0 || t < 0) return 255;
    return uint8_t(t);
}
// Gradient ratios: as a float, limited to 0 to 255 and truncated; NaN gives 255.
inline uint8_t GradientRatioByte(double ratio)
{
    const float r = float(ratio);
    if (std::isnan(r)) return 255;
    return uint8_t(std::clamp(r, 0.0f, 255.0f));
}

} // namespace Lodestone::Fx::AS3::Classes::Filters
