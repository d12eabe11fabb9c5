/*
 * Puts a definition's static text on the stage. The constructor lays the definition out once into
 * line-buffer lines, and each later layout is built from those lines, the current filter and the
 * optional highlight table. CreateRenderNode makes the node through the installed maker and gives
 * it a first layout; filter changes then go through UpdateRenderNode, which builds a whole new
 * one. Code that edits the highlight table must call UpdateRenderNode itself. The definition's
 * matrix and the object's own are combined before they reach the node.
 */
#include "fx/core/StaticTextCharacter.h"

#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "kernel/MemoryHeap.h"
#include "render/Context.h"
#include "render/Filters.h"
#include "render/text/TextLayout.h"
#include "render/text/TreeText.h"
#include "render/tree/TreeNode.h"

#include <new>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::RectF;

namespace
{

// The renderer's own text node.
class TreeTextMaker final : public StaticTextNodeMaker
{
public:
    Render::TreeNode* CreateTextNode(Render::ContextImpl::Context& context) override
    {
        return Render::TreeText::Create(context);
    }
    void SetLayout(Render::TreeNode* node, Render::Text::TextLayoutBuilder& builder) override
    {
        // The cast holds only for nodes that this maker's CreateTextNode returned.
        static_cast<Render::TreeText*>(node)->SetLayout(builder);
    }
};
TreeTextMaker DefaultNodeMaker;
StaticTextNodeMaker* TheNodeMaker = &DefaultNodeMaker;

// The glyph rasteriser's bits for text with anti-aliasing settings: quarter-pixel placement and
// grid fitting.
constexpr uint16_t CSMGlyphFlags = 0x1 | 0x2;

} // namespace

void SetStaticTextNodeMaker(StaticTextNodeMaker* maker)
{
    // Null becomes the default maker, so TheNodeMaker is not null after a call. Existing nodes are
    // not remade: UpdateRenderNode would hand a node from the old maker to the new one, so install
    // a maker before any node exists.
    TheNodeMaker = maker ? maker : &DefaultNodeMaker;
}

StaticTextNodeMaker* GetStaticTextNodeMaker()
{
    return TheNodeMaker;
}

StaticTextCharacter::StaticTextCharacter(StaticTextDef* def, MovieDef* movieDef, AS3::ScriptRoot* scriptRoot,
                                         DisplayObjectBase* parent, int32_t id)
    : DisplayObject(scriptRoot, parent, id), pDef(def)
{
    StaticTextLinesInput in;
    in.Definition = def;
    in.Binding = movieDef && movieDef->GetBinding() ? &movieDef->GetBinding()->GetResourceBinding() : nullptr;
    in.ErrorLog = GetLog();
    in.Content = movieDef ? movieDef->GetContent() : nullptr;
    in.Imports = movieDef ? movieDef->GetContent()->GetImports() : nullptr;
    TextBounds = BuildStaticTextLines(in, &Lines);
    // Every line is drawn, wherever it lies.
    Lines.Flags |= Render::Text::LineBuffer::Flag_DrawAll;
    Lines.ViewLeft = TextBounds.x1;
    Lines.ViewTop = TextBounds.y1;
    Lines.ViewRight = TextBounds.x2;
    Lines.ViewBottom = TextBounds.y2;
    // SetFilters starts from this same default, so an empty filter set brings back the initial
    // look.
    Filter.SetDefaultShadow();
}

StaticTextCharacter::~StaticTextCharacter()
{
    if (pHighlighter)
    {
        // The table was built by placement new in a raw block, so its destructor runs by hand
        // before the block is freed.
        pHighlighter->~RangeTable();
        Memory::Free(pHighlighter);
    }
}

Render::TreeNode* StaticTextCharacter::CreateRenderNode(Render::ContextImpl::Context& context) const
{
    Render::TreeNode* node = TheNodeMaker ? TheNodeMaker->CreateTextNode(context)
                                          : static_cast<Render::TreeNode*>(context.CreateTreeContainer());
    if (!node) return nullptr;
    node->SetMatrix(GetTextMatrix());
    if (TheNodeMaker)
    {
        Render::Text::TextLayoutBuilder builder;
        BuildLayout(&builder);
        TheNodeMaker->SetLayout(node, builder);
    }
    return node;
}

