/*
 * Keeps the sounds a sprite has started, in a record created on the first operation that must
 * store something; getters on a sprite without one answer with full volume and centred pan.
 * AddActiveSound ties a channel to an optional script-side owner and sound resource, and
 * UpdateActiveSounds later drops the channels that have ended and notifies their owners. Volume
 * and pan settings combine up the sprite ancestors, so a change is pushed down to the child
 * sprites, as are the stop calls. Owner notices can call back into the sprite, so the record is
 * kept consistent before each notice and looked up again afterwards.
 */
#include "fx/core/Sprite.h"

#include "fx/core/MovieImpl.h"
#include "fx/media/SoundChannel.h"
#include "fx/media/SoundObject.h"
#include "kernel/Array.h"

#include <algorithm>
#include <utility>

namespace Lodestone::Fx
{

// A sound started for a sprite. Destroying it stops the channel and, for the last instance of a
// definition, tells the sound data it no longer plays.
class ActiveSoundItem : public RefCountBaseNTS<ActiveSoundItem, Stat_Mem_General>
{
public:
    ~ActiveSoundItem() override
    {
        if (Channel) Channel->Stop();
        // The decrement pairs with the increment in AddActiveSound, so an item may hold a Resource
        // only if it was counted there. With two items on one resource, the first to go leaves 1
        // and stays silent; the second reaches 0 and sends the notice.
        if (Resource && --Resource->PlayingCount < 1)
            if (SoundData* data = Resource->GetSoundData()) data->OnPlaybackEnded();
    }

    Ptr<SoundChannel> Channel;
    // Not counted: DetachSoundObject and ReleaseSoundObjectsOf must null it before the owner can
    // die. Null also marks a sound without an owner, such as the stream.
    SpriteSoundOwner* SoundObject = nullptr;
    Ptr<SoundResource> Resource;
};

struct SpriteSoundRecord : RefCountNewOverride
{
    ~SpriteSoundRecord()
    {
        if (StreamingSound)
        {
            StreamingSound->Stop();
            StreamingSound.Clear();
        }
        // The sprite has already let go of the record: a detach called back from the notice finds
        // nothing to change.
        for (SpriteSoundOwner* object : SoundObjects)
            object->ReleaseTarget();
        SoundObjects.Clear();
        while (ActiveSounds.GetSize())
        {
            // Moved into a local so that the item's destructor runs at the end of the loop body,
            // after RemoveAt. Items may still name owners released above, but their destructor
            // never reads SoundObject.
            Ptr<ActiveSoundItem> last = std::move(ActiveSounds.Back());
            ActiveSounds.RemoveAt(ActiveSounds.GetSize() - 1);
        }
    }

    int32_t Volume = 100;
    int32_t Volume2 = 100;
    int32_t Volume3 = 100;
    int32_t Pan = 0;
    // One item per channel, the streaming channel included. Every item has a channel, which the
    // loops below call without a null test.
    Array<Ptr<ActiveSoundItem>> ActiveSounds;
    // Owners attached to the sprite, whether or not they have a sound playing. The pointers are
    // not counted.
    ArrayPOD<SpriteSoundOwner*> SoundObjects;
    Ptr<SoundChannel> StreamingSound;
};

namespace
{

SpriteSoundRecord* EnsureRecord(Sprite* sprite)
{
    if (!sprite->Sounds) sprite->Sounds = new SpriteSoundRecord;
    return sprite->Sounds;
}

// Removes an element, letting its destructor run after the array is consistent again; the block
// shrinks once it is less than half full.
template <class A>
void RemoveItem(A& array, uint64_t index)
{
    [[maybe_unused]] auto held = std::move(array[index]);
    array.RemoveAt(index);
    // With a capacity of 16, dropping to 8 elements changes nothing and dropping to 7 shrinks the
    // block. An emptied array keeps its block.
    if (array.GetSize() && array.GetSize() < array.GetCapacity() / 2) array.Reserve(array.GetSize());
}

template <class F>
void ForEachChildSprite(Sprite* sprite, F&& visit)
{
    DisplayList& list = sprite->GetDisplayList();
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        DisplayObject* child = list.GetDisplayObject(i);
        if (child->Flags & DisplayObjectBase::Flag_Sprite) visit(static_cast<Sprite*>(child));
    }
}

Sprite* ParentSprite(const Sprite* sprite)
{
    // Ancestors that are not sprites are passed over, so they neither end the chain nor contribute
    // to volume or pan.
    for (DisplayObjectBase* p = sprite->Parent; p; p = p->Parent)
        if (p->Flags & DisplayObjectBase::Flag_Sprite) return static_cast<Sprite*>(p);
    return nullptr;
}

template <class Field>
float RealVolume(const Sprite* sprite, Field field)
{
    float v = 1.0f;
    // Each level is a factor, and a sprite without a record counts as 100. A sprite at 50 inside
    // one at 80 gives 0.5 * 0.8 = 0.4. Nothing is clamped, so 200 on its own gives 2.0.
    for (const Sprite* s = sprite; s; s = ParentSprite(s))
        v *= float(s->Sounds ? s->Sounds->*field : 100) / 100.0f;
    return v;
}

// Sprites without a record still pass the change on: their children may hold sounds.
template <class Apply>
void ApplyDown(Sprite* sprite, Apply& apply)
{
    if (sprite->Sounds) apply(sprite);
    ForEachChildSprite(sprite, [&](Sprite* child) { ApplyDown(child, apply); });
}

} // namespace

