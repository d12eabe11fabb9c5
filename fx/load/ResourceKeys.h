#pragma once
// Keys of resources that are not loaded from movie files: fonts made by a host's font provider, and
// sounds read from files. One static interface per kind, so two keys are of one kind exactly when
// their interfaces are the same object.
//
// Threading: key data is immutable once made and counted thread-safely; keys cross threads freely.
// Errors: a key whose data cannot be allocated is empty.
#include "fx/load/FontLookup.h"
#include "fx/load/Resource.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

using ResourceKeyInterface = ResourceKey::KeyInterface;

enum : uint32_t
{
    KeyType_ProviderFont = 0,
    KeyType_SoundFile = 2,
};

// A provider font: the provider, the lower-case family name and the bold and italic bits.
struct ProviderFontKey : RefCountBase<ProviderFontKey, Stat_Mem_General>
{
    Ptr<FontProvider> pProvider;
    String Name;
    uint32_t Style = 0;
};

class ProviderFontKeyInterface final : public ResourceKeyInterface
{
public:
    void AddRef(ResourceKey::KeyData data) override;
    void Release(ResourceKey::KeyData data) override;
    uint32_t GetKeyType(ResourceKey::KeyData) const override { return KeyType_ProviderFont; }
    uint64_t GetHashCode(ResourceKey::KeyData data) const override;
    bool KeyEquals(ResourceKey::KeyData data, const ResourceKey& other) const override;

    static ProviderFontKeyInterface* GetInstance();
    // name is lower-cased, styleFlags cut to bold and italic.
    static ResourceKey CreateKey(FontProvider* provider, const char* name, uint32_t styleFlags);
};

// What the sound loader knows of a sound file: its URL and one 64-bit value of its own.
class SoundFileDescriptor : public RefCountBaseNTS<SoundFileDescriptor, Stat_Mem_General>
{
public:
    SoundFileDescriptor(const String& url, uint64_t value) : URL(url), Value(value) {}
    String URL;
    uint64_t Value;
};

struct SoundFileKeyData : RefCountBase<SoundFileKeyData, Stat_Mem_General>
{
    Ptr<RefCountImpl> pSound;
    Ptr<SoundFileDescriptor> pDescriptor;
};

// The hash takes the descriptor's value in; the equality compares sound and URL only.
class SoundFileKeyInterface final : public ResourceKeyInterface
{
public:
    void AddRef(ResourceKey::KeyData data) override;
    void Release(ResourceKey::KeyData data) override;
    uint32_t GetKeyType(ResourceKey::KeyData) const override { return KeyType_SoundFile; }
    uint64_t GetHashCode(ResourceKey::KeyData data) const override;
    bool KeyEquals(ResourceKey::KeyData data, const ResourceKey& other) const override;
    const char* GetFileURL(ResourceKey::KeyData data) const override;

    static SoundFileKeyInterface* GetInstance();
    static ResourceKey CreateKey(RefCountImpl* sound, SoundFileDescriptor* descriptor);
};

} // namespace Lodestone::Fx
