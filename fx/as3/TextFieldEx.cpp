/*
 * Turns one element of a script's substitution list into a record that the text field can draw.
 * ProceedImageSubstitution reads the string and the image first and stops at the first one that is
 * unusable, then fills in sizes, base line and id, and only at the end hands the record to the
 * field. Reading members can run script, so exceptions raised on the way are cleared here and do
 * not reach the caller. ResourceImage finds or makes the drawable image for both public methods.
 */
#include "fx/as3/TextFieldEx.h"

#include "fx/as3/classes/flash/display/BitmapImageSource.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "kernel/UTF8Util.h"
#include "render/image/ImageSource.h"

#include <cmath>
#include <cstdio>

namespace Lodestone::Fx::AS3
{

namespace
{

void Refuse(TextFieldSubstitutionTable& field, int index, const char* why)
{
    char text[512];
    // Cut to 511 characters when the field's name is long. Logging does not stop the work; each
    // caller returns right after it.
    std::snprintf(text, sizeof text, "%s.setImageSubstitutions() failed for #%d element - %s",
                  field.GetFieldName(), index, why);
    field.LogScriptMessage(text);
}

bool GetMember(VM& vm, Object& object, const char* name, Value& out)
{
    // Looked up in the public namespace. An exception from the lookup is cleared so the next read
    // starts without one pending. Undefined counts as missing, null as given.
    Multiname mn(&vm.GetPublicNamespace(), Value::ConstructString(vm.GetStringManager().CreateString(name)));
    const bool found = object.GetProperty(mn, out);
    if (vm.IsException()) vm.ClearException();
    return found && !out.IsUndefined();
}

// A given number in twips, or fallback (twips) when it is missing or not finite.
float TwipsOr(VM& vm, Object& object, const char* name, float fallback)
{
    Value v;
    double n = 0;
    if (!GetMember(vm, object, name, v) || !v.ToNumber(n) || !std::isfinite(n))
    {
        if (vm.IsException()) vm.ClearException();
        return fallback;
    }
    // Scripts give pixels, at 20 twips each: 12.5 becomes 250. The fallback is in twips already
    // and is returned unscaled.
    return float(n * 20.0);
}

// The resource's image when the renderer can draw it, else one the field's image creator makes.
Ptr<Render::Image> ResourceImage(TextFieldSubstitutionTable& field, ImageResource& resource,
                                 const char* caller)
{
    Ptr<Render::Image> image;
    Render::Image* held = resource.GetImage();
    // An image of type 0 is not taken as drawable; it goes on to the creator as a source.
    if (held && held->GetImageType() != 0)
    {
        image.SetPtr(held);
        return image;
    }
    ImageCreator* creator = field.GetImageCreator();
    if (!creator)
    {
        // Without a creator the result is null, and the caller decides what that means for the
        // element.
        char text[128];
        std::snprintf(text, sizeof text, "ImageCreator is null in %s", caller);
        field.LogWarning(text);
    }
    else if (auto* src =
                 held ? dynamic_cast<Render::ImageSource*>(static_cast<Render::ImageBase*>(held)) : nullptr)
    {
        ImageCreateInfo info;
        info.Kind = 3;
        info.pHeap = field.GetHeap();
        info.Use = 1;
        info.CreateFlags = 1;
        // Stays null when the creator makes nothing; Adopt takes over the new image's reference,
        // as it does for the record below.
        image.Adopt(creator->CreateImage(info, src));
    }
    return image;
}

const BitmapImageSource* SourceOf(const Value& v)
{
    return v.IsObject() ? dynamic_cast<const BitmapImageSource*>(static_cast<Object*>(v.GetObject()))
                        : nullptr;
}

} // namespace

Ptr<Render::Image> TextFieldEx::DrawableImage(TextFieldSubstitutionTable& field, const Value& bitmap,
                                              const char* caller)
{
    // No class name is checked here, unlike in ProceedImageSubstitution: the cast in SourceOf
    // alone decides, and a value that is no bitmap gives null.
    const BitmapImageSource* source = SourceOf(bitmap);
    ImageResource* resource = source ? source->GetImage() : nullptr;
    return resource ? ResourceImage(field, *resource, caller) : Ptr<Render::Image>();
}

void TextFieldEx::ProceedImageSubstitution(TextFieldSubstitutionTable& field, VM& vm, int index,
                                           const Value& element)
{
    // Passed over without a log line, before the table is made.
    if (!element.IsObject() || !element.GetObject()) return;
    auto& object = *static_cast<Object*>(element.GetObject());
    field.EnsureSubstitutionTable();

    Value sub;
    if (!GetMember(vm, object, "subString", sub))
    {
        Refuse(field, index, "subString should be specified");
        return;
    }
    // Converts in place, which may call the object's own toString; an exception from it is cleared
    // before the refusal is logged.
    if (!sub.ConvertToString(*vm.GetStringManager().GetStringManager()))
    {
        vm.ClearException();
        Refuse(field, index, "subString should be specified");
        return;
    }
    // Zeroed and longer than the 15 characters allowed, so the text is terminated whatever its
    // length.
    char16_t text[20] = {};
    unsigned length = 0;
    {
        // Keeps the string alive while p walks through its buffer.
        const ASString s = sub.AsString();
        const char* p = s.ToCStr();
        const char* end = p + s.GetSize();
        while (p < end)
        {
            const uint32_t c = UTF8Util::DecodeNextChar(&p, end);
            // Tested before storing: 15 characters fit, and decoding a 16th refuses the element.
            if (length == TextFieldSubstitutionTable::MaxSubStringLength)
            {
                Refuse(field, index, "length of subString should not exceed 15 characters");
                return;
            }
            text[length++] = char16_t(c);
        }
    }

    const char* notBitmap = "'image' is not specified or not a BitmapData";
    Value imageValue;
    if (!GetMember(vm, object, "image", imageValue) ||
        !vm.IsOfTypeName(imageValue, vm.GetStringManager().CreateString("flash.display.BitmapData"),
                         vm.GetCurrentAppDomain()))
    {
        Refuse(field, index, notBitmap);
        return;
    }
    const BitmapImageSource* source = SourceOf(imageValue);
    ImageResource* resource = source ? source->GetImage() : nullptr;
    if (!resource)
    {
        Refuse(field, index, "failed to get ImageResource");
        return;
    }
    Ptr<Render::Image> image = ResourceImage(field, *resource, "ProceedImageSubstitution");
    if (!image)
    {
        Refuse(field, index, notBitmap);
        return;
    }
    const Render::ImageRect rect = image->GetRect();
    const float w = float(rect.Width()), h = float(rect.Height());
    // Both sizes are divisors in the scaling below, so zero has to be refused here.
    if (w == 0 || h == 0)
    {
        Refuse(field, index, "image has one zero dimension");
        return;
    }

    Ptr<ImageSubstitution> record;
    record.Adopt(new ImageSubstitution());
    if (!record) return;
    record->Image = image;
    // Missing sizes default to the image's own: 32 by 16 pixels gives 640 by 320 twips, with the
    // base line at 15.
    record->Width = TwipsOr(vm, object, "width", w * 20);
    record->Height = TwipsOr(vm, object, "height", h * 20);
    record->BaseLineX = TwipsOr(vm, object, "baseLineX", 0) / 20;
    // The base line defaults to the image's last pixel row.
    record->BaseLineY = TwipsOr(vm, object, "baseLineY", (h - 1) * 20) / 20;

    Value id;
    // The id is optional, and failing to convert it does not refuse the element.
    if (GetMember(vm, object, "id", id))
    {
        String name;
        if (id.ConvertToString(*vm.GetStringManager().GetStringManager())) name = id.AsString().ToCStr();
        if (vm.IsException()) vm.ClearException();
        field.SetNamedSubstitution(name, record.GetPtr());
    }
    // Moves the base line point to the origin while still in image pixels; scaling then goes from
    // pixels to twips. With the 32 by 16 defaults the factor is 640 / 32 = 20, so the top row
    // lands at -15 * 20 = -300.
    record->Matrix = Render::Matrix2x4::Translation(-record->BaseLineX, -record->BaseLineY);
    record->Matrix.Append(Render::Matrix2x4::Scaling(record->Width / w, record->Height / h));
    field.AddSubstitution(text, length, record.GetPtr());
    // Called last, so that the new layout finds the record in the table.
    field.MarkSubstitutionsChanged();
}

} // namespace Lodestone::Fx::AS3
