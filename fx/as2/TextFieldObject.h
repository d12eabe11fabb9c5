#pragma once
// The older engine's object of a text field (type 13) with its IME composition styles, and the
// image substitutions that setImageSubstitutions adds to a field's view.
//
// The object is made on the field's first demand and held by the field with one count; it refers
// to the field through a weak proxy, so a field that goes leaves an object that reaches nothing.
// Composition styles are looked up on the object, then along prototypes while they are objects of
// type 13; setting a style copies the styles in effect into the object's own record first.
//
// Errors: the style methods fail silently; every failure of a substitution element is a script
// warning of the field naming the element, and the other elements go on.
// Threading: the movie's thread.
#include "fx/as2/Object.h"

#include <array>
#include <cstdint>

namespace Lodestone::Render
{
class Image;
}

namespace Lodestone::Fx
{
class ImageResource;
class TextField;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class CallRecord;

struct IMECompositionStyle
{
    enum : uint8_t
    {
        Flag_UnderlineStyleMask = 0x07,
        Flag_BackgroundColor = 0x08,
        Flag_TextColor = 0x10,
        Flag_UnderlineColor = 0x20,
    };
    uint32_t BackgroundColor = 0; // ARGB
    uint32_t TextColor = 0;
    uint32_t UnderlineColor = 0;
    uint8_t Flags = 0;
};

// The segment kinds by index; IMESegment_Count names none.
enum IMESegment : unsigned
{
    IMESegment_Composition,
    IMESegment_Clause,
    IMESegment_Converted,
    IMESegment_PhraseLengthAdj,
    IMESegment_LowConf,
    IMESegment_Count,
};

// The segment of an exactly matching name, else IMESegment_Count.
unsigned FindIMESegment(const char* name);

struct IMECompositionStyles
{
    std::array<IMECompositionStyle, IMESegment_Count> Styles{};
    uint8_t SetMask = 0; // bit i: entry i was set on an object of the chain
};

class TextFieldObject final : public Object
{
public:
    TextFieldObject(RefCountCollector* collector, TextField* field);
    int GetObjectType() const override { return ObjectType_TextFieldObject; }

    // The field's object, made on first demand with the prototype of the field's script object
    // (none: "__proto__" alone); no count for the caller. Null without a collector.
    static TextFieldObject* GetOrCreate(ScriptEnvironment* env, TextField* field);

    // The field while it lives.
    Ptr<TextField> GetTextField();

    const IMECompositionStyles* GetOwnStyles() const { return HasOwnStyles ? &OwnStyles : nullptr; }
    // The own record, else that of the nearest type-13 prototype; null when none has one.
    const IMECompositionStyles* FindStylesInEffect() const;
    void StoreStyles(const IMECompositionStyles& styles);

private:
    WeakPtr<TextField> Field;
    IMECompositionStyles OwnStyles;
    bool HasOwnStyles = false;
};

// TextField.setIMECompositionStringStyle(segment, style) and getIMECompositionStringStyle(segment),
// for a this that is a text field or its object.
void TextFieldSetIMECompositionStringStyle(CallRecord& call);
void TextFieldGetIMECompositionStringStyle(CallRecord& call);

// One element of setImageSubstitutions: an object with "subString" (at most 15 UTF-16 units),
// "image" (a BitmapData) and optional "width", "height", "baseLineX", "baseLineY" (pixels) and
// "id". An element that is not an object is skipped; index names it in warnings.
void ProceedImageSubstitution(ScriptEnvironment* env, TextField* field, int index, const Value& element);

// The renderer image of a BitmapData's resource: the resource's own when it is one, else one the
// image creator of the field's definition makes; without a creator the warning "ImageCreator is
// null in <caller>" goes to the current log. Null when no image results.
Ptr<Render::Image> RendererImageOf(TextField* field, ImageResource& resource, const char* caller);

} // namespace Lodestone::Fx::AS2
