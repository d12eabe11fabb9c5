// flash.media.ID3Info: seven text fields, all empty; no Sound fills one.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"
#include "fx/as3/vm/StringManager.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Gives script an object with text fields that can be read at once, without a null check. The
// constructor points the seven fields at one shared empty string node, and the destructor gives
// back what each field holds. The member table publishes the same fields by offset, and the type
// and class records below register them under the instance size of ID3Info.
ID3Info::ID3Info(InstanceTraits& traits) : Instance(traits)
{
    ASStringNode* empty = GetVM().GetStringManager().CreateEmptyString().GetNode();
    for (ASStringNode** field : {&Album, &Artist, &Comment, &Genre, &SongName, &Track, &Year})
    {
        *field = empty;
        // One reference per field, seven in all, because the destructor releases each field
        // separately even when they share a node.
        empty->AddRef();
    }
}

ID3Info::~ID3Info()
{
    // A null field holds no reference and is skipped.
    for (ASStringNode* field : {Album, Artist, Comment, Genre, SongName, Track, Year})
        if (field) field->Release();
}

} // namespace instance

namespace Classes
{

namespace
{

using instance::ID3Info;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const MemberInfo ID3Members[] = {
    {"album", nullptr, MemberLayout(offsetof(ID3Info, Album), SlotInfo::BT_String), 0},
    {"artist", nullptr, MemberLayout(offsetof(ID3Info, Artist), SlotInfo::BT_String), 0},
    {"comment", nullptr, MemberLayout(offsetof(ID3Info, Comment), SlotInfo::BT_String), 0},
    {"genre", nullptr, MemberLayout(offsetof(ID3Info, Genre), SlotInfo::BT_String), 0},
    {"songName", nullptr, MemberLayout(offsetof(ID3Info, SongName), SlotInfo::BT_String), 0},
    {"track", nullptr, MemberLayout(offsetof(ID3Info, Track), SlotInfo::BT_String), 0},
    {"year", nullptr, MemberLayout(offsetof(ID3Info, Year), SlotInfo::BT_String), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeID3Info(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<ID3Info>>(vm, ID3InfoInfo);
}

} // namespace

const TypeInfo ID3InfoType =
    NativeType(TypeInfo::Flag_Dynamic | TypeInfo::Flag_Final | TypeInfo::Flag_Placeholder, "ID3Info",
               "flash.media", &ObjectType, sizeof(ID3Info), {}, {}, {}, ID3Members);
const ClassInfo ID3InfoInfo = NativeInfo(ID3InfoType, MakeID3Info, {}, {}, {}, ID3Members);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
