#pragma once
// The text field: the interactive display object behind every DefineEditText a timeline places and
// every text field script makes. It owns a document view (the styled text and its layout) and, once
// the field can be edited or selected, a text editor for the cursor and the selection. It turns its
// definition into document settings and initial formats, sets plain or HTML text (images from IMG
// tags, link zones styled by the style sheet), routes focus, keys, characters, the wheel and the
// mouse to the editor, and draws through a text node bound to the view.
//
// The field is the view's listener through an embedded object; the script binding (AvmTextField)
// answers the field's questions and takes its notices. Every binding query has a neutral answer
// without a binding.
//
// Threading: the movie's thread; the text node hands the view to the render thread through its
// snapshots (the view's count is thread-safe for that reason).
// Ownership: definition, view, editor and filters are counted; the image substitutions, the script
// record and an owned text-field object die with the field.
#include "fx/Value.h"
#include "fx/core/InteractiveObject.h"
#include "fx/load/TextDefs.h"
#include "fx/text/DocumentView.h"
#include "fx/text/HtmlImageTagInfo.h"
#include "fx/text/StyleSheet.h"
#include "fx/text/TextEditor.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Render
{
class FilterSet;
}

namespace Lodestone::Fx
{

class MovieDef;
class RefCountBaseGC;
class ResourceBinding;
class Sprite;
class TextField;

namespace AS3
{
class AvmTextField;
}

// One link of the HTML text: its characters, the text as it was styled when the zones were
// collected, and how many controllers press and hover over it.
struct UrlZone
{
    uint64_t Start = 0;
    uint64_t Length = 0;
    Ptr<Render::Text::StyledText> SavedText;
    uint32_t PressCount = 0;
    uint32_t HoverCount = 0;
    uint64_t End() const { return Start + Length; }
};

// Where one controller is among the links.
struct UrlLinkState
{
    uint32_t Zone = 0; // 1-based index into the zone table; 0: none
    uint8_t Hovered = 0;
    uint8_t Pressed = 0;
};

// The script side's text-field object as far as the field uses it: whether links are live, the
// style sheet, the link zones (sorted by start, disjoint) and one link state per controller.
class TextFieldObject
{
public:
    enum : unsigned
    {
        ControllerCount = 6,
    };
    virtual ~TextFieldObject() = default;
    virtual bool AreLinksLive() const { return true; }

    // The zone holding position, or -1.
    int64_t FindZone(uint64_t position) const;
    // Inserts keeping the table sorted and disjoint: overlapped zones are split or trimmed, and a
    // neighbour that touches with the same saved text and counts is merged.
    void InsertZone(const UrlZone& zone);
    void ClearZones();
    void ResetLinkStates();

    Ptr<Render::Text::TextStyleSheet> StyleSheet;
    ArrayLH<UrlZone> Zones;
    UrlLinkState Links[ControllerCount];
};

class TextField : public InteractiveObject
{
public:
    enum : uint32_t
    {
        // Auto-size on; the view's auto-size bits and alignment say how.
        Flag_AutoSize = 0x1,
        Flag_Html = 0x2,
        Flag_Password = 0x4,
        Flag_NoTranslate = 0x8,
        Flag_CondenseWhite = 0x10,
        Flag_OverLink = 0x20,
        Flag_Advanced = 0x40,
        Flag_MouseWheelEnabled = 0x80,
        Flag_EditorOption = 0x100,
        Flag_KeepSelectionOnBlur = 0x200,
        Flag_NoSelectAllOnFocus = 0x400,
        Flag_ImeDisabled = 0x800,
        Flag_HtmlText = 0x1000,
        Flag_PositionStale = 0x2000,
        Flag_NeedsAdvance = 0x4000,
        Flag_NotifyEachFrame = 0x8000,
        Flag_ForceUpdate = 0x10000,
    };
    // Kinds of ChangeUrlZoneState.
    enum : unsigned
    {
        Link_Press = 0,
        Link_Release = 1,
        Link_RollOver = 2,
        Link_RollOut = 3,
    };
    // Mouse records OnMouseRecord acts on.
    enum : uint32_t
    {
        Record_MouseMove = 0x08,
        Record_MouseDown = 0x10,
        Record_MouseUp = 0x20,
        Record_ReleaseOutside = 0x1000,
        Record_RollOut = 0x4000,
    };
    // Key events of OnKeyEvent.
    enum : uint32_t
    {
        Event_KeyDown = 0x40,
        Event_KeyUp = 0x80,
    };
    // Pending text states the binding reports.
    enum : int
    {
        Pending_None = 0,
        Pending_Check = 1,
        Pending_Reset = 2,
        Pending_Clear = 3,
    };
    // Conversions in SetText up to this many UTF-8 bytes use the stack.
    static constexpr unsigned StackTextBytes = 512;

    // movieDef may be null (no resource binding: fonts by id do not resolve).
    TextField(EditTextDef* def, MovieDef* movieDef, AS3::ScriptRoot* scriptRoot, DisplayObjectBase* parent,
              int32_t id);
    ~TextField() override;

