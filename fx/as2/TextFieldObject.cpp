/*
 * Keeps the IME composition styles of a text field on a script object tied to that field, and
 * turns script objects into image substitutions of the field's document view. Styles are looked up
 * along the prototype chain and written to the object itself, so a set call first copies what is
 * in effect, changes one segment and stores the whole set. An image substitution goes through a
 * chain of checks, from its text through its bitmap to a renderer image with a size, before the
 * field is touched. A refused element is logged with its index and leaves the field unchanged.
 */
#include "fx/as2/TextFieldObject.h"

#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/TextField.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/States.h"
#include "kernel/UTF8Util.h"
#include "render/image/ImageSource.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

// The position of a name is the segment number used to index Styles and to pick the bit in
// SetMask, so reordering this list changes which style a name reaches. For example "clauseSegment"
// is 1 and sets bit value 2.
constexpr const char* SegmentNames[IMESegment_Count] = {
    "compositionSegment", "clauseSegment", "convertedSegment", "phraseLengthAdj", "lowConfSegment",
};

// Underline style names by code; codes 0, 4 and 7 have none.
constexpr const char* UnderlineStyleNames[8] = {
    nullptr, "single", "thick", "dotted", nullptr, "ditheredSingle", "ditheredThick", nullptr,
};

// The order names are compared in when a style is read from script.
constexpr uint8_t UnderlineStyleOrder[] = {3, 1, 2, 5, 6};

} // namespace

// Answers IMESegment_Count for an unknown name, so callers must test the result before indexing
// Styles with it. The comparison is case-sensitive.
unsigned FindIMESegment(const char* name)
{
    for (unsigned i = 0; i < IMESegment_Count; ++i)
        if (std::strcmp(name, SegmentNames[i]) == 0) return i;
    return IMESegment_Count;
}

TextFieldObject::TextFieldObject(RefCountCollector* collector, TextField* field)
    : Object(collector), Field(field)
{
}

Ptr<TextField> TextFieldObject::GetTextField()
{
    return Field.GetPtr();
}

// Answers the object the field already holds, or makes one and hands it to the field, so repeated
// calls for a field reach the same styles. The result is null without a field or a collector, and
// the pointer carries no reference for the caller to release.
TextFieldObject* TextFieldObject::GetOrCreate(ScriptEnvironment* env, TextField* field)
{
    if (!field) return nullptr;
    if (RefCountBaseGC* held = field->GetCountedScriptObject()) return static_cast<TextFieldObject*>(held);
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    if (!collector) return nullptr;
    auto* made = new TextFieldObject(collector, field);
    Object* prototype = nullptr;
    // The prototype is taken from the field's own script object when it has one, so styles set on
    // a prototype the script assigned there can be found; the built-in TextField prototype is the
    // fallback.
    if (MemberInterface* fieldObject = env->GetCharacterObject(field))
        prototype = static_cast<Object*>(fieldObject)->GetPrototype();
    else
        prototype = env->GetGlobals()->GetPrototype(Builtin_TextField);
    // Without a prototype this still makes "__proto__" (Unset, hidden and fixed).
    made->SetPrototype(env->GetNameContext(), prototype);
    field->SetCountedScriptObject(made);
    // Drops the reference from the creation; the one the field took keeps the object alive.
    made->Release();
    return made;
}

// The nearest object with styles of its own wins as a whole: segments are not merged with those
// further up the chain. The walk ends at the first object of another type, and the link limit ends
// it on a chain that loops.
const IMECompositionStyles* TextFieldObject::FindStylesInEffect() const
{
    const Object* o = this;
    for (unsigned links = 0; o && links <= MaxPrototypeLinks; ++links, o = o->GetPrototype())
    {
        if (o->GetObjectType() != ObjectType_TextFieldObject) break;
        if (const IMECompositionStyles* own = static_cast<const TextFieldObject*>(o)->GetOwnStyles())
            return own;
    }
    return nullptr;
}

// Replaces the whole set, so the caller must pass in the segments it wants to keep.
void TextFieldObject::StoreStyles(const IMECompositionStyles& styles)
{
    OwnStyles = styles;
    HasOwnStyles = true;
}

