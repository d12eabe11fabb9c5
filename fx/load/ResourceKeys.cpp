/*
 * Makes and compares keys for provider fonts and sound files. Each CreateKey fills a counted data
 * block and pairs it with one of two static interface objects; from then on a ResourceKey passes
 * that block back as an untyped pointer for counting, hashing and comparing. The casts rely on
 * this pairing, so an interface must only receive data its own CreateKey made.
 */
#include "fx/load/ResourceKeys.h"

#include <cstring>

namespace Lodestone::Fx
{

namespace
{

ProviderFontKey* FontKeyOf(ResourceKey::KeyData data)
{
    return static_cast<ProviderFontKey*>(data);
}

SoundFileKeyData* SoundKeyOf(ResourceKey::KeyData data)
{
    return static_cast<SoundFileKeyData*>(data);
}

uint64_t PointerBits(const void* p)
{
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

ProviderFontKeyInterface ProviderFontKeys;
SoundFileKeyInterface SoundFileKeys;

} // namespace

void ProviderFontKeyInterface::AddRef(ResourceKey::KeyData data)
{
    FontKeyOf(data)->AddRef();
}

void ProviderFontKeyInterface::Release(ResourceKey::KeyData data)
{
    FontKeyOf(data)->Release();
}

uint64_t ProviderFontKeyInterface::GetHashCode(ResourceKey::KeyData data) const
{
    const ProviderFontKey* key = FontKeyOf(data);
    // Folds higher address bits into the low ones, which alignment leaves at zero: p = 0x1000
    // gives 0x20 ^ 0x1000 = 0x1020.
    const uint64_t p = PointerBits(key->pProvider.GetPtr());
    return key->Style ^ (p >> 7) ^ p ^ String::BernsteinHashNoCase(key->Name.ToCStr(), key->Name.GetSize());
}

bool ProviderFontKeyInterface::KeyEquals(ResourceKey::KeyData data, const ResourceKey& other) const
{
    // Must come before the cast of the other key's data: an empty key or one of another kind holds
    // no ProviderFontKey.
    if (other.GetKeyInterface() != this) return false;
    const ProviderFontKey* a = FontKeyOf(data);
    const ProviderFontKey* b = FontKeyOf(other.GetKeyData());
    return a->Name == b->Name && a->pProvider == b->pProvider && a->Style == b->Style;
}

ProviderFontKeyInterface* ProviderFontKeyInterface::GetInstance()
{
    return &ProviderFontKeys;
}

ResourceKey ProviderFontKeyInterface::CreateKey(FontProvider* provider, const char* name, uint32_t styleFlags)
{
    ProviderFontKey* key = new ProviderFontKey();
    if (!key) return ResourceKey();
    key->pProvider.SetPtr(provider);
    // Lower-casing here lets KeyEquals compare names exactly and still match "Arial" with "ARIAL";
    // a null name becomes the empty one.
    key->Name = String(name ? name : "").ToLower();
    // Higher flags are dropped, so 0x7 and 0x3 give the same key.
    key->Style = styleFlags & 0x3;
    // The new block's first reference passes to the key, hence no AddRef.
    return ResourceKey(&ProviderFontKeys, key);
}

void SoundFileKeyInterface::AddRef(ResourceKey::KeyData data)
{
    SoundKeyOf(data)->AddRef();
}

void SoundFileKeyInterface::Release(ResourceKey::KeyData data)
{
    SoundKeyOf(data)->Release();
}

uint64_t SoundFileKeyInterface::GetHashCode(ResourceKey::KeyData data) const
{
    const SoundFileKeyData* key = SoundKeyOf(data);
    const SoundFileDescriptor* d = key->pDescriptor.GetPtr();
    const uint64_t h = d ? String::BernsteinHash(d->URL.ToCStr(), d->URL.GetSize()) ^ d->Value : 0;
    const uint64_t s = PointerBits(key->pSound.GetPtr());
    return h ^ (s >> 7) ^ s;
}

bool SoundFileKeyInterface::KeyEquals(ResourceKey::KeyData data, const ResourceKey& other) const
{
    if (other.GetKeyInterface() != this) return false;
    const SoundFileKeyData* a = SoundKeyOf(data);
    const SoundFileKeyData* b = SoundKeyOf(other.GetKeyData());
    if (a->pSound != b->pSound) return false;
    // GetFileURL turns a missing descriptor into "", so strcmp never sees null.
    return std::strcmp(GetFileURL(data), GetFileURL(other.GetKeyData())) == 0;
}

const char* SoundFileKeyInterface::GetFileURL(ResourceKey::KeyData data) const
{
    const SoundFileDescriptor* d = SoundKeyOf(data)->pDescriptor.GetPtr();
    return d ? d->URL.ToCStr() : "";
}

SoundFileKeyInterface* SoundFileKeyInterface::GetInstance()
{
    return &SoundFileKeys;
}

ResourceKey SoundFileKeyInterface::CreateKey(RefCountImpl* sound, SoundFileDescriptor* descriptor)
{
    SoundFileKeyData* key = new SoundFileKeyData();
    if (!key) return ResourceKey();
    key->pSound.SetPtr(sound);
    key->pDescriptor.SetPtr(descriptor);
    return ResourceKey(&SoundFileKeys, key);
}

} // namespace Lodestone::Fx
