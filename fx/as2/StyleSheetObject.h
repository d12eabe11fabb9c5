#pragma once
// The script StyleSheet object (type 31): the text engine's style table it reads CSS into and the
// state of its file load, and its class (id 33): clear, getStyle, getStyleNames, load, parseCSS,
// setStyle and transform. A new instance lists itself in its "_listeners", so an "onLoad" set on it
// hears the outcome of load.
// Errors: a method called on anything else logs the bad-this error and gives no result.
// Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "fx/text/StyleSheet.h"

namespace Lodestone::Fx::AS2
{

struct ClassRow;
struct FunctionTableEntry;

class StyleSheetObject final : public Object
{
public:
    enum LoadState : int32_t
    {
        Load_None = 0,
        Load_Loading = 1,
        Load_Done = 2,
        Load_Failed = 3,
    };

    explicit StyleSheetObject(RefCountCollector* collector) : Object(collector) {}
    ~StyleSheetObject() override { ReleaseSheet(); }
    void Finalize() override
    {
        ReleaseSheet();
        Object::Finalize();
    }
    int GetObjectType() const override { return ObjectType_StyleSheet; }

    // Made on first use; null when out of memory.
    Render::Text::TextStyleSheet* GetStyleSheet()
    {
        if (!pSheet) pSheet = new Render::Text::TextStyleSheet();
        return pSheet;
    }

    int32_t State = Load_None;

private:
    void ReleaseSheet()
    {
        Render::Text::TextStyleSheet* sheet = pSheet;
        pSheet = nullptr;
        if (sheet) sheet->Release();
    }

    Render::Text::TextStyleSheet* pSheet = nullptr; // counted
};

// The seven methods in table order, null-terminated.
extern const FunctionTableEntry StyleSheetMethods[];
extern const ClassRow StyleSheetClassRow;

} // namespace Lodestone::Fx::AS2
