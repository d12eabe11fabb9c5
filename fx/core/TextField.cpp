/*
 * Backs a text field with a document view that the field owns; the view's callbacks return through
 * a listener, which marks the field dirty and consults the script binding if there is one. Script
 * text is encoded as UTF-8, compared with the stored source, then parsed as HTML or set as plain
 * text, after which caret, selection and link zones are brought into line. Position is kept in
 * twips in the geometry record and recomputed from the matrix and the view rectangle when marked
 * stale. Keys, characters and mouse records go to an editor that may be absent, so code here tests
 * for it. The per-frame advance reapplies text when asked and drives the caret, and flags decide
 * whether the field needs a place on the play list.
 */
#include "fx/core/TextField.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmTextField.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/MovieDef.h"
#include "fx/load/TextEditingStates.h"
#include "fx/text/TextAllocator.h"
#include "fx/text/TextUtf.h"
#include "kernel/MemoryHeap.h"
#include "render/Filters.h"
#include "render/text/TreeText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Lodestone::Fx
{

using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;
using Render::Text::DocumentView;
using Render::Text::ParagraphFormat;
using Render::Text::TextEditor;
using Render::Text::TextFormat;

namespace
{

// OnKeyEvent compares key codes with this to toggle overwrite mode.
constexpr uint32_t Key_Insert = 45;
// The editor's own modifier bit that marks a key record of the movie.
constexpr uint8_t KeyRecordBit = 0x80;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The limits are tested before the cast
// because converting a double outside the int32 range is undefined; NaN and infinities give 0.
int32_t RoundHalfAway(double v)
{
    if (!std::isfinite(v)) return 0;
    const double r = std::round(v);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

// A geometry setter's pixels as twips: NaN refused by the caller, infinities as 0, saturated.
double SaturatedTwips(double pixels)
{
    if (std::isinf(pixels)) return 0;
    // There are twenty twips to a pixel, so 12.5 pixels give 250.
    const double t = pixels * 20.0;
    if (t > 2147483647.0) return 2147483647.0;
    if (t < -2147483648.0) return -2147483648.0;
    return t;
}

// Lets UpdateTransform3D refuse a matrix with a NaN or an infinity in any of its cells.
bool AllFinite(const float (*m)[4], int rows)
{
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m[i][j])) return false;
    return true;
}

Render::Matrix3x4 AxisRotation(double degrees, int axis)
{
    const double r = degrees * 3.14159265358979323846 / 180.0;
    const float c = float(std::cos(r)), s = float(std::sin(r));
    Render::Matrix3x4 m;
    // The two axes that turn, in cyclic order: axis 0 gives 1 and 2, axis 2 gives 0 and 1. Only
    // their four cells are written, so the result is a rotation only if the default constructor
    // gives an identity matrix.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    m.M[a][a] = c, m.M[a][b] = -s;
    m.M[b][a] = s, m.M[b][b] = c;
    return m;
}

// Fields outside a script root still answer strings.
ASStringManager* StringsFor(const DisplayObjectBase* object)
{
    if (object->ScriptRoot)
        if (ASStringManager* m = object->GetStringManager()) return m;
    // Made on first use, shared by the fields that have no manager of their own, and not deleted
    // here.
    static ASStringManager* fallback = new ASStringManager(Memory::GetGlobalHeap());
    return fallback;
}

// The field's text node: its render node, or the last child of the container that wraps it.
Render::TreeText* TextNodeOf(Render::TreeNode* node)
{
    if (!node) return nullptr;
    // The type tag is checked before each cast. An empty container, or one whose last child is not
    // text, gives null, so callers must test the result.
    if (node->GetReadOnlyData()->Type == Render::NodeType_Text) return static_cast<Render::TreeText*>(node);
    if (node->GetReadOnlyData()->Type != Render::NodeType_Container) return nullptr;
    auto* container = static_cast<Render::TreeContainer*>(node);
    const uint32_t n = container->GetChildCount();
    Render::TreeNode* last = n ? container->GetAt(n - 1) : nullptr;
    return last && last->GetReadOnlyData()->Type == Render::NodeType_Text
               ? static_cast<Render::TreeText*>(last)
               : nullptr;
}

} // namespace

// ---- The view's listener: the field's side of the document's callbacks.

class TextField::Listener final : public DocumentView::ViewListener
{
public:
    explicit Listener(TextField* field) : ViewListener(0x0e), pField(field) {}

    void OnHScrollChanged(DocumentView*, int32_t) override { Scrolled(); }
    void OnVScrollChanged(DocumentView*, uint32_t) override { Scrolled(); }
    void OnMaxScrollChanged(DocumentView*) override { Scrolled(); }
    void OnViewFormatted(DocumentView*) override
    {
        if (pField) pField->SetDirtyFlag();
    }
    uint32_t TranslateKey(DocumentView*, uint32_t keyCode) override { return keyCode; }
    void OnEditorTextChanged(DocumentView*) override
    {
        if (!pField) return;
        // Typing leaves the source text behind: setting that same text again must still apply.
        pField->TextFieldFlags |= Flag_ForceUpdate;
        // The force flag is already up when script hears of the change, so a handler that sets the
        // old source text again gets past the equality test in SetTextValue.
        pField->NotifyTextChanged(true);
        pField->SetDirtyFlag();
    }
    void OnEditorCursorMoved(DocumentView*) override
    {
        if (pField) pField->SetDirtyFlag();
    }
    void OnEditorCursorBlink(DocumentView*, bool) override
    {
        if (pField) pField->SetDirtyFlag();
    }
    bool OnEditorInserting(DocumentView*, uint64_t pos, const char16_t* text, uint64_t count) override
    {
        AS3::AvmTextField* b = pField ? pField->GetAvmTextField() : nullptr;
        // The binding's answer is handed back to the editor as it is; with no binding the edit is
        // allowed. Removal below follows the same rule.
        return b ? b->OnEditorInserting(pos, text, count) : true;
    }
    bool OnEditorRemoving(DocumentView*, uint64_t pos, uint64_t count) override
    {
        AS3::AvmTextField* b = pField ? pField->GetAvmTextField() : nullptr;
        return b ? b->OnEditorRemoving(pos, count) : true;
    }
    String GetOwnerName() override
    {
        // Naming needs the script root's strings.
        if (!pField || !pField->ScriptRoot) return String();
        const ASString name = pField->GetName();
        return String(name.ToCStr());
    }

    // A plain pointer that holds no reference. The field's destructor sets it to null before it
    // closes the document, which is why the callbacks that use it test it first.
    TextField* pField;

private:
    void Scrolled()
    {
        if (!pField) return;
        // The three scroll callbacks meet here: script is told first, then the field is marked for
        // redraw.
        if (AS3::AvmTextField* b = pField->GetAvmTextField()) b->OnScroll();
        pField->SetDirtyFlag();
    }
};

// ---- Construction

TextField::TextField(EditTextDef* def, MovieDef* movieDef, AS3::ScriptRoot* scriptRoot,
                     DisplayObjectBase* parent, int32_t id)
    : InteractiveObject(movieDef, scriptRoot, parent, id), pDef(def)
{
    // 2.
    if (movieDef && movieDef->GetBinding()) pResourceBinding = &movieDef->GetBinding()->GetResourceBinding();
    // 3.
    if (def && def->HasFlag(EditTextDef::Password)) TextFieldFlags |= Flag_Password;
    if (def && def->HasFlag(EditTextDef::Html)) TextFieldFlags |= Flag_Html;
    TextFieldFlags |= Flag_MouseWheelEnabled;

    // 4.
    MovieImpl* movie = GetMovieImpl();
    // A field without a movie takes its memory from the global heap; CreateEditor chooses in the
    // same way.
    MemoryHeap* heap = movie ? movie->GetHeap() : Memory::GetGlobalHeap();
    Render::Text::TextAllocator* allocator = scriptRoot ? scriptRoot->GetTextAllocator() : nullptr;
    Ptr<Render::Text::TextAllocator> ownAllocator;
    if (!allocator)
    {
        // A field outside a script root makes its own allocator. This local pointer lets go of it
        // when the constructor returns, so from then on it lives only as long as something else
        // holds it.
        ownAllocator.Adopt(new (heap) Render::Text::TextAllocator(heap, false));
        allocator = ownAllocator.GetPtr();
    }
    // Fonts are looked up from the nearest source outward: the manager for the field's own
    // definition, then the parent's, then the movie's default.
    FontManager* fonts = movie && movieDef ? movie->FindFontManager(movieDef) : nullptr;
    if (!fonts && parent) fonts = parent->GetFontManager();
    if (!fonts && movie) fonts = movie->FindFontManager(nullptr);
    pDocument.Adopt(new (heap) DocumentView(allocator, fonts, GetLog()));
    pListener.Adopt(new (heap) Listener(this));
    // The listener is attached before the first format, so callbacks raised there already reach
    // this half-built field. They must therefore cope with a missing binding and a missing render
    // node, as SetDirtyFlag does.
    pDocument->SetListener(pListener.GetPtr());
    pDocument->OnDocumentChanged(0);
    pDocument->Format();
    pDocument->StateFlags |= DocumentView::State_FullRelayout;

    // Without a definition the field keeps a bare document: no default formats, no editor, and no
    // forced first update.
    if (!def) return;
    // 5.
    if (def->HasFlag(EditTextDef::Border))
    {
        // The top byte of each colour also works as the on switch that HasBackground and HasBorder
        // read, so these values turn both on: white behind, black around.
        pDocument->BackgroundColor = 0xFFFFFFFFu;
        pDocument->BorderColor = 0xFF000000u;
        SetDirtyFlag();
    }
    // 6.
    ResetToDefaultFormats();
    // 7.
    if (def->MaxLength > 0) pDocument->MaxLength = def->MaxLength;
    pDocument->SetViewRect(def->TextRect, 0);
    // 8.
    if (def->HasFlag(EditTextDef::UseDeviceFont))
        pDocument->Flags |= DocumentView::View_DeviceFont | DocumentView::View_DisplayA;
    if (def->HasFlag(EditTextDef::Multiline))
        pDocument->Flags |= DocumentView::View_Multiline;
    else
        pDocument->Flags &= uint8_t(~DocumentView::View_Multiline);
    if (def->HasFlag(EditTextDef::AutoSize))
    {
        TextFieldFlags |= Flag_AutoSize;
        // Width follows the text unless lines can wrap. A field with both WordWrap and Multiline
        // keeps its width and grows only in height; WordWrap alone still sizes both ways.
        if (!(def->HasFlag(EditTextDef::WordWrap) && def->HasFlag(EditTextDef::Multiline)))
            pDocument->SetAutoSizeX();
        pDocument->SetAutoSizeY();
    }
    if (def->HasFlag(EditTextDef::WordWrap)) pDocument->SetWordWrap();
    if (TextFieldFlags & Flag_Password) pDocument->Flags |= DocumentView::View_Password;
    if (def->HasFlag(EditTextDef::CSMSettings)) pDocument->Flags |= DocumentView::View_DisplayA;
    // 9.
    if (!def->HasFlag(EditTextDef::ReadOnly) || def->HasFlag(EditTextDef::Selectable)) CreateEditor();
    // 10.
    TextFieldFlags |= Flag_ForceUpdate;
}

