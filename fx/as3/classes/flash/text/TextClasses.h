#pragma once
// The flash.text classes other than the text field's: the script face of static text, snapshots of
// a container's static text, fonts, style sheets and the anti-aliasing records.
//
// Threading: the movie's script thread.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Object.h"
#include "fx/core/StaticTextSnapshot.h"
#include "fx/text/StyleSheet.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/Font.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Empty when a script makes it; a container fills it with its static text.
class TextSnapshot : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned, const Value*) override {}

    Fx::StaticTextSnapshotData Data;
};

// An embedded font (a font handle) or a device font (a name only); a script's new Font has neither,
// and an instance of a script class derived from Font takes the font its class name exports.
class Font : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    Ptr<Render::Font> Handle;
    String Name, Style, Type;
};

// The style table text fields use for their HTML text; a field holds the table by counted reference.
class StyleSheet : public EventDispatcher
{
public:
    enum : uint8_t
    {
        Parse_None = 0,
        Parse_Done = 2,
        Parse_Failed = 3,
    };

    explicit StyleSheet(InstanceTraits& traits);
    void AS3Constructor(unsigned, const Value*) override {}

    // Never null once constructed, unless the heap refused it.
    Ptr<Render::Text::TextStyleSheet> Table;
    uint8_t ParseState = Parse_None;
};

// Fields in the order of the declared slots.
class CSMSettings final : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    double FontSize = 0;
    double InsideCutoff = 0;
    double OutsideCutoff = 0;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo StaticTextType;
extern const ClassInfo StaticTextInfo;
extern const TypeInfo TextSnapshotType;
extern const TypeInfo FontType;
extern const TypeInfo StyleSheetType;
extern const TypeInfo CSMSettingsType;
extern const ClassInfo CSMSettingsInfo;
extern const TypeInfo TextRendererType;
extern const ClassInfo TextRendererInfo;
extern const ClassInfo StyleSheetInfo;
extern const ClassInfo FontInfo;
extern const ClassInfo TextSnapshotInfo;

// The null-terminated table of the classes above.
extern const ClassInfo* const TextClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