namespace
{

// The object of the call's this: a text field's own, or a type-13 object itself.
TextFieldObject* StyleTargetOf(const CallRecord& call)
{
    if (!call.pThis) return nullptr;
    const int type = call.pThis->GetObjectType();
    if (type == ObjectType_TextFieldObject) return static_cast<TextFieldObject*>(call.pThis);
    if (type != ObjectType_TextFieldCharacter) return nullptr;
    DisplayObject* character = call.pThis->GetCharacter();
    if (!character || character->GetType() != DisplayObject::Type_TextField) return nullptr;
    return TextFieldObject::GetOrCreate(call.pEnv, static_cast<TextField*>(character));
}

// Leaves both color and flag alone when the member is absent or not a finite number, so a partial
// style object changes just what it names. The text "none" clears the flag but keeps the stored
// color. A number gets full alpha: 0x00FF00 is stored as 0xFF00FF00.
void ReadStyleColor(ScriptEnvironment* env, Object* style, const char* name, uint8_t flag, uint32_t* color,
                    uint8_t* flags)
{
    Value v;
    if (!style->GetMember(env, env->CreateConstString(name), &v)) return;
    // Tested before the number conversion, since "none" is not a number and would otherwise count
    // as no change.
    if (std::strcmp(v.ToString(env).ToCStr(), "none") == 0)
    {
        *flags &= uint8_t(~flag);
        return;
    }
    if (!std::isfinite(v.ToNumber(env))) return;
    *color = v.ToUInt32(env) | 0xFF000000u;
    *flags |= flag;
}

void ReadStyleObject(ScriptEnvironment* env, const Value& argument, IMECompositionStyle* entry)
{
    Object* style = argument.ToObject(env);
    if (!style) return;
    // Keeps the object alive across the reads below, as converting members to text or numbers can
    // run script.
    const CollectorRef<Object> hold(style);
    ReadStyleColor(env, style, "textColor", IMECompositionStyle::Flag_TextColor, &entry->TextColor,
                   &entry->Flags);
    ReadStyleColor(env, style, "backgroundColor", IMECompositionStyle::Flag_BackgroundColor,
                   &entry->BackgroundColor, &entry->Flags);
    ReadStyleColor(env, style, "underlineColor", IMECompositionStyle::Flag_UnderlineColor,
                   &entry->UnderlineColor, &entry->Flags);
    Value v;
    if (!style->GetMember(env, env->CreateConstString("underlineStyle"), &v)) return;
    const ASString text = v.ToString(env);
    // Code 0 stands when no name matches, so an unknown underlineStyle removes the underline
    // style, while an absent member returned above and kept it.
    uint8_t code = 0;
    for (uint8_t candidate : UnderlineStyleOrder)
        if (std::strcmp(text.ToCStr(), UnderlineStyleNames[candidate]) == 0)
        {
            code = candidate;
            break;
        }
    entry->Flags = uint8_t((entry->Flags & ~IMECompositionStyle::Flag_UnderlineStyleMask) | code);
}

} // namespace

// Works on a copy of the styles in effect and stores it on the target. After the first call the
// target therefore carries its own full set, and later changes on a prototype no longer show
// through. With a segment name but no style object, the segment is still marked as set with its
// values unchanged.
void TextFieldSetIMECompositionStringStyle(CallRecord& call)
{
    TextFieldObject* target = StyleTargetOf(call);
    if (!target || call.ArgCount < 1) return;
    const unsigned segment = FindIMESegment(call.Arg(0)->ToString(call.pEnv).ToCStr());
    if (segment >= IMESegment_Count) return;
    IMECompositionStyles working;
    if (const IMECompositionStyles* inEffect = target->FindStylesInEffect()) working = *inEffect;
    if (call.ArgCount > 1) ReadStyleObject(call.pEnv, *call.Arg(1), &working.Styles[segment]);
    working.SetMask |= uint8_t(1u << segment);
    target->StoreStyles(working);
}