TextField::~TextField()
{
    ClearImageSubstitutions();
    // The listener and the binding are cut off before anything is closed, so a callback raised by
    // the teardown below cannot reach a field that is half destroyed.
    if (pListener) pListener->pField = nullptr;
    if (AS3::AvmTextField* b = GetAvmTextField()) b->SetTextFieldLinks(nullptr);
    if (pScriptRecord) delete pScriptRecord;
    // The object may belong to someone else, so it is deleted only when the owned flag says so;
    // the pointer is dropped in either case.
    if (TextFieldObjectOwned) delete pTextFieldObject;
    pTextFieldObject = nullptr;
    SetCountedScriptObject(nullptr);
    // The node must let go of the view before Close, or it would go on referring to a closed
    // document.
    if (Render::TreeText* node = TextNodeOf(RenderNode)) node->SetDocumentView(nullptr);
    // The editor and the view hold each other until the view closes.
    if (pDocument) pDocument->Close();
    pDocument.Clear();
    pListener.Clear();
}

TextEditor* TextField::GetEditor() const
{
    // The view knows its editor by a more general type. The cast holds as long as each editor
    // given to the view is a TextEditor, as the one from CreateEditor is.
    return pDocument ? static_cast<TextEditor*>(pDocument->GetEditor()) : nullptr;
}

AS3::AvmTextField* TextField::GetAvmTextField() const
{
    // Null here means the field has no script side of this kind; callers treat that as normal and
    // fall back to a default.
    return pBinding ? pBinding->ToAvmTextField() : nullptr;
}

TextEditor* TextField::CreateEditor()
{
    // An existing editor is returned unchanged, so the definition's flags below are applied only
    // when the editor is first made and later changes to its flags survive.
    if (TextEditor* e = GetEditor()) return e;
    if (!pDocument) return nullptr;
    MovieImpl* movie = GetMovieImpl();
    MemoryHeap* heap = movie ? movie->GetHeap() : Memory::GetGlobalHeap();
    Ptr<TextEditor> editor;
    editor.Adopt(new (heap) TextEditor(pDocument.GetPtr()));
    if (!editor) return nullptr;
    // From here on IsReadOnly and IsSelectable answer from the editor's flags and no longer from
    // the definition, so the definition's settings have to be carried over.
    if (pDef && pDef->HasFlag(EditTextDef::ReadOnly)) editor->Flags |= TextEditor::Editor_ReadOnly;
    if (pDef && pDef->HasFlag(EditTextDef::Selectable)) editor->Flags |= TextEditor::Editor_Selectable;
    if (movie && movie->States)
    {
        // Clipboard and key map come from the movie's states and are therefore common to its
        // fields. A state that is not installed leaves the editor as it was constructed.
        Ptr<TextClipboardState> clipboard =
            movie->States->GetTypedState<TextClipboardState>(State_TextClipboard);
        Ptr<TextKeyBindings> keys = movie->States->GetTypedState<TextKeyBindings>(State_TextKeyBindings);
        if (clipboard) editor->SetClipboard(clipboard.GetPtr());
        if (keys) editor->SetKeyMap(&keys->GetKeyMap());
    }
    if (TextFieldFlags & Flag_EditorOption) editor->Flags |= TextEditor::Editor_RichClipboard;
    // The view takes hold of the editor before the local pointer lets go, which is what keeps the
    // returned raw pointer valid.
    pDocument->SetEditor(editor.GetPtr());
    return editor.GetPtr();
}

// ---- Rendering

Render::TreeNode* TextField::CreateRenderNode(Render::ContextImpl::Context& context) const
{
    Render::TreeText* node = Render::TreeText::Create(context);
    if (!node) return nullptr;
    if (pDocument)
    {
        // The node and the field now refer to the same view; the destructor undoes this link
        // before it closes the view.
        node->SetDocumentView(pDocument.GetPtr());
        node->NotifyLayoutChanged();
    }
    return node;
}

void TextField::SetDirtyFlag()
{
    // Two separate signals: the node learns that its layout changed, and the movie learns that it
    // has something to redraw. Before a render node exists only the second is sent.
    if (Render::TreeText* node = TextNodeOf(RenderNode)) node->NotifyLayoutChanged();
    if (MovieImpl* movie = GetMovieImpl()) movie->SetFlag(MovieImpl::Flag_Dirty, true);
}

// ---- Geometry

void TextField::UpdateTransform3D()
{
    GeomData g;
    GetGeomData(&g);
    const RectF r = pDocument ? pDocument->ViewRect : RectF();
    Render::Matrix3x4 s;
    // Scales are percentages, so 100 becomes a factor of 1.
    s.M[0][0] = float(g.XScale / 100), s.M[1][1] = float(g.YScale / 100), s.M[2][2] = float(g.ZScale / 100);
    Render::Matrix3x4 t;
    // The stored position is where the view rectangle's corner belongs, not the local origin. With
    // the corner at -40 and a position of 200 the translation is 240, and -40 + 240 gives 200 when
    // nothing is scaled or turned.
    t.M[0][3] = float(g.X - r.x1), t.M[1][3] = float(g.Y - r.y1), t.M[2][3] = float(g.Z);
    Render::Matrix3x4 m, step;
    // Each product puts the next factor on the left: scale, the rotations about axes 0, 1 and 2,
    // then the translation. The two matrices take turns so that none is both source and target of
    // a product.
    m.SetToMultiply(AxisRotation(g.XRotation, 0), s);
    step.SetToMultiply(AxisRotation(g.YRotation, 1), m);
    m.SetToMultiply(AxisRotation(g.Rotation, 2), step);
    step.SetToMultiply(t, m);
    // A result with a NaN or an infinity is dropped and the earlier matrix stays in force.
    if (AllFinite(step.M, 3)) SetMatrix3D(step);
}

namespace
{

// The translation that puts the view rectangle's corner of m at (x, y) twips.
void PlaceCorner(Matrix2x4* m, const RectF& view, int row, double twips)
{
    // Solves the row for its translation. With a scale of 2, no shear, a corner at -40 and a wish
    // for 200, it gives 200 - (2 * -40) = 280, and 2 * -40 + 280 is 200 again. The sum is done in
    // double and narrowed once at the end.
    m->M[row][3] = float(twips - (double(m->M[row][0]) * view.x1 + double(m->M[row][1]) * view.y1));
}

} // namespace

// Moves the field so that the corner of its view, not its local origin, lands at v pixels. Scale
// and rotation in the matrix are left alone. NaN is ignored.
void TextField::SetX(double v)
{
    if (std::isnan(v)) return;
    const double twips = SaturatedTwips(v);
    Matrix2x4 m = GetMatrix();
    PlaceCorner(&m, pDocument ? pDocument->ViewRect : RectF(), 0, twips);
    // Tested before SetMatrix, so a translation that overflows float leaves the field where it
    // was.
    if (!std::isfinite(m.M[0][3])) return;
    SetMatrix(m);
    const bool hadGeometry = Geom != nullptr;
    EnsureGeomData();
    // A new geometry record starts at the matrix translation; the other axis comes from the view.
    if (!hadGeometry) UpdatePositionFromView(true);
    // Stores the value asked for and not one read back from the float matrix. Setting 10.5 stores
    // 210 twips, which GetX returns as 10.5 as long as the position is not marked stale.
    if (Geom) Geom->X = RoundHalfAway(twips);
}

// The same steps as SetX, on row 1 of the matrix.
void TextField::SetY(double v)
{
    if (std::isnan(v)) return;
    const double twips = SaturatedTwips(v);
    Matrix2x4 m = GetMatrix();
    PlaceCorner(&m, pDocument ? pDocument->ViewRect : RectF(), 1, twips);
    if (!std::isfinite(m.M[1][3])) return;
    SetMatrix(m);
    const bool hadGeometry = Geom != nullptr;
    EnsureGeomData();
    // A new geometry record starts at the matrix translation; the other axis comes from the view.
    if (!hadGeometry) UpdatePositionFromView(true);
    if (Geom) Geom->Y = RoundHalfAway(twips);
}

