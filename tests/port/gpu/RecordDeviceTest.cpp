// The record backend: the log of a scripted frame, command lists, query completion, format answers and
// injected creation failures, and the bytes kept for replay.
#include "port/gpu/Record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using namespace port::gpu;

namespace
{

// Each test gets its own factory, device and immediate context on the record backend. Backend,
// settings, log and failure counts are set through free functions and outlive a test, so TearDown
// puts them back for the next one.
class RecordDevice : public ::testing::Test
{
protected:
    // The log is cleared after the device exists, so a test's log starts with its own calls. The
    // live counts are taken last and so include what the fixture itself created. A failed ASSERT
    // here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override
    {
        setBackend(Backend::Record);
        setRecordSettings(RecordSettings::Default());
        ASSERT_EQ(createFactory(nullptr, false, &F), Ok);
        ASSERT_EQ(F->createDevice(nullptr, Driver_Hardware, &Level, 1, 0, &D, nullptr, &C), Ok);
        clearRecordLog();
        for (int k = 0; k < int(RecordKind::Count); ++k)
            Base[k] = recordLive(RecordKind(k));
    }
    // The objects are released while the record backend is still selected, context first and
    // factory last. The loop then overwrites every kind's failure count, so a count set by one
    // test cannot carry over into another.
    void TearDown() override
    {
        C.reset();
        D.reset();
        F.reset();
        setBackend(Backend::Gl);
        setRecordSettings(RecordSettings::Default());
        setRecordPayloads(false);
        for (int k = 0; k < int(RecordKind::Count); ++k)
            setRecordFailNth(RecordKind(k), 0);
    }

    static std::vector<std::string> log() { return recordLog(); }

