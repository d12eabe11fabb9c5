#pragma once
// The script StyleSheet object (type 31): the text engine's style table it reads CSS into and the
// state of its file load. The class's methods and set-up come with the class.
// Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "fx/text/StyleSheet.h"

namespace Lodestone::Fx::AS2
{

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

} // namespace Lodestone::Fx::AS2
