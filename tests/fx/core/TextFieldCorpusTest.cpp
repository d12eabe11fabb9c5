// Every DefineEditText of the corpus's text-field movies made into a text field of a movie: its
// initial text set (as HTML when flagged), formatted, its text node built, then focused by the
// keyboard, typed into and walked with the arrow keys. Counts go to the test's output.
#include "fx/core/MovieImpl.h"
#include "fx/core/TextField.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/TagLoaders.h"
#include "fx/load/TextDefs.h"
#include "fx/load/TextEditingStates.h"
#include "fx/load/ZlibSupport.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/fx/load/RecordingLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The edit-text ids each file's loader registered on its main timeline, by the file's content.
std::map<const MovieDataContent*, std::vector<uint32_t>> EditIds;

// Reads the id ahead of the real loader and rewinds, as that loader reads it itself. The map has
// no lock because the test loads its files one after another, waiting for each.
void RecordingEditTextLoader(LoadProcess* process, const TagInfo& tag)
{
    const int32_t at = process->GetStream()->Tell();
    const uint32_t id = process->GetStream()->ReadU16();
    process->GetStream()->SetPosition(at);
    Fx_DefineEditTextLoader(process, tag);
    if (process->GetLoadState() == LoadProcess::Timeline_Main) EditIds[process->GetContent()].push_back(id);
}

using TextFieldCorpusTest = FakeCore::MovieFixture<>;

TEST_F(TextFieldCorpusTest, EveryEditTextBecomesAWorkingField)
{
    // The directory name has to match and the movie must lie directly in it:
    // ".../avm2/textfield_a/test.swf" is taken, ".../avm2/textfield_a/sub/test.swf" is not.
    const std::regex wanted(
        "/(avm2/(edittext_|textfield_|stylesheet)[^/]*|swf-corpus/avm1/(edittext_|textfield_)[^/]*|"
        "swf-corpus/visual/edittext/[^/]*)/[^/]*\\.swf$");
    std::vector<std::string> files;
    for (const std::string& f : LsTest::ConformanceSwfFiles())
        if (std::regex_search(f, wanted)) files.push_back(f);
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    const TagLoaderFunction saved = GetTagLoader(37);
    // Registered for the whole process, so the saved loader goes back after the loop.
    RegisterTagLoader(37, RecordingEditTextLoader);

    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    Ptr<LsTest::RecordingLog> log;
    log.Adopt(new LsTest::RecordingLog());
    Ptr<TextKeyBindings> keys;
    keys.Adopt(new TextKeyBindings());
    keys->AddDefaultBindings();
    Movie->SetState(State_TextKeyBindings, keys.GetPtr());
    Movie->SetLog(log.GetPtr());
    uint64_t withFields = 0, fields = 0, html = 0, nodes = 0, typed = 0, lines = 0, editors = 0;
    for (const std::string& file : files)
    {
        Loader loader(opener.GetPtr(), zlib.GetPtr());
        loader.SetLog(log.GetPtr());
        Ptr<MovieDef> def;
        def.Adopt(loader.CreateMovieFromFile(file.c_str(), Loader::LoadWaitCompletion));
        if (!def) continue;
        auto found = EditIds.find(def->GetContent());
        if (found == EditIds.end()) continue;
        // Copied before the entry is erased. Erasing keeps a later file whose content lands at the
        // same address from inheriting these ids.
        const std::vector<uint32_t> ids = found->second;
        EditIds.erase(found);
        ++withFields;
        for (uint32_t id : ids)
        {
            ResourceHandle handle;
            if (!def->GetContent()->GetResourceHandle(id, &handle)) continue;
            Resource* r = handle.GetResourcePtr();
            // The id was noted when its tag was read; by now it may stand for a resource of
            // another type, which the cast below must not see.
            if (!r || r->GetResourceTypeCode() != EditTextDef::TypeCode) continue;
            auto* edit = static_cast<EditTextDef*>(r);
            Ptr<TextField> field;
            field.Adopt(new (Movie->GetHeap())
                            TextField(edit, def.GetPtr(), Movie->ScriptRoot.GetPtr(), nullptr, int32_t(id)));
            ++fields;
            if (field->HasTextFieldFlag(TextField::Flag_Html)) ++html;
            field->PinScriptObject();
            // An empty initial text may come as a null pointer, from which no std::string can be
            // made.
            const char* initial = edit->InitialText.ToCStr() ? edit->InitialText.ToCStr() : "";
            // The source text is the definition's text as written, so for an HTML field the markup
            // itself is compared.
            EXPECT_EQ(std::string(field->GetSourceText().ToCStr()), initial) << file << " " << id;
            lines += field->GetDocumentView()->GetLinesCount();
            if (field->GetRenderNode()) ++nodes;
            if (field->GetEditor()) ++editors;
            // Focus by keyboard selects the whole text, so in an editable field the first
            // character typed replaces it.
            field->OnFocusChange(true, nullptr, 0, MovieImpl::FocusMethod_Keyboard);
            const uint64_t before = field->GetDocumentView()->GetDocument()->GetLength();
            for (uint32_t ch : {uint32_t('Q'), uint32_t(0xE9), uint32_t(' ')})
                field->OnCharInput(ch, 0);
            EventId key;
            key.ControllerIndex = 0;
            // Left, right, home, end and backspace: the caret ends behind the text before the last
            // key deletes.
            for (uint32_t code : {37u, 39u, 36u, 35u, 8u})
            {
                key.Id = TextField::Event_KeyDown;
                key.KeyCode = code;
                // Starts at zero for each key, as a focus group already marked in the mask would
                // make the field ignore the key.
                uint32_t handledMask = 0;
                field->OnKeyEvent(key, &handledMask);
            }
            // Compares lengths only, so it can miss an edit: with "ab" selected, three typed
            // characters replace it and backspace leaves two, the same length as before.
            if (field->GetDocumentView()->GetDocument()->GetLength() != before) ++typed;
            const uint64_t length = field->GetDocumentView()->GetDocument()->GetLength();
            // Whatever was typed or deleted, the selection must not reach past the end of the
            // document.
            EXPECT_LE(field->GetEndIndex(), length) << file << " " << id;
            field->OnFocusChange(false, nullptr, 0, MovieImpl::FocusMethod_Keyboard);
            field->AdvanceFrame(true, 0.0f);
        }
    }
    RegisterTagLoader(37, saved);
    EditIds.clear();
    // The log belongs to this test body while the movie belongs to the fixture and outlives it.
    Movie->SetLog(nullptr);
    // Keeps the test from passing when the pattern or the loader finds no field at all.
    EXPECT_GT(fields, 0u);
    EXPECT_EQ(nodes, fields);
    std::printf(
        "%zu files, %llu with edit text: %llu fields (%llu HTML, %llu with an editor, %llu typed into), "
        "%llu text nodes, %llu lines\n",
        files.size(), (unsigned long long)withFields, (unsigned long long)fields, (unsigned long long)html,
        (unsigned long long)editors, (unsigned long long)typed, (unsigned long long)nodes,
        (unsigned long long)lines);
}

} // namespace