    FeatureLevel Level = Level_11_0;
    Ref<Factory> F;
    Ref<Device> D;
    Ref<Context> C;
    // Indexed by RecordKind. Tests compare against these counts instead of zero because the
    // fixture's own objects may already be live.
    uint32_t Base[size_t(RecordKind::Count)] = {};
};

// Replaces each "#<number>" with "#<n>" numbered in order of first appearance.
std::vector<std::string> renumber(const std::vector<std::string>& lines)
{
    // Pairs each id's text with its new number. The list is shared by all lines and ignores the
    // prefix before '#', so a buffer and a blend state draw from one sequence. With 41 seen first
    // and 57 second, "buf#41" becomes "buf#1" and "blend#57" becomes "blend#2".
    std::vector<std::pair<std::string, int>> seen;
    std::vector<std::string> out;
    for (const std::string& line : lines)
    {
        std::string r;
        for (size_t i = 0; i < line.size(); ++i)
        {
            r += line[i];
            if (line[i] != '#') continue;
            size_t j = i + 1;
            while (j < line.size() && isdigit(static_cast<unsigned char>(line[j])))
                ++j;
            const std::string id = line.substr(i + 1, j - i - 1);
            // A '#' without digits and the id 0 stay as they are and take no number. Since i has
            // not moved, the next pass copies the 0 as an ordinary character.
            if (id.empty() || id == "0") continue;
            // Zero can mean "not seen yet" because the numbers handed out start at 1.
            int n = 0;
            for (auto& [k, v] : seen)
                if (k == id) n = v;
            if (!n)
            {
                n = int(seen.size()) + 1;
                seen.emplace_back(id, n);
            }
            r += std::to_string(n);
            // Stops on the last digit, since the loop's own increment then moves to the first
            // character after the id. In "buf#12:8" the '#' is at 3 and j ends at 6, so i becomes
            // 5 and copying goes on at the ':'.
            i = j - 1;
        }
        out.push_back(r);
    }
    return out;
}

// The creation order below decides the numbers in the golden log, from buf#1 for the vertex buffer
// to query#8. Swapping two creations, or adding any call that logs, changes the expected lines.
TEST_F(RecordDevice, AScriptedFrameMatchesItsGoldenLog)
{
    BufferDesc vbd;
    vbd.ByteWidth = 64;
    vbd.Use = Usage_Dynamic;
    vbd.Bind = Bind_VertexBuffer;
    vbd.CpuAccess = Cpu_Write;
    Ref<Buffer> vb, cb;
    ASSERT_EQ(D->createBuffer(vbd, nullptr, &vb), Ok);
    BufferDesc cbd;
    cbd.ByteWidth = 3840;
    cbd.Use = Usage_Dynamic;
    cbd.Bind = Bind_ConstantBuffer;
    cbd.CpuAccess = Cpu_Write;
    ASSERT_EQ(D->createBuffer(cbd, nullptr, &cb), Ok);
    Ref<BlendState> blend;
    ASSERT_EQ(D->createBlendState(BlendDesc(), &blend), Ok);
    Ref<DepthStencilState> ds;
    ASSERT_EQ(D->createDepthStencilState(DepthStencilDesc(), &ds), Ok);
    Ref<VertexShader> vs;
    Ref<PixelShader> ps;
    ASSERT_EQ(D->createVertexShader("x", 1, &vs), Ok);
    ASSERT_EQ(D->createPixelShader("y", 1, &ps), Ok);
    const InputElement e[] = {{"POSITION", 0, Format_R32G32_Float, 0, 0, Input_PerVertex, 0}};
    Ref<InputLayout> layout;
    ASSERT_EQ(D->createInputLayout(e, 1, &layout), Ok);
    Ref<Query> q;
    ASSERT_EQ(D->createQuery(Query_Event, &q), Ok);

    Mapped m;
    ASSERT_EQ(C->map(cb.get(), 0, Map_WriteDiscard, 0, &m), Ok);
    // For a buffer, the row pitch reports the whole byte width.
    EXPECT_EQ(m.RowPitch, 3840u);
    C->unmap(cb.get(), 0);
    // The null blend factor is what the log shows as factor=none.
    C->setBlendState(blend.get(), nullptr, 0xFFFFFFFF);
    C->setDepthStencilState(ds.get(), 3);
    ViewportDesc vp{0, 0, 64, 32, 0, 1};
    C->setViewports(1, &vp);
    C->setVertexShader(vs.get());
    C->setPixelShader(ps.get());
    C->setInputLayout(layout.get());
    Buffer* vbs[] = {vb.get()};
    const uint32_t stride = 8, offset = 0;
    C->setVertexBuffers(0, 1, vbs, &stride, &offset);
    Buffer* cbs[] = {cb.get()};
    C->setVSConstantBuffers(0, 1, cbs);
    C->setPrimitiveTopology(Topology_TriangleList);
    C->draw(3, 0);
    C->end(q.get());
    // With no result buffer this only asks for the status. Under the default settings the first
    // poll after end already answers Ok, and the poll itself is the last line of the log.
    EXPECT_EQ(C->getData(q.get(), nullptr, 0, GetData_DoNotFlush), Ok);

    const std::vector<std::string> golden = {
        "createBuffer buf#1 64 usage=2 bind=0x1 cpu=0x10000",
        "createBuffer buf#2 3840 usage=2 bind=0x4 cpu=0x10000",
        "createBlendState blend#3",
        "createDepthStencilState ds#4",
        "createVertexShader vs#5",
        "createPixelShader ps#6",
        "createInputLayout layout#7",
        "createQuery query#8",
        "map buf#2 0 4",
        "unmap buf#2 0",
        "setBlendState blend#3 factor=none mask=0xffffffff",
        "setDepthStencilState ds#4 ref=3",
        "setViewports 0,0 64x32 depth 0..1",
        "setVertexShader vs#5",
        "setPixelShader ps#6",
        "setInputLayout layout#7",
        "setVertexBuffers start=0 buf#1:8:0",
        "setVSConstantBuffers start=0 buf#2",
        "setPrimitiveTopology 4",
        "draw 3 0",
        "end query#8",
        "getData query#8 flags=1 -> 0",
    };
    EXPECT_EQ(renumber(log()), golden);
}

TEST_F(RecordDevice, DeferredCallsGoIntoTheListAndReplayWhenExecuted)
{
    Ref<Context> deferred;
    ASSERT_EQ(D->createDeferredContext(&deferred), Ok);
    // Compared with the count from SetUp, so only the context created here makes the difference.
    EXPECT_EQ(recordLive(RecordKind::DeferredContext), Base[size_t(RecordKind::DeferredContext)] + 1);
    // Drops what creating the context may have logged, so the emptiness check below speaks for the
    // two draws alone.
    clearRecordLog();
    deferred->draw(6, 0);
    deferred->drawIndexed(6, 0, 4);
    EXPECT_TRUE(log().empty());
    Ref<CommandList> list;
    EXPECT_TRUE(failed(C->finishCommandList(false, &list))); // only a deferred context finishes lists
    ASSERT_EQ(deferred->finishCommandList(false, &list), Ok);
    // Execution logs its own line first and then the calls held in the list, indented by two
    // spaces. The refused finishCommandList above leaves no line in the golden log.
    C->executeCommandList(list.get(), false);
    const std::vector<std::string> golden = {
        "finishCommandList list#1 calls=2 restore=0",
        "executeCommandList list#1 restore=0",
        "  draw 6 0",
        "  drawIndexed 6 0 4",
    };
    EXPECT_EQ(renumber(log()), golden);
}

TEST_F(RecordDevice, QueriesArePendingForTheSetNumberOfPolls)
{
    RecordSettings s = RecordSettings::Default();
    // Two polls after end answer Pending and the third answers Ok.
    s.QueryPendingPolls = 2;
    setRecordSettings(s);
    Ref<Factory> f;
    // The fixture's device was created under the default settings, so the test makes a new factory
    // and device after changing them.
    ASSERT_EQ(createFactory(nullptr, false, &f), Ok);
    Ref<Device> d;
    Ref<Context> c;
    ASSERT_EQ(f->createDevice(nullptr, Driver_Hardware, &Level, 1, 0, &d, nullptr, &c), Ok);
    Ref<Query> q;
    ASSERT_EQ(d->createQuery(Query_Event, &q), Ok);
    EXPECT_EQ(c->getData(q.get(), nullptr, 0, 0), ErrInvalidArg); // not ended
    c->end(q.get());
    uint8_t done = 0;
    EXPECT_EQ(c->getData(q.get(), &done, 1, GetData_DoNotFlush), Pending);
    EXPECT_EQ(c->getData(q.get(), &done, 1, GetData_DoNotFlush), Pending);
    // A pending poll leaves the caller's byte untouched; it becomes 1 only with the poll that
    // answers Ok.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(c->getData(q.get(), &done, 1, GetData_DoNotFlush), Ok);
    EXPECT_EQ(done, 1);
}

TEST_F(RecordDevice, FormatAndThreadingAnswersComeFromTheSettings)
{
    RecordSettings s = RecordSettings::Default();
    // This list holds a single format, so a query for any other one is expected to fail.
    s.FormatSupport = {{Format_BC7_Unorm, Support_Texture2D}};
    s.Threading.DriverCommandLists = true;
    setRecordSettings(s);
    Ref<Factory> f;
    ASSERT_EQ(createFactory(nullptr, false, &f), Ok);
    Ref<Device> d;
    ASSERT_EQ(f->createDevice(nullptr, Driver_Hardware, &Level, 1, 0, &d, nullptr, nullptr), Ok);
    uint32_t bits = 0;
    EXPECT_EQ(d->checkFormatSupport(Format_BC7_Unorm, &bits), Ok);
    EXPECT_EQ(bits, uint32_t(Support_Texture2D));
    EXPECT_TRUE(failed(d->checkFormatSupport(Format_R8G8B8A8_Unorm, &bits)));
    // The variable still held the bits of the previous answer, so zero shows that a failed query
    // overwrites the output.
    EXPECT_EQ(bits, 0u);
    ThreadingSupport t;
    ASSERT_EQ(d->checkThreadingSupport(&t), Ok);
    EXPECT_TRUE(t.DriverCommandLists);
}

TEST_F(RecordDevice, FailingTheNthCreationOfEachKindLeavesNoObject)
{
    Texture2DDesc td;
    td.Width = td.Height = 4;
    td.Fmt = Format_R8G8B8A8_Unorm;
    // All three bind flags are set so that this one texture can back the render target, depth
    // stencil and shader resource views.
    td.Bind = Bind_RenderTarget | Bind_DepthStencil | Bind_ShaderResource;
    Ref<Resource> tex;
    ASSERT_EQ(D->createTexture2D(td, nullptr, 0, &tex), Ok);
    Ref<Context> deferred;
    ASSERT_EQ(D->createDeferredContext(&deferred), Ok);
    // Each kind's creation, returning whether it succeeded and dropping what it made.
    auto create = [&](RecordKind k) -> bool
    {
        // A kind added to the enum without a case here falls through to false and fails the first
        // expectation in the loop below.
        switch (k)
        {
        case RecordKind::Texture:
        {
            Ref<Resource> r;
            // Both the result code and the pointer must agree. The reference goes out of scope on
            // return, which releases the object and lets the live count fall back.
            return !failed(D->createTexture2D(td, nullptr, 0, &r)) && r;
        }
        case RecordKind::Buffer:
        {
            BufferDesc b;
            b.ByteWidth = 16;
            Ref<Buffer> r;
            return !failed(D->createBuffer(b, nullptr, &r)) && r;
        }
        case RecordKind::RenderTargetView:
        {
            Ref<RenderTargetView> r;
            return !failed(D->createRenderTargetView(tex.get(), &r)) && r;
        }
        case RecordKind::DepthStencilView:
        {
            Ref<DepthStencilView> r;
            return !failed(D->createDepthStencilView(tex.get(), &r)) && r;
        }
        case RecordKind::ShaderResourceView:
        {
            Ref<ShaderResourceView> r;
            return !failed(D->createShaderResourceView(tex.get(), &r)) && r;
        }
        case RecordKind::BlendState:
        {
            Ref<BlendState> r;
            return !failed(D->createBlendState(BlendDesc(), &r)) && r;
        }
        case RecordKind::DepthStencilState:
        {
            Ref<DepthStencilState> r;
            return !failed(D->createDepthStencilState(DepthStencilDesc(), &r)) && r;
        }
        case RecordKind::RasterizerState:
        {
            Ref<RasterizerState> r;
            return !failed(D->createRasterizerState(RasterizerDesc(), &r)) && r;
        }
        case RecordKind::SamplerState:
        {
            Ref<SamplerState> r;
            return !failed(D->createSamplerState(SamplerDesc(), &r)) && r;
        }
        case RecordKind::VertexShader:
        {
            Ref<VertexShader> r;
            return !failed(D->createVertexShader("v", 1, &r)) && r;
        }
        case RecordKind::PixelShader:
        {
            Ref<PixelShader> r;
            return !failed(D->createPixelShader("p", 1, &r)) && r;
        }
        case RecordKind::InputLayout:
        {
            Ref<InputLayout> r;
            return !failed(D->createInputLayout(nullptr, 0, &r)) && r;
        }
        case RecordKind::Query:
        {
            Ref<Query> r;
            return !failed(D->createQuery(Query_Event, &r)) && r;
        }
        case RecordKind::CommandList:
        {
            Ref<CommandList> r;
            // The same deferred context is finished three times with nothing recorded, so it must
            // stay usable after the injected failure.
            return !failed(deferred->finishCommandList(false, &r)) && r;
        }
        case RecordKind::DeferredContext:
        {
            Ref<Context> r;
            return !failed(D->createDeferredContext(&r)) && r;
        }
        case RecordKind::Count:
            break;
        }
        return false;
    };
    for (int k = 0; k < int(RecordKind::Count); ++k)
    {
        const RecordKind kind = RecordKind(k);
        SCOPED_TRACE(k);
        // Taken anew for each kind, because the texture and deferred context created above stay
        // live during the loop.
        const uint32_t before = recordLive(kind);
        // Counting starts at this call: creations made earlier in the test or in SetUp do not use
        // up the count.
        setRecordFailNth(kind, 2);
        EXPECT_TRUE(create(kind));  // the first goes through
        EXPECT_FALSE(create(kind)); // the second fails
        EXPECT_TRUE(create(kind));  // and only that one
        // Catches both a failed creation that still counts as live and a successful one that was
        // never released.
        EXPECT_EQ(recordLive(kind), before);
    }
}

TEST_F(RecordDevice, PayloadsKeepTheBytesOfEachCallInOrderOnlyWhenAsked)
{
    const std::vector<uint8_t> initial = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> update = {11, 12, 13, 14, 15, 16, 17, 18};
    const std::vector<uint8_t> mapped = {21, 22, 23, 24, 25, 26, 27, 28};
    Box box;
    // Right minus Left gives a width of 3, so three bytes are kept. They are 11, 12, 13 from the
    // start of the source; skipping Left bytes there would give 13, 14, 15.
    box.Left = 2;
    box.Right = 5;
    // One row per call that carries bytes, in call order. The prefixes stop at '#' because the raw
    // log ids are not renumbered here.
    const struct
    {
        const char* Line;
        std::vector<uint8_t> Bytes;
    } expected[] = {
        {"createBuffer buf#", initial},
        {"updateSubresource buf#", update},
        {"updateSubresource buf#", {11, 12, 13}}, // a box keeps its width from the start of the data
        {"unmap buf#", mapped},
    };
    for (bool keepBytes : {false, true})
    {
        SCOPED_TRACE(keepBytes);
        setRecordPayloads(keepBytes);
        clearRecordLog();
        BufferDesc d;
        d.ByteWidth = uint32_t(initial.size());
        d.Use = Usage_Dynamic;
        d.Bind = Bind_VertexBuffer;
        d.CpuAccess = Cpu_Write;
        Ref<Buffer> b;
        ASSERT_EQ(D->createBuffer(d, initial.data(), &b), Ok);
        C->updateSubresource(b.get(), 0, nullptr, update.data(), 0, 0);
        C->updateSubresource(b.get(), 0, &box, update.data(), 0, 0);
        Mapped m;
        ASSERT_EQ(C->map(b.get(), 0, Map_WriteDiscard, 0, &m), Ok);
        // The bytes are written after map returns, so they are expected with the unmap line, and
        // map has no row of its own. The source is exactly as long as the buffer; a longer one
        // would run past the mapped memory.
        std::copy(mapped.begin(), mapped.end(), static_cast<uint8_t*>(m.Data));
        C->unmap(b.get(), 0);

        const std::vector<RecordPayload> kept = recordPayloads();
        if (!keepBytes)
        {
            EXPECT_TRUE(kept.empty());
            continue;
        }
        const std::vector<std::string> lines = log();
        // Fatal on mismatch, because the loop indexes expected with the same i.
        ASSERT_EQ(kept.size(), std::size(expected));
        size_t previous = 0;
        for (size_t i = 0; i < kept.size(); ++i)
        {
            SCOPED_TRACE(i);
            ASSERT_LT(kept[i].Line, lines.size());
            // Searching backwards from position 0 can only match at the start of the line, so this
            // is a prefix test.
            EXPECT_EQ(lines[kept[i].Line].rfind(expected[i].Line, 0), 0u) << lines[kept[i].Line];
            EXPECT_EQ(kept[i].Bytes, expected[i].Bytes);
            if (i)
            {
                // Strictly greater, so payloads follow the log order and no two share a line.
                EXPECT_GT(kept[i].Line, previous);
            }
            previous = kept[i].Line;
        }
        // Clearing the log must drop the payloads too, since their Line values index into it.
        clearRecordLog();
        EXPECT_TRUE(recordPayloads().empty());
    }
}

} // namespace
