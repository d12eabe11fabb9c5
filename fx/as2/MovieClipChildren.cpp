// MovieClip child creation, removal and depth queries.
#include "fx/as2/MovieClipChildren.h"

#include "fx/FloatToInt.h"
#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/MovieClipObject.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/as2/Value.h"
#include "fx/as2/XMLNodeObject.h"
#include "fx/as3/AS3Support.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/ImageResource.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "fx/load/PlaceInfo.h"
#include "fx/load/States.h"

namespace Lodestone::Fx::AS2
{

namespace
{

// The video support's stream objects; no class of this engine makes them.
constexpr int StreamObjectType = 34;
constexpr uint32_t CreateType_MovieClip = 3;
constexpr uint32_t AddFlag_ReplaceAtDepth = 1;
constexpr uint32_t ImageCharacterId = 1;
constexpr uint32_t ImageStoredDepth = 1;
constexpr uint32_t ResourceType_CharacterBit = 0x8000;

// Copies init's enumerable members to the new child's script object before anything else sees it.
class InitCopier final : public MemberVisitor
{
public:
    InitCopier(ScriptEnvironment* env, MemberInterface* target) : pEnv(env), pTarget(target) {}
    void Visit(const ASString& name, const Value& value, uint8_t) override
    {
        pTarget->SetMember(pEnv, name, value, 0);
    }

private:
    ScriptEnvironment* pEnv;
    MemberInterface* pTarget;
};

void ApplyInitObject(ScriptEnvironment* env, DisplayObject* child, MemberInterface* init)
{
    if (!init || !child || !(child->Flags & DisplayObjectBase::Flag_Interactive)) return;
    MemberInterface* object = env->GetCharacterObject(child);
    if (!object || object == init) return;
    InitCopier copier(env, object);
    init->VisitMembers(env->GetNameContext(), &copier, 0, nullptr);
}

// Adds a script child through the clip's timeline creation: replacing what sits at the depth,
// created in the current frame. The child stops taking timeline moves.
DisplayObject* AddScriptChild(Sprite* parent, const CharPosInfo& pos, const ASString& name)
{
    DisplayObject* child = parent->AddDisplayObject(pos, name, nullptr, 0, TimelineContainer::NoCreationFrame,
                                                    AddFlag_ReplaceAtDepth, 0, 0);
    if (child) child->SetAcceptAnimMoves(false);
    return child;
}

// The placement's depth field; callers have checked the range.
int64_t CreatableDepthArg(CallRecord& call, unsigned index)
{
    const Value* arg = call.Arg(index);
    return arg ? StoredDepthOf(*arg, call.pEnv) : int64_t(INT32_MIN);
}

ASString TextArg(CallRecord& call, unsigned index)
{
    const Value* arg = call.Arg(index);
    return arg ? arg->ToString(call.pEnv) : call.pEnv->CreateString("");
}

// The id under which def's own timeline creates the character: its own id when def binds it there,
// else the local id of an import of def that binds it. False for a character def cannot name (an
// importer's export, or an export of an imported file that def never imported), where any id of def
// would make a different character or none.
bool FindLocalCharacterId(MovieDef* def, CharacterDef* character, uint32_t* id)
{
    const auto creates = [def, character](uint32_t local)
    { return def->GetCharacterCreateInfo(local).pCharacterDef == character; };
    if (creates(character->GetId()))
    {
        *id = character->GetId();
        return true;
    }
    for (const ImportRecord* record = def->GetContent()->GetImports(); record; record = record->pNext)
    {
        for (uint32_t i = 0; i < record->SymbolCount; ++i)
        {
            if (!creates(record->pSymbols[i].CharacterId)) continue;
            *id = record->pSymbols[i].CharacterId;
            return true;
        }
    }
    return false;
}

} // namespace

int64_t StoredDepthOf(const Value& depth, ScriptEnvironment* env)
{
    // NaN and infinities truncate to the int minimum, which the range test refuses.
    return int64_t(TruncateToInt32(depth.ToNumber(env))) + ScriptDepthOffset;
}

bool IsCreatableDepth(int64_t storedDepth)
{
    return uint64_t(storedDepth) <= uint64_t(MaxScriptStoredDepth);
}

void InitScriptPlacement(CharPosInfo& pos, int64_t storedDepth, uint32_t characterId)
{
    pos.SetDefaults();
    pos.Depth = int32_t(storedDepth);
    pos.CharacterId = characterId;
    pos.Flags = CharPosInfo::Flag_Cxform | CharPosInfo::Flag_Matrix;
}

void MovieClipAttachBitmap(CallRecord& call)
{
    call.pResult->SetUndefined();
    // Held: replacing what sits at the depth runs its unload, which may remove this clip.
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip || call.ArgCount < 2 || clip->GetVersion() < 8) return;
    ScriptEnvironment* env = call.pEnv;
    Object* object = call.Arg(0)->ToObject(env);
    if (!object || object->GetObjectType() != ObjectType_BitmapData)
    {
        clip->LogScriptWarning("%s.attachBitmap() failed - the argument is not a BitmapData.", clip->GetName().ToCStr());
        return;
    }
    auto* bitmap = static_cast<BitmapDataObject*>(object);
    ImageResource* image = bitmap->GetImageResource();
    if (!image || !image->GetImage())
    {
        clip->LogScriptWarning("%s.attachBitmap() failed - no image set in BitmapData.", clip->GetName().ToCStr());
        return;
    }
    const int64_t depth = StoredDepthOf(*call.Arg(1), env);
    if (!IsCreatableDepth(depth))
    {
        clip->LogScriptWarning("%s.attachBitmap() failed - depth (%lld) must be >= 0", clip->GetName().ToCStr(),
                               static_cast<long long>(depth));
        return;
    }
    const bool smoothing = call.ArgCount >= 4 && call.Arg(3)->ToBoolean(env);