// Recomputes both stored coordinates by sending the view's corner through the matrix. It is const
// because the getters call it, hence the cast on the flag below.
void TextField::UpdatePositionFromView(bool force) const
{
    if (!force && !(TextFieldFlags & Flag_PositionStale)) return;
    const RectF r = pDocument ? pDocument->ViewRect : RectF();
    const PointF p = GetMatrix().Transform(PointF{r.x1, r.y1});
    if (Geom)
    {
        Geom->X = RoundHalfAway(p.x);
        Geom->Y = RoundHalfAway(p.y);
    }
    // The flag is cleared even when there is no geometry record. That does no harm, because the
    // getters test for the record first and otherwise work from the matrix.
    const_cast<TextField*>(this)->TextFieldFlags &= ~Flag_PositionStale;
}

double TextField::GetX() const
{
    // The stored twips count only while the record exists and is not stale. The factor 0.05 turns
    // twips into pixels, so 250 reads as 12.5.
    if (Geom && !(TextFieldFlags & Flag_PositionStale)) return Geom->X * 0.05;
    UpdatePositionFromView(true);
    if (Geom) return Geom->X * 0.05;
    const RectF r = pDocument ? pDocument->ViewRect : RectF();
    return RoundHalfAway(GetMatrix().Transform(PointF{r.x1, r.y1}).x) * 0.05;
}

// Mirrors GetX for the other axis. A refresh by either getter updates both coordinates, so the
// second read uses the stored value.
double TextField::GetY() const
{
    if (Geom && !(TextFieldFlags & Flag_PositionStale)) return Geom->Y * 0.05;
    UpdatePositionFromView(true);
    if (Geom) return Geom->Y * 0.05;
    const RectF r = pDocument ? pDocument->ViewRect : RectF();
    return RoundHalfAway(GetMatrix().Transform(PointF{r.x1, r.y1}).y) * 0.05;
}

void TextField::SetXScale(double v)
{
    // Scaling moves the view's corner whenever that corner is not at the local origin. The stored
    // position is only marked here and is worked out at the next read, after the base class has
    // made its change.
    TextFieldFlags |= Flag_PositionStale;
    SetDirtyFlag();
    InteractiveObject::SetXScale(v);
}

void TextField::SetYScale(double v)
{
    TextFieldFlags |= Flag_PositionStale;
    SetDirtyFlag();
    InteractiveObject::SetYScale(v);
}

void TextField::SetRotation(double v)
{
    TextFieldFlags |= Flag_PositionStale;
    SetDirtyFlag();
    InteractiveObject::SetRotation(v);
}

void TextField::SetWidth(double v)
{
    if (std::isnan(v) || !pDocument) return;
    RectF r = pDocument->ViewRect;
    // Only the right edge moves, in the field's own space, so the scale is not taken into account.
    // With a left edge of -40, a width of 100 pixels puts the right edge at 1960.
    r.x2 = float(double(r.x1) + SaturatedTwips(v));
    pDocument->SetViewRect(r, 1);
    pDocument->Format();
    TextFieldFlags |= Flag_PositionStale;
    SetDirtyFlag();
}

void TextField::SetHeight(double v)
{
    if (std::isnan(v) || !pDocument) return;
    RectF r = pDocument->ViewRect;
    r.y2 = float(double(r.y1) + SaturatedTwips(v));
    pDocument->SetViewRect(r, 1);
    pDocument->Format();
    // Formatting may have resized the view, so the stored position is taken from it anew at the
    // next read.
    TextFieldFlags |= Flag_PositionStale;
    SetDirtyFlag();
}

RectF TextField::GetBounds(const Matrix2x4& m) const
{
    // The box covers the whole view rectangle, not just the text. Under rotation it is the upright
    // rectangle around the turned view and so larger than the field.
    return m.EncloseTransform(pDocument ? pDocument->GetViewRect() : RectF());
}

RectF TextField::GetRectBounds(const Matrix2x4& m) const
{
    return GetBounds(m);
}

