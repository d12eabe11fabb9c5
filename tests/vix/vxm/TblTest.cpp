// The @TBL reader: layout and row offsets, typed reads and their fallbacks, creation and its reports, a
// golden table checked by hand against the layout, writer-made movie tables, and reads bounded by the
// table on hostile input.
#include "tests/vix/support/ErrorRecorder.h"
#include "tools/vxm/VxmWriter.h"
#include "vix/vxm/VixTbl.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using vixtest::Bytes;
using vixtest::TblValue;
using vixtest::TblWriter;

class VixTblTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vixHeap_Initialize();
        area.resize(1 << 20);
        heap = vixHeap_Create(area.data(), uint32_t(area.size()));
        baseline = heap->UsedSize;
    }
    void TearDown() override
    {
        EXPECT_EQ(uint32_t(heap->UsedSize), baseline) << "memory not returned";
        vixHeap_Finalize();
    }
    VixTbl* open(const Bytes& bytes)
    {
        return vixTbl_Create(vixHeap_AsIf(heap), bytes.data(), uint32_t(bytes.size()));
    }

    vixtest::ErrorRecorder recorder;
    std::vector<uint8_t> area;
    VixHeap* heap = nullptr;
    uint32_t baseline = 0;
};

// Checked by hand against the layout: header (magic, body size 0x33, two reserved bytes, rows at body
// offset 0x24, strings at 0x26, data at 0x33, name at string 7, two columns, row width 1, two rows),
// column "a" (0x32: named, constant, type 2; name at 9; 0x1234), column "b" (0x50: named, per row,
// type 0; name at 11), the rows 01 02, then the string pool.
TEST_F(VixTblTest, GoldenTable)
{
    const Bytes table = TblWriter("T", 2)
                            .constInt("a", vixtest::TBL_U16, 0x1234)
                            .rowInts("b", vixtest::TBL_U8, {1, 2})
                            .write();
    const Bytes golden = {0x40, 0x54, 0x42, 0x4C, 0x00, 0x00, 0x00, 0x33, 0x00, 0x01, 0x00, 0x24,
                          0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00, 0x00, 0x07,
                          0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x32, 0x00, 0x00, 0x00,
                          0x09, 0x12, 0x34, 0x50, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x02, '<',  'N',
                          'U',  'L',  'L',  '>',  0x00, 'T',  0x00, 'a',  0x00, 'b',  0x00};
    ASSERT_EQ(table, golden);
    VixTbl* t = open(golden);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->Name, "T");
    EXPECT_EQ(t->RowWidth, 1u);
    EXPECT_EQ(vixTbl_GetNumRows(t), 2u);
    EXPECT_EQ(vixTbl_GetInt32ByName(t, 0, "a"), 0x1234);
    EXPECT_EQ(vixTbl_GetInt32ByName(t, 1, "b"), 2);
    EXPECT_EQ(vixTbl_GetInt32ByName(t, 0, "c"), 0);
    vixTbl_Destroy(t);
}

TEST_F(VixTblTest, RowOffsetsAndFallbacks)
{
    // Constant first (0x30|4), per row second (0x50|2): row width 2, the second at offset 0. A column
    // both constant and per row (0x70) reads from the row at the offset so far and takes no room.
    const Bytes bytes = TblWriter("rows", 2)
                            .constInt("const", vixtest::TBL_U32, 77)
                            .rowInts("word", vixtest::TBL_U16, {0x1111, 0x2222})
                            .column({"both", vixtest::TBL_U8, TblValue::num(9), true, {}})
                            .rowInts("last", vixtest::TBL_U8, {0xAB, 0xCD})
                            .rowStrings("text", {"x", ""})
                            .perRow("nothing", vixtest::TBL_STRING, {TblValue::nullStr(), TblValue::str("y")})
                            .write();
    VixTbl* t = open(bytes);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RowWidth, 2u + 1 + 4 + 4);
    EXPECT_EQ(t->Columns[1].RowOffset, 0u);
    EXPECT_EQ(t->Columns[2].RowOffset, 2u);
    EXPECT_EQ(t->Columns[3].RowOffset, 2u);
    const struct
    {
        const char* column;
        uint32_t row;
        int32_t value;
    } ints[] = {
        {"const", 0, 77},    {"const", 5, 77},
        {"word", 1, 0x2222}, {"word", 2, 0}, // past the rows, no constant
        {"both", 0, 0xAB},                   // from the row, at the offset of the columns before it
        {"both", 2, 9},                      // past the rows: the constant
        {"last", 1, 0xCD},
    };
    for (const auto& c : ints)
        EXPECT_EQ(vixTbl_GetInt32ByName(t, c.row, c.column), c.value) << c.column << " " << c.row;
    EXPECT_STREQ(vixTbl_GetStringByName(t, 0, "text"), "x");
    EXPECT_STREQ(vixTbl_GetStringByName(t, 1, "text"), "");
    EXPECT_EQ(vixTbl_GetStringByName(t, 0, "nothing"), nullptr); // offset 0
    EXPECT_STREQ(vixTbl_GetStringByName(t, 1, "nothing"), "y");
    EXPECT_EQ(vixTbl_GetStringByName(t, 0, "missing"), nullptr);
    EXPECT_EQ(vixTbl_FindColumn(t, "last"), 3);
    EXPECT_EQ(vixTbl_FindColumn(t, "las"), -1);

    VixTblValue v;
    EXPECT_EQ(vixTbl_GetValue(t, 9, 1, &v), 1);
    EXPECT_EQ(v.Type, VIXTBL_TYPE_NONE);
    vixTbl_GetValue(t, 0, 0, &v);
    EXPECT_EQ(v.Type, 4);
    EXPECT_EQ(v.Value, 77u);
    vixTbl_GetValue(t, 0, 99, &v);
    EXPECT_EQ(v.Type, VIXTBL_TYPE_NONE);
    vixTbl_Destroy(t);
}