    MovieImpl* movie = clip->GetMovieImpl();
    if (!movie) return;
    Ptr<MovieDef> def;
    def.Adopt(movie->CreateImageMovieDef(image->GetImage(), smoothing, ""));
    if (!def) return;
    MovieData* data = def->GetMovieData();
    Ptr<State> state = movie->GetAS3Support();
    auto* support = static_cast<AS3Support*>(state.GetPtr());
    if (!data || !support) return;

    CharacterCreateRecord create;
    create.pCharacterDef = data;
    create.pResourceDef = def.GetPtr();
    Ptr<DisplayObject> made;
    made.Adopt(support->CreateCharacterInstance(movie, create, clip.GetPtr(),
                                                MovieDataContent::Id_EmptySprite, CreateType_MovieClip));
    if (!made || !(made->Flags & DisplayObjectBase::Flag_Sprite)) return;
    auto* holder = static_cast<Sprite*>(made.GetPtr());
    holder->SetLoadedSeparately(true);
    if (!holder->IsInPlayList()) holder->AddToPlayList();
    holder->ModifyOptimizedPlayList();

    CharPosInfo inner;
    inner.CharacterId = ImageCharacterId;
    inner.Depth = int32_t(ImageStoredDepth);
    inner.Flags = CharPosInfo::Flag_Matrix;
    holder->AddDisplayObject(inner, env->CreateString(""), nullptr, 0, 1, 0, 0, 0);

    CharPosInfo pos;
    InitScriptPlacement(pos, depth, ImageCharacterId);
    clip->GetDisplayList().ReplaceDisplayObject(clip.GetPtr(), pos, holder);
    clip->SetAcceptAnimMoves(false);
}

