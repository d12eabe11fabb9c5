/*
 * Builds small ABC blocks and whole SWF movies in memory, for tests that need a script with a
 * known effect. The class builders share one path: each emits constructor bytecode and traits,
 * ClassWithConstructor wraps them in a body and a layout, and FinishClassBlock adds the static
 * initialiser and the script that creates the class, then serialises the block. ScriptMovie packs
 * finished blocks into tags, frame by frame. Names and methods are indexes issued by one
 * AbcAssembler, so they must be used with that same assembler.
 */
#include "ScriptBlocks.h"

#include "tests/fx/as3/support/AbcAssembler.h"

#include "tests/fx/load/SwfWriter.h"

namespace LsTest
{

// Emits one trace call per line and then the chosen ending, so the lines are printed before the
// script fails or hangs. A non-empty var also declares a slot of that name on the script.
std::vector<uint8_t> TraceScriptBlock(const std::vector<std::string>& lines, ScriptEnd end,
                                      const std::string& var)
{
    AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    // Plain bytes: the label-resolving builder would bring the machine into harness tests.
    AbcBytes code;
    code.U8(0xd0).U8(0x30); // getlocal0, pushscope
    for (const std::string& line : lines)
        code.U8(0x5d).U30(trace).U8(0x2c).U30(a.String(line)).U8(0x4f).U30(trace).U30(1);
    switch (end)
    {
    case ScriptEnd::Return:
        break;
    case ScriptEnd::NullProperty:
        // Reading x from null raises, so the pop is never reached; it keeps the stack balanced for
        // the code after it.
        code.U8(0x20).U8(0x66).U30(a.PublicName("x")).U8(0x29);
        break;
    case ScriptEnd::Throw:
        code.U8(0x2c).U30(a.String("boom")).U8(0x03);
        break;
    case ScriptEnd::Loop:
        // The offset counts from the end of the jump: 4 bytes of jump and 1 of label make 5, so -5
        // lands on the label.
        code.U8(0x09).U8(0x10).S24(-5); // label; jump back to it
        break;
    case ScriptEnd::MissingClass:
        code.U8(0x60).U30(a.PublicName("Nowhere", "missing")).U8(0x29); // getlex, pop
        break;
    case ScriptEnd::MissingMember:
        code.U8(0xd0).U8(0x4f).U30(a.PublicName("nothing")).U30(0); // getlocal0, callpropvoid
        break;
    }
    // Emitted for every ending, because method code may not run off its end; Throw and Loop do not
    // reach it.
    code.U8(0x47);
    AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 3;
    body.Code = code.Bytes;
    a.Body(body);
    AbcTraits traits;
    if (!var.empty()) traits.push_back(AbcTraitLayout::Slot(a.PublicName(var), 1, 0));
    a.Script(body.Method, traits);
    return a.Build();
}

// The caller fills in Name, SuperName, Init and Traits; StaticInit is overwritten here. The call
// ends in Build, so whatever else the block needs must already be in the assembler.
std::vector<uint8_t> FinishClassBlock(AbcAssembler& a, AbcInstanceLayout layout)
{
    AbcBodyLayout staticInit;
    staticInit.Method = a.Method({});
    a.Body(staticInit);
    layout.StaticInit = staticInit.Method;
    const uint32_t classIndex = a.Class(layout);
    // The script: getlocal0, pushscope, getlocal0, getlex base, newclass, initproperty name.
    AbcBytes init;
    init.U8(0xd0).U8(0x30).U8(0xd0).U8(0x60).U30(layout.SuperName).U8(0x58).U30(classIndex);
    init.U8(0x68).U30(layout.Name).U8(0x47);
    AbcBodyLayout scriptBody;
    scriptBody.Method = a.Method({});
    // The deepest point is the global with the base class above it; newclass replaces the base by
    // the new class, and initproperty consumes both.
    scriptBody.MaxStack = 2;
    scriptBody.Code = init.Bytes;
    a.Body(scriptBody);
    a.Script(scriptBody.Method, {AbcTraitLayout::Class(layout.Name, 1, classIndex)});
    return a.Build();
}

// The block of class name over superName whose constructor runs ctor (an instance method's scope).
static std::vector<uint8_t> ClassWithConstructor(AbcAssembler& a, const std::string& name, uint32_t superName,
                                                 const AbcBytes& ctor, uint32_t maxStack, uint32_t locals,
                                                 const AbcTraits& traits)
{
    AbcBodyLayout ctorBody;
    ctorBody.Method = a.Method({});
    ctorBody.MaxStack = maxStack;
    ctorBody.Locals = locals;
    // The scope depth runs from 1 to 2, which leaves room for the single pushscope that opens the
    // constructor. Code that pushes another scope needs a higher MaxScope.
    ctorBody.InitScope = 1;
    ctorBody.MaxScope = 2;
    ctorBody.Code = ctor.Bytes;
    a.Body(ctorBody);
    AbcInstanceLayout layout;
    layout.Name = a.PublicName(name);
    layout.SuperName = superName;
    layout.Init = ctorBody.Method;
    layout.Traits = traits;
    return FinishClassBlock(a, layout);
}

std::vector<uint8_t> SubclassBlock(const std::string& name, const std::string& base,
                                   const std::string& package)
{
    AbcAssembler a;
    AbcBytes ctor;
    ctor.U8(0xd0).U8(0x30).U8(0xd0).U8(0x49).U30(0).U8(0x47); // getlocal0, pushscope, super(), returnvoid
    return ClassWithConstructor(a, name, a.PublicName(base, package), ctor, 1, 1, {});
}

std::vector<uint8_t> TimelineClassBlock(const std::string& name,
                                        const std::vector<std::string>& constructorLines,
                                        const std::vector<std::vector<std::string>>& frameLines, bool throws,
                                        bool objectBase)
{
    AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    auto traces = [&](AbcBytes& code, const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            code.U8(0x5d).U30(trace).U8(0x2c).U30(a.String(line)).U8(0x4f).U30(trace).U30(1);
    };
    // The frame methods.
    AbcTraits methods;
    std::vector<std::pair<uint32_t, uint32_t>> scripts; // frame, method name
    for (size_t i = 0; i < frameLines.size(); ++i)
    {
        // A frame without lines gets no method and no registration, but later frames keep their
        // own index.
        if (frameLines[i].empty()) continue;
        AbcBytes code;
        code.U8(0xd0).U8(0x30); // getlocal0, pushscope
        traces(code, frameLines[i]);
        code.U8(0x47);
        AbcBodyLayout body;
        body.Method = a.Method({});
        body.MaxStack = 2;
        body.InitScope = 1;
        body.MaxScope = 2;
        body.Code = code.Bytes;
        a.Body(body);
        // Method names count from 1 and addFrameScript indexes from 0: the lines at index 2 become
        // frame3, registered for frame 2.
        const uint32_t methodName = a.PublicName("frame" + std::to_string(i + 1));
        methods.push_back(AbcTraitLayout::Method(methodName, 0, body.Method));
        scripts.emplace_back(uint32_t(i), methodName);
    }
    // The constructor: super(), its lines, then addFrameScript(frame, this.frameN, ...) or a throw.
    AbcBytes ctor;
    ctor.U8(0xd0).U8(0x30).U8(0xd0).U8(0x49).U30(0); // getlocal0, pushscope, getlocal0, constructsuper 0
    traces(ctor, constructorLines);
    // The throw replaces the registration: the frame methods stay on the class but are not
    // attached to the timeline.
    if (throws)
        ctor.U8(0x2c).U30(a.String("boom")).U8(0x03);
    else if (!scripts.empty())
    {
        ctor.U8(0xd0);
        // pushbyte carries a signed byte, so a frame index has to stay at 127 or below.
        for (const auto& [frame, methodName] : scripts)
            ctor.U8(0x24).U8(uint8_t(frame)).U8(0xd0).U8(0x66).U30(methodName); // pushbyte, getlocal0,
                                                                                // getproperty
        ctor.U8(0x4f).U30(a.PublicName("addFrameScript")).U30(uint32_t(scripts.size() * 2));
    }
    ctor.U8(0x47);
    const uint32_t base = objectBase ? a.PublicName("Object") : a.PublicName("MovieClip", "flash.display");
    // Registration holds this plus an index and a method per script: three scripts need 1 + 6 = 7
    // of the 8 allowed. With no scripts, the 2 left cover a trace call.
    return ClassWithConstructor(a, name, base, ctor, uint32_t(2 + scripts.size() * 2), 1, methods);
}

std::vector<uint8_t> ConstructorClassBlock(const std::string& name, const ConstructorBody& body,
                                           uint32_t maxStack, uint32_t locals)
{
    AbcAssembler a;
    AbcBytes ctor;
    ctor.U8(0xd0).U8(0x30).U8(0xd0).U8(0x49).U30(0); // getlocal0, pushscope, getlocal0, constructsuper 0
    AbcTraits traits;
    // The callback runs after super() and may append both code and traits. It must stay within
    // maxStack and locals, where register 0 is this, and needs no final return.
    body(a, ctor, traits);
    ctor.U8(0x47);
    return ClassWithConstructor(a, name, a.PublicName("MovieClip", "flash.display"), ctor, maxStack, locals,
                                traits);
}

std::vector<uint8_t> ScriptMovie(const std::vector<MovieFrame>& frames, const std::string& signature,
                                 uint32_t width, uint32_t height)
{
    SwfWriter tags;
    for (const MovieFrame& frame : frames)
    {
        if (frame.ActionScript) tags.Tag(12, {0}, false);
        if (!frame.MainClass.empty())
        {
            SwfWriter body;
            // One entry, for character 0, which is the main timeline; this makes MainClass the
            // document class.
            body.U16(1).U16(0).String(frame.MainClass);
            tags.Tag(76, body.Data, true);
        }
        for (const std::vector<uint8_t>& block : frame.Blocks)
        {
            SwfWriter body;
            if (frame.BlockForm == MovieFrame::Form::Plain)
            {
                body.Raw(block);
                tags.Tag(72, body.Data, true);
                continue;
            }
            // Flag 1 marks the block for lazy initialisation, so its script waits until a
            // definition of it is needed.
            body.U32(frame.BlockForm == MovieFrame::Form::Lazy ? 1 : 0).String("").Raw(block);
            tags.Tag(82, body.Data, true);
        }
        if (!frame.LinkedSprite.empty())
        {
            // Define, link, then place: the class has to be bound to the sprite before an instance
            // is made. The character id is fixed at 1, so a movie has room for one linked sprite.
            tags.Sprite(1, 1, {SwfWriter()});
            SwfWriter link;
            link.U16(1).U16(1).String(frame.LinkedSprite);
            tags.Tag(76, link.Data, true);
            tags.PlaceObject2(1, 1, MatrixLayout{});
        }
        tags.ShowFrame();
    }
    tags.End();
    MovieLayout layout;
    layout.Signature = signature;
    // Movie bounds are in twips, 20 to a pixel: a width of 100 gives 2000.
    layout.XMax = int32_t(width * 20);
    layout.YMax = int32_t(height * 20);
    layout.FrameCount = uint16_t(frames.size());
    return BuildMovie(layout, tags.Data);
}

// The step bytes are used as they stand, so they must include their own return. maxStack covers
// the step only; the code appended to the constructor needs a depth of 3. The method name is
// fixed, so call this once per class.
void ListenEveryFrame(AbcAssembler& a, AbcBytes& code, std::vector<AbcTraitLayout>& traits,
                      const AbcBytes& step, uint32_t maxStack)
{
    AbcBodyLayout body;
    body.Method = a.Method({{0}});
    body.MaxStack = maxStack;
    // Register 0 is this and register 1 the event.
    body.Locals = 2;
    body.InitScope = 1;
    body.MaxScope = 2;
    body.Code = step.Bytes;
    a.Body(body);
    const uint32_t onFrame = a.PublicName("onFrame");
    traits.push_back(AbcTraitLayout::Method(onFrame, 0, body.Method));
    code.U8(0xd0).U8(0x2c).U30(a.String("enterFrame")).U8(0xd0).U8(0x66).U30(onFrame);
    code.U8(0x4f).U30(a.PublicName("addEventListener")).U30(2);
}

} // namespace LsTest