void TextFieldGetIMECompositionStringStyle(CallRecord& call)
{
    // Set first, so that each early return below answers Undefined.
    call.pResult->SetUndefined();
    TextFieldObject* target = StyleTargetOf(call);
    const IMECompositionStyles* styles = target ? target->FindStylesInEffect() : nullptr;
    if (!styles || call.ArgCount < 1) return;
    const unsigned segment = FindIMESegment(call.Arg(0)->ToString(call.pEnv).ToCStr());
    if (segment >= IMESegment_Count) return;
    ScriptEnvironment* env = call.pEnv;
    const IMECompositionStyle& style = styles->Styles[segment];
    auto* result = new Object(env->GetGlobals()->GetCollector());
    const NameContext names = env->GetNameContext();
    result->SetPrototype(names, env->GetGlobals()->GetPrototype(Builtin_Object));
    Value v;
    // Codes without a name give no underlineStyle member, just as colors whose flag is clear are
    // left out below.
    if (const char* name = UnderlineStyleNames[style.Flags & IMECompositionStyle::Flag_UnderlineStyleMask])
    {
        v.SetString(env->CreateConstString(name));
        result->SetMemberDirect(names, env->CreateConstString("underlineStyle"), v, 0);
    }
    const struct
    {
        const char* Name;
        uint8_t Flag;
        uint32_t Color;
    } colors[] = {
        {"underlineColor", IMECompositionStyle::Flag_UnderlineColor, style.UnderlineColor},
        {"backgroundColor", IMECompositionStyle::Flag_BackgroundColor, style.BackgroundColor},
        {"textColor", IMECompositionStyle::Flag_TextColor, style.TextColor},
    };
    for (const auto& c : colors)
    {
        if (!(style.Flags & c.Flag)) continue;
        // The alpha added on reading is taken off again, so a script gets back the number it set:
        // 0xFF00FF00 becomes 65280.
        v.SetNumber(double(c.Color & 0xFFFFFFu));
        result->SetMemberDirect(names, env->CreateConstString(c.Name), v, 0);
    }
    call.pResult->SetObject(result);
    // The call result now refers to the object, so the creation's reference is given up.
    result->Release();
}

// ---- image substitutions