bool TextField::PointTestLocal(PointF p, uint8_t mode) const
{
    if (InteractiveFlags & IFlag_NoMouseHit) return false;
    // Visibility matters only to callers that set this mode bit; GetTopMostMouseEntity passes 0
    // because it has already checked.
    if ((mode & 0x02) && !GetVisible()) return false;
    if (!pDocument) return false;
    const RectF r = pDocument->GetViewRect();
    // Points on the edges count as inside. The test is on the rectangle and not on the glyphs, so
    // an empty part of the field is hit too.
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

bool TextField::HasLinks() const
{
    return pDocument && pDocument->GetDocument() && pDocument->GetDocument()->HasUrl();
}

// Callers use the range only after a true answer.
bool TextField::FindLinkAtPoint(PointF local, uint64_t range[2]) const
{
    if (!pDocument) return false;
    return pDocument->IsUrlAtPoint(local.x, local.y, range);
}

// Finds what the pointer meets at p, a point in the parent's space. A hit names the field or an
// ancestor sprite in query->Result, and NoHit means the field is out of play. The last return
// leaves Result null but still hands over the point in the field's own space.
int TextField::GetTopMostMouseEntity(PointF p, TopMostQuery* query)
{
    query->Result = nullptr;
    // 1.
    if ((pDef && pDef->HasFlag(EditTextDef::WasStatic)) || (InteractiveFlags & IFlag_NoMouseHit) ||
        !GetVisible() || query->IgnoreObject == this)
        return TopMost_NoHit;
    // 2.
    PointF local;
    TransformPointToLocal(&local, p, true, nullptr);
    if (DisplayObject* mask = GetMask())
    {
        Matrix2x4 parentWorld, maskWorld;
        if (Parent) Parent->GetWorldMatrix(&parentWorld);
        mask->GetWorldMatrix(&maskWorld);
        // The mask may sit elsewhere in the tree, so the point goes up to world space through the
        // parent and down again through the mask's inverse. A point outside the mask cannot hit
        // the field.
        const PointF q = maskWorld.TransformByInverse(parentWorld.Transform(p));
        if (!mask->PointTestLocal(q, 1)) return TopMost_NoHit;
    }
    // 3.
    if (ClipDepth == 0 && PointTestLocal(local, 0))
    {
        uint64_t range[2];
        const bool testAll = query->UseScriptRules != 0;
        // Plain text that cannot be selected lets the pointer through. The field takes the hit
        // itself only if script rules apply, it is selectable, or an HTML link lies under the
        // point.
        if (testAll || IsSelectable() ||
            ((TextFieldFlags & Flag_Html) && HasLinks() && FindLinkAtPoint(local, range)))
        {
            query->Result = this;
            return TopMost_Hit;
        }
        // Climbs from the parent to the first sprite that acts as a button, so a label on a button
        // triggers the button. The climb stops at the first ancestor that is not a sprite.
        for (DisplayObjectBase* a = Parent; a && (a->Flags & Flag_Sprite); a = a->Parent)
        {
            AS3::AvmDisplayObj* b = a->GetBinding();
            AS3::AvmSprite* sprite = b ? b->ToAvmSprite() : nullptr;
            if ((testAll || (sprite && sprite->ActsAsButton())) && a != query->IgnoreObject)
            {
                query->Result = static_cast<InteractiveObject*>(a);
                return TopMost_Hit;
            }
        }
    }
    // 4.
    query->LocalPoint = local;
    return 3;
}

// ---- Filters

void TextField::SetFilters(const Render::FilterSet* filters)
{
    // A null set changes nothing. An empty set is different: no filter is applied below, so the
    // document gets the default filter values.
    if (!filters || !pDocument) return;
    pFilters.SetPtr(const_cast<Render::FilterSet*>(filters));
    Render::Text::TextFilter f;
    f.SetDefaultShadow();
    // The document has room for one combined text filter, so the set is folded into it in order,
    // starting from the default shadow values.
    for (uint32_t i = 0; i < filters->GetFilterCount(); ++i)
        if (const Render::Filter* filter = filters->GetFilter(i)) f.ApplyFilter(*filter);
    // Comparing the bytes avoids a redraw when the combined result is the same as before.
    if (std::memcmp(&f, &pDocument->Filter, sizeof(f)) != 0)
    {
        pDocument->Filter = f;
        SetDirtyFlag();
    }
}

const Render::FilterSet* TextField::GetFilters() const
{
    TextField* self = const_cast<TextField*>(this);
    Render::TreeText* node = TextNodeOf(self->GetRenderNode());
    // A set that was given or built earlier is returned as it stands. The rest runs only when
    // there is none and the render node carries filters of its own.
    if (!node || pFilters) return pFilters.GetPtr();
    Render::TreeText::FilterDesc descs[3];
    const unsigned n = node->GetFilters(descs, 3);
    if (n == 0)
    {
        self->pFilters.Clear();
        return nullptr;
    }
    Ptr<Render::FilterSet> set;
    set.Adopt(new Render::FilterSet());
    for (unsigned i = 0; i < n; ++i)
    {
        const Render::TreeText::FilterDesc& d = descs[i];
        Ptr<Render::Filter> filter;
        // A kind that is neither drop shadow nor glow is treated as blur.
        const uint32_t type = d.FilterKind == Render::TreeText::FilterDesc::Kind_DropShadow
                                  ? Render::Filter_DropShadow
                              : d.FilterKind == Render::TreeText::FilterDesc::Kind_Glow ? Render::Filter_Glow
                                                                                        : Render::Filter_Blur;
        Render::FilterParams params(type);
        if (type == Render::Filter_Glow) params.Colors[0] = Render::Color(0xFFFF0000u);
        // The node's blur radii are in pixels and the filter's in twips, so 4 becomes 80.
        params.BlurX = d.BlurX * 20.0f;
        params.BlurY = d.BlurY * 20.0f;
        params.Passes = 1;
        // Strength changes from a percentage to a factor: 150 becomes 1.5.
        params.Strength = d.Strength / 100.0f;
        if (type != Render::Filter_Blur)
        {
            params.Colors[0] = Render::Color(d.Color);
            // The two top flag bits are carried over in place, while 0x20 has to be translated to
            // the knockout mode bit.
            params.Mode |= (d.Flags & 0xC0) | ((d.Flags & 0x20) ? Render::FilterParams::Mode_Knockout : 0u);
        }
        // The angle goes from degrees to radians, so 45 becomes about 0.785, and the distance from
        // pixels to twips.
        if (type == Render::Filter_DropShadow)
            filter.Adopt(new Render::DropShadowFilter(params, float(d.Angle * 3.14159265358979323846 / 180.0),
                                                      d.Distance * 20.0f));
        else if (type == Render::Filter_Glow)
            filter.Adopt(new Render::GlowFilter(params));
        else
            filter.Adopt(new Render::BlurFilter(params));
        if (filter) set->AddFilter(filter.GetPtr());
    }
    // Keeping the set means that later calls return the same object instead of building another.
    self->pFilters = set;
    return pFilters.GetPtr();
}

// ---- Text

void TextField::NotifyTextChanged(bool second)
{
    AS3::AvmTextField* b = GetAvmTextField();
    if (!b) return;
    b->OnTextChanged();
    // The second event belongs to edits: typing, ReplaceText and InsertTextAtCaret pass true.
    // SetTextValue passes false, so replacing the whole text raises only the first.
    if (second) b->OnChanged();
}

namespace
{

// Combines formats with the document's current defaults: the defaults on top when defaultsWin,
// else the formats on top of them. A format the document lacks leaves the given one.
void MergeDocumentDefaults(const DocumentView::ViewText& doc, Ptr<TextFormat>& text,
                           Ptr<ParagraphFormat>& paragraph, bool defaultsWin)
{
    // In a merge the argument's settings win. With red given and blue as the document default,
    // defaultsWin yields blue and otherwise red. The result replaces the caller's pointer; the
    // document's own format is not touched here.
    if (const TextFormat* current = doc.GetDefaultTextFormat())
        if (Ptr<TextFormat> m = defaultsWin ? text->Merge(*current) : current->Merge(*text)) text = m;
    if (const ParagraphFormat* current = doc.GetDefaultParagraphFormat())
        if (Ptr<ParagraphFormat> m = defaultsWin ? paragraph->Merge(*current) : current->Merge(*paragraph))
            paragraph = m;
}

} // namespace

void TextField::ParseHtmlIntoDocument(const char* text, int64_t size)
{
    Ptr<TextFormat> textFormat;
    Ptr<ParagraphFormat> paragraphFormat;
    DocumentView::ViewText* doc = pDocument->GetDocument();
    // The formats come from the heap that holds the document view.
    MemoryHeap* heap = Memory::GetAllocHeap(pDocument.GetPtr());
    textFormat.Adopt(new (heap) TextFormat(heap));
    paragraphFormat.Adopt(new (heap) ParagraphFormat());
    GetInitialFormats(textFormat.GetPtr(), paragraphFormat.GetPtr());
    // When the bit is set, the definition's formats are used alone as the base for the tags.
    // Otherwise the document's current defaults take part, and the ScriptField flag decides which
    // side wins.
    if (!(DisplayFlags & 0x0001) && doc)
    {
        // A field made by script has no definition formats of its own to keep: its current
        // defaults (defaultTextFormat) win over the standard ones, as when its defaults are reset.
        MergeDocumentDefaults(*doc, textFormat, paragraphFormat,
                              pDef && pDef->HasFlag(EditTextDef::ScriptField));
    }
    HtmlImageTagInfoArray images;
    pDocument->ParseHtml(text, size, &images, (TextFieldFlags & Flag_CondenseWhite) != 0, GetStyleSheet(),
                         textFormat.GetPtr(), paragraphFormat.GetPtr());
    // The parser only collects image tags; they are dealt with once the text around them is in the
    // document.
    if (images.GetSize()) ProcessImageTags(images);
}

// The length is taken up to the first NUL; text that may contain one needs the overload with a
// length.
bool TextField::SetTextValue(const char* text, bool html, bool notify)
{
    return SetTextValue(text, text ? std::strlen(text) : 0, html, notify, nullptr, 0);
}

// Applies text as the field's new source. It returns false when there is no document, or when the
// same bytes are already the source and nothing forces a reapply. If wide is given it must hold
// the same text in UTF-16; it is used only for plain text, while the UTF-8 form still becomes the
// source.
bool TextField::SetTextValue(const char* text, size_t length, bool html, bool notify, const char16_t* wide,
                             uint64_t wideCount)
{
    if (!text) text = "";
    if (!pDocument) return false;
    // 1.
    if (!(TextFieldFlags & Flag_ForceUpdate) && SourceText.GetSize() == length &&
        std::memcmp(SourceText.ToCStr(), text, length) == 0)
        return false;
    // 2.
    TextFieldFlags &= ~Flag_ForceUpdate;
    // With a style sheet the text is parsed as HTML whatever the caller asked for, and the field
    // stays in HTML mode afterwards.
    if (HasStyleSheet())
    {
        TextFieldFlags |= Flag_Html;
        html = true;
    }
    // 3. The text may be the source itself: copy before anything replaces it.
    String source(text, length);
    SourceText = source;
    // Flag_HtmlText records how this source was read, so AdvanceFrame can apply it again in the
    // same way. Flag_Html is the mode of the field and may differ from it.
    if (html)
        TextFieldFlags |= Flag_HtmlText;
    else
        TextFieldFlags &= ~Flag_HtmlText;
    // 5. (The translator of step 4 is a host state this system never installs.)
    if (html)
        ParseHtmlIntoDocument(source.ToCStr(), int64_t(length));
    else if (wide)
        // The caller's own units: no decoding of what was just encoded.
        pDocument->SetText(wide, int64_t(wideCount));
    else
        pDocument->SetText(source.ToCStr(), int64_t(length));
    // The editor has to learn of the replaced text before its caret and selection are brought into
    // range.
    if (TextEditor* e = GetEditor()) e->OnDocumentChanged(0);
    // 6.
    RefreshAfterTextChange();
    // 7.
    if (HasStyleSheet() && HasLinks())
        CollectUrlZones();
    else if (pTextFieldObject)
    {
        // Zones collected from the old text refer to positions in it, so they are dropped when the
        // new text supplies none.
        pTextFieldObject->ClearZones();
        pTextFieldObject->ResetLinkStates();
    }
    // 8.
    if (notify) NotifyTextChanged(false);
    // 9.
    TextFieldFlags |= Flag_PositionStale;
    SetDirtyFlag();
    return true;
}

// Pulls caret and selection back inside a text that may have become shorter: a caret at 20 in a
// text now 5 long moves to 5. The two selection ends are limited separately, so a backward
// selection stays backward. In a read-only field only the selection is adjusted.
void TextField::RefreshAfterTextChange()
{
    TextEditor* e = GetEditor();
    if (!e || !pDocument->GetDocument()) return;
    const int64_t length = int64_t(pDocument->GetDocument()->GetLength());
    if (!e->IsReadOnly() && e->GetCursorPos() > length) e->SetCursorPos(length, false);
    // A selection past the new end would answer indexes outside the text.
    const int64_t a = pDocument->GetSelectionStart(), b = pDocument->GetSelectionEnd();
    if (a > length || b > length) pDocument->SetSelection(std::min(a, length), std::min(b, length), true);
}

void TextField::SetText(const char16_t* text, bool html, int64_t count)
{
    // The caller sets the field's HTML mode here, and this applies even if the text turns out to
    // be unchanged.
    if (html)
        TextFieldFlags |= Flag_Html;
    else
        TextFieldFlags &= ~Flag_Html;
    if (!text) text = u"";
    // A negative count means that the text ends at its first NUL.
    uint64_t n = count < 0 ? std::char_traits<char16_t>::length(text) : uint64_t(count);
    // Short texts are converted on the stack: script sets text every frame.
    char stackBuffer[StackTextBytes];
    char* out = stackBuffer;
    char* heapBuffer = nullptr;
    // One unit takes at most three bytes, because a surrogate pair makes four bytes out of two
    // units. With the closing NUL, 100 units need at most 301 bytes.
    if (3 * n + 1 > StackTextBytes)
    {
        heapBuffer = static_cast<char*>(Memory::Alloc(size_t(3 * n + 1)));
        // If no memory can be had, the present text stays in place.
        if (!heapBuffer) return;
        out = heapBuffer;
    }
    size_t w = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        // Four ASCII units at a time: none above 0x7F and none 0.
        while (i + 4 <= n)
        {
            uint64_t v;
            // Copying the bytes avoids an unaligned or wrongly typed read of the text.
            std::memcpy(&v, text + i, 8);
            // The first mask catches a unit of 0x80 or more. The second finds a zero unit:
            // subtracting 1 from 0 borrows and sets its top bit, which the original unit did not
            // have. Either case leaves the block to the one-unit code below.
            if ((v & 0xFF80FF80FF80FF80ull) || ((v - 0x0001000100010001ull) & ~v & 0x8000800080008000ull))
                break;
            // Takes the units out of the word from the lowest upward, which matches their order in
            // memory on a little-endian machine.
            out[w] = char(v), out[w + 1] = char(v >> 16), out[w + 2] = char(v >> 32),
            out[w + 3] = char(v >> 48);
            w += 4;
            i += 4;
        }
        // The fast loop may have used up the text, so the end is tested again before the next unit
        // is read.
        if (i >= n) break;
        uint32_t c = text[i];
        if (c < 0x80)
        {
            if (c == 0)
            {
                // The text ends at a NUL, in both forms.
                n = i;
                break;
            }
            out[w++] = char(c);
            continue;
        }
        if (Render::Text::IsHighSurrogate(char16_t(c)) && i + 1 < n &&
            Render::Text::IsLowSurrogate(text[i + 1]))
        {
            // Joins the pair into one code point and steps over its second half. D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
            out[w++] = char(0xF0 | (c >> 18));
            out[w++] = char(0x80 | ((c >> 12) & 0x3F));
            out[w++] = char(0x80 | ((c >> 6) & 0x3F));
            out[w++] = char(0x80 | (c & 0x3F));
            continue;
        }
        // Half a surrogate pair has no valid UTF-8 form, so the replacement character is written,
        // as EF BF BD.
        if (Render::Text::IsHighSurrogate(char16_t(c)) || Render::Text::IsLowSurrogate(char16_t(c)))
            c = 0xFFFD;
        if (c < 0x800)
        {
            // Two bytes: U+00E9 becomes C3 A9.
            out[w++] = char(0xC0 | (c >> 6));
            out[w++] = char(0x80 | (c & 0x3F));
        }
        else
        {
            // Three bytes: U+20AC becomes E2 82 AC.
            out[w++] = char(0xE0 | (c >> 12));
            out[w++] = char(0x80 | ((c >> 6) & 0x3F));
            out[w++] = char(0x80 | (c & 0x3F));
        }
    }
    out[w] = 0;
    SetTextValue(out, w, html, true, text, n);
    // SetTextValue has made its own copy of the bytes, so the buffer can go at once.
    if (heapBuffer) Memory::Free(heapBuffer);
}