TEST_F(VixTblTest, WideTypesDataAndPairs)
{
    const Bytes bytes = TblWriter("wide", 1)
                            .rowInts("u64", vixtest::TBL_U64, {0x0102030405060708ull})
                            .constant("blob", vixtest::TBL_DATA, TblValue::bytes({9, 8, 7}))
                            .constant("pair", vixtest::TBL_PAIR, TblValue::pair(5, 6))
                            .constInt("float", vixtest::TBL_F32, 0x3F800000)
                            .constInt("u8", vixtest::TBL_U8, 0xFF)
                            .write();
    VixTbl* t = open(bytes);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(vixTbl_GetInt64(t, 0, 0), 0x0102030405060708ll);
    EXPECT_EQ(vixTbl_GetInt32(t, 0, 0), 0); // a 64-bit column has no 32-bit reading
    VixTblValue v;
    vixTbl_GetValue(t, 0, 1, &v);
    ASSERT_EQ(v.Type, VIXTBL_TYPE_DATA);
    ASSERT_EQ(v.Second, 3u);
    EXPECT_EQ(std::memcmp(v.Pointer, "\x09\x08\x07", 3), 0);
    EXPECT_EQ(vixTbl_GetString(t, 0, 1), nullptr); // data bytes are no string
    vixTbl_GetValue(t, 0, 2, &v);
    EXPECT_EQ(v.Value, 5u);
    EXPECT_EQ(v.Second, 6u);
    EXPECT_EQ(vixTbl_GetInt32(t, 0, 3), 0);
    vixTbl_GetValue(t, 0, 3, &v);
    EXPECT_EQ(v.Value, 0x3F800000u);
    EXPECT_EQ(vixTbl_GetInt32(t, 0, 4), 255); // no sign extension
    vixTbl_Destroy(t);
}