void MovieClipAttachMovie(CallRecord& call)
{
    call.pResult->SetUndefined();
    // The clip and its new child are held across the add and the init object's copy: a replaced
    // child's unload and the init members' setters run script, which may remove either.
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip || call.ArgCount < 3) return;
    ScriptEnvironment* env = call.pEnv;
    MovieImpl* movie = clip->GetMovieImpl();
    if (!movie) return;
    const ASString exportName = TextArg(call, 0);
    MovieDef* def = clip->GetResourceMovieDef();
    BoundResource found;
    if (!def ||
        !movie->FindExportedResource(def, &found, String(exportName.ToCStr(), exportName.GetSize())) ||
        !found.pResource)
    {
        clip->LogScriptWarning("%s.attachMovie() failed - export name \"%s\" is not found.",
                               clip->GetName().ToCStr(), exportName.ToCStr());
        return;
    }
    if (!(found.pResource->GetResourceTypeCode() & ResourceType_CharacterBit))
    {
        clip->LogScriptWarning("%s.attachMovie() failed - \"%s\" is not a movieclip.", clip->GetName().ToCStr(),
                               exportName.ToCStr());
        return;
    }
    uint32_t characterId = 0;
    if (!FindLocalCharacterId(def, static_cast<CharacterDef*>(found.pResource.GetPtr()), &characterId))
    {
        clip->LogScriptWarning("%s.attachMovie() failed - \"%s\" is exported by another movie.",
                               clip->GetName().ToCStr(), exportName.ToCStr());
        return;
    }
    const int64_t depth = CreatableDepthArg(call, 2);
    if (!IsCreatableDepth(depth))
    {
        clip->LogScriptWarning("%s.attachMovie(\"%s\") failed - depth (%lld) must be >= 0", clip->GetName().ToCStr(),
                               exportName.ToCStr(), static_cast<long long>(depth));
        return;
    }
    CharPosInfo pos;
    InitScriptPlacement(pos, depth, characterId);
    // A fifth argument switches the init object off.
    MemberInterface* init = call.ArgCount == 4 ? call.Arg(3)->ToMemberInterface(env) : nullptr;
    const Ptr<DisplayObject> child(AddScriptChild(clip.GetPtr(), pos, TextArg(call, 1)));
    ApplyInitObject(env, child.GetPtr(), init);
    if (clip->GetVersion() >= 6) SetCharacterResult(call.pResult, child.GetPtr());
}

void MovieClipAttachAudio(CallRecord& call)
{
    call.pResult->SetUndefined();
    Sprite* clip = MovieClipOf(call);
    if (!clip) return;
    ScriptEnvironment* env = call.pEnv;
    if (call.ArgCount < 1)
    {
        env->LogScriptError("%s.attachAudio() needs one Argument", clip->GetName().ToCStr());
        return;
    }
    Object* stream = call.Arg(0)->ToObject(env);
    MovieImpl* movie = clip->GetMovieImpl();
    if (!stream || stream->GetObjectType() != StreamObjectType || !movie) return;
    Ptr<VideoState> video = movie->GetVideo();
    if (VideoScriptSupport* support = video ? video->GetAS2ScriptSupport() : nullptr)
        support->AttachAudio(stream, clip);
}

void MovieClipDuplicateMovieClip(CallRecord& call)
{
    call.pResult->SetUndefined();
    // Held as attachMovie holds them: a copy into the clip's own depth replaces (and unloads) the clip.
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip || call.ArgCount < 2) return;
    ScriptEnvironment* env = call.pEnv;
    MemberInterface* init = call.ArgCount == 3 ? call.Arg(2)->ToMemberInterface(env) : nullptr;
    const ASString name = TextArg(call, 0);
    const int64_t depth = CreatableDepthArg(call, 1);

    // Without a sprite parent or with an out-of-range depth nothing is tried; the result stays undefined.
    const Ptr<DisplayObjectBase> parent(clip->Parent);
    if (parent && (parent->Flags & DisplayObjectBase::Flag_Sprite) && IsCreatableDepth(depth))
    {
        CharPosInfo pos;
        InitScriptPlacement(pos, depth, uint32_t(clip->Id));
        pos.ColorTransform = clip->GetCxform();
        pos.Matrix = clip->GetMatrix();
        pos.Ratio = clip->GetRatio();
        pos.ClipDepth = clip->ClipDepth;
        const Ptr<DisplayObject> copy(AddScriptChild(static_cast<Sprite*>(parent.GetPtr()), pos, name));
        ApplyInitObject(env, copy.GetPtr(), init);
        if (clip->GetVersion() >= 6) SetCharacterResult(call.pResult, copy.GetPtr());
    }
}