void Sprite::DestroySounds()
{
    // The member is cleared before the delete, so code called back during teardown sees a sprite
    // without sounds. A second call deletes null, which does nothing.
    SpriteSoundRecord* record = Sounds;
    Sounds = nullptr;
    delete record;
}

bool Sprite::HasActiveSounds() const
{
    return Sounds && Sounds->ActiveSounds.GetSize() != 0;
}

void Sprite::AddActiveSound(SoundChannel* channel, SpriteSoundOwner* soundObject, SoundResource* resource)
{
    SpriteSoundRecord* record = EnsureRecord(this);
    if (!record) return;
    ActiveSoundItem* item = nullptr;
    // The channel identifies the item: adding one already listed only rebinds its owner and
    // resource.
    for (const Ptr<ActiveSoundItem>& it : record->ActiveSounds)
        if (it->Channel == channel)
        {
            item = it.GetPtr();
            break;
        }
    if (!item)
    {
        Ptr<ActiveSoundItem> fresh;
        fresh.Adopt(new ActiveSoundItem);
        if (!fresh || !record->ActiveSounds.PushBack(fresh)) return;
        item = fresh.GetPtr();
        item->Channel.SetPtr(channel);
        // The item is already in the array here, so HasActiveSounds is true while the play list is
        // reconsidered; a stopped sprite may have to join it for its sound.
        ModifyOptimizedPlayList();
    }
    item->SoundObject = soundObject;
    // The same resource again must not be counted twice, since the item's destructor takes back
    // only one.
    if (item->Resource == resource) return;
    if (resource) ++resource->PlayingCount;
    // The old resource's instance ends here, as when its item goes.
    if (SoundResource* old = item->Resource.GetPtr())
        if (--old->PlayingCount < 1)
            if (SoundData* data = old->GetSoundData()) data->OnPlaybackEnded();
    item->Resource.SetPtr(resource);
}

void Sprite::AttachSoundObject(SpriteSoundOwner* object)
{
    if (SpriteSoundRecord* record = EnsureRecord(this)) record->SoundObjects.PushBack(object);
}

void Sprite::DetachSoundObject(SpriteSoundOwner* object)
{
    if (!Sounds || !object) return;
    // Items forget the owner but keep playing; from then on they follow the sprite's volume and
    // pan and send no completion notice.
    for (const Ptr<ActiveSoundItem>& item : Sounds->ActiveSounds)
        if (item->SoundObject == object) item->SoundObject = nullptr;
    auto& objects = Sounds->SoundObjects;
    // Only the first match is removed, and AttachSoundObject does not look for duplicates, so an
    // object attached twice needs two detaches.
    for (uint64_t i = 0; i < objects.GetSize(); ++i)
        if (objects[i] == object)
        {
            RemoveItem(objects, i);
            return;
        }
}

void Sprite::ReleaseSoundObjectsOf(MovieDef* movieDef)
{
    if (!Sounds) return;
    // The index moves on only past owners that stay, because a removal shifts the next one into
    // place. Sounds is tested on each pass since ReleaseTarget may lead to DestroySounds.
    for (uint64_t i = 0; Sounds && i < Sounds->SoundObjects.GetSize();)
    {
        SpriteSoundOwner* object = Sounds->SoundObjects[i];
        if (object->GetSourceMovieDef() != movieDef)
        {
            ++i;
            continue;
        }
        // Items must not keep the pointer: the object may die once detached.
        for (const Ptr<ActiveSoundItem>& item : Sounds->ActiveSounds)
            if (item->SoundObject == object) item->SoundObject = nullptr;
        // Removed before the notice, so a DetachSoundObject called back from it does not find the
        // object a second time.
        RemoveItem(Sounds->SoundObjects, i);
        object->ReleaseTarget();
    }
}

