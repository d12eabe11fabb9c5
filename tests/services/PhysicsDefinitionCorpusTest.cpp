// The fuzz target's corpus of physics definitions, run as a plain test: every input goes through every
// engine entry point in the normal (and the sanitizer) builds too.
#include "fuzz/PhysicsDefinitionFuzz.cpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TEST(PhysicsDefinitionCorpus, EveryInputRunsThrough)
{
    size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LS_PHYSICS_CORPUS))
    {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        ++inputs;
    }
    EXPECT_GE(inputs, 3u);
}