ASString TextField::GetText(bool html) const
{
    ASStringManager* strings = StringsFor(this);
    if (!pDocument) return strings->GetEmptyString();
    if (html)
    {
        // A binding that asks for source HTML gets back the very string that was set; otherwise
        // the HTML is produced from the document. If the field is not in HTML mode, a request for
        // HTML falls through to the plain text.
        AS3::AvmTextField* b = GetAvmTextField();
        if (b && b->UsesSourceHtml()) return strings->CreateString(SourceText);
        if (TextFieldFlags & Flag_Html) return strings->CreateString(pDocument->GetHtml());
    }
    return strings->CreateString(pDocument->GetText());
}

ASString TextField::GetHtmlTextString() const
{
    ASStringManager* strings = StringsFor(this);
    return pDocument ? strings->CreateString(pDocument->GetHtml()) : strings->GetEmptyString();
}

void TextField::ReplaceText(uint32_t begin, uint32_t end, const char16_t* text, uint32_t count)
{
    if (!pDocument) return;
    // Null text is passed on with a count of 0, which makes the call a plain removal of the range.
    pDocument->ReplaceText(text ? text : u"", int64_t(begin), int64_t(end), int64_t(text ? count : 0));
    if (TextEditor* e = GetEditor()) e->OnDocumentChanged(0);
    RefreshAfterTextChange();
    NotifyTextChanged(true);
    // The document no longer matches SourceText, so setting that source again must not be taken
    // for a repeat.
    TextFieldFlags |= Flag_ForceUpdate;
    SetDirtyFlag();
}

void TextField::SetTextColor(uint32_t rgb)
{
    if (!pDocument || !pDocument->GetDocument()) return;
    MemoryHeap* heap = Memory::GetAllocHeap(pDocument.GetPtr());
    TextFormat f(heap);
    f.SetColor(rgb & 0xFFFFFFu);
    // The colour is first put on the text that is there; the default format below then carries it
    // to text that arrives later.
    pDocument->SetTextFormat(&f);
    DocumentView::ViewText* doc = pDocument->GetDocument();
    if (TextFormat* d = doc->GetDefaultTextFormat())
    {
        // Merging changes only the colour and leaves the other settings of the default format as
        // they were.
        Ptr<TextFormat> merged = d->Merge(f);
        if (merged) doc->SetDefaultTextFormat(merged.GetPtr());
    }
    else
        doc->SetDefaultTextFormat(&f);
    TextFieldFlags |= Flag_ForceUpdate;
    SetDirtyFlag();
}

uint32_t TextField::GetTextColor() const
{
    // The answer comes from the default format, so a colour given to a part of the text does not
    // show here.
    const DocumentView::ViewText* doc = pDocument ? pDocument->GetDocument() : nullptr;
    const TextFormat* d = doc ? doc->GetDefaultTextFormat() : nullptr;
    return d ? d->GetColor() & 0xFFFFFFu : 0;
}

double TextField::GetTextWidth() const
{
    // The document measures in twips: 2000 reads as 100 pixels.
    return pDocument ? pDocument->GetTextWidth() * 0.05 : 0.0;
}

double TextField::GetTextHeight() const
{
    return pDocument ? pDocument->GetTextHeight() * 0.05 : 0.0;
}

void TextField::ResetToDefaultFormats()
{
    DocumentView::ViewText* doc = pDocument ? pDocument->GetDocument() : nullptr;
    if (!doc) return;
    MemoryHeap* heap = Memory::GetAllocHeap(pDocument.GetPtr());
    Ptr<TextFormat> text;
    Ptr<ParagraphFormat> paragraph;
    text.Adopt(new (heap) TextFormat(heap));
    paragraph.Adopt(new (heap) ParagraphFormat());
    // A script field starts from the standard values and lets the document's current defaults
    // override them. Other fields do the reverse: the definition's formats go on top of the
    // document's defaults.
    if (pDef && pDef->HasFlag(EditTextDef::ScriptField))
    {
        text->InitByDefaultValues();
        paragraph->InitByDefaultValues();
        MergeDocumentDefaults(*doc, text, paragraph, true);
    }
    else
    {
        GetInitialFormats(text.GetPtr(), paragraph.GetPtr());
        MergeDocumentDefaults(*doc, text, paragraph, false);
    }
    doc->SetDefaultTextFormat(text.GetPtr());
    doc->SetDefaultParagraphFormat(paragraph.GetPtr());
    // The source has to be applied again, even if unchanged, for the new defaults to reach it.
    TextFieldFlags |= Flag_ForceUpdate;
}

// ---- Selection and caret

void TextField::SetSelection(int64_t begin, int64_t end)
{
    // The selection is set through the editor, so a field without one gets it here.
    TextEditor* e = CreateEditor();
    if (!e) return;
    const int64_t length = int64_t(pDocument->GetDocument() ? pDocument->GetDocument()->GetLength() : 0);
    // Both ends are limited to the text: in a text of length 5, -3 and 9 become 0 and 5. They are
    // not swapped, so begin may lie after end.
    begin = std::min(std::max<int64_t>(begin, 0), length);
    end = std::min(std::max<int64_t>(end, 0), length);
    e->SetSelection(begin, end);
    SetDirtyFlag();
}

uint32_t TextField::GetBeginIndex() const
{
    if (!GetEditor()) return 0;
    const int64_t a = pDocument->GetSelectionStart(), b = pDocument->GetSelectionEnd();
    // A selection may run backwards, so the smaller end is the beginning; a negative value counts
    // as 0.
    return uint32_t(std::max<int64_t>(std::min(a, b), 0));
}

uint32_t TextField::GetEndIndex() const
{
    if (!GetEditor()) return 0;
    const int64_t a = pDocument->GetSelectionStart(), b = pDocument->GetSelectionEnd();
    return uint32_t(std::max<int64_t>(std::max(a, b), 0));
}

int64_t TextField::GetCaretIndex() const
{
    const TextEditor* e = GetEditor();
    if (!e) return -1;
    // -1 also stands for a field that has an editor but can be neither edited nor selected, since
    // it shows no caret to ask about.
    if (IsReadOnly() && !IsSelectable()) return -1;
    return e->GetCursorPos();
}

bool TextField::IsReadOnly() const
{
    // Once there is an editor its flag decides; the definition answers only until then.
    if (const TextEditor* e = GetEditor()) return e->IsReadOnly();
    return pDef && pDef->HasFlag(EditTextDef::ReadOnly);
}

bool TextField::IsSelectable() const
{
    if (const TextEditor* e = GetEditor()) return (e->Flags & TextEditor::Editor_Selectable) != 0;
    return pDef && pDef->HasFlag(EditTextDef::Selectable);
}

void TextField::SetSelectable(bool on)
{
    if (on)
    {
        // Switching selection on may create the editor, while switching it off only touches one
        // that exists.
        if (TextEditor* e = CreateEditor()) e->Flags |= TextEditor::Editor_Selectable;
    }
    else if (TextEditor* e = GetEditor())
        e->Flags &= uint16_t(~TextEditor::Editor_Selectable);
}

