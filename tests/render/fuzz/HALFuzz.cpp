// Call sequences, viewports and matrices from bytes on the HAL base (through the device-less test
// HAL): out-of-order calls are refused, hostile viewports are clipped, every push and pop moves the
// stacks by exactly one, and no matrix of the matrix state becomes non-finite from finite input.
//
// Input: four-byte operations (code, a, b, c); code % 16: 0 BeginFrame, 1 EndFrame, 2 BeginScene,
// 3 EndScene, 4 BeginDisplay (viewport fields from a table indexed by a, b and c; c & 0x34 the
// scissor and orientation flags, c & 0x80 no clear, c & 1 the temporary-target request), 5 EndDisplay, 6
// SetUserMatrix, 7 PushRenderTarget (a & 0x1D the flags, b and c the size), 8 PopRenderTarget (b the flags),
// 9 SetRenderTarget (c & 2: none), 10 3-D view push (a & 1) or pop, 11 projection push or pop, 12
// calcHWViewMatrix (c & 1 y up, c & 2 pixel centres), 13 queue a do-nothing item (a & 1) or flush, 14
// PrepareForReset (a & 1) or RestoreAfterReset, 15 stereo mode and stats.
#include "kernel/System.h"
#include "render/HAL.h"
#include "tests/render/support/BaseTestHAL.h"

#include <climits>
#include <cmath>
#include <cstdlib>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::BaseTestHAL;
using LsTest::TestTarget;

