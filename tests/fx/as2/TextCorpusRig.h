#pragma once
// The movie rig over a corpus file, with its static texts made static-text characters and its edit
// texts text fields (the rig's own factory makes shapes of both), and native calls with arguments
// pushed as a script pushes them.
#include "fx/as2/CallRecord.h"
#include "fx/core/StaticTextCharacter.h"
#include "fx/core/TextField.h"
#include "tests/fx/as2/support/MovieRig.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace LsTest::AS2
{

#ifdef LS_CONFORMANCE_DIR
inline std::vector<uint8_t> CorpusFile(const char* name)
{
    const std::filesystem::path file =
        std::filesystem::path(LS_CONFORMANCE_DIR) / "swf-corpus" / "avm1" / name / "test.swf";
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
#endif

// Call before Start.
inline void MakeTextCharacters(MovieRig& rig)
{
    auto base = rig.Support->Factory->Factory;
    rig.Support->Factory->Factory = [base](MovieImpl* movie, const CharacterCreateRecord& info,
                                           DisplayObjContainer* parent, uint32_t id,
                                           uint32_t type) -> DisplayObject*
    {
        CharacterDef* def = info.pCharacterDef;
        AS3::ScriptRoot* root = movie->ScriptRoot.GetPtr();
        if (def && def->GetResourceTypeCode() == StaticTextDef::TypeCode)
            return new (movie->GetHeap()) StaticTextCharacter(static_cast<StaticTextDef*>(def),
                                                              info.pResourceDef, root, parent, int32_t(id));
        if (def && def->GetResourceTypeCode() == EditTextDef::TypeCode)
            return new (movie->GetHeap())
                TextField(static_cast<EditTextDef*>(def), info.pResourceDef, root, parent, int32_t(id));
        return base(movie, info, parent, id, type);
    };
}

// The first child of level 0 of that type, or null.
inline DisplayObject* FirstChildOfType(MovieRig& rig, int type)
{
    auto* level0 = static_cast<DisplayObjContainer*>(rig.Level0());
    for (uint32_t i = 0; i < level0->GetNumChildren(); ++i)
        if (DisplayObject* child = level0->GetDisplayObject(i); child && child->GetType() == type)
            return child;
    return nullptr;
}

// Runs routine with arguments pushed last first, argument 0 on top.
inline Value CallWith(ScriptEnvironment* env, MemberInterface* thisObject, NativeRoutine routine,
                      const std::vector<Value>& args, Value result = Value())
{
    for (size_t i = args.size(); i > 0; --i)
        env->Push(args[i - 1]);
    const FunctionBinding none;
    CallRecord call(&result, thisObject, &none, env, unsigned(args.size()), env->GetStack().GetTopIndex());
    routine(call);
    env->Drop(unsigned(args.size()));
    return result;
}

} // namespace LsTest::AS2