// Types text as if at the caret, replacing a selection if there is one. It returns false when the
// field has no editable editor, text is null, or the document took none of a text that was not
// empty.
bool TextField::InsertTextAtCaret(const char16_t* text, int64_t count)
{
    TextEditor* e = GetEditor();
    if (!e || e->IsReadOnly() || !text) return false;
    const int64_t n = count < 0 ? int64_t(std::char_traits<char16_t>::length(text)) : count;
    DocumentView::EditRecord r;
    int64_t lo = pDocument->GetSelectionStart(), hi = pDocument->GetSelectionEnd();
    // The edit record needs its start before its end, and a selection made backwards has them the
    // other way round.
    if (lo > hi) std::swap(lo, hi);
    uint64_t done;
    if (lo >= 0 && hi > lo)
    {
        r.Start = lo, r.End = hi, r.Text = text, r.Count = n;
        done = pDocument->EditText(DocumentView::Edit_ReplaceByText, r);
    }
    else
    {
        r.Start = e->GetCursorPos(), r.Text = text, r.Count = n;
        lo = r.Start;
        done = pDocument->EditText(DocumentView::Edit_InsertText, r);
    }
    // Zero units taken means a refusal only if there was something to insert; empty text over a
    // selection is a valid deletion.
    if (!done && n) return false;
    // The replaced selection is gone: the caret follows the new text.
    e->SetSelection(lo + int64_t(done), lo + int64_t(done));
    NotifyTextChanged(true);
    SetDirtyFlag();
    return true;
}

void TextField::SetOverwriteMode(bool on)
{
    if (TextEditor* e = GetEditor())
    {
        if (on)
            e->Flags |= TextEditor::Editor_Overwrite;
        else
            e->Flags &= uint16_t(~TextEditor::Editor_Overwrite);
    }
}

// Switches only the editor's focus state; the script events and the controller bookkeeping belong
// to OnFocusChange.
void TextField::SetFocusedState(bool focused, bool redraw)
{
    TextEditor* e = GetEditor();
    if (!e) return;
    if (focused)
        e->OnSetFocus();
    else
        e->OnKillFocus();
    if (redraw) SetDirtyFlag();
}

const String* TextField::GetEditorRestrict() const
{
    const TextEditor* e = GetEditor();
    // The pointer leads into the editor's own restriction, so it must not be kept past
    // ResetEditorRestrict or the editor's end.
    return e && e->GetRestrict() ? &e->GetRestrict()->Text : nullptr;
}

void TextField::ResetEditorRestrict()
{
    if (TextEditor* e = GetEditor()) e->ClearRestrict();
}

// ---- Appearance

void TextField::SetBackground(bool on)
{
    if (!pDocument) return;
    // The top byte is the on switch and the low 24 bits are the colour, so switching off keeps the
    // colour for later: 0xFF336699 becomes 0x00336699.
    pDocument->BackgroundColor = (pDocument->BackgroundColor & 0xFFFFFFu) | (on ? 0xFF000000u : 0u);
    SetDirtyFlag();
}

void TextField::SetBackgroundColor(uint32_t rgb)
{
    if (!pDocument) return;
    // The reverse of the switch above: the colour changes while the on or off state in the top
    // byte stays.
    pDocument->BackgroundColor = (pDocument->BackgroundColor & 0xFF000000u) | (rgb & 0xFFFFFFu);
    SetDirtyFlag();
}

void TextField::SetBorder(bool on)
{
    if (!pDocument) return;
    pDocument->BorderColor = (pDocument->BorderColor & 0xFFFFFFu) | (on ? 0xFF000000u : 0u);
    SetDirtyFlag();
}

void TextField::SetBorderColor(uint32_t rgb)
{
    if (!pDocument) return;
    pDocument->BorderColor = (pDocument->BorderColor & 0xFF000000u) | (rgb & 0xFFFFFFu);
    SetDirtyFlag();
}

bool TextField::HasBackground() const
{
    return pDocument && (pDocument->BackgroundColor >> 24) != 0;
}

uint32_t TextField::GetBackgroundColor() const
{
    return pDocument ? pDocument->BackgroundColor & 0xFFFFFFu : 0;
}

bool TextField::HasBorder() const
{
    return pDocument && (pDocument->BorderColor >> 24) != 0;
}

uint32_t TextField::GetBorderColor() const
{
    return pDocument ? pDocument->BorderColor & 0xFFFFFFu : 0;
}

// ---- Script side

void TextField::SetScriptRecord(ScriptRecord* record)
{
    // The field takes ownership: an earlier record is deleted here and the last one in the
    // destructor. Setting the same record again must not free it.
    if (pScriptRecord && pScriptRecord != record) delete pScriptRecord;
    pScriptRecord = record;
}

bool TextField::HasStyleSheet() const
{
    AS3::AvmTextField* b = GetAvmTextField();
    return b && b->HasStyleSheet();
}

Render::Text::TextStyleSheet* TextField::GetStyleSheet() const
{
    // A sheet on the text field object comes before the binding's. HasStyleSheet asks only the
    // binding.
    if (pTextFieldObject && pTextFieldObject->StyleSheet) return pTextFieldObject->StyleSheet.GetPtr();
    AS3::AvmTextField* b = GetAvmTextField();
    return b ? b->GetStyleSheet() : nullptr;
}

bool TextField::IsImeEnabled() const
{
    return !(TextFieldFlags & (Flag_ImeDisabled | Flag_Password)) && !IsReadOnly();
}

// ---- Value objects

void TextField::FillDisplayInfo(Value::DisplayInfo* info)
{
    UpdatePositionFromView(true);
    GeomData g;
    GetGeomData(&g);
    const RectF r = pDocument ? pDocument->ViewRect : RectF();
    // Computed from the matrix once more because a field without a geometry record has no stored
    // position to read.
    const PointF p = GetMatrix().Transform(PointF{r.x1, r.y1});
    info->X = RoundHalfAway(p.x) * 0.05;
    info->Y = RoundHalfAway(p.y) * 0.05;
    info->XScale = g.XScale;
    info->YScale = g.YScale;
    info->Rotation = g.Rotation;
    info->Alpha = GetAlphaPercent();
    info->Visible = GetVisible();
    info->Z = g.Z;
    info->XRotation = g.XRotation;
    info->YRotation = g.YRotation;
    info->ZScale = g.ZScale;
    info->FieldOfView = GetFieldOfView();
    info->SetMask = 0x7FF;
}

void TextField::ApplyDisplayInfoPosition(const Value::DisplayInfo& info)
{
    GeomData g;
    GetGeomData(&g);
    // An axis the mask leaves out is set to the position held in the geometry data, read before
    // either setter runs. That data is in twips and SetX expects pixels, hence the factor.
    const double x = (info.SetMask & Value::DisplayInfo::Set_X) ? info.X : g.X * 0.05;
    const double y = (info.SetMask & Value::DisplayInfo::Set_Y) ? info.Y : g.Y * 0.05;
    SetX(x);
    SetY(y);
}

// ---- Advance

namespace
{

void Reevaluate(InteractiveObject* object)
{
    // A field already marked to leave the optimized list counts as no longer being on it.
    const bool inList = (object->InteractiveFlags & InteractiveObject::IFlag_InOptPlayList) &&
                        !(object->InteractiveFlags & InteractiveObject::IFlag_LeaveOptPlayList);
    const int status = object->CheckAdvanceStatus(inList);
    // A status of 1 adds the object, but only if it is on the main play list. A status of -1 only
    // marks it to leave, and 0 changes nothing.
    if (status == 1 && object->IsInPlayList())
        object->AddToOptimizedPlayList();
    else if (status == -1)
        object->InteractiveFlags |= InteractiveObject::IFlag_LeaveOptPlayList;
}

void JoinPlayList(InteractiveObject* object)
{
    // The main list comes first, because Reevaluate refuses to optimize an object that is not on
    // it.
    if (!object->IsInPlayList()) object->AddToPlayList();
    Reevaluate(object);
}

} // namespace

void TextField::SetStateChangeFlags(uint8_t flags)
{
    InteractiveObject::SetStateChangeFlags(flags);
    InteractiveFlags |= IFlag_LayoutPending;
    TextFieldFlags |= Flag_NeedsAdvance;
    // Flag_NeedsAdvance has to be set by now, since it is what makes CheckAdvanceStatus report
    // that the field needs advancing.
    JoinPlayList(this);
}

// Works in a fixed order: layout and font changes, the pending state of the script side, the frame
// notice, then the caret. The local reset flag keeps the source from being applied twice in one
// pass. State changes are cleared through the base class, because this class's own setter would
// raise its flags again.
void TextField::AdvanceFrame(bool nextFrame, float framePos)
{
    (void)framePos;
    MovieImpl* movie = GetMovieImpl();
    bool reset = false;
    // 1.
    const uint8_t changes = GetStateChangeFlags();
    if ((changes || (movie && (movie->Flags2 & MovieImpl::Flag2_FontsChanged))) && pDocument)
    {
        InteractiveFlags &= ~uint32_t(IFlag_LayoutPending);
        pDocument->StateFlags |= DocumentView::State_FullRelayout;
        TextFieldFlags |= Flag_ForceUpdate;
        // This bit asks for the source to be parsed again; the other changes only need the new
        // layout requested above.
        if (changes & 0x8)
        {
            const String source = SourceText;
            SetTextValue(source, (TextFieldFlags & Flag_HtmlText) != 0, true);
            reset = true;
        }
    }
    // 2.
    InteractiveObject::SetStateChangeFlags(0);
    InteractiveFlags &= ~uint32_t(IFlag_LayoutPending);
    if (TextFieldFlags & Flag_NeedsAdvance)
    {
        // Cleared before the check, or the check would still see work to do and the field could
        // not leave the list.
        TextFieldFlags &= ~Flag_NeedsAdvance;
        Reevaluate(this);
    }
    // 3.
    if (AS3::AvmTextField* b = GetAvmTextField())
    {
        const int pending = b->GetPendingTextState();
        if (pending == Pending_Reset)
        {
            // The state is reset first because CheckAdvanceStatus reads it and would otherwise
            // answer 1 again.
            b->SetPendingTextState(Pending_None);
            Reevaluate(this);
            if (!reset)
            {
                // The text is its own unchanged source, so without the force flag SetTextValue
                // would return at once.
                TextFieldFlags |= Flag_ForceUpdate;
                const String source = SourceText;
                SetTextValue(source, (TextFieldFlags & Flag_HtmlText) != 0, true);
            }
        }
        else if (pending == Pending_Clear)
        {
            b->SetPendingTextState(Pending_None);
            Reevaluate(this);
        }
    }
    // 4.
    if (nextFrame)
    {
        if (TextFieldFlags & Flag_NotifyEachFrame)
            if (AS3::AvmTextField* b = GetAvmTextField()) b->OnFrameNotify();
        TextFieldFlags |= Flag_Advanced;
    }
    else
        TextFieldFlags &= ~Flag_Advanced;
    // 5.
    if (TextEditor* e = GetEditor())
    {
        const bool focused = movie && movie->IsFocused(this);
        // A field that is not focused still advances while its caret is shown.
        if (focused || (e->Flags & TextEditor::Editor_CursorShown))
        {
            // The movie counts microseconds and the editor wants seconds: 500000 becomes 0.5.
            e->Advance(movie ? double(movie->TimeElapsedUs) / 1e6 : 0.0);
            SetDirtyFlag();
        }
    }
    // 6.
    if (TextFieldFlags & Flag_ForceUpdate) SetDirtyFlag();
}

