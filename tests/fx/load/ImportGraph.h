#pragma once
// Writes small import graphs into a folder for the binding tests and benchmarks: files that define,
// export and import sprites and fonts, in SWF or runtime-format headers.
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace LsTest
{

struct GraphFile
{
    std::string Name; // relative to the folder; subfolders are made
    SwfWriter Tags;   // the body before the last ShowFrame
    uint16_t FrameCount = 1;
    uint16_t FramesHeld = 1; // ShowFrame tags written; fewer than FrameCount makes a short file
    bool AS3 = false;
    bool RuntimeFormat = false; // LFX header with its exporter information

    GraphFile& Sprite(uint16_t id, const std::string& exportName = std::string())
    {
        Tags.Sprite(id, 1, {SwfWriter()});
        if (!exportName.empty()) Tags.ExportAssets({{id, exportName}});
        return *this;
    }
    // A DefineFont2 with glyphs (or none), exported under its name when asked.
    GraphFile& Font(uint16_t id, const std::string& name, uint32_t glyphs = 1, bool italic = false,
                    bool bold = false, bool exported = false)
    {
        FontLayout f;
        f.Name = name;
        f.Italic = italic;
        f.Bold = bold;
        for (uint32_t i = 0; i < glyphs; ++i)
        {
            f.Glyphs.push_back(GlyphBox(0, 0, 100, 100));
            f.Codes.push_back(uint16_t('a' + i));
        }
        Tags.Tag(48, DefineFont2Body(48, id, f));
        if (exported) Tags.ExportAssets({{id, name}});
        return *this;
    }
    GraphFile& Import(const std::string& url, const std::vector<std::pair<uint16_t, std::string>>& symbols)
    {
        Tags.ImportAssets(url, symbols, AS3);
        return *this;
    }

    std::vector<uint8_t> Build() const
    {
        SwfWriter body;
        MovieLayout layout;
        layout.FrameCount = FrameCount;
        if (RuntimeFormat)
        {
            layout.Signature = "LFX";
            body.ExportInfo(0x0400, 0, 0, "", Name);
        }
        if (AS3) body.FileAttributes(0x8);
        body.Raw(Tags.Data);
        for (uint16_t i = 0; i < FramesHeld; ++i)
            body.ShowFrame();
        body.End();
        return BuildMovie(layout, body.Data);
    }
    std::string Write(const std::filesystem::path& folder) const
    {
        const std::filesystem::path path = folder / Name;
        std::filesystem::create_directories(path.parent_path());
        const std::vector<uint8_t> bytes = Build();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
};

} // namespace LsTest
