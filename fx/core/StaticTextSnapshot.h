#pragma once
// The script-visible text of the static text inside a container: the characters in display-list
// order and their collected text, with line feeds where a new line starts at the left edge of the
// one before. Every index counts characters of that text without the line feeds; ranges clamp to
// [0, count] and a reversed range is empty. Selections are drawn by each character's highlighter.
//
// Threading: the movie's thread, like the display list it reads. Errors: a character or text the
// heap refuses is left out.
#include "fx/core/StaticTextCharacter.h"
#include "kernel/Array.h"
#include "kernel/String.h"
#include "render/Color.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Render
{
class Font;
}

namespace Lodestone::Fx
{

// What GetTextRunInfo tells about one character; the record is reused for every call.
struct StaticTextRunInfo
{
    int64_t Index = 0;
    bool Selected = false;
    Render::Font* Font = nullptr; // no reference
    uint32_t Color = 0;           // ARGB
    float Size = 0.0f;            // pixels
    // The character's rotation and scale, translated to the glyph's origin on its baseline.
    Render::Matrix2x4 Matrix;
    Render::PointF
        Corners[4]; // the glyph's bounds under Matrix: top-left, top-right, bottom-right, bottom-left
};

class StaticTextRunVisitor
{
public:
    virtual ~StaticTextRunVisitor() {}
    virtual void Visit(const StaticTextRunInfo& info) = 0;
};

class StaticTextSnapshotData
{
public:
    static constexpr uint32_t DefaultSelectColor = 0xFFFFFF00;

    StaticTextSnapshotData() = default;
    ~StaticTextSnapshotData();
    StaticTextSnapshotData(const StaticTextSnapshotData&) = delete;
    StaticTextSnapshotData& operator=(const StaticTextSnapshotData&) = delete;

    void AddStaticText(StaticTextCharacter* character);

    uint64_t GetCharCount() const { return CharCount; }
    // [start, end) as UTF-8; line feeds between lines only when asked for.
    String GetSubString(int64_t start, int64_t end, bool includeLineFeeds) const;
    // The index of the first occurrence at or after start; -1 when none, for an empty text, or for a
    // start at or past the count. Without case, ASCII letters match either case.
    int64_t FindText(int64_t start, const char* utf8, bool caseSensitive) const;
    bool IsSelected(int64_t start, int64_t end) const;
    void SetSelected(int64_t start, int64_t end, bool select);
    String GetSelectedText(bool includeLineFeeds) const;
    void SetSelectColor(Render::Color color);
    Render::Color GetSelectColor() const { return SelectColor; }
    // x, y in the container's space (twips); the character index under or next to the point.
    int64_t HitTestTextNearPos(float x, float y, float maxDistance) const;
    void GetTextRunInfo(StaticTextRunVisitor* visitor, int64_t begin, int64_t end) const;

    uint64_t GetRecordCount() const { return Records.GetSize(); }
    StaticTextCharacter* GetCharacter(uint64_t i) const { return Records[i].Character.GetPtr(); }

private:
    struct Record
    {
        Ptr<StaticTextCharacter> Character;
        uint64_t CharCount = 0;
    };

    // Clamps [start, end) to [0, count]; false when nothing is left.
    bool ClampRange(int64_t* start, int64_t* end) const;
    // Appends characters [start, end) of the index space to out.
    void AppendRange(String* out, uint64_t start, uint64_t end, bool includeLineFeeds) const;
    // The position in Text of character index i (line feeds skipped); Text's size when past the end.
    uint64_t TextPosition(uint64_t i) const;

    ArrayLH<Record> Records;
    // Code points with line feeds; one entry per character and feed.
    ArrayLHPOD<uint32_t> Text;
    uint64_t CharCount = 0;
    Render::Color SelectColor{DefaultSelectColor};
};

} // namespace Lodestone::Fx
