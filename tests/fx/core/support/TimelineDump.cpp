/*
 * Writes a sprite's state as indented text, so that two timelines can be compared line by line.
 * DumpTimelineFrame joins a heading, the display tree and the render tree. The display part
 * recurses through nested sprites and gives placement details; the render part gives only node
 * types and masks, enough to show structure and order.
 */
#include "tests/fx/core/support/TimelineDump.h"

#include "fx/load/MorphShape.h"
#include "fx/load/MovieDef.h"
#include "render/tree/TreeNode.h"

#include <cstdio>

namespace FakeCore
{

namespace
{

// Rounds to four decimals, and drops the sign of a zero: -0.00001 would print as -0.0000 and
// differ from a true zero. The buffer fits the longest finite float: space, sign, 39 digits, point
// and four decimals make 46 characters plus the terminator.
void Number(std::string& out, float v)
{
    char text[48];
    std::snprintf(text, sizeof text, " %.4f", double(v));
    out += std::string(text) == " -0.0000" ? " 0.0000" : text;
}

// Without a definition, or with an id that has no character in it, the cast yields null and the
// answer is "shape".
const char* KindOf(const DisplayObject* o, MovieDef* def)
{
    if (o->Flags & DisplayObjectBase::Flag_Sprite) return "sprite";
    const CharacterDef* c = def ? def->GetCharacterCreateInfo(uint32_t(o->Id)).pCharacterDef : nullptr;
    return dynamic_cast<const MorphCharacterDef*>(c) ? "morph" : "shape";
}

const Render::TreeNode* MaskOf(const Render::TreeNode* node)
{
    const Render::State* s = node->GetState(Render::State_MaskNode);
    return s ? static_cast<const Render::TreeNode*>(s->GetData<Render::ContextImpl::Entry>()) : nullptr;
}

void RenderLines(std::string& out, const Render::TreeNode* node, int indent, const char* prefix)
{
    const uint8_t type = node->GetReadOnlyData()->Type;
    out.append(size_t(indent), ' ');
    out += prefix;
    out += type == Render::NodeType_Shape ? "shape" : type == Render::NodeType_Text ? "text" : "container";
    out += '\n';
    // The mask hangs off the node's state rather than its child list, so it is printed separately,
    // ahead of the children and marked "~".
    if (const Render::TreeNode* mask = MaskOf(node)) RenderLines(out, mask, indent + 2, "~");
    if (type == Render::NodeType_Container || type == Render::NodeType_Root)
    {
        auto* c = static_cast<const Render::TreeContainer*>(node);
        for (uint32_t i = 0; i < c->GetChildCount(); ++i)
            RenderLines(out, c->GetAt(i), indent + 2, "");
    }
}

} // namespace

std::string DumpDisplayTree(DisplayObjContainer* container, MovieDef* def, int indent)
{
    std::string out;
    for (uint32_t i = 0; i < container->GetNumChildren(); ++i)
    {
        DisplayObject* o = container->GetDisplayObject(i);
        out.append(size_t(indent), ' ');
        out += std::to_string(o->Depth) + " #" + std::to_string(o->Id) + " " + KindOf(o, def);
        const bool sprite = o->Flags & DisplayObjectBase::Flag_Sprite;
        // Default names are left out, so only names given explicitly show up in the text.
        if (sprite && !(o->DisplayFlags & DisplayObject::DFlag_DefaultName) && o->GetName().GetSize())
            out += " \"" + std::string(o->GetName().ToCStr()) + "\"";
        if (sprite) out += " frame " + std::to_string(static_cast<Sprite*>(o)->GetCurrentFrame());
        const Render::Matrix2x4 m = o->GetMatrix();
        out += " matrix";
        // The 2x2 part row by row, then the x and y translation from the fourth column.
        for (float v : {m.M[0][0], m.M[0][1], m.M[1][0], m.M[1][1], m.M[0][3], m.M[1][3]})
            Number(out, v);
        const Render::Cxform cx = o->GetCxform();
        if (!cx.IsIdentity())
        {
            out += " cxform";
            for (int row = 0; row < 2; ++row)
                for (int k = 0; k < 4; ++k)
                    Number(out, cx.M[row][k]);
        }
        if (o->ClipDepth) out += " clip " + std::to_string(o->ClipDepth);
        if (!o->GetVisible()) out += " hidden";
        out += '\n';
        // Nested sprites keep the same def, so their children's ids are looked up there too.
        if (sprite) out += DumpDisplayTree(static_cast<Sprite*>(o), def, indent + 2);
    }
    return out;
}

// Prints what lies below the node, not the node itself or its mask; null or a leaf gives an empty
// string.
std::string DumpRenderTree(const Render::TreeNode* node, int indent)
{
    std::string out;
    if (!node) return out;
    const uint8_t type = node->GetReadOnlyData()->Type;
    if (type != Render::NodeType_Container && type != Render::NodeType_Root) return out;
    auto* c = static_cast<const Render::TreeContainer*>(node);
    for (uint32_t i = 0; i < c->GetChildCount(); ++i)
        RenderLines(out, c->GetAt(i), indent, "");
    return out;
}

// The index is only a label from the caller; the root's own frame stands beside it, so a looped
// timeline may read "frame 9 root 1".
std::string DumpTimelineFrame(uint32_t index, Sprite* root)
{
    std::string out =
        "frame " + std::to_string(index) + " root " + std::to_string(root->GetCurrentFrame()) + "\n";
    out += DumpDisplayTree(root, root->GetResourceMovieDef());
    out += "render\n";
    out += DumpRenderTree(root->GetRenderNode());
    return out;
}

} // namespace FakeCore