void Sprite::SetSoundVolume(int32_t volume, int32_t volume2, int32_t volume3)
{
    SpriteSoundRecord* record = EnsureRecord(this);
    if (!record) return;
    record->Volume = volume;
    record->Volume2 = volume2;
    record->Volume3 = volume3;
    auto apply = [](Sprite* s)
    {
        const float v = s->GetRealSoundVolume();
        for (const Ptr<ActiveSoundItem>& item : s->Sounds->ActiveSounds)
        {
            const SpriteSoundOwner* o = item->SoundObject;
            // An owner with its own settings replaces the whole ancestor product: at volume 30 its
            // channel gets 0.3 whatever the sprites are set to.
            item->Channel->SetVolume(o && o->HasOwnSoundSettings() ? float(o->GetVolume()) / 100.0f : v);
        }
    };
    // Child sprites are included because their effective volume contains this one as a factor;
    // each recomputes its own chain.
    ApplyDown(this, apply);
}

void Sprite::SetSoundPan(int32_t pan)
{
    SpriteSoundRecord* record = EnsureRecord(this);
    if (!record) return;
    record->Pan = pan;
    auto apply = [](Sprite* s)
    {
        const float p = s->GetRealSoundPan();
        for (const Ptr<ActiveSoundItem>& item : s->Sounds->ActiveSounds)
        {
            const SpriteSoundOwner* o = item->SoundObject;
            item->Channel->SetPan(o && o->HasOwnSoundSettings() ? float(o->GetPan()) / 100.0f : p);
        }
    };
    ApplyDown(this, apply);
}

void Sprite::ApplySoundVolume()
{
    if (SpriteSoundRecord* record = EnsureRecord(this))
        SetSoundVolume(record->Volume, record->Volume2, record->Volume3);
}

void Sprite::ApplySoundPan()
{
    if (SpriteSoundRecord* record = EnsureRecord(this)) SetSoundPan(record->Pan);
}

int32_t Sprite::GetSoundVolume() const
{
    return Sounds ? Sounds->Volume : 100;
}

int32_t Sprite::GetSoundPan() const
{
    return Sounds ? Sounds->Pan : 0;
}

float Sprite::GetRealSoundVolume() const
{
    return RealVolume(this, &SpriteSoundRecord::Volume);
}

float Sprite::GetRealSoundVolume2() const
{
    return RealVolume(this, &SpriteSoundRecord::Volume2);
}

float Sprite::GetRealSoundVolume3() const
{
    return RealVolume(this, &SpriteSoundRecord::Volume3);
}

float Sprite::GetRealSoundPan() const
{
    // Percents add up the chain; the sum is held to full left or right.
    int64_t sum = 0;
    for (const Sprite* s = this; s; s = ParentSprite(s))
        sum += s->Sounds ? s->Sounds->Pan : 0;
    // Clamping waits for the full sum, as clamping at each step would give another result: 80, 80
    // and -100 add up to 60, or 0.6, whereas holding 160 to 100 first would end at 0.
    return float(std::clamp<int64_t>(sum, -100, 100)) / 100.0f;
}

void Sprite::SetStreamingSound(SoundChannel* channel)
{
    if (!channel && !Sounds) return;
    SpriteSoundRecord* record = EnsureRecord(this);
    if (!record) return;
    // The replaced channel's item stays in ActiveSounds until UpdateActiveSounds finds it no
    // longer playing.
    if (record->StreamingSound) record->StreamingSound->Stop();
    record->StreamingSound.SetPtr(channel);
    if (!channel) return;
    channel->SetVolume(GetRealSoundVolume());
    // Listing the stream as an ordinary item, without owner or resource, lets pause, volume, pan
    // and stop calls reach it.
    AddActiveSound(channel, nullptr, nullptr);
}

SoundChannel* Sprite::GetStreamingSound() const
{
    return Sounds ? Sounds->StreamingSound.GetPtr() : nullptr;
}

bool Sprite::IsSoundPlaying(SpriteSoundOwner* soundObject) const
{
    if (!Sounds || !soundObject) return false;
    for (const Ptr<ActiveSoundItem>& item : Sounds->ActiveSounds)
        if (item->SoundObject == soundObject) return item->Channel && item->Channel->IsPlaying();
    return false;
}

float Sprite::GetSoundPosition(SpriteSoundOwner* soundObject) const
{
    if (!Sounds || !soundObject) return 0;
    for (const Ptr<ActiveSoundItem>& item : Sounds->ActiveSounds)
        if (item->SoundObject == soundObject && item->Channel) return item->Channel->GetPosition();
    return 0;
}

