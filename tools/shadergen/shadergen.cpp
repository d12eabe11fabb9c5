// Generates the shader tables from the family list and the GLSL family templates:
//   shadergen <shaders dir> <output header> <output dump>
// The header holds the key lookup, the program table, the records with their uniform, batch and
// attribute tables, and one GLSL text per distinct shader. The dump is a text listing of every key's
// records, registers and shader hash that the repository keeps, so a change to the tables shows in review.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr int SetCount = 4;
constexpr int UniformCount = 25;
constexpr int MaxBatchItems = 24;
constexpr int PixelShadowBase = 960;

const char* const UniformNames[UniformCount] = {
    "alphatex", "boundColor", "compx",       "compy",     "cxadd",  "cxmul",       "cxmul1",
    "dsttex",   "fsize",      "gradtex",     "mapScale",  "maptex", "mipLevels",   "mvp",
    "offset",   "scale",      "scolor",      "scolor2",   "srctex", "srctexscale", "tex",
    "texgen",   "texscale",   "textureDims", "vfuniforms"};
enum : int
{
    U_cxadd = 4,
    U_cxmul = 5,
    U_mipLevels = 12,
    U_mvp = 13,
    U_texgen = 21,
    U_textureDims = 23,
    U_vfuniforms = 24
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "shadergen: %s\n", message.c_str());
    std::exit(1);
}

int uniformIndex(const std::string& name)
{
    for (int i = 0; i < UniformCount; ++i)
        if (name == UniformNames[i]) return i;
    fail("unknown uniform " + name);
}

bool isTextureUniform(int u)
{
    const std::string n = UniformNames[u];
    return n == "alphatex" || n == "dsttex" || n == "gradtex" || n == "maptex" || n == "srctex" || n == "tex";
}

struct Family
{
    uint32_t Base;
    const char* Form;
    bool Programs;
    const char* Inputs;
    int Texgens;
    const char* PixelTemplate;
    const char* PixelUniforms;
};

struct Other
{
    uint32_t Key;
    const char* Share;
    int Sets; // 0 = all, 2 = sets 2-3
    const char* PixelTemplate;
    const char* PixelUniforms;
};