// Tells Reevaluate what to do with the field: 1 to put it on the optimized list, -1 to take it
// off, 0 to leave things as they are. Removed, static and barred fields have no place there.
int TextField::CheckAdvanceStatus(bool onOptimizedList)
{
    if ((InteractiveFlags & (IFlag_NoAdvance04 | IFlag_NoAdvance08)) || (Flags & Flag_RemovePending) ||
        (pDef && pDef->HasFlag(EditTextDef::WasStatic)))
        return onOptimizedList ? -1 : 0;
    bool needed = (TextFieldFlags & (Flag_NeedsAdvance | Flag_NotifyEachFrame)) != 0;
    if (!needed && GetVisible())
    {
        if (const TextEditor* e = GetEditor())
        {
            MovieImpl* movie = GetMovieImpl();
            const bool focused = movie && movie->IsFocused(this);
            // The caret is what needs the frames: either the field is editable and focused, or a
            // caret is still shown.
            needed = (!e->IsReadOnly() && focused) || (e->Flags & TextEditor::Editor_CursorShown);
        }
    }
    if (needed && !onOptimizedList) return 1;
    int answer = needed ? 0 : (onOptimizedList ? -1 : 0);
    if (AS3::AvmTextField* b = GetAvmTextField())
    {
        const int pending = b->GetPendingTextState();
        // A pending text state overrides the result above, so that AdvanceFrame gets to handle it.
        if (pending == Pending_Check || pending == Pending_Reset) answer = 1;
    }
    return answer;
}

void TextField::PinScriptObject()
{
    const char* initial = pDef ? pDef->InitialText.ToCStr() : "";
    // The initial text is set without a notice, so script does not take it for a change.
    SetTextValue(initial ? initial : "", (TextFieldFlags & Flag_Html) != 0, false);
    if (pDocument) pDocument->Format();
    const bool hadGeometry = Geom != nullptr;
    InteractiveObject::PinScriptObject();
    // A geometry record made by the call above starts at the matrix translation and not at the
    // view's corner, so it has to be recomputed before it is read.
    if (!hadGeometry) TextFieldFlags |= Flag_PositionStale;
}

void TextField::OnEventUnload()
{
    Flags |= Flag_Unloaded;
    SetDirtyFlag();
    InteractiveObject::OnEventUnload();
}

// ---- Focus

bool TextField::IsFocusAllowed(MovieImpl* movie, unsigned controller)
{
    if (pDef && pDef->HasFlag(EditTextDef::WasStatic)) return false;
    // One controller holds the field at a time. A negative number means it is free; while
    // controller 0 has it, controller 1 is refused.
    if (FocusedController < 0 || unsigned(FocusedController) == controller)
        return InteractiveObject::IsFocusAllowed(movie, controller);
    return false;
}

bool TextField::IsFocusAllowedUncached(MovieImpl* movie, unsigned controller)
{
    if (pDef && pDef->HasFlag(EditTextDef::WasStatic)) return false;
    if (FocusedController < 0 || unsigned(FocusedController) == controller)
        return InteractiveObject::IsFocusAllowedUncached(movie, controller);
    return false;
}

bool TextField::IsTabEnabled() const
{
    if ((pDef && pDef->HasFlag(EditTextDef::WasStatic)) || !GetVisible() || IsReadOnly()) return false;
    // Bit 0x40: script set the tab setting; bit 0x20 holds it.
    if (InteractiveFlags & 0x40) return (InteractiveFlags & 0x60) == 0x60;
    // With no setting from script the binding decides, and an editable field without a binding can
    // be reached by tab.
    AS3::AvmInteractiveObj* b = GetAvmIntObj();
    return b ? b->IsTabEnabled() : true;
}

bool TextField::IsFocusEnabled(unsigned method) const
{
    AS3::AvmInteractiveObj* b = GetAvmIntObj();
    return b && b->IsFocusEnabled(method);
}

// Updates selection, caret and controller first, then tells the editor and the base class, and
// last puts an editable field on the play list.
void TextField::OnFocusChange(bool gaining, InteractiveObject* otherObject, unsigned controller,
                              unsigned method)
{
    if (pDef && pDef->HasFlag(EditTextDef::WasStatic)) return;
    TextEditor* e = GetEditor();
    if (gaining)
    {
        // Focus by keyboard selects the whole text. Other methods leave the selection alone, so a
        // click keeps the caret it has placed.
        if (IsSelectable() && !(TextFieldFlags & Flag_NoSelectAllOnFocus) &&
            method == MovieImpl::FocusMethod_Keyboard)
            SetSelection(0, int64_t(pDocument->GetDocument() ? pDocument->GetDocument()->GetLength() : 0));
        FocusedController = int32_t(controller);
        if (e)
        {
            e->ResetBlink(true, false);
            SetDirtyFlag();
        }
    }
    else
    {
        FocusedController = -1;
        if (e)
        {
            if (IsSelectable() && !(TextFieldFlags & Flag_KeepSelectionOnBlur))
            {
                // On losing focus the selection shrinks to the caret's place unless a flag asks to
                // keep it.
                const int64_t c = e->GetCursorPos();
                e->SetSelection(c, c);
            }
            e->ResetBlink(false, false);
            SetDirtyFlag();
        }
    }
    // A field that is neither editable nor selectable needs no editor focus and no play list. Its
    // loss of focus is passed on in every case, its gain only if the binding allows that method.
    if (IsReadOnly() && !IsSelectable())
    {
        if (!gaining || IsFocusEnabled(method))
            InteractiveObject::OnFocusChange(gaining, otherObject, controller, method);
        return;
    }
    if (e)
    {
        if (gaining)
            e->OnSetFocus();
        else
            e->OnKillFocus();
    }
    InteractiveObject::OnFocusChange(gaining, otherObject, controller, method);
    // Runs on gain and on loss, so that the next advance can both start the caret and settle it
    // afterwards.
    if (e && !e->IsReadOnly())
    {
        TextFieldFlags |= Flag_NeedsAdvance;
        JoinPlayList(this);
    }
}

// ---- Keys and characters

bool TextField::OnKeyEvent(const EventId& event)
{
    uint32_t handled = 0;
    // A fresh mask each time: a key delivered this way is not held back by what other receivers
    // have handled.
    return OnKeyEvent(event, &handled);
}

void TextField::OnKeyRecord(const EventId& record, uint32_t* handledFlags)
{
    uint32_t local = 0;
    OnKeyEvent(record, handledFlags ? handledFlags : &local);
}

bool TextField::OnKeyEvent(const EventId& event, uint32_t* handledMask)
{
    if (pDef && pDef->HasFlag(EditTextDef::WasStatic)) return false;
    MovieImpl* movie = GetMovieImpl();
    if (!movie) return false;
    const unsigned group = movie->GetControllerFocusGroup(event.ControllerIndex);
    // The mask has one bit per focus group, so a key is handled once for each group. A group
    // number of 32 or more gets no bit, because such a shift would be undefined.
    const uint32_t bit = group < 32 ? 1u << group : 0u;
    if (*handledMask & bit) return false;
    if (movie->GetFocusedCharacter(event.ControllerIndex).GetPtr() != this) return false;
    // Script hears of the key before the editor acts on it, and also in a field whose editor takes
    // no keys.
    if (AS3::AvmTextField* b = GetAvmTextField()) b->OnKeyEvent(event);
    TextEditor* e = GetEditor();
    if (e && (!e->IsReadOnly() || (e->Flags & TextEditor::Editor_Selectable)))
    {
        // Keeps the low seven modifier bits and adds the record mark: 0x05 becomes 0x85.
        const uint8_t mods = uint8_t((event.Modifiers & 0x7F) | KeyRecordBit);
        if (event.Id == Event_KeyDown)
        {
            e->OnKeyDown(event.KeyCode, mods);
            // Overwrite mode flips after the editor has dealt with the key itself.
            if (event.KeyCode == Key_Insert) e->Flags ^= TextEditor::Editor_Overwrite;
        }
        else if (event.Id == Event_KeyUp)
            e->OnKeyUp(event.KeyCode, mods);
        SetDirtyFlag();
    }
    *handledMask |= bit;
    // True means the field had the focus and claimed the key, whether or not the editor made use
    // of it.
    return true;
}

