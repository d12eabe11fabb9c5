// Underline geometry: solid, dotted and wavy patterns and the bound on very long patterned lines.
#include "render/text/TextUnderline.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Lodestone::Render::Text;

namespace
{

// Receives what BuildUnderline emits. With Keep off it holds just the latest segment and no
// points, so very long patterns can be checked without storing them.
struct Recorder
{
    struct Seg
    {
        float X1, Y1, X2, Y2;
        // Exact float comparison; the expected coordinates must match to the bit.
        bool operator==(const Seg&) const = default;
    };
    std::vector<Seg> Segments;
    std::vector<std::pair<float, float>> Points;
    int Paths = 0;
    bool Keep = true;

    void Segment(float x1, float y1, float x2, float y2)
    {
        if (Keep || Segments.empty())
            Segments.push_back({x1, y1, x2, y2});
        else
            Segments.back() = {x1, y1, x2, y2};
    }
    void BeginPath() { ++Paths; }
    void Point(float x, float y)
    {
        if (Keep) Points.push_back({x, y});
    }
    void EndPath() {}
};

} // namespace

TEST(TextUnderlineTest, Patterns)
{
    {
        Recorder r;
        // The y of 10.3 moves to the middle of its pixel row, 10.5, while the x ends stay
        // fractional.
        EXPECT_EQ(BuildUnderline(1, 0.3f, 10.3f, 12.7f, 10.3f, r), 1u);
        EXPECT_EQ(r.Segments, (std::vector<Recorder::Seg>{{0.3f, 10.5f, 12.7f, 10.5f}}));
    }
    {
        Recorder r;
        // Dashes are 2 long and start every 5 from -0.5; a fourth would start at 14.5, beyond the
        // end at 12.
        EXPECT_EQ(BuildUnderline(2, 0, 10, 12, 10, r), 3u);
        EXPECT_EQ(r.Segments,
                  (std::vector<Recorder::Seg>{
                      {-0.5f, 10.5f, 1.5f, 10.5f}, {4.5f, 10.5f, 6.5f, 10.5f}, {9.5f, 10.5f, 11.5f, 10.5f}}));
    }
    {
        Recorder r;
        // The wave steps 2 px at a time, 0.75 below and above y = 10, and runs one point past the
        // end at 8.
        BuildUnderline(4, 0, 10.3f, 8, 10.3f, r);
        EXPECT_EQ(r.Paths, 1);
        EXPECT_TRUE(r.Segments.empty());
        const std::vector<std::pair<float, float>> want = {{0, 10.75f}, {2, 9.25f},  {4, 10.75f},
                                                           {6, 9.25f},  {8, 10.75f}, {10, 9.25f}};
        EXPECT_EQ(r.Points, want);
    }
    for (uint16_t style : {6, 7, 100})
    {
        Recorder r;
        // Styles without a pattern emit nothing and return 0.
        EXPECT_EQ(BuildUnderline(style, 0, 0, 10, 0, r), 0u);
        EXPECT_TRUE(r.Segments.empty() && r.Points.empty());
    }
}

// A 10^7-twip line at text scale 10 would be 10^6 dashes: the pattern stops at the cap, the rest is solid.
TEST(TextUnderlineTest, LongPatternsAreBounded)
{
    // Twips to pixels at scale 10: 5,000,000 px.
    const float length = 1e7f / 20.0f * 10.0f;
    for (uint16_t style : {2, 3, 4, 5})
    {
        SCOPED_TRACE(style);
        Recorder r;
        r.Keep = false;
        const uint32_t n = BuildUnderline(style, 0, 10, length, 10, r);
        // The extra one is the solid remainder, which is also the last segment recorded.
        EXPECT_EQ(n, MaxPatternSegments + 1);
        EXPECT_EQ(r.Segments.back().X2, length) << "the solid rest reaches the end";
        EXPECT_LT(r.Segments.back().X1, length);
    }
    Recorder r;
    EXPECT_EQ(BuildUnderline(2, -INFINITY, 10, INFINITY, 10, r), 1u) << "no endless pattern";
}