TEST_F(VixTblTest, CreationReports)
{
    const Bytes good = TblWriter("ok").constInt("a", vixtest::TBL_U32, 1).write();
    Bytes badMagic = good;
    badMagic[0] = '#';
    const uint32_t size = uint32_t(good.size()) - 8;
    const std::string sizeText = "E06100311:UTF header size error. (" + std::to_string(size) + ")+(8)>(" +
                                 std::to_string(good.size() - 1) + ")";
    const struct
    {
        const char* what;
        const Bytes* bytes;
        uint32_t length;
        std::string text;
    } cases[] = {
        {"bad magic", &badMagic, uint32_t(badMagic.size()),
         "E06100301:Invalid IFF header (mismatched four_cc)."},
        {"one byte short", &good, uint32_t(good.size() - 1), sizeText},
        {"no header", &good, 5, "E06100311:UTF header size error. (0)+(8)>(5)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        recorder.clear();
        EXPECT_EQ(vixTbl_Create(vixHeap_AsIf(heap), c.bytes->data(), c.length), nullptr);
        EXPECT_EQ(recorder.coded(), std::vector<std::string>{c.text});
    }
    recorder.clear();
    EXPECT_EQ(vixTbl_CreateWithAllocator(nullptr, 1, good.data(), uint32_t(good.size())), nullptr);
    EXPECT_EQ(vixTbl_CreateWithHeap(vixHeap_AsIf(heap), 7, good.data(), uint32_t(good.size())), nullptr);
    EXPECT_EQ(recorder.coded(), (std::vector<std::string>{"E06100303:Invalid parameter.",
                                                          "E08092650B:Failed to allocate memory.",
                                                          "E08032601H:Invalid allocation type."}));
    VixTbl* temp = vixTbl_CreateWithHeap(vixHeap_AsIf(heap), 2, good.data(), uint32_t(good.size()));
    ASSERT_NE(temp, nullptr);
    recorder.clear();
    vixTbl_ReleaseSubTable(temp, 4);
    vixTbl_ReleaseSubTable(temp, 0);
    EXPECT_EQ(recorder.coded(),
              (std::vector<std::string>{"E08012804:Invalid table no", "E08012805:Internal Error"}));
    // A filled slot is released through the allocator, on request or with the reader.
    temp->SubTables[1] = {1, vixHeap_AllocFix(heap, 32, "sub", 8)};
    temp->SubTables[2] = {2, vixHeap_AllocFix(heap, 32, "sub", 8)};
    vixTbl_ReleaseSubTable(temp, 1);
    EXPECT_EQ(temp->SubTables[1].Slot, -1);
    vixTbl_Destroy(temp);
}

// The tables of a writer-made movie read by column name.
TEST_F(VixTblTest, MovieHeaderAndMetadataTables)
{
    vixtest::MoviePlan plan;
    Bytes es;
    for (int i = 0; i < 30; ++i) // 30 pictures, every 12th an I picture
    {
        const uint8_t type = i % 12 == 0 ? 1 : 2;
        Bytes pic = {0, 0, 1, 0, 0, uint8_t(type << 3), 0, 0, 0, 1, 0x01, 0xAA};
        if (i % 12 == 0) pic.insert(pic.begin(), {0, 0, 1, 0xB3, 1, 2, 3, 0, 0, 1, 0xB8, 4});
        es.insert(es.end(), pic.begin(), pic.end());
    }
    plan.video = vixtest::VideoPlan{es, 176, 144, 25, 1, 1};
    plan.cues = {{"start", 0, 1, "p"}, {"end", 900, 2, ""}};
    const vixtest::Movie movie = vixtest::writeMovie(plan);
    auto tableOf = [&](const char* sig, int type)
    {
        for (const auto& c : movie.chunks)
            if (c.signature == vixtest::fourCC(sig) && c.dataType == type)
                return Bytes(movie.bytes.begin() + long(c.payloadAt),
                             movie.bytes.begin() + long(c.payloadAt + c.payloadSize));
        return Bytes{};
    };
    const Bytes vixd = tableOf("VIXD", vixtest::CHUNK_HEADER);
    VixTbl* t = open(vixd);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(vixTbl_GetNumRows(t), 2u);
    EXPECT_STREQ(vixTbl_GetStringByName(t, 0, "stmid"), "@SFV");
    EXPECT_STREQ(vixTbl_GetStringByName(t, 1, "stmid"), "@CUE");
    EXPECT_EQ(vixTbl_GetInt32ByName(t, 0, "minbuf"), 0x10000);
    vixTbl_Destroy(t);

    // The reader parses in place: the bytes live as long as it.
    const Bytes videoHeader = tableOf("@SFV", vixtest::CHUNK_HEADER);
    t = open(videoHeader);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(vixTbl_GetInt32ByName(t, 0, "width"), 176);
    EXPECT_EQ(vixTbl_GetInt32ByName(t, 0, "total_frames"), 30);
    EXPECT_EQ(vixTbl_GetInt32ByName(t, 0, "metadata_count"), 1);
    vixTbl_Destroy(t);

    const Bytes seek = tableOf("@SFV", vixtest::CHUNK_METADATA);
    t = open(seek);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(vixTbl_GetNumRows(t), 3u);
    const int32_t ofsByte = vixTbl_FindColumn(t, "ofs_byte");
    for (uint32_t r = 0; r < 3; ++r)
    {
        EXPECT_EQ(vixTbl_GetInt32ByName(t, r, "ofs_frmid"), int32_t(r * 12));
        // Each seek row names the chunk of its I picture.
        const auto at = size_t(vixTbl_GetInt64(t, r, ofsByte));
        ASSERT_LT(at + 44, movie.bytes.size());
        EXPECT_EQ(std::memcmp(movie.bytes.data() + at, "@SFV", 4), 0);
        EXPECT_EQ(movie.bytes[at + 32 + 3], 0xB3);
    }
    vixTbl_Destroy(t);

    const Bytes cues = tableOf("@CUE", vixtest::CHUNK_METADATA);
    t = open(cues);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(vixTbl_GetStringByName(t, 1, "name"), "end");
    EXPECT_EQ(vixTbl_GetInt64(t, 1, vixTbl_FindColumn(t, "time")), 900);
    EXPECT_STREQ(vixTbl_GetStringByName(t, 0, "parameter"), "p");
    vixTbl_Destroy(t);
}

// Reads stay inside the table whatever its header claims.
TEST_F(VixTblTest, HostileTablesStayInside)
{
    const Bytes base = TblWriter("h", 3)
                           .rowInts("n", vixtest::TBL_U32, {1, 2, 3})
                           .rowStrings("s", {"a", "b", "c"})
                           .perRow("d", vixtest::TBL_DATA,
                                   {TblValue::bytes({1}), TblValue::bytes({2}), TblValue::bytes({3})})
                           .write();
    auto patched = [&](size_t at, uint64_t value, int bytes)
    {
        Bytes b = base;
        vixtest::setBE(b.data() + at, value, bytes);
        return b;
    };
    {
        // Column descriptors past the end fail the parse with the size message.
        recorder.clear();
        const Bytes manyColumns = patched(24, 0xFFFF, 2);
        EXPECT_EQ(open(manyColumns), nullptr);
        ASSERT_EQ(recorder.coded().size(), 1u);
        EXPECT_EQ(recorder.coded()[0].rfind("E06100311:", 0), 0u);
        const Bytes huge = patched(4, 0xFFFFFFFF, 4), tiny = patched(4, 10, 4);
        EXPECT_EQ(open(huge), nullptr); // a size near 4 GB
        EXPECT_EQ(open(tiny), nullptr); // a body shorter than the header
    }
    {
        // Row count 2^32 - 1: rows that fit count; rows past the end have no value.
        const Bytes rows = patched(28, 0xFFFFFFFF, 4);
        VixTbl* t = open(rows);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(vixTbl_GetNumRows(t), 4u); // the three rows and the pools behind them
        EXPECT_EQ(vixTbl_GetInt32(t, 1000, 0), 0);
        EXPECT_EQ(vixTbl_GetString(t, 0xFFFFFFF0u, 1), nullptr);
        VixTblValue v;
        vixTbl_GetValue(t, 0xFFFFFFFEu, 2, &v);
        EXPECT_EQ(v.Type, VIXTBL_TYPE_NONE);
        vixTbl_Destroy(t);
    }
    {
        // Rows, pools and strings placed past the end.
        const struct
        {
            const char* what;
            size_t at;
            uint64_t value;
            int bytes;
        } cases[] = {{"rows", 10, 0xFFFF, 2},
                     {"strings", 12, 0xFFFFFFF0, 4},
                     {"data", 16, 0xFFFFFFF0, 4},
                     {"row width", 26, 0xFFFF, 2}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.what);
            const Bytes bytes = patched(c.at, c.value, c.bytes);
            VixTbl* t = open(bytes);
            ASSERT_NE(t, nullptr);
            for (uint32_t r = 0; r < 4; ++r)
            {
                vixTbl_GetInt32(t, r, 0);
                vixTbl_GetInt64(t, r, 0);
                const char* s = vixTbl_GetString(t, r, 1);
                if (s)
                {
                    EXPECT_LT(reinterpret_cast<const uint8_t*>(s), t->End);
                }
                VixTblValue v;
                vixTbl_GetValue(t, r, 2, &v);
                if (v.Type == VIXTBL_TYPE_DATA)
                {
                    EXPECT_LE(v.Pointer + v.Second, t->End);
                }
            }
            vixTbl_GetNumRows(t);
            vixTbl_Destroy(t);
        }
    }
    {
        // A string that does not end inside the table reads as null.
        Bytes b = TblWriter("h", 2).rowStrings("s", {"a", "last"}).write();
        b.back() = 'z'; // the last string loses its terminator
        VixTbl* t = open(b);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(vixTbl_GetString(t, 1, 0), nullptr);
        EXPECT_STREQ(vixTbl_GetString(t, 0, 0), "a");
        vixTbl_Destroy(t);
    }
}

} // namespace
