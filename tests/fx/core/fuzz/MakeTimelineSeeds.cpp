// fx_core_make_timeline_seeds FOLDER: writes the timeline fuzz seeds (writer-made movies of sprites
// that move, loop, remove and replace children, each after a header of gotos) into FOLDER.
#include "tests/fx/core/support/PlayedMovie.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace LsTest;

namespace
{

void Save(const std::filesystem::path& folder, const std::string& name, const std::vector<uint8_t>& header,
          const std::vector<uint8_t>& movie)
{
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
}

// A root of three frames: a sprite placed, moved, then removed and another placed at its depth;
// a nested sprite with a label inside.
std::vector<uint8_t> ChangingRoot()
{
    SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::DefineShape(tags, 2, 1, ShapeLayout());
    SwfWriter inner0, inner1;
    inner0.PlaceObject2(1, 1, MatrixLayout()).FrameLabel("in");
    PlaceLayout move;
    move.Move = true;
    move.Depth = 1;
    move.Matrix = MatrixLayout();
    move.Matrix->TranslateX = 100;
    inner1.Place(move, false);
    tags.Sprite(2, 2, {inner0, inner1});
    SwfWriter outer;
    outer.PlaceObject2(2, 1, MatrixLayout()).PlaceObject2(1, 2, MatrixLayout());
    tags.Sprite(3, 1, {outer});

    tags.PlaceObject2(3, 1, MatrixLayout()).PlaceObject2(2, 2, MatrixLayout()).FrameLabel("start").ShowFrame();
    move.Matrix->TranslateX = 200;
    tags.Place(move, false).ShowFrame();
    tags.RemoveObject2(1).PlaceObject2(2, 1, MatrixLayout()).ShowFrame().End();
    MovieLayout layout;
    layout.FrameCount = 3;
    return BuildMovie(layout, tags.Data);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fx_core_make_timeline_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::vector<uint8_t> none(40, 0);
    // Gotos: the root back and forth, then its first child.
    std::vector<uint8_t> gotos(40, 0);
    const uint8_t ops[][2] = {{1, 2}, {1, 0}, {2, 1}, {1, 1}, {2, 0}, {0x82, 0}, {1, 2}, {3, 1}};
    for (size_t i = 0; i < std::size(ops); ++i)
        gotos[4 * i + 2] = ops[i][0], gotos[4 * i + 3] = ops[i][1];

    Save(folder, "moving_sprites", none, FakeCore::MovingSprites(4, 2, 5));
    Save(folder, "moving_sprites_gotos", gotos, FakeCore::MovingSprites(4, 2, 5));
    Save(folder, "changing_root", none, ChangingRoot());
    Save(folder, "changing_root_gotos", gotos, ChangingRoot());
    return 0;
}