bool TextField::OnCharInput(uint32_t character, unsigned keyboard)
{
    if (pDef && pDef->HasFlag(EditTextDef::WasStatic)) return false;
    MovieImpl* movie = GetMovieImpl();
    TextEditor* e = GetEditor();
    // The character counts as handled but is dropped. This covers a field without an editor as
    // well as typing from a controller that does not hold the focus.
    if (!movie || !e || (IsReadOnly() && !IsSelectable()) || FocusedController != int32_t(keyboard))
        return true;
    if (AS3::AvmTextField* b = GetAvmTextField())
    {
        ASStringManager* strings = GetStringManager();
        if (strings)
        {
            char16_t units[3] = {};
            size_t n = 0;
            if (character >= 0x10000 && character <= 0x10FFFF)
            {
                // Splits a code point above 0xFFFF into its pair: 0x1F600 gives D83D and DE00.
                units[n++] = char16_t(0xD800 + ((character - 0x10000) >> 10));
                units[n++] = char16_t(0xDC00 + ((character - 0x10000) & 0x3FF));
            }
            else
                units[n++] = char16_t(character);
            const ASString text(strings->CreateStringNode(units, n));
            // Script may cancel the character by answering false; it then never reaches the
            // editor.
            if (!b->OnTextInput(text, keyboard)) return true;
        }
    }
    // Without a binding every character is taken.
    e->OnChar(character);
    SetDirtyFlag();
    return true;
}

bool TextField::OnMouseWheel(int delta)
{
    if (!(TextFieldFlags & Flag_MouseWheelEnabled) || !pDocument) return false;
    // A positive delta scrolls towards the top: offset 5 with delta 3 gives 2. Signed 64-bit
    // arithmetic lets delta 9 give -4, which is then raised to 0, where an unsigned offset would
    // wrap round.
    const int64_t v = int64_t(pDocument->GetVScrollOffset()) - delta;
    const int64_t max = int64_t(pDocument->GetMaxVScroll());
    pDocument->SetVScrollOffset(std::min(std::max<int64_t>(v, 0), max));
    SetDirtyFlag();
    return true;
}

bool TextField::OnEvent(const EventId& event)
{
    if (!EventId::IsScriptMouseEvent(event.Id)) return DisplayObject::OnEvent(event);
    // Mouse events are offered to the binding as possible link clicks; without a binding they take
    // the ordinary path.
    AS3::AvmTextField* view = GetAvmTextField();
    return view ? view->OnLinkClick(event) : DisplayObject::OnEvent(event);
}

bool TextField::OfferEvent(const EventId& event)
{
    if (pDef && pDef->HasFlag(EditTextDef::WasStatic)) return false;
    // The field brings its caret and link states up to date before the script binding receives the
    // event.
    OnMouseRecord(event);
    return pBinding ? pBinding->OnEvent(event) : false;
}

void TextField::OnDragMove(const EventId& move)
{
    // The selection follows a pointer that left the field while the button is held.
    TextEditor* e = GetEditor();
    MovieImpl* movie = GetMovieImpl();
    MouseState* mouse = movie ? movie->GetMouseStateAt(move.ControllerIndex) : nullptr;
    // Moves count only while the editor itself is in a drag, so an idle field ignores a pointer
    // elsewhere.
    if (!e || !mouse || !(e->Flags & TextEditor::Editor_Dragging)) return;
    Matrix2x4 world;
    GetFullWorldMatrix(&world);
    const PointF local = world.TransformByInverse(PointF{mouse->X, mouse->Y});
    e->OnMouseMove(local.x, local.y);
    SetDirtyFlag();
}

uint32_t TextField::GetCursorType() const
{
    // A link comes before selectable text, so its cursor wins where both apply.
    if (TextFieldFlags & Flag_OverLink) return 1;
    if (IsSelectable()) return 2;
    return InteractiveObject::GetCursorType();
}

// ---- The mouse

void TextField::OnMouseRecord(const EventId& record)
{
    MovieImpl* movie = GetMovieImpl();
    if ((pDef && pDef->HasFlag(EditTextDef::WasStatic)) || !movie) return;
    // Script reached from here may release the last reference to the field, so one is held until
    // the method returns.
    Ptr<TextField> hold(this);
    const unsigned m = record.ControllerIndex;
    const uint64_t* none = nullptr;
    bool restyled = false;
    // Link zones with states are kept only for HTML with a style sheet. Links without a sheet just
    // change the cursor further down.
    const bool linkHandling = HasStyleSheet() && (TextFieldFlags & Flag_Html) && HasLinks();
    // 1.
    if (record.Id == Record_MouseMove) DoMouseDrag(m);
    // 2.
    MouseState* mouse = movie->GetMouseStateAt(m);
    Ptr<InteractiveObject> top = mouse ? mouse->TopmostEntity.GetPtr() : Ptr<InteractiveObject>();
    if ((top.GetPtr() != this || record.Id == Record_RollOut) && linkHandling)
    {
        // The pointer is no longer on this field, so its link is let go: first the press, then the
        // hover.
        restyled |= ChangeUrlZoneState(Link_Release, m, none);
        restyled |= ChangeUrlZoneState(Link_RollOut, m, none);
        // The pointer is over no link of this field any more.
        TextFieldFlags &= ~Flag_OverLink;
    }
    TextEditor* e = GetEditor();
    bool skipEvent = false;
    // 3.
    if (top.GetPtr() != this && !(e && (e->Flags & TextEditor::Editor_Dragging))) goto done;
    // 4.
    if (!GetVisible())
    {
        // A hidden field skips the base class event and the notice about links as well.
        skipEvent = true;
        goto done;
    }
    // 5.
    {
        // These locals sit in a block of their own because goto may not jump past an initialized
        // variable into its scope.
        PointF local{0, 0};
        if (mouse)
        {
            Matrix2x4 world;
            GetFullWorldMatrix(&world);
            local = world.TransformByInverse(PointF{mouse->X, mouse->Y});
        }
        const uint32_t buttons = mouse ? mouse->Buttons : 0;
        uint64_t range[2] = {0, 0};
        const bool overLink =
            (linkHandling || ((TextFieldFlags & Flag_Html) && HasLinks())) && FindLinkAtPoint(local, range);
        switch (record.Id)
        {
        case Record_MouseMove:
        {
            if (e) e->OnMouseMove(local.x, local.y);
            bool decided = false;
            if (linkHandling)
            {
                if (overLink)
                {
                    // Zone is kept one higher than the index, so 0 can mean no zone: a stored 3 is
                    // zone 2. The comparison below takes the 1 off again.
                    const unsigned current = m < TextFieldObject::ControllerCount && pTextFieldObject
                                                 ? pTextFieldObject->Links[m].Zone
                                                 : 0;
                    const int64_t zone = pTextFieldObject ? pTextFieldObject->FindZone(range[0]) : -1;
                    // The pointer went straight from one link to another, so the old one is
                    // released and left before the new one is entered.
                    if (current && int64_t(current) - 1 != zone)
                    {
                        restyled |= ChangeUrlZoneState(Link_Release, m, none);
                        restyled |= ChangeUrlZoneState(Link_RollOut, m, none);
                    }
                    // Moving onto a link with the first button held shows it pressed instead of
                    // hovered.
                    restyled |= ChangeUrlZoneState((buttons & 1) ? Link_Press : Link_RollOver, m, range);
                    TextFieldFlags |= Flag_OverLink;
                }
                else
                {
                    restyled |= ChangeUrlZoneState(Link_Release, m, none);
                    restyled |= ChangeUrlZoneState(Link_RollOut, m, none);
                    TextFieldFlags &= ~Flag_OverLink;
                }
                decided = true;
            }
            else if ((TextFieldFlags & Flag_Html) && HasLinks())
            {
                SetTextFieldFlag(Flag_OverLink, overLink);
                decided = true;
            }
            else if (TextFieldFlags & Flag_OverLink)
            {
                // The field has lost its links while the pointer was over one, so the state left
                // behind is cleared and the cursor is chosen anew.
                restyled |= ChangeUrlZoneState(Link_RollOut, m, none);
                TextFieldFlags &= ~Flag_OverLink;
                decided = true;
            }
            // A field that has no links to deal with leaves the pointer's shape alone.
            if (decided) movie->ChangeMouseCursor(m, GetCursorType());
            break;
        }
        case Record_MouseDown:
            if (linkHandling && overLink && pTextFieldObject && pTextFieldObject->AreLinksLive() &&
                (buttons & 1))
                restyled |= ChangeUrlZoneState(Link_Press, m, range);
            if (e)
            {
                e->OnMouseDown(local.x, local.y, buttons);
                // A click can show a caret or begin a drag, so the need for advancing is checked
                // again.
                JoinPlayList(this);
            }
            break;
        case Record_MouseUp:
        case Record_ReleaseOutside:
            if (linkHandling)
            {
                // Releasing over a live link names that link. The call after it names none and so
                // also covers a button let go away from the link where it was pressed.
                if (overLink && pTextFieldObject && pTextFieldObject->AreLinksLive() && !(buttons & 1))
                    restyled |= ChangeUrlZoneState(Link_Release, m, range);
                restyled |= ChangeUrlZoneState(Link_Release, m, none);
            }
            if (e)
            {
                e->OnMouseUp(buttons);
                JoinPlayList(this);
            }
            break;
        default:
            break;
        }
        if (e) SetDirtyFlag();
    }
done:
    if (skipEvent) return;
    // 6.
    if (restyled)
    {
        // Script is told once per record, however many zones changed state above.
        if (AS3::AvmTextField* b = GetAvmTextField()) b->OnLinkStateChanged();
        SetDirtyFlag();
    }
    // A record is no script event, though it carries the same ids.
    DisplayObject::OnEvent(record);
}

} // namespace Lodestone::Fx