namespace
{

constexpr unsigned MaxSubstitutionUnits = Render::Text::DocumentView::MaxSubstitutionKey;

void RefuseElement(TextField* field, int index, const char* why)
{
    field->LogScriptWarning("%s.setImageSubstitutions() failed for #%d element - %s",
                            field->GetName().ToCStr(), index, why);
}

// The member read without accessors; false when absent (or Undefined).
bool ReadMember(ScriptEnvironment* env, Object* object, const char* name, Value* out)
{
    return object->GetMemberDirect(env->GetNameContext(), env->CreateConstString(name), out) &&
           !out->IsUndefined();
}

// value × 20 of a finite member, else the fallback: a NaN would reach layout through the matrix.
float TwipsOr(ScriptEnvironment* env, Object* object, const char* name, float fallback)
{
    Value v;
    if (!ReadMember(env, object, name, &v)) return fallback;
    const double n = v.ToNumber(env);
    return std::isfinite(n) ? float(n) * 20.0f : fallback;
}

// UTF-16 units of text into key (room for MaxSubstitutionUnits and a terminator); false when the
// text needs more units than that.
bool EncodeKey(const ASString& text, char16_t* key, unsigned* length)
{
    const char* p = text.ToCStr();
    const char* end = p + text.GetSize();
    unsigned n = 0;
    while (p < end)
    {
        const uint32_t c = UTF8Util::DecodeNextChar(&p, end);
        const unsigned units = c >= 0x10000 ? 2 : 1;
        // Checked before writing, so a character that needs two units is refused whole when one
        // unit is left, and the terminator still has room.
        if (n + units > MaxSubstitutionUnits) return false;
        if (units == 2)
        {
            // Splits a character above U+FFFF into a surrogate pair. U+1F600 leaves 0xF600 after
            // the subtraction, whose upper bits 0x3D give 0xD83D and lower bits 0x200 give 0xDE00.
            key[n++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            key[n++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
            key[n++] = char16_t(c);
    }
    key[n] = 0;
    *length = n;
    return true;
}

} // namespace

// An image whose type is not 0 is used as it is; one of type 0 must be an ImageSource, from which
// the movie definition's creator makes a renderer image. The result is null without a creator,
// which is logged under the caller's name, or without a usable source. A created image is not put
// back into the resource, so another call creates another.
Ptr<Render::Image> RendererImageOf(TextField* field, ImageResource& resource, const char* caller)
{
    Ptr<Render::Image> image;
    Render::Image* held = resource.GetImage();
    if (held && held->GetImageType() != 0)
    {
        // SetPtr is for an image the resource goes on holding, while Adopt below takes over the
        // reference that CreateImage returns.
        image.SetPtr(held);
        return image;
    }
    MovieDef* def = field->GetResourceMovieDef();
    Ptr<ImageCreator> creator = def ? def->GetImageCreator() : Ptr<ImageCreator>();
    if (!creator)
    {
        LogMessageById(LogMessageId::Warning, "ImageCreator is null in %s", caller);
        return image;
    }
    auto* source = held ? dynamic_cast<Render::ImageSource*>(static_cast<Render::ImageBase*>(held)) : nullptr;
    if (!source) return image;
    ImageCreateInfo info;
    MovieImpl* movie = field->GetMovieImpl();
    info.Kind = 3;
    info.pHeap = movie ? movie->GetHeap() : nullptr;
    info.Use = 1;
    info.CreateFlags = 1;
    image.Adopt(creator->CreateImage(info, source));
    return image;
}

// Adds one script element to the field's substitution table, which must exist already. An element
// that is not an object is skipped without a warning; the later refusals are logged. The checks
// come before any change to the field, so a refused element leaves no id registered.
void ProceedImageSubstitution(ScriptEnvironment* env, TextField* field, int index, const Value& element)
{
    if (!field || element.GetKind() != Value::Kind::Object || !element.GetObjectPtr()) return;
    Object* object = element.GetObjectPtr();
    Render::Text::DocumentView* view = field->GetDocumentView();
    if (!view || !field->GetImageSubstitutionTable()) return;

    // 1.
    Value v;
    if (!ReadMember(env, object, "subString", &v))
    {
        RefuseElement(field, index, "subString should be specified");
        return;
    }
    Render::Text::DocumentView::ImageSubstitution entry;
    unsigned length = 0;
    if (!EncodeKey(v.ToString(env), entry.Key, &length))
    {
        RefuseElement(field, index, "length of subString should not exceed 15 characters");
        return;
    }
    entry.KeyLength = uint8_t(length);

    // 2. and 3.
    const char* notBitmap = "'image' is not specified or not a BitmapData";
    Value imageValue;
    // The type check has to precede the cast to BitmapDataObject below.
    if (!ReadMember(env, object, "image", &imageValue) || imageValue.GetKind() != Value::Kind::Object ||
        !imageValue.GetObjectPtr() || imageValue.GetObjectPtr()->GetObjectType() != ObjectType_BitmapData)
    {
        RefuseElement(field, index, notBitmap);
        return;
    }
    ImageResource* resource = static_cast<BitmapDataObject*>(imageValue.GetObjectPtr())->GetImageResource();
    if (!resource)
    {
        RefuseElement(field, index, "failed to get ImageResource");
        return;
    }
    Ptr<Render::Image> image = RendererImageOf(field, *resource, "ProceedImageSubstitution");
    if (!image)
    {
        RefuseElement(field, index, notBitmap);
        return;
    }

    // 4.
    const Render::ImageRect rect = image->GetRect();
    const float w = float(rect.Width()), h = float(rect.Height());
    // Both sizes are divisors in the matrix scaling below.
    if (w == 0 || h == 0)
    {
        RefuseElement(field, index, "image has one zero dimension");
        return;
    }

    // 5. The base line defaults to 20 units above the image's height.
    const float screenWidth = TwipsOr(env, object, "width", w * 20.0f);
    const float screenHeight = TwipsOr(env, object, "height", h * 20.0f);
    // TwipsOr multiplies by 20 and this factor undoes it, so a baseLineX of 4 becomes 80 and then
    // 4 again, in image pixels.
    const float baseLineX = TwipsOr(env, object, "baseLineX", 0.0f) * 0.05f;
    const float baseLineY = TwipsOr(env, object, "baseLineY", h - 20.0f) * 0.05f;

    // 6.
    Ptr<Render::Text::ImageDesc> desc;
    desc.Adopt(new Render::Text::ImageDesc());
    if (!desc) return;
    desc->pImage = image;
    desc->ScreenWidth = screenWidth;
    desc->ScreenHeight = screenHeight;

    // 7.
    Value id;
    if (ReadMember(env, object, "id", &id))
    {
        const ASString text = id.ToString(env);
        // Registered before the table takes the entry, so the id stays known even when step 8 adds
        // nothing.
        field->AddImageSubstitution(String(text.ToCStr(), text.GetSize()), desc.GetPtr());
    }
    Render::Matrix2x4& m = desc->Matrix;
    // The offset is subtracted before the rows are scaled, so it scales along with the image. A
    // 32-pixel-wide image shown at width 16 has a screenWidth of 320 and a factor of 10; a
    // baseLineX of 4 then moves it by 40 twips, which is 2 pixels on screen.
    m.M[0][3] -= baseLineX;
    m.M[1][3] -= baseLineY;
    for (float& f : m.M[0])
        f *= screenWidth / w;
    for (float& f : m.M[1])
        f *= screenHeight / h;

    // 8. An entry whose text is taken, or begun by an existing one, leaves the table as it was.
    entry.pImage = desc;
    (void)view->AddImageSubstitution(entry);

    // 9.
    view->StateFlags |= Render::Text::DocumentView::State_FullRelayout;
    // Runs whether or not the table took the entry, as the result of the add is ignored.
    field->SetDirtyFlag();
}

} // namespace Lodestone::Fx::AS2