namespace
{

class NothingItem final : public RenderQueueItem::Interface
{
public:
    bool Accept() const override { return true; }
};

constexpr int32_t Edges[] = {
    0, 1, 2, 7, 16, 32, 64, 100, -1, -64, 1000, 65535, INT32_MAX, INT32_MIN, INT32_MAX - 1, -100000};

int32_t Edge(uint8_t v)
{
    const int64_t e = int64_t(Edges[v % 16]) + (v / 16);
    return int32_t(e > INT32_MAX ? INT32_MAX : e);
}

// Finite, bounded values: the checks hold for finite input.
float Value(uint8_t v)
{
    return (float(v) - 128.0f) / 8.0f;
}

bool Finite(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void CheckMatrices(BaseTestHAL& hal)
{
    MatrixState* ms = hal.GetMatrixState();
    if (!ms) return;
    if (!Finite(&ms->View.M[0][0], 8) || !Finite(&ms->Full.M[0][0], 8) || !Finite(&ms->User3D.M[0][0], 8))
        std::abort();
    if (!Finite(&ms->GetFullMatrix3D().M[0][0], 16)) std::abort();
}

void Run(const uint8_t* data, size_t size)
{
    Ptr<BaseTestHAL> hal;
    hal.Adopt(new BaseTestHAL());
    if (!hal->Init(size > 0 && data[0] == 0xFF ? 4 : 256)) std::abort();
    NothingItem nothing;
    uint32_t views3D = 0, projections = 0;
    for (size_t i = 0; i + 4 <= size; i += 4)
    {
        const uint8_t code = data[i] % 16, a = data[i + 1], b = data[i + 2], c = data[i + 3];
        const uint32_t before = hal->GetRenderTargetCount();
        switch (code)
        {
        case 0:
            hal->BeginFrame();
            break;
        case 1:
            hal->EndFrame();
            break;
        case 2:
            hal->BeginScene();
            break;
        case 3:
            hal->EndScene();
            break;
        case 4:
        {
            Viewport vp(Edge(a), Edge(b), Edge(uint8_t(a + c)), Edge(uint8_t(b + c)), Edge(uint8_t(a ^ c)),
                        Edge(uint8_t(b ^ c)), (c & 0x34u) | ((c & 0x80) ? 0x200u : 0u));
            vp.ScissorLeft = Edge(uint8_t(a * 3));
            vp.ScissorTop = Edge(uint8_t(b * 5));
            vp.ScissorWidth = Edge(uint8_t(c * 7));
            vp.ScissorHeight = Edge(uint8_t(a + b));
            hal->BeginDisplay(Color(uint32_t(a) << 24 | b), vp, (c & 1) != 0,
                              Matrix2F(Value(a), 0, 0, Value(b), Value(c), 0));
            break;
        }
        case 5:
            hal->EndDisplay();
            break;
        case 6:
            hal->SetUserMatrix(Matrix2F(Value(a), Value(b), Value(c), Value(a ^ b), Value(b ^ c), Value(a)));
            break;
        case 7:
        {
            Ptr<RenderTarget> t;
            t.Adopt(new TestTarget(RenderTarget_Texture, ImageSize{b, c}, 100 + int(i)));
            const bool pushed =
                hal->PushRenderTarget(t.GetPtr(), a & 0x1D, RectF{0, 0, float(b), float(c)}, Color(0));
            if (hal->GetRenderTargetCount() != before + (pushed ? 1 : 0)) std::abort();
            break;
        }
        case 8:
        {
            const bool popped = hal->PopRenderTarget(b & 0x15);
            if (hal->GetRenderTargetCount() + (popped ? 1 : 0) != before) std::abort();
            break;
        }
        case 9:
        {
            Ptr<RenderTarget> t;
            if (!(c & 2)) t.Adopt(new TestTarget(RenderTarget_User, ImageSize{a, b}, 100 + int(i)));
            if (hal->SetRenderTarget(t.GetPtr(), c & 1) && hal->GetRenderTargetCount() != (t ? 1u : 0u))
                std::abort();
            break;
        }
        case 10:
            if (a & 1)
            {
                Matrix3x4 m;
                m.M[0][3] = Value(b);
                m.M[2][2] = Value(c);
                hal->PushViewMatrix3D(m);
                ++views3D;
            }
            else
            {
                hal->PopViewMatrix3D();
                views3D -= views3D ? 1 : 0;
            }
            if (hal->GetViewMatrix3DCount() != views3D) std::abort();
            break;
        case 11:
            if (a & 1)
            {
                Matrix4x4 m;
                m.M[3][2] = Value(b);
                m.M[2][3] = Value(c);
                hal->PushProjectionMatrix3D(m);
                ++projections;
            }
            else
            {
                hal->PopProjectionMatrix3D();
                projections -= projections ? 1 : 0;
            }
            if (hal->GetProjectionMatrix3DCount() != projections) std::abort();
            break;
        case 12:
        {
            Matrix2F m;
            const RectF r{float(Edge(a)), float(Edge(b)), float(Edge(c)), float(Edge(uint8_t(a + b)))};
            hal->calcHWViewMatrix((c & 1u) | ((c & 2) ? 0x100u : 0u), &m, r, Value(a), Value(b));
            if (!Finite(&m.M[0][0], 8)) std::abort();
            break;
        }
        case 13:
            if (a & 1)
                hal->DrawQueueItem(&nothing, nullptr);
            else
                hal->FlushRenderQueue();
            break;
        case 14:
            if (a & 1)
                hal->PrepareForReset();
            else
                hal->RestoreAfterReset();
            break;
        case 15:
        {
            hal->SetStereoDisplay(StereoDisplay(a % 3));
            HALStats stats;
            hal->GetStats(&stats, b & 1);
            hal->SetQueueMode(c % 4);
            break;
        }
        }
        CheckMatrices(*hal);
    }
    // Closing the frame pops what the display pushed; every remaining target pops once.
    hal->RestoreAfterReset();
    if (!(hal->GetState() & HS_InFrame) && !hal->BeginFrame()) std::abort();
    hal->EndDisplay();
    hal->EndScene();
    hal->EndFrame();
    if (hal->GetState() & (HS_InScene | HS_InFrame | HS_InDisplay)) std::abort();
    while (hal->GetRenderTargetCount())
        if (!hal->PopRenderTarget(0)) std::abort();
    hal->ShutdownHAL();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    if (!started || size > 4096) return 0;
    Run(data, size);
    return 0;
}