    // ---- Display-object overrides
    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override;
    void UpdateTransform3D() override;
    void SetX(double v) override;
    void SetY(double v) override;
    double GetX() const override;
    double GetY() const override;
    void SetXScale(double v) override;
    void SetYScale(double v) override;
    void SetRotation(double v) override;
    void SetWidth(double v) override;
    void SetHeight(double v) override;
    void SetFilters(const Render::FilterSet* filters) override;
    const Render::FilterSet* GetFilters() const override;
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override;
    Render::RectF GetRectBounds(const Render::Matrix2x4& m) const override;
    bool PointTestLocal(Render::PointF p, uint8_t mode) const override;
    int GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query) override;
    CharacterDef* GetCharacterDef() const override { return pDef.GetPtr(); }
    void AdvanceFrame(bool nextFrame, float framePos) override;
    void PinScriptObject() override;
    // The script root's mouse events go to the binding's text-field view (link clicks); everything
    // else, the field's own mouse records included, to the binding's event handling.
    bool OnEvent(const EventId& event) override;
    void OnEventUnload() override;
    void SetStateChangeFlags(uint8_t flags) override;
    int GetType() const override { return Type_TextField; }

    // ---- Interactive overrides
    bool IsFocusAllowed(MovieImpl* movie, unsigned controller) override;
    bool IsFocusAllowedUncached(MovieImpl* movie, unsigned controller) override;
    bool IsTabEnabled() const override;
    bool IsFocusRectEnabled() const override { return false; }
    bool IsFocusEnabled(unsigned method) const override;
    void OnFocusChange(bool gaining, InteractiveObject* otherObject, unsigned controller,
                       unsigned method) override;
    bool OnKeyEvent(const EventId& event) override;
    // handledMask: one bit per focus group; a group that already took the key is passed over.
    bool OnKeyEvent(const EventId& event, uint32_t* handledMask);
    void OnKeyRecord(const EventId& record, uint32_t* handledFlags) override;
    bool OnCharInput(uint32_t character, unsigned keyboard) override;
    bool OnMouseWheel(int delta) override;
    void OnMouseRecord(const EventId& record) override;
    bool OfferEvent(const EventId& event) override;
    void OnDragMove(const EventId& move) override;
    int CheckAdvanceStatus(bool onOptimizedList) override;
    uint32_t GetCursorType() const override;

    // ---- Text
    // False (nothing changes) when text equals the last one and no update is forced.
    bool SetTextValue(const char* text, bool html, bool notify);
    bool SetTextValue(const String& text, bool html, bool notify)
    {
        return SetTextValue(text.ToCStr(), html, notify);
    }
    // count -1: up to the NUL.
    void SetText(const char16_t* text, bool html, int64_t count = -1);
    // The plain text, or with html the HTML (the source when the binding asks for it).
    ASString GetText(bool html) const;
    // Replaces [begin, end) by count units of text.
    void ReplaceText(uint32_t begin, uint32_t end, const char16_t* text, uint32_t count);
    void SetTextColor(uint32_t rgb);
    uint32_t GetTextColor() const;
    // Pixels.
    double GetTextWidth() const;
    double GetTextHeight() const;
    // The text as it was last passed to SetTextValue.
    const String& GetSourceText() const { return SourceText; }

    // ---- Formats
    void GetInitialFormats(Render::Text::TextFormat* textFormat,
                           Render::Text::ParagraphFormat* paragraphFormat);
    void ResetToDefaultFormats();

    // ---- Selection and caret
    void SetSelection(int64_t begin, int64_t end);
    uint32_t GetBeginIndex() const;
    uint32_t GetEndIndex() const;
    // -1 without an editor, and for a read-only field that cannot be selected.
    int64_t GetCaretIndex() const;
    void SetSelectable(bool on);
    bool IsReadOnly() const;
    bool IsSelectable() const;
    // The editor, made on first call; null when refused.
    Render::Text::TextEditor* CreateEditor();
    // False without an editable editor.
    bool InsertTextAtCaret(const char16_t* text, int64_t count = -1);
    void SetOverwriteMode(bool on);
    // The editor's focus state: focused shows its cursor (and takes the focused selection colours).
    void SetFocusedState(bool focused, bool redraw);

    // ---- Appearance
    void SetBackground(bool on);
    void SetBackgroundColor(uint32_t rgb);
    void SetBorder(bool on);
    void SetBorderColor(uint32_t rgb);
    bool HasBackground() const;
    uint32_t GetBackgroundColor() const; // RGB
    bool HasBorder() const;
    uint32_t GetBorderColor() const; // RGB
    // The node takes a new layout at the next update.
    void SetDirtyFlag();

