#pragma once
// Small runnable blocks and movies for the runner and the conformance harness: one script whose
// initialiser traces lines and then ends as asked, and a SWF file carrying blocks frame by frame.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace LsTest
{

class AbcAssembler;
class AbcBytes;
struct AbcInstanceLayout;
struct AbcTraitLayout;

enum class ScriptEnd
{
    Return,
    NullProperty,  // reads a property of null: TypeError 1009
    Throw,         // throws the string "boom"
    Loop,          // never returns
    MissingClass,  // names a class nobody defines: ReferenceError 1065
    MissingMember, // calls a method the global object lacks: TypeError 1006
};

// The script declares a public var of that name (empty: none), so looking the name up runs it.
std::vector<uint8_t> TraceScriptBlock(const std::vector<std::string>& lines,
                                      ScriptEnd end = ScriptEnd::Return, const std::string& var = "");

// Ends a block of one class: an empty static initialiser, the class, and the script that makes it
// under its name. layout carries Name, SuperName, Init and any Traits.
std::vector<uint8_t> FinishClassBlock(AbcAssembler& a, AbcInstanceLayout layout);

// A block whose script defines the public class name extending flash.display.MovieClip. Its
// constructor traces constructorLines, then throws the string "boom" when throws is set, else adds
// one frame script per non-empty entry of frameLines (frame i traces frameLines[i]). objectBase: the
// class extends Object instead (no frame scripts then).
std::vector<uint8_t> TimelineClassBlock(const std::string& name,
                                        const std::vector<std::string>& constructorLines,
                                        const std::vector<std::vector<std::string>>& frameLines,
                                        bool throws = false, bool objectBase = false);

// A block whose script defines the public class name extending package.base, its constructor
// super() only.
std::vector<uint8_t> SubclassBlock(const std::string& name, const std::string& base,
                                   const std::string& package);

// A block whose script defines the public class name extending flash.display.MovieClip, its
// constructor super() then the code body writes (ending without a return: one is added). The code
// may use locals 1 to locals - 1 and a stack of maxStack. body may add the class's instance traits
// (methods made with the same assembler).
using ConstructorBody = std::function<void(AbcAssembler&, AbcBytes&, std::vector<AbcTraitLayout>&)>;
std::vector<uint8_t> ConstructorClassBlock(const std::string& name, const ConstructorBody& body,
                                           uint32_t maxStack, uint32_t locals);
// Inside a ConstructorBody: adds the public method onFrame(e) running step (its own return included;
// this in local 0, e in local 1, one scope entry given) to traits, and writes to code the constructor's
// addEventListener("enterFrame", this.onFrame).
void ListenEveryFrame(AbcAssembler& a, AbcBytes& code, std::vector<AbcTraitLayout>& traits,
                      const AbcBytes& step, uint32_t maxStack);

struct MovieFrame
{
    std::vector<std::vector<uint8_t>> Blocks; // DoABC tags, in order
    std::string MainClass;                    // SymbolClass id 0 when not empty
    // How the blocks are written: 82 with the lazy flag, 82 with no flags, or 72 (no flags, no name).
    enum class Form
    {
        Lazy,
        Eager,
        Plain
    } BlockForm = Form::Lazy;
    // When not empty: a one-frame sprite (id 1) linked to this class after the blocks and placed at depth 1.
    std::string LinkedSprite;
    bool ActionScript = false; // an empty DoAction tag first
};

// An uncompressed movie ("FWS") or a compressed one ("CWS"); other signatures are written as given.
// The stage is width x height pixels.
std::vector<uint8_t> ScriptMovie(const std::vector<MovieFrame>& frames, const std::string& signature = "FWS",
                                 uint32_t width = 550, uint32_t height = 400);

} // namespace LsTest
