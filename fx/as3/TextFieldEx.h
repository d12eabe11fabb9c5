#pragma once
// The runtime extension TextFieldEx.setImageSubstitutions: one element of its argument (an object with
// subString, image, width, height, baseLineX, baseLineY and id) becomes an image substitution of a
// text field, which then draws the image in place of the string.
//
// Threading: the movie's script thread.
// Ownership: a substitution record is counted; the field's table keeps its own reference.
// Errors: every refused element is logged with the field's name and the element's index and leaves
// the field unchanged; nothing throws.
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Render
{
class Image;
}

namespace Lodestone::Fx
{
class ImageCreator;
}

namespace Lodestone::Fx::AS3
{

class VM;
class Value;

// One image that stands for a short string in a text field.
class ImageSubstitution final : public RefCountImpl
{
public:
    Ptr<Render::Image> Image;
    float BaseLineX = 0, BaseLineY = 0; // pixels, down from the image's top
    float Width = 0, Height = 0;        // twips
    Render::Matrix2x4 Matrix;
};

// The text field's side: its name, heap and state, and its table of substitutions.
class TextFieldSubstitutionTable
{
public:
    static constexpr unsigned MaxSubStringLength = 15;
    virtual ~TextFieldSubstitutionTable() = default;
    virtual const char* GetFieldName() = 0;
    virtual MemoryHeap* GetHeap() = 0;
    // The movie's image creator (null without one).
    virtual ImageCreator* GetImageCreator() = 0;
    // A script message of the movie's log.
    virtual void LogScriptMessage(const char* text) = 0;
    // A warning of the movie's log; by default a script message.
    virtual void LogWarning(const char* text) { LogScriptMessage(text); }
    // Made empty on first use.
    virtual void EnsureSubstitutionTable() = 0;
    // text: at most 15 UTF-16 units.
    virtual void AddSubstitution(const char16_t* text, unsigned length, ImageSubstitution* record) = 0;
    virtual void SetNamedSubstitution(const String& id, ImageSubstitution* record) = 0;
    // The field now has substitutions and lays its text out again.
    virtual void MarkSubstitutionsChanged() = 0;
};

class TextFieldEx
{
public:
    static void ProceedImageSubstitution(TextFieldSubstitutionTable& field, VM& vm, int index,
                                         const Value& element);
    // The image of a BitmapData the renderer can draw, made by the field's image creator when it is
    // not one yet; null for a value without an image. caller names the operation in the warning
    // about a missing image creator.
    static Ptr<Render::Image> DrawableImage(TextFieldSubstitutionTable& field, const Value& bitmap,
                                            const char* caller);
};

} // namespace Lodestone::Fx::AS3