void RemoveScriptPlacedObject(DisplayObject* object)
{
    if (object->Depth < ScriptDepthOffset)
    {
        object->LogScriptWarning("%s.removeMovieClip() failed - depth must be >= 0",
                                 object->GetName().ToCStr());
        return;
    }
    DisplayObjectBase* parent = object->Parent;
    if (parent && (parent->Flags & DisplayObjectBase::Flag_Container))
        static_cast<DisplayObjContainer*>(parent)->RemoveDisplayObject(object->Depth, uint32_t(object->Id));
}

void MovieClipRemoveMovieClip(CallRecord& call)
{
    if (Sprite* clip = MovieClipOf(call)) RemoveScriptPlacedObject(clip);
}

// createEmptyMovieClip and createTextField: a built-in character at a script depth. The clip is held
// across the add (a replaced child's unload runs script), the child by the result.
static Ptr<DisplayObject> CreateBuiltinChild(CallRecord& call, uint32_t characterId)
{
    const Ptr<Sprite> clip(MovieClipOf(call));
    if (!clip) return nullptr;
    const int64_t depth = CreatableDepthArg(call, 1);
    if (!IsCreatableDepth(depth)) return nullptr;
    CharPosInfo pos;
    InitScriptPlacement(pos, depth, characterId);
    return Ptr<DisplayObject>(AddScriptChild(clip.GetPtr(), pos, TextArg(call, 0)));
}

void MovieClipCreateEmptyMovieClip(CallRecord& call)
{
    call.pResult->SetUndefined();
    if (call.ArgCount < 2) return;
    if (const Ptr<DisplayObject> child = CreateBuiltinChild(call, MovieDataContent::Id_EmptySprite))
        SetCharacterResult(call.pResult, child.GetPtr());
}

void MovieClipCreateTextField(CallRecord& call)
{
    call.pResult->SetUndefined();
    if (call.ArgCount < 6) return;
    const Ptr<DisplayObject> field = CreateBuiltinChild(call, MovieDataContent::Id_EmptyEditText);
    if (!field) return;
    ScriptEnvironment* env = call.pEnv;
    ScriptRoot* root = FindScriptRoot(env);
    if (CharacterBinding* binding = root ? root->GetCharacterBinding(field.GetPtr()) : nullptr)
    {
        // _x, _y, _width and _height, the values as given.
        static const char* const properties[] = {"_x", "_y", "_width", "_height"};
        for (unsigned i = 0; i < 4; ++i)
            binding->SetDisplayProperty(env, env->CreateString(properties[i]), *call.Arg(2 + i));
    }
    SetCharacterResult(call.pResult, field.GetPtr());
}

void MovieClipGetNextHighestDepth(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip) return;
    const DisplayList& list = clip->GetDisplayList();
    const uint32_t count = list.GetCount();
    const DisplayObject* last = count ? list.GetEntry(count - 1).Object.GetPtr() : nullptr;
    const int64_t highest = last ? int64_t(last->Depth) : -1;
    const int64_t next = highest - (ScriptDepthOffset - 1);
    call.pResult->SetInt(int32_t(next > 0 ? next : 0));
}

void MovieClipGetInstanceAtDepth(CallRecord& call)
{
    call.pResult->SetUndefined();
    Sprite* clip = MovieClipOf(call);
    if (!clip || call.ArgCount < 1) return;
    const int64_t depth = StoredDepthOf(*call.Arg(0), call.pEnv);
    if (depth < INT32_MIN || depth > INT32_MAX) return;
    if (DisplayObject* found = clip->GetChildAtDepth(int32_t(depth))) SetCharacterResult(call.pResult, found);
}

} // namespace Lodestone::Fx::AS2
