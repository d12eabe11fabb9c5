#pragma once
// The control tags of a frame in the form the loaders store them: placement records with the tag
// body copied behind them, removal, background-colour and import records. A frame's records execute
// against its timeline's container, or record their net effect in a goto's snapshot.
//
// Memory: every record lives in the content's tag memory; the bytes behind a record belong to it.
#include "fx/load/MovieData.h"
#include "fx/load/PlaceInfo.h"
#include "render/Color.h"

#include <cstdint>

namespace Lodestone::Fx
{

class LoadProcess;

// A record followed by DataSize copied bytes.
class CopiedBodyTag : public TimelineTag
{
public:
    uint32_t GetDataSize() const { return DataSize; }
    const uint8_t* GetData() const { return reinterpret_cast<const uint8_t*>(this) + HeaderSize(); }
    uint8_t* GetData() { return reinterpret_cast<uint8_t*>(this) + HeaderSize(); }

    // Space for a record of type T with n bytes behind it.
    // Space for a record of type T with n bytes behind it and a zero byte after them, so texts cut
    // by the end of the body still end inside the record.
    template <class T>
    static size_t AllocSize(uint32_t n)
    {
        return ((sizeof(T) + 7) & ~size_t(7)) + ((size_t(n) + 1 + 7) & ~size_t(7));
    }

protected:
    explicit CopiedBodyTag(uint32_t dataSize) : DataSize(dataSize) {}
    virtual size_t HeaderSize() const = 0;

private:
    uint32_t DataSize;
};

template <class Derived>
class CopiedBodyTagOf : public CopiedBodyTag
{
protected:
    using CopiedBodyTag::CopiedBodyTag;
    size_t HeaderSize() const override { return (sizeof(Derived) + 7) & ~size_t(7); }
};

class PlaceObjectTag final : public CopiedBodyTagOf<PlaceObjectTag>
{
public:
    explicit PlaceObjectTag(uint32_t dataSize) : CopiedBodyTagOf(dataSize) {}
    uint32_t GetTagCode() const override { return 4; }
    // Parses the copied CharacterId, Depth and MATRIX: a colour transform follows when two or more
    // bytes are left after them.
    void Init();
    bool HasCxform() const { return CxformFollows; }

    void Execute(TimelineContainer* container) override;
    bool IsPlaceTag() const override { return true; }
    void Decode(CharPosInfo* pos) const override;
    uint32_t GetPropertyFlags() const override { return CxformFollows ? 0x000F : 0x0007; }
    void AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const override;

private:
    bool CxformFollows = false;
};

class PlaceObject2Tag final : public CopiedBodyTagOf<PlaceObject2Tag>
{
public:
    enum : uint32_t
    {
        // The clip-event flag width of SWF 3-5 and of SWF 6 on.
        Layout_Swf3 = 3,
        Layout_Swf6 = 6,
    };
    PlaceObject2Tag(uint32_t dataSize, uint32_t layout) : CopiedBodyTagOf(dataSize), Layout(layout) {}
    uint32_t GetTagCode() const override { return 26; }
    uint32_t GetLayout() const { return Layout; }

    void Execute(TimelineContainer* container) override;
    bool IsPlaceTag() const override { return true; }
    void Decode(CharPosInfo* pos) const override;
    uint32_t GetPropertyFlags() const override;
    void AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const override;

private:
    uint32_t Layout;
};

class PlaceObject3Tag final : public CopiedBodyTagOf<PlaceObject3Tag>
{
public:
    explicit PlaceObject3Tag(uint32_t dataSize) : CopiedBodyTagOf(dataSize) {}
    uint32_t GetTagCode() const override { return 70; }

    void Execute(TimelineContainer* container) override;
    bool IsPlaceTag() const override { return true; }
    void Decode(CharPosInfo* pos) const override;
    uint32_t GetPropertyFlags() const override;
    void AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const override;
};

class RemoveObjectTag final : public TimelineTag
{
public:
    uint32_t GetTagCode() const override { return 5; }
    void Read(LoadProcess* process);
    void Execute(TimelineContainer* container) override;
    bool IsRemoveTag() const override { return true; }
    void AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const override;
    uint16_t CharacterId = 0;
    uint16_t Depth = 0;
};

class RemoveObject2Tag final : public TimelineTag
{
public:
    uint32_t GetTagCode() const override { return 28; }
    void Read(LoadProcess* process);
    void Execute(TimelineContainer* container) override;
    bool IsRemoveTag() const override { return true; }
    void AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const override;
    uint16_t Depth = 0;
};

class SetBackgroundColorTag final : public TimelineTag
{
public:
    uint32_t GetTagCode() const override { return 9; }
    void Read(LoadProcess* process);
    // Only the first one executed in a movie counts; it takes the movie's background alpha.
    void Execute(TimelineContainer* container) override;
    Render::Color BackgroundColor;
};

// A ready placement, for a movie that wraps a single image.
class PlaceObjectDecodedTag final : public TimelineTag
{
public:
    uint32_t GetTagCode() const override { return 4; }
    void Execute(TimelineContainer* container) override;
    bool IsPlaceTag() const override { return true; }
    void Decode(CharPosInfo* pos) const override;
    void AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const override;
    CharPosInfo Pos;
};

// Stands in the init-action list for the import of its index.
class ImportTag final : public TimelineTag
{
public:
    explicit ImportTag(uint32_t importIndex) : ImportIndex(importIndex) {}
    uint32_t GetTagCode() const override { return 57; }
    uint32_t GetImportIndex() const { return ImportIndex; }
    // Runs the imported definition's init actions in the container, when it has any.
    void Execute(TimelineContainer* container) override;

private:
    uint32_t ImportIndex;
};

} // namespace Lodestone::Fx
