/*
 * Builds a movie clip's timeline from its nested tags and answers questions about frames and
 * labels afterwards. Read switches the load process to this definition, hands nested tags to their
 * loaders and commits a frame at each ShowFrame. LoadingFrame is the index under which
 * SetLoadingPlaylistFrame and AddFrameName file what they get, so it may advance only after the
 * frame's tags are committed. Frames can grow past the declared FrameCount, but labels are
 * accepted only below it.
 */
#include "fx/load/SpriteDef.h"

#include "fx/load/LoadProcess.h"
#include "fx/load/TagLoaders.h"
#include "kernel/Std.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Fx
{

namespace
{
constexpr uint32_t Tag_ShowFrame = 1;

// A label of digits, with at most a sign before the first digit and blanks anywhere, names a frame
// counted from 1. Answers false for other labels; sets *numeric when the label has that form.
bool EqualNoCaseAscii(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
    {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
        if (x != y) return false;
    }
    // Equal only when both strings end together, so "up" does not match "upper".
    return *a == *b;
}

bool FrameFromNumber(const char* label, uint32_t* frame, bool* numeric)
{
    bool digitSeen = false;
    *numeric = true;
    // The scan stops at the first character that breaks the form: "frame2" ends at 'f' with
    // *numeric false, which sends the caller on to the label table.
    for (const char* p = label; *p && *numeric; ++p)
    {
        if (*p >= '0' && *p <= '9')
            digitSeen = true;
        else if (*p == '+' || *p == '-')
            *numeric = !digitSeen;
        else
            *numeric = *p == ' ' || *p == '\t';
    }
    if (!*numeric) return false;
    char* end = nullptr;
    const double value = Std::StringToDouble(label, &end);
    // Text left after the number answers false while *numeric stays true, so GetLabeledFrame fails
    // without trying the label table.
    if (!end || *end) return false;
    const double whole = std::trunc(value);
    // The range is checked before the cast because converting a double that int64_t cannot hold is
    // undefined. "12" gives frame 11; "0" and numbers outside the range give n = 0, which wraps to
    // frame 0xFFFFFFFF, past any real frame array.
    const int64_t n = (whole >= -4294967296.0 && whole <= 4294967296.0) ? int64_t(whole) : 0;
    *frame = uint32_t(n - 1);
    return true;
}
} // namespace

SpriteDef::SpriteDef(MovieData* owner) : pOwner(owner) {}

SpriteDef::~SpriteDef()
{
    for (FrameTagList& list : Frames)
    {
        for (uint32_t i = 0; i < list.TagCount; ++i)
            list.pTagArray[i]->~TimelineTag();
        list = FrameTagList();
    }
    if (pScale9Grid) Memory::Free(pScale9Grid);
    if (pSoundStream) pSoundStream->Release();
}

bool SpriteDef::ResizeFrames(uint32_t count)
{
    const uint64_t old = Frames.GetSize();
    // The spare quarter saves reallocations when extra frames arrive one by one: a count of 100
    // reserves 125. The sum is made in 64 bits so that a large count cannot wrap.
    if (count > Frames.GetCapacity() && !Frames.Reserve(uint64_t(count) + count / 4)) return false;
    if (!Frames.Resize(count)) return false;
    for (uint64_t i = old; i < count; ++i)
        Frames[i] = FrameTagList();
    return true;
}

void SpriteDef::ResetToOneFrame()
{
    FrameCount = 1;
    for (FrameTagList& list : Frames)
        for (uint32_t i = 0; i < list.TagCount; ++i)
            list.pTagArray[i]->~TimelineTag();
    // Going through size 0 makes ResizeFrames treat entry 0 as new and empty it. Resized straight
    // to 1, the array would keep a list of tags already destroyed, and the destructor would
    // destroy them again.
    Frames.Resize(0);
    ResizeFrames(1);
}

void SpriteDef::Read(LoadProcess* process, uint32_t characterId)
{
    Stream* stream = process->GetStream();
    const int32_t end = stream->GetTagEndPosition();
    // Each call keeps the enclosing state in its own local, so sprites may nest; EnterSprite must
    // be paired with the LeaveSprite at the end.
    LoadProcess::SpriteLoadState outer;
    process->EnterSprite(this, &outer);

    FrameCount = stream->ReadU16();
    if (FrameCount == 0) FrameCount = 1;
    ResizeFrames(FrameCount);
    process->LogParse("  frames = %d\n", int(FrameCount));
    LoadingFrame = 0;

    LoadProgressListener* listener = process->GetLoadStates()->GetProgressListener();
    // Commits the pending tags as the next frame; a frame beyond the declared ones gets an entry of
    // its own but does not raise the frame count.
    auto commitFrame = [&]
    {
        // SetLoadingPlaylistFrame stores only at an index that Frames already has, so the entry is
        // made before the commit. With 2 declared frames, the third ShowFrame finds LoadingFrame 2
        // equal to the size and grows the array to 3.
        if (LoadingFrame == Frames.GetSize())
        {
            ResizeFrames(LoadingFrame + 1);
            stream->LogError("An extra frame is found for sprite id = %d, framecnt = %d, actual frames = %d",
                             int(characterId), int(FrameCount), int(LoadingFrame + 1));
        }
        process->CommitFrameTags();
    };

    // Ends at the sprite's end or where the real data ends; End tags inside do not end it.
    while (stream->HasDataBefore(end))
    {
        TagInfo tag;
        stream->ReadTagHeader(&tag);
        if (listener) listener->ProcessTag(process->GetFileURL().ToCStr(), tag, true);
        if (tag.TagType == Tag_ShowFrame)
        {
            commitFrame();
            process->LogParse("  ShowFrame (sprite, char id = %d)\n", int(characterId));
            LoadingFrame++;
        }
        else if (TagLoaderFunction loader = GetTagLoader(tag.TagType))
            loader(process, tag);
        else
            process->LogParse("*** no tag loader for type %d\n", int(tag.TagType));
        stream->CloseTag();
    }
    // Tags that no ShowFrame followed still become a last frame instead of being lost.
    if (process->GetPendingTagCount(1))
    {
        commitFrame();
        LoadingFrame++;
    }

    process->LeaveSprite(&outer);
    process->LogParse("  -- sprite END, char id = %d --\n", int(characterId));
}

int32_t SpriteDef::GetVersion() const
{
    return pOwner ? pOwner->GetVersion() : -1;
}

uint32_t SpriteDef::GetSWFFlags() const
{
    return pOwner ? pOwner->GetSWFFlags() : 0;
}

float SpriteDef::GetFrameRate() const
{
    return pOwner && pOwner->GetContent() ? pOwner->GetContent()->GetHeader().FrameRate : 1.0f;
}

const char* SpriteDef::GetFileURL() const
{
    return pOwner && pOwner->GetContent() ? pOwner->GetContent()->GetFileURL().ToCStr() : "";
}

FrameTagList SpriteDef::GetPlaylist(uint32_t frame) const
{
    return frame < Frames.GetSize() ? Frames[frame] : FrameTagList();
}

void SpriteDef::SetLoadingPlaylistFrame(const FrameTagList& tags, LogState* log)
{
    if (LoadingFrame < Frames.GetSize())
    {
        Frames[LoadingFrame] = tags;
        return;
    }
    if (log)
        log->LogError("Invalid SWF file: failed to load sprite's frame #%d since total frames counter is %d",
                      int(LoadingFrame + 1), int(Frames.GetSize()));
    // The refused tags are in no frame list, so the destructor would never reach them; their
    // destructors run here instead.
    for (uint32_t i = 0; i < tags.TagCount; ++i)
        tags.pTagArray[i]->~TimelineTag();
}

void SpriteDef::AddFrameName(const String& label, LogState* log)
{
    // The limit is the declared count, not the array size, so an extra frame keeps its tags but
    // cannot be named.
    if (int32_t(LoadingFrame) < 0 || LoadingFrame >= FrameCount)
    {
        if (log)
            log->LogError("AddFrameName(%d, '%s') -- frame is out of range (frameCount = %d; skipping",
                          int(LoadingFrame), label.ToCStr(), int(FrameCount));
        return;
    }
    uint32_t* existing = Labels.Get(label);
    if (existing && log)
        log->LogError("AddFrameName(%d, '%s') -- frame name already assigned to frame %d; overriding",
                      int(LoadingFrame), label.ToCStr(), int(*existing));
    const char* text = label.ToCStr();
    // These names are matched exactly, so "_Up" sets no flag, although GetLabeledFrame would find
    // it in any case.
    if (text[0] == '_')
    {
        if (std::strcmp(text, "_up") == 0)
            ButtonStateLabels |= ButtonLabel_Up;
        else if (std::strcmp(text, "_down") == 0)
            ButtonStateLabels |= ButtonLabel_Down;
        else if (std::strcmp(text, "_over") == 0)
            ButtonStateLabels |= ButtonLabel_Over;
    }
    if (existing)
        *existing = LoadingFrame;
    else
        Labels.Add(label, LoadingFrame);
}

bool SpriteDef::GetLabeledFrame(const char* label, uint32_t* frame, bool translateNumbers) const
{
    if (!label || !*label) return false;
    if (translateNumbers)
    {
        bool numeric = false;
        const bool found = FrameFromNumber(label, frame, &numeric);
        // A label in numeric form is settled here, even if the table holds a label with the same
        // text.
        if (numeric) return found;
    }
    // The exact spelling goes first, so of two labels that differ only in case the one written as
    // asked wins. The scan below takes the first match in table order.
    if (const uint32_t* found = Labels.Get(String(label)))
    {
        *frame = *found;
        return true;
    }
    // Labels are names a script may write in any ASCII case.
    for (const auto& node : Labels)
        if (EqualNoCaseAscii(node.First.ToCStr(), label))
        {
            *frame = node.Second;
            return true;
        }
    return false;
}

bool SpriteDef::GetFrameLabel(uint32_t frame, String* label, uint32_t* labelFrame) const
{
    const HashNode<String, uint32_t>* best = nullptr;
    // Finds the label at or nearest before the frame: with labels on frames 0, 5 and 12, frame 9
    // gives the one on 5. When several share that frame, the last in table order is taken.
    for (const auto& node : Labels)
        if (node.Second <= frame && (!best || node.Second >= best->Second)) best = &node;
    if (labelFrame) *labelFrame = best ? best->Second : 0;
    if (!best) return false;
    if (label) *label = best->First;
    return true;
}

bool SpriteDef::GetFrameLabels(uint32_t frame, Array<String>* labels) const
{
    bool found = false;
    for (const auto& node : Labels)
        if (node.Second == frame)
        {
            // Appended to what the caller's array already holds; it is not cleared first.
            labels->PushBack(node.First);
            found = true;
        }
    return found;
}

void SpriteDef::SetSoundStream(RefCountNTSImpl* record)
{
    // The new reference is taken before the old one is dropped, so setting the same record again
    // cannot destroy it.
    if (record) record->AddRef();
    if (pSoundStream) pSoundStream->Release();
    pSoundStream = record;
}

void SpriteDef::SetScale9Grid(const SwfRect& grid)
{
    // The block is allocated on the first call and reused by later ones; if the allocation fails,
    // the definition stays without a grid.
    if (!pScale9Grid)
    {
        void* block = Memory::AllocAutoHeap(this, sizeof(SwfRect));
        if (!block) return;
        pScale9Grid = new (block) SwfRect();
    }
    *pScale9Grid = grid;
}

void Fx_DefineSpriteLoader(LoadProcess* process, const TagInfo&)
{
    const uint32_t id = process->GetStream()->ReadU16();
    MovieDataContent* content = process->GetContent();
    Ptr<SpriteDef> def;
    def.Adopt(new (content->GetHeap()) SpriteDef(process->GetMovieData()));
    // Without a definition the frame loop skips the body.
    if (!def) return;
    // The definition is registered only after its body is read, so tags nested in it cannot find
    // it under its own id.
    def->Read(process, id);
    def->SetId(id);
    content->AddResource(id, def.GetPtr());
}

} // namespace Lodestone::Fx
