#pragma once
// flash.desktop.Clipboard over the movie's text clipboard store, with the format and transfer-mode
// constant classes. Only the three text formats carry data, all of them the store's one plain text.
//
// Threading: the movie's script thread; the store has no lock of its own.
#include "fx/as3/vm/TypeInfo.h"
#include "fx/load/States.h"
#include "kernel/String.h"

#include <cstdint>
#include <string>

namespace Lodestone::Fx::AS3
{

// What the clipboard class needs of the store that text fields copy to and paste from (the
// movie's state of type 25): format bits, the plain text in UTF-16 and the operations on them.
class ClipboardStore
{
public:
    virtual ~ClipboardStore() = default;
    virtual uint32_t GetAvailableFormats() const = 0;
    virtual bool HasFormat(uint32_t flag) const = 0;
    // The stored plain text; empty before anything was stored.
    virtual std::u16string GetClipboardText() const = 0;
    // Replaces the plain text (styled text is dropped).
    virtual void SetClipboardText(const String& text) = 0;
    virtual void Clear() = 0;
    virtual void ClearData(uint32_t flag) = 0;
};

namespace Classes
{

// The flag of a format name in the clipboard's format table; 0 for a name no row holds.
uint32_t ClipboardFormatFlag(const char* name, size_t size);

extern const TypeInfo ClipboardType;
// The package's clipboard entries, null-terminated.
extern const ClassInfo* const ClipboardClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
