#pragma once
// The system mouse cursor over the application window: shown or hidden, and its shape.
//
// The state is a small record the render thread receives copies of. The manager applies it to the
// desktop: the cursor is hidden over the client area when the application asks for no cursor or
// draws the cursor itself; outside the client area the desktop's arrow is always shown. The
// display count follows the desktop's counting, so showing and hiding balance out.
// Threading: main thread only.
#include <cstdint>

namespace Lodestone::Platform
{

class SystemCursorState
{
public:
    enum CursorTypes : uint32_t
    {
        Cursor_None = 0,
        Cursor_Arrow = 1,
        Cursor_Hand = 2,
        Cursor_IBeam = 3,
    };

    virtual ~SystemCursorState() {}
    virtual void Update(bool) {}

    uint32_t CursorType = Cursor_Arrow;
    uint8_t Enabled = 1;
    uint8_t RendererDrawn = 0; // the renderer draws the cursor
    uint8_t OverClient = 1;    // the pointer is over the client area
    uint8_t Reserved = 1;      // carried to the render thread, not interpreted
};

class SystemCursorManager : public SystemCursorState
{
public:
    SystemCursorManager();
    ~SystemCursorManager() override;
    SystemCursorManager(const SystemCursorManager&) = delete;
    SystemCursorManager& operator=(const SystemCursorManager&) = delete;

    void Update(bool force) override;

    // The cursor index shown now; 0 while the system cursor is hidden.
    uint32_t GetShownIndex() const { return ShownIndex; }

private:
    void** pCursors; // none, arrow, hand, I-beam
    uint32_t ShownIndex = 0;
};

} // namespace Lodestone::Platform
