// A text field on a movie's stage, built from a definition whose flags and text come from the input,
// then driven by input records. Input: two bytes of definition flags, one byte of options (bit 0:
// the text is HTML; bit 1: a border; bits 2-3: the maximum length 0, 3, 40 or none), one length
// byte and that many bytes of text, then records of four bytes: kind, controller (any byte), two
// arguments. After every record the selection lies within the text. Nothing may crash, hang or leak.
#include "fx/core/MovieImpl.h"
#include "fx/core/TextField.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/core/support/DisplayListSupport.h"

#include <cstdlib>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Picked with a % 5 in the mouse record, so the divisor there must follow the number of entries.
constexpr uint32_t MouseRecords[] = {TextField::Record_MouseMove, TextField::Record_MouseDown,
                                     TextField::Record_MouseUp, TextField::Record_ReleaseOutside,
                                     TextField::Record_RollOut};

// Aborts unless begin <= end <= length and the caret is no further than the length. A view without
// a document counts as length 0, so both selection ends must then be 0. The caret has only its
// upper bound checked.
void CheckSelection(TextField* field)
{
    Render::Text::DocumentView* view = field->GetDocumentView();
    const uint64_t length = view->GetDocument() ? view->GetDocument()->GetLength() : 0;
    if (field->GetBeginIndex() > field->GetEndIndex() || field->GetEndIndex() > length) std::abort();
    if (field->GetCaretIndex() > int64_t(length)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    // Four bytes are the fixed header: two of flags, one of options, one of text length.
    if (!started || size < 4 || size > (1u << 14)) return 0;
    FakeCore::DisplayListScene scene;
    if (!scene.Owner || !scene.Movie->SetLevelMovie(0, scene.Owner)) return 0;
    MovieImpl* movie = scene.Movie;

    // def and field are declared after scene, so they let go of their objects before the scene
    // goes, and with it the movie whose heap the field is allocated on.
    Ptr<EditTextDef> def;
    def.Adopt(new EditTextDef());
    // Low byte first: 0x34 then 0x12 gives 0x1234.
    def->Flags = uint16_t(data[0] | (data[1] << 8));
    def->TextRect = {0, 0, 2000, 600};
    def->FontHeight = 240;
    const uint8_t options = data[2];
    if (options & 2) def->Flags |= EditTextDef::Border;
    static constexpr uint32_t MaxLengths[] = {0, 3, 40, 0};
    // Options 0x08 gives index 2, a limit of 40.
    def->MaxLength = MaxLengths[(options >> 2) & 3];
    size_t at = 3;
    const size_t textLength = std::min<size_t>(data[at++], size - at);
    const std::string text(reinterpret_cast<const char*>(data + at), textLength);
    at += textLength;
    // c_str() ends at the first NUL, so a zero byte in the input cuts the text short, here and in
    // SetTextValue below.
    def->InitialText = String(text.c_str());

    Ptr<TextField> field;
    field.Adopt(new (movie->GetHeap()) TextField(def.GetPtr(), nullptr, movie->ScriptRoot.GetPtr(), scene.Owner, 2));
    scene.List().AddEntryAtIndex(scene.Owner, 0, field.GetPtr());
    field->PinScriptObject();
    field->SetTextValue(text.c_str(), options & 1, true);
    CheckSelection(field.GetPtr());

    // One to three bytes left over at the end do not make a record and are ignored.
    for (; at + 4 <= size; at += 4)
    {
        const uint8_t kind = data[at], controller = data[at + 1], a = data[at + 2], b = data[at + 3];
        EventId record;
        record.ControllerIndex = controller;
        // Kinds wrap at nine: 13 is a mouse record like 4, and 8 falls to the default, a frame
        // advance.
        switch (kind % 9)
        {
        case 0:
        case 1:
        {
            record.Id = kind % 9 == 0 ? TextField::Event_KeyDown : TextField::Event_KeyUp;
            record.KeyCode = a;
            record.Modifiers = b;
            uint32_t handled = 0;
            field->OnKeyRecord(record, &handled);
            break;
        }
        case 2:
            field->OnCharInput(uint32_t(a | (b << 8)), controller);
            break;
        case 3:
            // Signed, so 0xFF turns the wheel by -1.
            field->OnMouseWheel(int8_t(a));
            break;
        case 4:
        {
            // There may be no mouse for this controller byte; the record is still sent, just
            // without a state behind it.
            if (MouseState* mouse = movie->GetMouseStateAt(controller))
            {
                // The field is 2000 by 600, so the points reach well outside it: a = 50, b = 0xC5
                // gives (1000, 100) with the button down and the field topmost, while a = 200
                // gives x 4000.
                mouse->X = float(a) * 20.0f;
                mouse->Y = float(b & 0x3F) * 20.0f;
                mouse->Buttons = b >> 7;
                mouse->TopmostEntity = (b & 0x40) ? WeakPtr<InteractiveObject>(field.GetPtr())
                                                  : WeakPtr<InteractiveObject>();
            }
            record.Id = MouseRecords[a % 5];
            field->OnMouseRecord(record);
            break;
        }
        case 5:
            if (a & 1)
                movie->SetKeyboardFocusTo(field.GetPtr(), controller, 1 + (b & 1));
            else
                movie->SetKeyboardFocusTo(nullptr, controller, 1);
            break;
        case 6:
            // Runs from -10 to 245, so negative, reversed and past-the-end ranges all occur;
            // CheckSelection then expects them brought into the text.
            field->SetSelection(int64_t(a) - 10, int64_t(b) - 10);
            break;
        case 7:
        {
            // An odd a makes the first unit nonzero, so InsertTextAtCaret, which relies on the
            // terminator, sees both units. ReplaceText may get a zero first unit and is therefore
            // told the length, 2. Its range a to b may be reversed.
            const char16_t piece[3] = {char16_t(a | (b << 8)), u'x', 0};
            if (a & 1)
                field->InsertTextAtCaret(piece);
            else
                field->ReplaceText(a, b, piece, 2);
            break;
        }
        default:
            field->AdvanceFrame(true, 0.0f);
            break;
        }
        CheckSelection(field.GetPtr());
    }
    movie->SetKeyboardFocusTo(nullptr, 0, 1);
    scene.List().Clear(scene.Owner);
    return 0;
}