    // ---- Script side
    // An owned previous object is deleted; a non-null object becomes owned.
    void SetTextFieldObject(TextFieldObject* object);
    TextFieldObject* GetTextFieldObject() const { return pTextFieldObject; }
    // The older script engine's object of the field, made on its first demand: held with one count
    // until the field goes or another object takes the slot.
    void SetCountedScriptObject(RefCountBaseGC* object);
    RefCountBaseGC* GetCountedScriptObject() const { return pCountedScriptObject; }
    bool HasStyleSheet() const;
    Render::Text::TextStyleSheet* GetStyleSheet() const;
    ASString GetHtmlTextString() const;
    // The editor's allowed-character text; null without an editor or set.
    const String* GetEditorRestrict() const;
    void ResetEditorRestrict();
    // The binding's text-field view; null without one.
    AS3::AvmTextField* GetAvmTextField() const;
    // An optional record of the script side; destroyed with the field.
    class ScriptRecord
    {
    public:
        virtual ~ScriptRecord() = default;
    };
    void SetScriptRecord(ScriptRecord* record);
    ScriptRecord* GetScriptRecord() const { return pScriptRecord; }

    // ---- Value objects
    void FillDisplayInfo(Value::DisplayInfo* info);
    void ApplyDisplayInfoPosition(const Value::DisplayInfo& info);

    // ---- Fonts, images, links and IME
    void ProcessImageTags(HtmlImageTagInfoArray& tags);
    void AddImageSubstitution(const String& key, Render::Text::ImageDesc* image);
    void RemoveImageSubstitution(const String& key);
    void ClearImageSubstitutions();
    Render::Text::ImageDesc* FindImageSubstitution(const String& key) const;
    // The view's own table of inline substitutions, which layout reads: made empty on first use.
    ArrayLH<Render::Text::DocumentView::ImageSubstitution>* GetImageSubstitutionTable();
    // Every descriptor released, the last entry first; the view keeps no table.
    void ClearImageSubstitutionTable();
    void CollectUrlZones();
    void ApplyLinkStyles();
    // range: {start, length}, null for none. True when a zone was restyled or restored.
    bool ChangeUrlZoneState(unsigned kind, unsigned controller, const uint64_t* range);
    void SetIMECandidateListFont(Sprite* candidateRoot);
    // Whether an input method may compose into the field: not disabled by script, not read-only and
    // not a password field.
    bool IsImeEnabled() const;

    // ---- Access for the script classes
    EditTextDef* GetDefinition() const { return pDef.GetPtr(); }
    Render::Text::DocumentView* GetDocumentView() const { return pDocument.GetPtr(); }
    Render::Text::TextEditor* GetEditor() const;
    uint32_t GetTextFieldFlags() const { return TextFieldFlags; }
    void SetTextFieldFlag(uint32_t flag, bool on)
    {
        TextFieldFlags = on ? (TextFieldFlags | flag) : (TextFieldFlags & ~flag);
    }
    bool HasTextFieldFlag(uint32_t flag) const { return (TextFieldFlags & flag) != 0; }
    int32_t GetFocusedController() const { return FocusedController; }
    // Recomputes X and Y from the view rectangle now (explicitly) or when stale.
    void UpdatePositionFromView(bool force) const;
    // The link under the local point, as {start, length}; false when none.
    bool FindLinkAtPoint(Render::PointF local, uint64_t range[2]) const;
    // The styled text holds at least one run with a URL.
    bool HasLinks() const;
    // The IME-disabled setting of the script class.
    void SetImeDisabled(bool disabled) { SetTextFieldFlag(Flag_ImeDisabled, disabled); }

private:
    class Listener;
    friend class Listener;

    // wide, when given, is the same text as UTF-16 for a plain document.
    bool SetTextValue(const char* text, size_t length, bool html, bool notify, const char16_t* wide,
                      uint64_t wideCount);
    void NotifyTextChanged(bool second);
    void ApplyParsedImages(HtmlImageTagInfoArray& tags);
    void ParseHtmlIntoDocument(const char* text, int64_t size);
    bool Restyle(UrlZone& zone, const char* style);
    Ptr<Render::Text::TextFormat> LinkFormat(const char* style) const;
    bool FindZoneForRange(unsigned controller, const uint64_t* range);
    void RefreshAfterTextChange();

    Ptr<EditTextDef> pDef;
    Ptr<Render::Text::DocumentView> pDocument;
    ResourceBinding* pResourceBinding = nullptr;
    Ptr<Render::FilterSet> pFilters;
    uint32_t TextFieldFlags = 0;
    String SourceText;
    TextFieldObject* pTextFieldObject = nullptr;
    uint8_t TextFieldObjectOwned = 0;
    RefCountBaseGC* pCountedScriptObject = nullptr;
    ScriptRecord* pScriptRecord = nullptr;
    // Keys compare byte for byte; the hash ignores case.
    using SubstitutionMap = Hash<String, Ptr<Render::Text::ImageDesc>, HashStringNoCase>;
    SubstitutionMap* pImageSubstitutions = nullptr;
    int32_t FocusedController = -1;
    Ptr<Listener> pListener;
};

} // namespace Lodestone::Fx