void Sprite::UpdateActiveSounds()
{
    if (!Sounds) return;
    bool finished = false;
    for (const Ptr<ActiveSoundItem>& item : Sounds->ActiveSounds)
        if (!item->Channel->IsPlaying())
        {
            finished = true;
            break;
        }
    if (!finished) return; // the common frame: nothing to copy
    // The notices may start, stop or detach sounds on this sprite: they see a copy.
    Array<Ptr<ActiveSoundItem>> done;
    for (const Ptr<ActiveSoundItem>& item : Sounds->ActiveSounds)
        if (!item->Channel->IsPlaying()) done.PushBack(item);
    // SoundObject is read just before each notice, so an owner detached by an earlier notice is
    // not called. The copy's references keep the items alive throughout.
    for (const Ptr<ActiveSoundItem>& item : done)
        if (SpriteSoundOwner* object = item->SoundObject) object->OnSoundComplete();
    // A notice may have destroyed the record. Only items in the copy are removed, so a sound
    // started by a notice stays listed.
    if (Sounds)
    {
        auto& sounds = Sounds->ActiveSounds;
        for (uint64_t i = sounds.GetSize(); i-- > 0;)
            if (std::find(done.begin(), done.end(), sounds[i]) != done.end()) RemoveItem(sounds, i);
    }
    // After the removal, so a stopped sprite whose last sound ended can leave the list.
    ModifyOptimizedPlayList();
}

void Sprite::ProcessStreamSound()
{
    if (!Definition) return;
    auto* stream = static_cast<SoundStreamRecord*>(Definition->GetSoundStream());
    if (!stream) return;
    // Keeps the stream record alive until this method returns, even if the definition lets go of
    // it during ProcessFrame.
    Ptr<SoundStreamRecord> hold(stream);
    // The record is the definition's: its end silences every sprite of the definition.
    if (!stream->ProcessFrame(CurrentFrame, this, FindMovieImpl())) Definition->SetSoundStream(nullptr);
}

void Sprite::SetPause(bool paused)
{
    if (Sounds)
        for (const Ptr<ActiveSoundItem>& item : Sounds->ActiveSounds)
            item->Channel->Pause(paused);
    DisplayList& list = GetDisplayList();
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        DisplayObject* child = list.GetDisplayObject(i);
        // Goes to every interactive child, not just sprites, so that other kinds can pass the
        // pause on through their own override.
        if (child->Flags & Flag_Interactive) static_cast<InteractiveObject*>(child)->SetPause(paused);
    }
}

void Sprite::StopActiveSounds(SpriteSoundOwner* soundObject)
{
    if (Sounds)
    {
        auto& sounds = Sounds->ActiveSounds;
        // Walking backwards means a removal shifts only elements already visited. A null owner is
        // not rejected here: it matches every item without an owner, streams included.
        for (uint64_t i = sounds.GetSize(); i-- > 0;)
            if (sounds[i]->SoundObject == soundObject)
            {
                // Stopped explicitly because the item's destructor may run later, for instance
                // while UpdateActiveSounds still holds a copy of it.
                sounds[i]->Channel->Stop();
                RemoveItem(sounds, i);
            }
    }
    ForEachChildSprite(this, [&](Sprite* child) { child->StopActiveSounds(soundObject); });
}

void Sprite::StopActiveSounds(SoundResource* resource)
{
    if (Sounds)
    {
        auto& sounds = Sounds->ActiveSounds;
        // Compares resources, so every instance of the sound in this sprite stops whoever owns it;
        // a null resource matches the items that have none.
        for (uint64_t i = sounds.GetSize(); i-- > 0;)
            if (sounds[i]->Resource == resource)
            {
                sounds[i]->Channel->Stop();
                RemoveItem(sounds, i);
            }
    }
    ForEachChildSprite(this, [&](Sprite* child) { child->StopActiveSounds(resource); });
}

void Sprite::StopAllSounds()
{
    if (Sounds)
    {
        auto& sounds = Sounds->ActiveSounds;
        // Taking items from the back avoids shifting the rest, and testing the size on each pass
        // allows for the array changing during a removal.
        while (sounds.GetSize())
        {
            sounds.Back()->Channel->Stop();
            RemoveItem(sounds, sounds.GetSize() - 1);
        }
    }
    ForEachChildSprite(this, [&](Sprite* child) { child->StopAllSounds(); });
}

} // namespace Lodestone::Fx
