// The nine-bit dispatches against their golden dump, and the run-time tables they lean on: the long
// paths find no escape and no end of block below index 2048, and the DC size tables are complete.
#include "tests/vix/mpeg2/support/M2vBlockCheck.h"
#include "vix/mpeg2/M2vBlockCases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{

std::string describe(const M2vCase& k)
{
    static const char* exits[] = {"next", "eob", "escape", "long"};
    std::ostringstream out;
    out << exits[int(k.exit())] << " bits " << int(k.bits);
    for (int i = 0; i < k.count(); ++i)
        out << " " << k.steps[i].advance - 1 << "/" << (k.steps[i].level > 0 ? "+" : "")
            << int(k.steps[i].level);
    return out.str();
}

// One line per window value: the case it runs.
std::string casesDump()
{
    std::ostringstream out;
    const std::pair<const char*, const M2vCaseTable*> tables[] = {
        {"first", &m2vCasesFirst}, {"b14", &m2vCasesB14}, {"b15", &m2vCasesB15}};
    for (const auto& [name, table] : tables)
    {
        out << name << " cases " << m2vCaseStats(*table).total << "\n";
        for (int v = 0; v < 512; ++v)
        {
            char head[40];
            std::snprintf(head, sizeof head, "%s %03d ", name, v);
            out << head << describe((*table)[v]) << "\n";
        }
    }
    return out.str();
}

// M2V_WRITE_GOLDEN=1 rewrites the golden file after a deliberate change of the rows or the rule.
TEST(M2vBlockCases, MatchTheGoldenDump)
{
    if (std::getenv("M2V_WRITE_GOLDEN")) std::ofstream(VIX_MPEG2_TEST_DATA "/block_cases.txt") << casesDump();
    std::ifstream in(VIX_MPEG2_TEST_DATA "/block_cases.txt");
    ASSERT_TRUE(in) << "golden file missing";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(casesDump(), golden.str());
}

TEST(M2vBlockCases, TellingWindows)
{
    struct Row
    {
        const M2vCaseTable* table;
        int window;
        const char* want;
    };
    const Row rows[] = {
        {&m2vCasesB14, 385, "escape bits 9 0/+1"}, // then 6 + 12 more: 27 in all
        {&m2vCasesB14, 384, "next bits 3 0/+1"},   // the next peek takes the long path
        {&m2vCasesB14, 34, "eob bits 9 7/+1"},
        {&m2vCasesB14, 511, "next bits 9 0/-1 0/-1 0/-1"},
        {&m2vCasesFirst, 320, "eob bits 4 0/+1"},
        {&m2vCasesFirst, 511, "next bits 8 0/-1 0/-1 0/-1"},
        {&m2vCasesFirst, 447, "next bits 9 0/-1 1/-1 0/-1"},
        {&m2vCasesFirst, 258, "escape bits 8 0/+1"},
        {&m2vCasesFirst, 8, "escape bits 6"},
        {&m2vCasesB15, 192, "eob bits 4"},
        {&m2vCasesB15, 292, "next bits 9 0/+1 0/+1 0/+1"},
        {&m2vCasesB15, 100, "next bits 9 1/+2 0/+1"},
        {&m2vCasesB15, 511, "next bits 9 0/-15"},
        {&m2vCasesB15, 257, "escape bits 9 0/+1"},
        {&m2vCasesB15, 7, "long bits 0"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(describe((*r.table)[r.window]), r.want) << r.window;
}

TEST(M2vBlockCases, LongTablesBelow2048HoldOnlyCodesOrNoCode)
{
    vixtest::initBlockTables();
    struct Expect
    {
        const M2vDctVlcEntry* table;
        int valid, invalid;
    };
    for (const Expect e : {Expect{m2vVlcDctCoef0, 2016, 32}, Expect{m2vVlcDctCoef1, 1760, 288}})
    {
        int valid = 0, invalid = 0;
        for (int i = 0; i < 2048; ++i)
        {
            const int32_t level = m2vDctLevel(e.table[i]);
            EXPECT_NE(level, M2V_DCT_EOB) << i;
            EXPECT_NE(level, M2V_DCT_ESCAPE) << i;
            if (level == M2V_VLC_NONE)
                ++invalid;
            else
            {
                ++valid;
                EXPECT_GE(m2vDctLength(e.table[i]), 10);
                EXPECT_LE(m2vDctLength(e.table[i]), 17);
            }
        }
        EXPECT_EQ(valid, e.valid);
        EXPECT_EQ(invalid, e.invalid);
    }
    // 0000 0001 0000 0: run 0, level 11 in table zero; no code in table one.
    EXPECT_EQ(m2vDctLevel(m2vVlcDctCoef0[0b0000000100000 << 4]), 11);
    EXPECT_EQ(m2vDctLevel(m2vVlcDctCoef1[0b0000000100000 << 4]), M2V_VLC_NONE);
}

TEST(M2vBlockCases, DcSizeTablesAreComplete)
{
    vixtest::initBlockTables();
    for (M2vVlcEntry e : m2vVlcDcSizeLuma)
        EXPECT_NE(m2vVlcValue(e), M2V_VLC_NONE);
    for (M2vVlcEntry e : m2vVlcDcSizeChroma)
        EXPECT_NE(m2vVlcValue(e), M2V_VLC_NONE);
}

} // namespace
