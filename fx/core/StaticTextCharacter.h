#pragma once
// Static text on the stage: the display object a timeline places for a DefineText definition. It
// lays the definition out once as line-buffer lines, shows them through a text node of the render
// tree and keeps the highlights that text snapshots select.
//
// The render tree's text node is made through StaticTextNodeMaker: the renderer's TreeText unless
// a test installs its own.
//
// Threading: the movie's thread. Errors: as the layout (StaticTextLines.h); a highlighter the heap
// refuses leaves selections without effect.
#include "fx/core/DisplayObject.h"
#include "fx/load/StaticTextLines.h"
#include "fx/load/TextDefs.h"
#include "render/text/LineBuffer.h"
#include "render/text/RangeTable.h"
#include "render/text/TextFilter.h"

#include <cstdint>

namespace Lodestone::Render::Text
{
class TextLayoutBuilder;
}

namespace Lodestone::Fx
{

class MovieDef;

class StaticTextNodeMaker
{
public:
    virtual ~StaticTextNodeMaker() {}
    // A new text node in context with one reference for the caller; null when refused.
    virtual Render::TreeNode* CreateTextNode(Render::ContextImpl::Context& context) = 0;
    // Replaces the node's layout by one built from builder.
    virtual void SetLayout(Render::TreeNode* node, Render::Text::TextLayoutBuilder& builder) = 0;
};
// Not owned; null restores the renderer's text node. Set before movies run.
void SetStaticTextNodeMaker(StaticTextNodeMaker* maker);
StaticTextNodeMaker* GetStaticTextNodeMaker();

class StaticTextCharacter : public DisplayObject
{
public:
    enum : uint8_t
    {
        TextFlag_StateChange = 0x2,
    };

    // Fonts held by bind index resolve through movieDef's binding; errors go to the object's log.
    StaticTextCharacter(StaticTextDef* def, MovieDef* movieDef, AS3::ScriptRoot* scriptRoot,
                        DisplayObjectBase* parent, int32_t id);
    ~StaticTextCharacter() override;

    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override;
    CharacterDef* GetCharacterDef() const override { return pDef.GetPtr(); }
    int GetType() const override { return Type_StaticText; }
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override;
    Render::RectF GetRectBounds(const Render::Matrix2x4& m) const override;
    bool PointTestLocal(Render::PointF p, uint8_t mode) const override;
    // Static text takes no mouse itself: a hit on its text rectangle is its interactive parent's.
    int GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query) override;
    // The own matrix; the node draws it after the definition's text matrix.
    Render::Matrix2x4 GetMatrix() const override { return OwnMatrix; }
    void SetMatrix(const Render::Matrix2x4& m) override;
    void SetFilters(const Render::FilterSet* filters) override;
    void SetStateChangeFlags(uint8_t flags) override;
    uint8_t GetStateChangeFlags() const override { return TextFlags & TextFlag_StateChange; }

    // Own matrix then the definition's: from the lines' space to the parent's.
    Render::Matrix2x4 GetTextMatrix() const;
    void SetTextFilter(const Render::Text::TextFilter& filter);
    const Render::Text::TextFilter& GetTextFilter() const { return Filter; }
    StaticTextDef* GetDefinition() const { return pDef.GetPtr(); }
    Render::Text::LineBuffer& GetLineBuffer() { return Lines; }
    const Render::Text::LineBuffer& GetLineBuffer() const { return Lines; }
    // In the definition's text space; lines are placed from its top-left corner.
    const Render::RectF& GetTextBounds() const { return TextBounds; }
    Render::Text::RangeTable* GetHighlighter() const { return pHighlighter; }
    // Made on first use; null when refused.
    Render::Text::RangeTable* CreateHighlighter();

    // The layout the node shows: every line, the highlights, the filter's glyph and shadow blocks.
    void BuildLayout(Render::Text::TextLayoutBuilder* builder) const;
    // Hands the node a new layout (nothing without a node).
    void UpdateRenderNode();

private:
    Ptr<StaticTextDef> pDef;
    Render::Matrix2x4 OwnMatrix;
    Render::Text::LineBuffer Lines;
    Render::RectF TextBounds;
    Render::Text::TextFilter Filter;
    Render::Text::RangeTable* pHighlighter = nullptr;
    uint8_t TextFlags = 0;
};

} // namespace Lodestone::Fx