Matrix2x4 StaticTextCharacter::GetTextMatrix() const
{
    Matrix2x4 m;
    // The definition's matrix applies first and the own matrix second, taking a point from the
    // lines' space to the parent's.
    m.SetToAppend(pDef->Matrix, OwnMatrix);
    return m;
}

RectF StaticTextCharacter::GetBounds(const Matrix2x4& m) const
{
    return m.EncloseTransform(pDef->GetBoundsLocal());
}

RectF StaticTextCharacter::GetRectBounds(const Matrix2x4& m) const
{
    return m.EncloseTransform(pDef->GetRectBoundsLocal());
}

bool StaticTextCharacter::PointTestLocal(Render::PointF p, uint8_t) const
{
    return pDef->PointTestLocal(p);
}

int StaticTextCharacter::GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query)
{
    query->Result = nullptr;
    if (!GetVisible() || ClipDepth != 0) return TopMost_NoHit;
    Render::PointF q;
    TransformPointToLocal(&q, p, true, nullptr);
    if (!pDef->PointTestLocal(q)) return TopMost_NoHit;
    // The hit goes to the parent, so a parent that is missing, not interactive or named as
    // IgnoreObject turns a hit on the text into no hit.
    if (Parent && (Parent->Flags & Flag_Interactive) && Parent != query->IgnoreObject)
        query->Result = static_cast<InteractiveObject*>(Parent);
    return query->Result ? TopMost_Hit : TopMost_NoHit;
}

void StaticTextCharacter::SetMatrix(const Matrix2x4& m)
{
    // Stored first because GetTextMatrix reads OwnMatrix; in the other order the base class would
    // get the previous position.
    OwnMatrix = m;
    DisplayObject::SetMatrix(GetTextMatrix());
}

void StaticTextCharacter::SetFilters(const Render::FilterSet* filters)
{
    // Null keeps the current filter, while an empty set resets it to the default shadow.
    if (!filters) return;
    Render::Text::TextFilter f;
    // Starting afresh keeps effects of an earlier set from piling up.
    f.SetDefaultShadow();
    for (uint32_t i = 0; i < filters->GetFilterCount(); ++i)
        if (const Render::Filter* filter = filters->GetFilter(i)) f.ApplyFilter(*filter);
    SetTextFilter(f);
}

void StaticTextCharacter::SetTextFilter(const Render::Text::TextFilter& filter)
{
    Filter = filter;
    UpdateRenderNode();
}

void StaticTextCharacter::SetStateChangeFlags(uint8_t flags)
{
    // Only the state-change bit is taken over: flags 0x7 stores 0x2, and flags 0x5 clears it.
    TextFlags = uint8_t((TextFlags & ~TextFlag_StateChange) | (flags & TextFlag_StateChange));
}

Render::Text::RangeTable* StaticTextCharacter::CreateHighlighter()
{
    if (pHighlighter) return pHighlighter;
    MovieImpl* movie = FindMovieImpl();
    AllocInfo info(Stat_Render_Text);
    void* block = movie ? movie->GetHeap()->Alloc(sizeof(Render::Text::RangeTable), &info)
                        : Memory::Alloc(sizeof(Render::Text::RangeTable), &info);
    // pHighlighter stays null here, so a later call tries again.
    if (!block) return nullptr;
    pHighlighter = new (block) Render::Text::RangeTable();
    return pHighlighter;
}

void StaticTextCharacter::BuildLayout(Render::Text::TextLayoutBuilder* builder) const
{
    Render::Text::TextLayoutParams params;
    Filter.ToLayoutParams(&params);
    if (pDef->Flags & StaticTextDef::Flag_CSMSettings)
    {
        // Added after ToLayoutParams has filled the block, and to glyph and shadow alike so that
        // both are rasterised the same way.
        params.GlyphParams.KeyFlags |= CSMGlyphFlags;
        params.ShadowParams.KeyFlags |= CSMGlyphFlags;
    }
    const_cast<Render::Text::LineBuffer&>(Lines).CreateVisibleLayout(builder, pHighlighter, params);
}

void StaticTextCharacter::UpdateRenderNode()
{
    // Without a node nothing is lost: CreateRenderNode builds its layout from the current filter
    // and highlights.
    if (!RenderNode || !TheNodeMaker) return;
    Render::Text::TextLayoutBuilder builder;
    BuildLayout(&builder);
    TheNodeMaker->SetLayout(RenderNode, builder);
}

} // namespace Lodestone::Fx