const Family Families[] = {
#define FILL_FAMILY(base, form, programs, inputs, texgens, pixelTemplate, pixelUniforms)                     \
    {base, #form, programs != 0, inputs, texgens, pixelTemplate, pixelUniforms},
#include "render/d3d1x/shaders/ShaderFamilies.def"
};

const Other Others[] = {
#define OTHER_KEY(key, vertexShare, sets, pixelTemplate, pixelUniforms)                                      \
    {uint32_t(key), #vertexShare, sets, pixelTemplate, pixelUniforms},
#include "render/d3d1x/shaders/ShaderFamilies.def"
};

std::vector<uint32_t> product(std::initializer_list<std::vector<uint32_t>> sets)
{
    std::vector<uint32_t> out{0};
    for (const auto& s : sets)
    {
        std::vector<uint32_t> next;
        for (uint32_t a : out)
            for (uint32_t b : s)
                next.push_back(a + b);
        out = std::move(next);
    }
    return out;
}

std::vector<uint32_t> formOffsets(const std::string& form)
{
    const std::vector<uint32_t> A{0, 0x1, 0x2, 0x3, 0x4, 0x5}, B{0x40, 0x42, 0x44}, M{0x80, 0x82, 0x84},
        D{0, 0x8}, E{0, 0x20}, X{0, 0x10, 0x100}, Y{0, 0x10};
    std::vector<std::vector<uint32_t>> parts;
    if (form == "FullMip")
        parts = {product({A, D, X, E}), product({B, D, X, E}), product({M, D, E})};
    else if (form == "Full")
        parts = {product({A, D, X, E}), product({B, D, X, E})};
    else if (form == "Planes")
        parts = {product({A, D, X, E}), product({M, D, E})};
    else if (form == "Coords")
        parts = {product({A, D, Y}), product({B, D, Y}), product({M, D})};
    else if (form == "TexColor")
        parts = {product({A, D}), product({B, D}), product({M, D})};
    else if (form == "Solid")
        parts = {product({A, D}), product({B, D})};
    else if (form == "Single")
        parts = {{0}};
    else
        fail("unknown key form " + form);
    std::vector<uint32_t> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct PixelUniform
{
    int Uniform;
    bool Texture;
    int Location;
    int Count; // vectors or texture slots
    int ElementSize;
};

std::vector<PixelUniform> parsePixelUniforms(const std::string& text)
{
    std::vector<PixelUniform> out;
    std::istringstream in(text);
    std::string item;
    while (in >> item)
    {
        const size_t colon = item.find(':');
        if (colon == std::string::npos || colon + 2 >= item.size() + 1) fail("bad pixel uniform " + item);
        PixelUniform u{uniformIndex(item.substr(0, colon)), item[colon + 1] == 't', 0, 1, 4};
        std::string rest = item.substr(colon + 2);
        if (!rest.empty() && rest.back() == 'm')
        {
            u.Count = 4;
            u.ElementSize = 16;
            rest.pop_back();
        }
        const size_t x = rest.find('x');
        if (x != std::string::npos)
        {
            u.Count = std::stoi(rest.substr(x + 1));
            rest = rest.substr(0, x);
        }
        u.Location = std::stoi(rest);
        if (u.Texture) u.ElementSize = 1;
        if (u.Texture != isTextureUniform(u.Uniform)) fail("texture kind of " + item);
        out.push_back(u);
    }
    return out;
}

// What a vertex shader is: its inputs, its uniform layout and how it finds its item.
struct VertexForm
{
    bool Acolor = false, Afactor = false, Atc = false;
    int Texgens = 0;
    bool Cx = false, Batched = false, Instanced = false, ThreeD = false;
};

struct PixelForm
{
    std::string Template;
    std::vector<PixelUniform> Uniforms;
    uint32_t Offsets = 0; // the fill feature offsets the pixel shader applies
    bool Fill = false;
    int Planes = 0;
    uint32_t Flags = 0;
};

struct KeyInfo
{
    uint32_t Key;
    int SetsFrom = 4; // 0 = all sets, 2 = sets 2-3, 4 = none
    std::string VertexId;
    VertexForm Vertex;
    uint32_t VertexKey = 0;
    uint32_t PixelKey = 0;
    PixelForm Pixel;
};

const Family* familyOf(uint32_t base)
{
    for (const auto& f : Families)
        if (f.Base == base) return &f;
    fail("no family");
}

VertexForm fillVertexForm(const Family& f, uint32_t off)
{
    VertexForm v;
    const std::string inputs = f.Inputs;
    v.Acolor = inputs.find("acolor") != std::string::npos;
    v.Afactor = inputs.find("afactor") != std::string::npos || (off & 0x20);
    v.Atc = inputs.find("atc") != std::string::npos;
    v.Texgens = f.Texgens;
    v.Cx = (off & 0x110) || f.Base == 0x88000;
    v.Batched = off & 0x2;
    v.Instanced = off & 0x4;
    v.ThreeD = off & 0x8;
    return v;
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// Keys added from the command line ("key share sets template uniforms..."), for checking the
// generator's refusals without editing the family list.
std::vector<Other> ExtraOthers;
std::vector<std::string> ExtraText;

void readExtraKeys(const std::string& path)
{
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string key, share, sets, templ, rest;
        if (!(words >> key >> share >> sets >> templ)) continue;
        std::getline(words, rest);
        ExtraText.push_back(share);
        ExtraText.push_back(templ);
        ExtraText.push_back(rest);
        ExtraOthers.push_back(
            {uint32_t(std::stoul(key, nullptr, 16)), nullptr, std::stoi(sets), nullptr, nullptr});
    }
    // Pointers into the stable text list.
    for (size_t i = 0; i < ExtraOthers.size(); ++i)
    {
        ExtraOthers[i].Share = ExtraText[3 * i].c_str();
        ExtraOthers[i].PixelTemplate = ExtraText[3 * i + 1].c_str();
        ExtraOthers[i].PixelUniforms = ExtraText[3 * i + 2].c_str();
    }
}

std::vector<KeyInfo> buildKeys()
{
    std::vector<KeyInfo> keys;
    for (const auto& f : Families)
        for (uint32_t off : formOffsets(f.Form))
        {
            KeyInfo k;
            k.Key = f.Base + off;
            if (f.Programs)
            {
                k.SetsFrom = (off & 0x84) ? 2 : 0;
                k.Vertex = fillVertexForm(f, off);
                // The vertex shader ignores the pixel-only offsets; the plane families share the
                // texture family's shaders (same inputs and matrices).
                uint32_t vbase = (f.Base == 0x180000 || f.Base == 0x1a0000) ? 0x1 : f.Base;
                uint32_t voff = off & ~0x41u;
                if (voff & 0x100) voff = (voff & ~0x100u) | 0x10;
                k.VertexKey = vbase + voff;
                k.VertexId = hex(k.VertexKey);
                // The flat pixel shader serves the 3-D key; per-vertex coordinates reuse the texture
                // family's.
                const Family* pf = f.Base == 0x90000 ? familyOf(0x1) : &f;
                const uint32_t poff = off & ~0x8u;
                k.PixelKey = pf->Base + poff;
                k.Pixel.Template = pf->PixelTemplate;
                k.Pixel.Uniforms = parsePixelUniforms(pf->PixelUniforms);
                k.Pixel.Offsets = poff;
                k.Pixel.Fill = true;
                if (poff & 0x80)
                {
                    k.Pixel.Uniforms.push_back({U_mipLevels, false, 0, 1, 1});
                    k.Pixel.Uniforms.push_back({U_textureDims, false, 1, 1, 2});
                    k.Pixel.Flags |= 0x1;
                }
                if (pf->Base == 0x180000 || pf->Base == 0x1a0000)
                {
                    k.Pixel.Flags |= 0x8;
                    k.Pixel.Planes = pf->Base == 0x180000 ? 3 : 4;
                }
            }
            keys.push_back(k);
        }
    std::vector<Other> others(std::begin(Others), std::end(Others));
    others.insert(others.end(), ExtraOthers.begin(), ExtraOthers.end());
    for (const auto& o : others)
    {
        KeyInfo k;
        k.Key = o.Key;
        k.SetsFrom = o.Sets;
        const std::string share = o.Share;
        if (share.rfind("0x", 0) == 0)
        {
            const uint32_t vkey = uint32_t(std::stoul(share, nullptr, 16));
            k.Vertex = fillVertexForm(*familyOf(0x1), vkey - 0x1);
            k.VertexKey = vkey;
            k.VertexId = hex(vkey);
        }
        else
        {
            k.Vertex.Batched = true;
            if (share == "Filter")
                k.Vertex.Cx = true, k.Vertex.Texgens = 1;
            else if (share == "Copy")
                k.Vertex.Texgens = 2;
            else if (share == "CopyAlpha")
                k.Vertex.Texgens = 3;
            else if (share == "LayerAlpha")
                k.Vertex.Cx = true, k.Vertex.Texgens = 2;
            else
                fail("unknown vertex share " + share);
            k.VertexId = share;
            k.VertexKey = 0; // the first key that uses it
        }
        k.PixelKey = o.Key;
        k.Pixel.Template = o.PixelTemplate;
        k.Pixel.Uniforms = parsePixelUniforms(o.PixelUniforms);
        k.Pixel.Offsets = o.Key & 0x1;
        if (o.Key >= 0x280000 && o.Key < 0x380000) k.Pixel.Flags |= 0x10;
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(), [](const KeyInfo& a, const KeyInfo& b) { return a.Key < b.Key; });
    for (size_t i = 1; i < keys.size(); ++i)
        if (keys[i].Key == keys[i - 1].Key) fail("duplicate key " + hex(keys[i].Key));
    std::map<std::string, uint32_t> firstUser;
    for (auto& k : keys)
        if (k.SetsFrom < 4 && k.VertexKey == 0)
        {
            auto [it, fresh] = firstUser.emplace(k.VertexId, k.Key);
            k.VertexKey = it->second;
        }
    return keys;
}

struct Slot
{
    int Location = -1, Shadow = 0, ElementSize = 0, Size = 0, Texture = 0, Stride = 0;
};
struct Batch
{
    int Array = UniformCount, Offset = -1, Size = 0;
};

struct Attribute
{
    std::string Name;
    uint32_t Word;
    std::string Semantic;
    int Index;
    int Format;
    int Location;
};

struct Record
{
    uint32_t Key;
    int Set;
    uint32_t Flags;
    Slot Slots[UniformCount];
    Batch Batches[UniformCount];
    std::vector<Attribute> Attributes;
    std::string Text;
    int Container = 0;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Generator
{
    std::string Dir;
    std::map<std::string, std::string> Templates;

    const std::string& templ(const std::string& name)
    {
        auto it = Templates.find(name);
        if (it == Templates.end()) it = Templates.emplace(name, readFile(Dir + "/" + name + ".glsl")).first;
        return it->second;
    }

    std::string compose(const std::string& defines, const std::string& body)
    {
        return "#version 330 core\n" + defines + templ("common") + body;
    }

    Record vertexRecord(const KeyInfo& k, int set)
    {
        const VertexForm& v = k.Vertex;
        Record r{};
        r.Key = k.VertexKey;
        r.Set = set;
        r.Flags = (v.Batched ? 0x2 : 0) | (v.Instanced ? 0x4 : 0);
        std::ostringstream d;
        d << "#define SHADER_SET " << set << "\n";
        // Attributes sorted by name; colours take COLOR indices in that order.
        int colorIndex = 0;
        auto add = [&](const char* name, uint32_t word, const char* semantic, int index, int format,
                       int location) {
            r.Attributes.push_back({name, word, semantic, index, format, location});
        };
        if (v.Acolor) add("acolor", 0x204, "COLOR", colorIndex, 28, 1 + colorIndex), ++colorIndex;
        if (v.Afactor) add("afactor", 0x1204, "COLOR", colorIndex, 28, 1 + colorIndex), ++colorIndex;
        if (v.Atc) add("atc", 0x302, "TEXCOORD", 0, 16, 5);
        add("pos", 0x104, set < 2 ? "POSITION" : "SV_Position", 0, 16, 0);
        const bool vbatch = v.Batched && !v.Afactor;
        if (vbatch)
            add("vbatch", set < 2 ? 0x10425 : 0x10421, "COLOR", colorIndex, set < 2 ? 28 : 62,
                1 + colorIndex);
        for (const auto& a : r.Attributes)
        {
            std::string upper = a.Name;
            for (auto& c : upper)
                c = char(std::toupper(c));
            d << "#define HAS_" << upper << " 1\n#define " << upper << "_LOC " << a.Location << "\n";
        }
        const int mvpRegs = v.ThreeD ? 4 : 2;
        d << "#define MVP_ROWS " << mvpRegs << "\n#define TEXGENS " << v.Texgens << "\n";
        if (v.Cx) d << "#define CXFORM 1\n";
        if (v.ThreeD) d << "#define THREED 1\n";
        int reg = 0;
        auto place = [&](int u, int regs)
        {
            d << "#define " << UniformNames[u] << "_REG " << reg << "\n";
            reg += regs;
            return reg - regs;
        };
        if (v.Batched || v.Instanced)
        {
            d << (v.Instanced ? "#define INSTANCED 1\n" : "#define BATCHED 1\n");
            if (v.Batched && v.Afactor) d << "#define BATCH_FROM_FACTOR 1\n";
            auto item = [&](int u, int regs) { r.Batches[u] = {U_vfuniforms, place(u, regs), regs}; };
            if (v.Cx) item(U_cxadd, 1), item(U_cxmul, 1);
            item(U_mvp, mvpRegs);
            if (v.Texgens) item(U_texgen, 2 * v.Texgens);
            d << "#define ITEM_VECTORS " << reg << "\n";
            r.Slots[U_vfuniforms] = {0, 0, 4, MaxBatchItems * reg * 4, 0, reg};
        }
        else
        {
            auto slot = [&](int u, int regs)
            {
                const int at = place(u, regs);
                r.Slots[u] = {at, 4 * at, 4, 4 * regs, 0, 0};
            };
            if (v.Cx) slot(U_cxadd, 1), slot(U_cxmul, 1);
            slot(U_mvp, mvpRegs);
            if (v.Texgens) slot(U_texgen, 2 * v.Texgens);
        }
        if ((v.Batched || v.Instanced ? MaxBatchItems * reg : reg) > 240)
            fail("vertex constants overflow for " + hex(k.Key));
        r.Text = compose(d.str() + "#define VERTEX_SHADER 1\n", templ("vertex"));
        return r;
    }

    Record pixelRecord(const KeyInfo& k, int set)
    {
        Record r{};
        r.Key = k.PixelKey;
        r.Set = set;
        r.Flags = k.Pixel.Flags;
        std::ostringstream d;
        d << "#define SHADER_SET " << set << "\n";
        int maxReg = 0;
        for (const auto& u : k.Pixel.Uniforms)
        {
            if (u.Texture)
            {
                r.Slots[u.Uniform] = {u.Location, 0, 1, u.Count, 1, 0};
                d << "#define " << UniformNames[u.Uniform] << "_SLOT " << u.Location << "\n";
                d << "#define " << UniformNames[u.Uniform] << "_SLOTS " << u.Count << "\n";
            }
            else
            {
                const int floats =
                    u.ElementSize == 16 ? 16 : (u.ElementSize < 4 ? u.ElementSize : 4 * u.Count);
                r.Slots[u.Uniform] = {u.Location, PixelShadowBase + 4 * u.Location, u.ElementSize, floats, 0,
                                      0};
                d << "#define " << UniformNames[u.Uniform] << "_REG " << u.Location << "\n";
                maxReg = std::max(maxReg, u.Location + u.Count);
            }
        }
        if (maxReg > 8) fail("pixel constants overflow for " + hex(k.Key));
        if (k.Pixel.Fill)
        {
            const uint32_t o = k.Pixel.Offsets;
            if (o & 0x1) d << "#define BLEND_VARIANT1 1\n";
            if (o & 0x40) d << "#define BLEND_VARIANT2 1\n";
            if (o & 0x10) d << "#define CXFORM 1\n";
            if (o & 0x100) d << "#define CXFORM2 1\n";
            if (o & 0x20) d << "#define EDGE_FACTOR 1\n";
            if (o & 0x80) d << "#define EXPLICIT_MIP 1\n";
            if (k.Pixel.Planes) d << "#define PLANES " << k.Pixel.Planes << "\n";
        }
        else if (k.Key & 0x1)
            d << "#define VARIANT1 1\n";
        if (!k.Pixel.Fill) d << "#define FAMILY_KEY " << hex(k.Key) << "u\n";
        r.Text = compose(d.str() + "#define PIXEL_SHADER 1\n", templ(k.Pixel.Template));
        return r;
    }
};

uint64_t fnv1a(const std::string& s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

void emitSlots(std::ostream& out, const Record& r)
{
    out << "{{";
    for (int u = 0; u < UniformCount; ++u)
    {
        const Slot& s = r.Slots[u];
        out << (u ? ", " : "") << "{" << s.Location << ", " << s.Shadow << ", " << s.ElementSize << ", "
            << s.Size << ", " << s.Texture << ", " << s.Stride << "}";
    }
    out << "}}";
}

void emitBatches(std::ostream& out, const Record& r)
{
    out << "{{";
    for (int u = 0; u < UniformCount; ++u)
    {
        const Batch& b = r.Batches[u];
        out << (u ? ", " : "") << "{" << b.Array << ", " << b.Offset << ", " << b.Size << "}";
    }
    out << "}}";
}

std::string describe(const Record& r)
{
    std::ostringstream o;
    for (int u = 0; u < UniformCount; ++u)
    {
        const Slot& s = r.Slots[u];
        if (s.Location >= 0)
            o << " " << UniformNames[u] << (s.Texture ? ":t" : ":c") << s.Location << "/" << s.Size
              << (s.Stride ? "/s" + std::to_string(s.Stride) : "");
        const Batch& b = r.Batches[u];
        if (b.Offset >= 0) o << " " << UniformNames[u] << ":i" << b.Offset << "/" << b.Size;
    }
    for (const auto& a : r.Attributes)
        o << " @" << a.Name << "=" << a.Semantic << a.Index;
    return o.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        fail("usage: shadergen <shaders dir> <output header> <output dump> [extra keys file]");
    if (argc == 5) readExtraKeys(argv[4]);
    Generator gen{argv[1], {}};
    const std::vector<KeyInfo> keys = buildKeys();

    // Records per set, numbered over all sets in key order; identical texts share one container.
    std::vector<Record> pixels(1), vertices(1);
    std::vector<std::string> containers;
    std::map<std::string, int> containerOf;
    auto container = [&](Record& r)
    {
        auto [it, fresh] = containerOf.emplace(r.Text, int(containers.size()));
        if (fresh) containers.push_back(r.Text);
        r.Container = it->second;
    };
    std::vector<std::array<std::pair<int, int>, SetCount>> cells(keys.size());
    for (int set = 0; set < SetCount; ++set)
    {
        std::map<uint32_t, int> pixelNumber;
        std::map<uint32_t, int> vertexNumber;
        for (size_t i = 0; i < keys.size(); ++i)
        {
            const KeyInfo& k = keys[i];
            if (k.SetsFrom > set) continue;
            auto v = vertexNumber.find(k.VertexKey);
            if (v == vertexNumber.end())
            {
                vertices.push_back(gen.vertexRecord(k, set));
                container(vertices.back());
                v = vertexNumber.emplace(k.VertexKey, int(vertices.size() - 1)).first;
            }
            auto p = pixelNumber.find(k.PixelKey);
            if (p == pixelNumber.end())
            {
                pixels.push_back(gen.pixelRecord(k, set));
                container(pixels.back());
                p = pixelNumber.emplace(k.PixelKey, int(pixels.size() - 1)).first;
            }
            // A constant both stages read would be committed to one stage only.
            const Record& vr = vertices[v->second];
            const Record& pr = pixels[p->second];
            for (int u = 0; u < UniformCount; ++u)
            {
                const bool inVertex = vr.Slots[u].Location >= 0 || vr.Batches[u].Offset >= 0;
                if (inVertex && pr.Slots[u].Location >= 0 && !pr.Slots[u].Texture)
                    fail(std::string("uniform ") + UniformNames[u] + " read by both stages of key " +
                         hex(k.Key));
            }
            cells[i][set] = {v->second, p->second};
        }
    }

    std::ofstream h(argv[2]);
    h << "// generated by tools/shadergen from render/d3d1x/shaders; do not edit\n#pragma once\n\n"
         "namespace Lodestone::Render::D3D1x\n{\n\n";
    h << "constexpr int ShaderKeyCount = " << keys.size()
      << ";\nconstexpr int PixelShaderRecordCount = " << pixels.size() - 1
      << ";\nconstexpr int VertexShaderRecordCount = " << vertices.size() - 1
      << ";\nconstexpr int ShaderContainerCount = " << containers.size() << ";\n\n";
    h << "constexpr int shaderKeyIndex(ShaderKey key)\n{\n    switch (key)\n    {\n";
    for (size_t i = 0; i < keys.size(); ++i)
        h << "    case " << hex(keys[i].Key) << ": return " << i + 1 << ";\n";
    h << "    default: return 0;\n    }\n}\n\n";
    h << "inline constexpr int32_t ShaderSetColumn[ShaderSetCount] = {0, 1, 2, 3};\n\n";
    h << "inline constexpr ProgramRecord ProgramRecords[ShaderKeyCount + 1][ShaderSetCount] = {\n    {},\n";
    for (size_t i = 0; i < keys.size(); ++i)
    {
        h << "    {";
        for (int s = 0; s < SetCount; ++s)
            h << (s ? ", " : "") << "{" << cells[i][s].first << ", " << cells[i][s].second << "}";
        h << "},\n";
    }
    h << "};\n\n";
    h << "inline constexpr const char* ShaderUniformNames[SU_Count] = {";
    for (int u = 0; u < UniformCount; ++u)
        h << (u ? ", " : "") << "\"" << UniformNames[u] << "\"";
    h << "};\ninline constexpr uint8_t ShaderUniformFlags[SU_Count] = {};\n\n";
    h << "namespace ShaderCode\n{\n";
    for (size_t c = 0; c < containers.size(); ++c)
        h << "inline constexpr char C" << c << "[] = R\"glsl(" << containers[c] << ")glsl\";\n";
    h << "} // namespace ShaderCode\n\n";
    h << "inline constexpr BatchSlot NoBatch[SU_Count] = {";
    for (int u = 0; u < UniformCount; ++u)
        h << (u ? ", " : "") << "{" << UniformCount << ", -1, 0}";
    h << "};\n\nnamespace ShaderRecordData\n{\n";
    h << "struct Slots { UniformSlot S[SU_Count]; };\nstruct Batches { BatchSlot B[SU_Count]; };\n";
    for (size_t i = 1; i < pixels.size(); ++i)
    {
        h << "inline constexpr Slots PU" << i << " = ";
        emitSlots(h, pixels[i]);
        h << ";\n";
    }
    for (size_t i = 1; i < vertices.size(); ++i)
    {
        h << "inline constexpr Slots VU" << i << " = ";
        emitSlots(h, vertices[i]);
        h << ";\ninline constexpr Batches VB" << i << " = ";
        emitBatches(h, vertices[i]);
        h << ";\n";
    }
    h << "inline constexpr PixelShaderRecord Pixel[] = {\n";
    for (size_t i = 1; i < pixels.size(); ++i)
    {
        const Record& r = pixels[i];
        h << "    {" << hex(r.Key) << ", " << r.Set << ", " << r.Flags << ", PU" << i
          << ".S, NoBatch, ShaderCode::C" << r.Container << ", sizeof(ShaderCode::C" << r.Container
          << ") - 1},\n";
    }
    h << "};\ninline constexpr VertexShaderRecord Vertex[] = {\n";
    for (size_t i = 1; i < vertices.size(); ++i)
    {
        const Record& r = vertices[i];
        h << "    {" << hex(r.Key) << ", " << r.Set << ", " << r.Flags << ", VU" << i << ".S, VB" << i
          << ".B, ShaderCode::C" << r.Container << ", sizeof(ShaderCode::C" << r.Container << ") - 1, "
          << r.Attributes.size() << ", {";
        for (size_t a = 0; a < r.Attributes.size(); ++a)
        {
            const Attribute& at = r.Attributes[a];
            h << (a ? ", " : "") << "{\"" << at.Name << "\", " << hex(at.Word) << ", \"" << at.Semantic
              << "\", " << at.Index << ", " << at.Format << "}";
        }
        h << "}},\n";
    }
    h << "};\n} // namespace ShaderRecordData\n\n";
    h << "inline constexpr const PixelShaderRecord* PixelShaderRecords[PixelShaderRecordCount + 1] = "
         "{nullptr";
    for (size_t i = 1; i < pixels.size(); ++i)
        h << ", &ShaderRecordData::Pixel[" << i - 1 << "]";
    h << "};\ninline constexpr const VertexShaderRecord* VertexShaderRecords[VertexShaderRecordCount + 1] = "
         "{nullptr";
    for (size_t i = 1; i < vertices.size(); ++i)
        h << ", &ShaderRecordData::Vertex[" << i - 1 << "]";
    h << "};\n\n} // namespace Lodestone::Render::D3D1x\n";
    if (!h) fail(std::string("cannot write ") + argv[2]);

    std::ofstream dump(argv[3]);
    dump << "# generated by tools/shadergen; do not edit\n";
    dump << "keys " << keys.size() << " pixel " << pixels.size() - 1 << " vertex " << vertices.size() - 1
         << " containers " << containers.size() << "\n";
    for (size_t i = 0; i < keys.size(); ++i)
    {
        dump << "key " << hex(keys[i].Key) << " " << i + 1;
        for (int s = 0; s < SetCount; ++s)
            dump << " | " << cells[i][s].first << " " << cells[i][s].second;
        dump << "\n";
    }
    auto hash = [&](const Record& r)
    {
        char b[24];
        std::snprintf(b, sizeof b, "%016llx", (unsigned long long)fnv1a(containers[r.Container]));
        return std::string(b);
    };
    for (size_t i = 1; i < vertices.size(); ++i)
        dump << "vertex " << i << " " << hex(vertices[i].Key) << " set " << vertices[i].Set << " flags "
             << vertices[i].Flags << " code " << hash(vertices[i]) << describe(vertices[i]) << "\n";
    for (size_t i = 1; i < pixels.size(); ++i)
        dump << "pixel " << i << " " << hex(pixels[i].Key) << " set " << pixels[i].Set << " flags "
             << pixels[i].Flags << " code " << hash(pixels[i]) << describe(pixels[i]) << "\n";
    if (!dump) fail(std::string("cannot write ") + argv[3]);
    return 0;
}
