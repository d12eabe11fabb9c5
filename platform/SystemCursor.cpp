/*
 * Applies the cursor record to the desktop: Update first matches visibility to the state, then
 * sets the shape, fetching each system cursor on first use and remembering the index it applied.
 */
#include "platform/SystemCursor.h"

#include "kernel/MemoryHeap.h"
#include "port/window/Window.h"

namespace Lodestone::Platform
{

SystemCursorManager::SystemCursorManager()
{
    // The table is filled when the desktop is up (the first Update after the window exists).
    pCursors = static_cast<void**>(Memory::Alloc(4 * sizeof(void*)));
    if (pCursors)
        for (int i = 0; i < 4; ++i)
            pCursors[i] = nullptr;
}

SystemCursorManager::~SystemCursorManager()
{
    Memory::Free(pCursors);
}

void SystemCursorManager::Update(bool force)
{
    const bool show = !OverClient || (Enabled && !RendererDrawn && CursorType != Cursor_None);
    if (show != (ShownIndex != 0))
    {
        if (!show)
        {
            // The desktop counts show and hide calls and hides the cursor only below zero, so one
            // call may not be enough.
            while (port::window::showCursor(false) >= 0)
            {
            }
            ShownIndex = 0;
            return;
        }
        while (port::window::showCursor(true) < 0)
        {
        }
    }
    // A type above Cursor_IBeam falls back to the arrow.
    const uint32_t wanted =
        OverClient ? (CursorType <= Cursor_IBeam ? CursorType : uint32_t(Cursor_Arrow)) : 1;
    if (wanted == ShownIndex && !force) return;
    ShownIndex = wanted;
    if (OverClient && pCursors)
    {
        if (!pCursors[wanted])
            pCursors[wanted] = port::window::systemCursor(port::window::CursorKind(wanted));
        port::window::setCursor(pCursors[wanted]);
    }
}

} // namespace Lodestone::Platform
