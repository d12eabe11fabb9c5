#pragma once
// What a drawable image's commands are to the queue that stores and runs them: their caps and type
// codes, the counted destination, the command base with its copy into a page, and the pixel words the
// queue's copies of an image are read from and written back to. The commands themselves are in
// render/drawable/DrawableCommands.h, the queue in render/drawable/DrawableImageContext.h.
//
// Threading and errors: as the commands (DrawableCommands.h).
#include "render/drawable/DrawableImage.h"

#include <cassert>
#include <cstdint>
#include <new>

namespace Lodestone::Render
{

// Bytes of one page of the command queue; every command fits one.
inline constexpr unsigned DrawablePageBytes = 496;
inline constexpr uint32_t DrawableCommandTypeCount = 27;

enum DrawableCommandCaps : uint32_t
{
    DCC_CPU = 0x01,
    DCC_GPU = 0x02,
    DCC_Render = 0x04,   // the GPU execution draws into the image's render target
    DCC_NoTarget = 0x08, // the GPU execution needs no target and changes no pixels
    DCC_Wait = 0x10,     // the caller waits for the command
    DCC_ReadOnly = 0x20, // the image is only read
};

enum DrawableCommandType : uint32_t
{
    DICT_CreateTexture = 2,
    DICT_Clear = 3,
    DICT_ApplyFilter = 4,
    DICT_Draw = 5,
    DICT_Dispose = 6,
    DICT_CopyChannel = 7,
    DICT_CopyPixels = 8,
    DICT_ColorTransform = 9,
    DICT_Compare = 10,
    DICT_FillRect = 11,
    DICT_FloodFill = 12,
    DICT_GetColorBoundsRect = 13,
    DICT_GetPixel32 = 14,
    DICT_GetPixels = 15,
    DICT_Histogram = 16,
    DICT_HitTest = 17,
    DICT_Merge = 18,
    DICT_Noise = 19,
    DICT_PaletteMap = 20,
    DICT_PerlinNoise = 21,
    DICT_PixelDissolve = 22,
    DICT_SetPixel = 23,
    DICT_SetPixels = 24,
    DICT_Scroll = 25,
    DICT_Threshold = 26,
};
static_assert(DICT_Threshold + 1 == DrawableCommandTypeCount);

// The destination of a command. A command on the caller's stack borrows the caller's reference (the
// caller holds the image for the whole call), so running at once counts nothing; a copy stored in the
// queue outlives the call and counts its own. The low bit marks a counted pointer.
//
// A run of recorded commands on one image shares one count, held by the run's last command: commands
// run and die in recording order, so the image outlives every earlier one. Bit 1 on a stack command
// asks its copy to take that count over from the command before it instead of adding one.
class DrawableImageRef
{
public:
    explicit DrawableImageRef(DrawableImage* image) : Bits(reinterpret_cast<uintptr_t>(image)) {}
    DrawableImageRef(const DrawableImageRef& other)
    {
        if (other.Bits & 2)
        {
            Bits = (other.Bits & ~uintptr_t(3)) | 1;
            return;
        }
        Bits = other.Bits | (other.Bits ? 1u : 0u);
        if (DrawableImage* image = GetPtr()) image->AddRef();
    }
    DrawableImageRef& operator=(const DrawableImageRef&) = delete;
    ~DrawableImageRef()
    {
        if (Bits & 1) GetPtr()->Release();
    }
    DrawableImage* GetPtr() const { return reinterpret_cast<DrawableImage*>(Bits & ~uintptr_t(3)); }
    DrawableImage* operator->() const { return GetPtr(); }
    explicit operator bool() const { return Bits != 0; }
    bool IsCounted() const { return (Bits & 1) != 0; }
    // Moves from's count to the next copy of this (uncounted, on the stack) reference.
    void TakeCountFrom(DrawableImageRef& from)
    {
        assert(!(Bits & 3) && from.IsCounted() && from.GetPtr() == GetPtr());
        from.Bits &= ~uintptr_t(1);
        Bits |= 2;
    }

private:
    uintptr_t Bits;
};

class DrawableCommand
{
public:
    explicit DrawableCommand(DrawableImage* image) : pImage(image) {}
    DrawableCommand(const DrawableCommand& other) = default;
    DrawableCommand& operator=(const DrawableCommand&) = delete;
    // Never frees: queue pages and stacks own the memory.
    virtual ~DrawableCommand() = default;

    virtual uint32_t GetType() const = 0;
    virtual uint32_t GetBaseCaps() const = 0;
    // The base caps joined with the HAL's flags as the queue copied them on the render thread.
    virtual uint32_t GetRenderCaps() const;
    // Bytes the command takes in a page (a multiple of 16, so that every command stays aligned).
    virtual unsigned GetSize() const = 0;
    // The images read besides the destination (at most two).
    virtual unsigned GetSourceImages(Image** out) const
    {
        (void)out;
        return 0;
    }
    virtual void ExecuteHW(HAL* hal) { (void)hal; }
    // dest: the destination's pixels; sources: as many records as GetSourceImages named (null: none).
    virtual void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources)
    {
        (void)hal, (void)dest, (void)sources;
    }
    // Instead of running, when the queue is discarded or the command is dropped.
    virtual void Discard() {}
    // A copy of this command placed in storage (GetSize bytes, 16-aligned).
    virtual DrawableCommand* CopyInto(void* storage) = 0;

    DrawableImage* GetImage() const { return pImage.GetPtr(); }
    // False for a command on the caller's stack: it borrows the caller's reference; and for a stored
    // command recorded just before one on the same image, which holds the count for both.
    bool HoldsImageReference() const { return pImage.IsCounted(); }

protected:
    friend class DrawableImage;
    DrawableImageRef pImage;
};

template <class T>
inline constexpr unsigned DrawableCommandSize = unsigned((sizeof(T) + 15) & ~size_t(15));

// Type, base caps, size and the copy of a command class.
template <class T, uint32_t TypeCode, uint32_t BaseCaps, class Base = DrawableCommand>
class DrawableCommandImpl : public Base
{
public:
    using Base::Base;
    uint32_t GetType() const override { return TypeCode; }
    uint32_t GetBaseCaps() const override { return BaseCaps; }
    unsigned GetSize() const override
    {
        static_assert(DrawableCommandSize<T> <= DrawablePageBytes, "a command must fit a page");
        static_assert(alignof(T) <= 16);
        return DrawableCommandSize<T>;
    }
    DrawableCommand* CopyInto(void* storage) override { return new (storage) T(static_cast<T&>(*this)); }
};

// Formats 1 and 2 are read and written as whole 32-bit words when on (the default); off, every CPU
// executor goes through the shared pixel access pixel by pixel. Both give the same bytes.
void SetDrawableRowPaths(bool enabled);
// The pixel values of a whole image of a four-byte layout, row after row, as GetPixel32 reads them;
// false (nothing written) for other layouts or a mapping smaller than the image.
bool ReadDrawableWords(const DrawableImage* image, const ImageData* data, uint32_t* out);
// The rectangle of such values (rows of the image's width) stored back; false, nothing written, where
// ReadDrawableWords would refuse.
bool WriteDrawableWords(const DrawableImage* image, ImageData* data, const ImageRect& rect,
                        const uint32_t* words);

} // namespace Lodestone::Render
