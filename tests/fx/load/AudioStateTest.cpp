// The audio state carries the renderer, the sound settings and the sound tag reader, and registers
// a script object once.
#include "fx/Value.h"
#include "fx/load/States.h"
#include "fx/media/SoundRenderer.h"
#include "fx/media/TagReaders.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// A renderer that makes no samples or channels. Its one telling value is the 0.25 from Update,
// which the first test reads back through the state bag to show that the call reached this object.
class FixedRenderer final : public SoundRenderer
{
public:
    bool GetRenderCaps(uint32_t*) override { return false; }
    Sound::SoundSample* CreateSampleFromFile(const char*, bool) override { return nullptr; }
    Sound::SoundSample* CreateSampleFromData(Sound::SampleData*) override { return nullptr; }
    Sound::SoundChannel* PlaySample(Sound::SoundSample*, bool) override { return nullptr; }
    float GetMasterVolume() override { return 1; }
    void SetMasterVolume(float) override {}
    float Update() override { return 0.25f; }
    void Mute(bool) override {}
};

// All handlers are empty because the tests look only at this reader's address and reference count,
// and feed it no tags.
class NullTagsReader final : public SoundTagReader
{
public:
    void DefineSoundLoader(LoadProcess*, const TagInfo&) override {}
    void StartSoundLoader(LoadProcess*, const TagInfo&) override {}
    void ButtonSoundLoader(LoadProcess*, const TagInfo&) override {}
    void DefineExternalSound(LoadProcess*, const TagInfo&) override {}
    void DefineExternalStreamSound(LoadProcess*, const TagInfo&) override {}
    void SoundStreamHeadLoader(LoadProcess*, const TagInfo&) override {}
    void SoundStreamBlockLoader(LoadProcess*, const TagInfo&) override {}
};

// Only the address of this function matters: the second test compares it with the callback kept in
// the stored entry.
void SoundCallback(void*, const Value&) {}

// Stands in for a script object: Table holds its entries by name and Registered logs each Register
// call, so a test can see both what was stored and how often registration took place.
class NamedObject final : public AudioScriptObject
{
public:
    Entry MakeAudioEntry() const override
    {
        Entry entry;
        entry.Name = String("sound");
        entry.Callback = &SoundCallback;
        return entry;
    }
    Entry* FindEntry(const String& name) override
    {
        auto found = Table.find(name.ToCStr());
        return found == Table.end() ? nullptr : &found->second;
    }
    // Returns the address of the copy inside the map, not of the argument. Map nodes stay in place
    // when others are added, so the pointer stays good for later comparison.
    Entry* InsertEntry(const Entry& entry) override { return &(Table[entry.Name.ToCStr()] = entry); }
    void Register(const Value& value, Entry* entry) override
    {
        Registered.push_back({value.GetInt(), entry});
    }
    std::map<std::string, Entry> Table;
    std::vector<std::pair<int32_t, Entry*>> Registered;
};

using AudioStateTest = LsTest::KernelFixture;

TEST_F(AudioStateTest, CarriesRendererSettingsAndReader)
{
    Ptr<FixedRenderer> renderer;
    renderer.Adopt(new FixedRenderer());
    Ptr<NullTagsReader> reader;
    reader.Adopt(new NullTagsReader());
    {
        Ptr<AudioState> audio;
        audio.Adopt(new AudioState(renderer.GetPtr(), reader.GetPtr()));
        EXPECT_EQ(audio->GetStateType(), uint32_t(State_Audio));
        EXPECT_EQ(audio->GetSetting1(), 0.1f);
        EXPECT_EQ(audio->GetSetting2(), 15u);
        EXPECT_EQ(audio->GetSetting3(), 2u);
        EXPECT_EQ(audio->GetRenderer(), renderer.GetPtr());
        EXPECT_EQ(audio->GetSoundTagReader(), reader.GetPtr());
        // One reference belongs to the local Ptr and one to the audio state.
        EXPECT_EQ(renderer->GetRefCount(), 2);
        EXPECT_EQ(reader->GetRefCount(), 2);

        // The bag and the audio state both end with this block, so the counts of 1 checked after
        // it also need the bag to have let go of the state.
        Ptr<StateBagImpl> bag;
        bag.Adopt(new StateBagImpl());
        bag->SetState(State_Audio, audio.GetPtr());
        EXPECT_EQ(bag->GetAudio()->GetRenderer()->Update(), 0.25f);
    }
    // The last holder released both.
    EXPECT_EQ(renderer->GetRefCount(), 1);
    EXPECT_EQ(reader->GetRefCount(), 1);

    AudioState empty;
    EXPECT_EQ(empty.GetRenderer(), nullptr);
    EXPECT_EQ(empty.GetSoundTagReader(), nullptr);
}

TEST_F(AudioStateTest, RegistersAScriptObjectOnce)
{
    AudioState audio(nullptr, nullptr);
    NamedObject object;
    Value first, second;
    first.SetInt(7);
    second.SetInt(8);
    audio.RegisterScriptObject(&object, first);
    // The first call has already stored an entry named "sound", so this one must add nothing: the
    // log keeps the single value 7 and never gets 8.
    audio.RegisterScriptObject(&object, second);
    ASSERT_EQ(object.Registered.size(), 1u);
    EXPECT_EQ(object.Registered[0].first, 7);
    const AudioScriptObject::Entry& entry = object.Table.at("sound");
    EXPECT_EQ(object.Registered[0].second, &entry);
    EXPECT_EQ(entry.Callback, &SoundCallback);
    EXPECT_EQ(entry.pObject, nullptr);

    // An entry the object already holds is left alone.
    NamedObject holder;
    // Filling the table by hand, with no Register call, makes an empty log the proof that the
    // existing entry was found.
    holder.Table["sound"] = holder.MakeAudioEntry();
    audio.RegisterScriptObject(&holder, first);
    EXPECT_TRUE(holder.Registered.empty());
    // A null object has no result to check; the call just has to return.
    audio.RegisterScriptObject(nullptr, first);
}

} // namespace
