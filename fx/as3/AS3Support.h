#pragma once
// The ActionScript 3 engine's support state (state type 40): the movie with its script root, and the
// display object a character definition becomes.
//
// Threading: main thread only.
// Ownership: every operation returns one reference for the caller, or null.
#include "fx/as3/ScriptSupport.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct CharacterCreateRecord;
class DisplayObject;
class DisplayObjContainer;
class MovieImpl;

class AS3Support : public ASSupport
{
public:
    enum : uint8_t
    {
        ScriptEngineCode = 2,
    };

    AS3Support() : ASSupport(State_AS3Support) {}

    // type 0 takes the definition's own character type; types without a display object answer null.
    virtual DisplayObject* CreateCharacterInstance(MovieImpl* movie, const CharacterCreateRecord& info,
                                                   DisplayObjContainer* parent, uint32_t id,
                                                   uint32_t type) = 0;
    virtual uint8_t GetScriptEngineCode() const { return ScriptEngineCode; }
};

} // namespace Lodestone::Fx
