/*
 * Assembles small ABC blocks opcode by opcode and pairs each with the outcome a loader test should
 * see. OverrideProgram and ApplyRecursionProgram return finished blocks, while SlotScript finishes
 * an assembler whose pool the caller has already filled with an odd type name. MakeHostileBlocks
 * gathers them all into one list. Indices belong to the assembler that gave them, so every block
 * starts from an assembler of its own.
 */
#include "HostileAbc.h"

#include "AbcAssembler.h"

namespace LsTest
{

namespace
{

// The high four bits of a trait's kind byte hold its attributes and the low four its kind;
// override is attribute 0x2, so 0x2 << 4 = 0x20.
constexpr uint8_t Override = 0x20;

AbcTraitLayout Overriding(AbcTraitLayout trait)
{
    trait.KindByte |= Override;
    return trait;
}

// A body of method with the given code.
void AddBody(AbcAssembler& a, uint32_t method, const AbcBytes& code, uint32_t maxStack, uint32_t locals,
             uint32_t maxScope = 1)
{
    AbcBodyLayout body;
    body.Method = method;
    body.MaxStack = maxStack;
    body.Locals = locals;
    body.MaxScope = maxScope;
    body.Code = code.Bytes;
    a.Body(body);
}

// getscopeobject 0, the base's scopes, newclass, popscopes, initproperty: the usual class set-up.
void NewClass(AbcBytes& code, uint32_t object, uint32_t base, uint32_t classIndex, uint32_t name)
{
    // The global object stays at the bottom of the stack until initproperty stores the finished
    // class in it.
    code.U8(0x65).U30(0);               // getscopeobject 0
    code.U8(0x60).U30(object).U8(0x30); // getlex Object, pushscope
    // newclass saves the current scopes for the class, so its bases have to be on the scope stack
    // by then. A class directly under Object needs one scope; Derived needs two, Object and Base.
    // The popscopes below test the same condition to keep the count even.
    if (base != object) code.U8(0x60).U30(base).U8(0x30);
    code.U8(0x60).U30(base).U8(0x58).U30(classIndex); // getlex base, newclass
    code.U8(0x1d);
    if (base != object) code.U8(0x1d);
    code.U8(0x68).U30(name); // initproperty
}

// A script whose only trait is a slot named name of type type; its initialiser returns.
std::vector<uint8_t> SlotScript(AbcAssembler& a, uint32_t name, uint32_t type)
{
    // The initialiser never touches the slot, so whatever such a block provokes comes from its
    // name or type being read and resolved, not from running code.
    const uint32_t init = a.Method({});
    AddBody(a, init, AbcBytes().U8(0x47), 1, 1);
    a.Script(init, {AbcTraitLayout::Slot(name, 1, type)});
    return a.Build();
}

} // namespace

std::vector<uint8_t> OverrideProgram(OverrideShape shape)
{
    AbcAssembler a;
    const uint32_t none = a.Method({}); // initialisers without a body
    const uint32_t object = a.PublicName("Object");
    const uint32_t string = a.PublicName("String");
    const uint32_t intType = a.PublicName("int");
    const uint32_t base = a.PublicName("Base", "app");
    const uint32_t derived = a.PublicName("Derived", "app");
    const uint32_t foo = a.PublicName("Foo", "app");
    const uint32_t m = a.PublicName("m");
    const uint32_t trace = a.PublicName("trace");
    // Has to be the last name made by the loop over Foo's methods, where i runs from 0 to 63.
    const uint32_t last = a.PublicName("f63");

    AbcMethodLayout baseLayout{.ParamTypes = {string}};
    AbcMethodLayout overLayout{.ParamTypes = {string}};
    switch (shape)
    {
    case OverrideShape::Same:
        break;
    case OverrideShape::ParamType:
        overLayout.ParamTypes = {intType};
        break;
    case OverrideShape::ParamCount:
        overLayout.ParamTypes = {string, string};
        break;
    case OverrideShape::ReturnType:
        baseLayout.ReturnType = string;
        overLayout.ReturnType = intType;
        break;
    case OverrideShape::GetterType:
        baseLayout = {.ParamTypes = {}, .ReturnType = string};
        overLayout = {.ParamTypes = {}, .ReturnType = intType};
        break;
    case OverrideShape::ObjectToFoo:
        baseLayout.ParamTypes = {object};
        overLayout.ParamTypes = {foo};
        break;
    }
    // A getter takes no arguments, so this one flag selects the bodies, the trait kind and the way
    // the script reads m.
    const bool getter = shape == OverrideShape::GetterType;
    const uint32_t baseM = a.Method(baseLayout);
    const uint32_t overM = a.Method(overLayout);
    // Register 0 holds the receiver and the parameters follow: 2 registers for one parameter, 3
    // for the two of ParamCount.
    const uint32_t locals = uint32_t(overLayout.ParamTypes.size()) + 1;
    if (getter)
    {
        // Each getter returns a value of its own declared type: the base the string "xyz", the
        // override the int 1.
        AddBody(a, baseM, AbcBytes().U8(0x2c).U30(a.String("xyz")).U8(0x48), 1, 1);
        AddBody(a, overM, AbcBytes().U8(0x24).U8(1).U8(0x48), 1, 1);
    }
    else
    {
        // The base returns its argument as it came. The override adds 1 to it, which for the
        // string "xyz" gives "xyz1", or for ObjectToFoo calls f63 on it.
        AddBody(a, baseM, AbcBytes().U8(0xd1).U8(0x48), 1, 2);
        if (shape == OverrideShape::ObjectToFoo)
            AddBody(a, overM, AbcBytes().U8(0xd1).U8(0x46).U30(last).U30(0).U8(0x48), 1, locals);
        else
            AddBody(a, overM, AbcBytes().U8(0xd1).U8(0x24).U8(1).U8(0xa0).U8(0x48), 2, locals);
    }

    // Base and Derived both get their member from here, so the two are of the same trait kind and
    // differ in signature alone.
    auto member = [&](uint32_t method)
    { return getter ? AbcTraitLayout::Getter(m, 0, method) : AbcTraitLayout::Method(m, 0, method); };
    // The order of these calls fixes the class indices: Base 0, Derived 1, Foo 2. The newclass
    // operands and the script's class traits below use the same numbers.
    a.Class({base, object, 0, {}, {}, none, {member(baseM)}});
    a.Class({derived, base, 0, {}, {}, none, {Overriding(member(overM))}});
    // A plain Object has no f63, so the call in ObjectToFoo's override has a meaning only when its
    // argument really is a Foo.
    AbcTraits fooMethods;
    for (int i = 0; i < 64; ++i)
        fooMethods.push_back(AbcTraitLayout::Method(a.PublicName("f" + std::to_string(i)), 0, none));
    a.Class({foo, object, 0, {}, {}, none, fooMethods});

    AbcBytes code;
    code.U8(0xd0).U8(0x30); // getlocal0, pushscope
    // Base has to be initialised before Derived, whose set-up looks Base up with getlex.
    NewClass(code, object, object, 0, base);
    NewClass(code, object, base, 1, derived);
    NewClass(code, object, object, 2, foo);
    code.U8(0x5d).U30(trace);
    // The coerce gives the receiver the static type Base, so the call is written against the
    // base's signature while the object is a Derived.
    code.U8(0x60).U30(derived).U8(0x42).U30(0).U8(0x80).U30(base); // new Derived() as Base
    if (getter)
        code.U8(0x66).U30(m);
    else if (shape == OverrideShape::ObjectToFoo)
        code.U8(0x60).U30(object).U8(0x42).U30(0).U8(0x46).U30(m).U30(1); // .m(new Object())
    else
        code.U8(0x2c).U30(a.String("xyz")).U8(0x46).U30(m).U30(1); // .m("xyz")
    code.U8(0x4f).U30(trace).U30(1).U8(0x47);
    const uint32_t init = a.Method({});
    // The script's own scope and the two that NewClass pushes for Derived make three at once,
    // within the four reserved here.
    AddBody(a, init, code, 4, 1, 4);
    a.Script(init, {AbcTraitLayout::Class(base, 1, 0), AbcTraitLayout::Class(derived, 2, 1),
                    AbcTraitLayout::Class(foo, 3, 2)});
    return a.Build();
}

std::vector<uint8_t> ApplyRecursionProgram()
{
    // Each level of f runs f.apply(null, []), so the recursion passes through the native apply at
    // every step. Nothing in f ends it; the list below expects Error 1023 once the stack is used
    // up.
    AbcAssembler a;
    const uint32_t f = a.PublicName("f");
    const uint32_t apply = a.PublicName("apply");
    const uint32_t method = a.Method({});
    // getlocal0, pushscope, getlex f, pushnull, newarray 0, callproperty apply 2, returnvalue
    AddBody(
        a, method,
        AbcBytes().U8(0xd0).U8(0x30).U8(0x60).U30(f).U8(0x20).U8(0x56).U30(0).U8(0x46).U30(apply).U30(2).U8(
            0x48),
        3, 1);
    const uint32_t init = a.Method({});
    // getlocal0, pushscope, findpropstrict f, callpropvoid f 0, returnvoid
    AddBody(a, init, AbcBytes().U8(0xd0).U8(0x30).U8(0x5d).U30(f).U8(0x4f).U30(f).U30(0).U8(0x47), 1, 1);
    a.Script(init, {AbcTraitLayout::Method(f, 0, method)});
    return a.Build();
}

std::vector<HostileBlock> MakeHostileBlocks()
{
    // Same is the only legal override here and traces its result. The other shapes are refused as
    // a whole at load, before an override could run with a value its signature does not allow.
    std::vector<HostileBlock> blocks = {
        {"override-same.abc", OverrideProgram(OverrideShape::Same), HostileBlock::Runs, "", 0},
        {"override-param-type.abc", OverrideProgram(OverrideShape::ParamType), HostileBlock::LoadRefused,
         "VerifyError", 1053},
        {"override-param-count.abc", OverrideProgram(OverrideShape::ParamCount), HostileBlock::LoadRefused,
         "VerifyError", 1053},
        {"override-return-type.abc", OverrideProgram(OverrideShape::ReturnType), HostileBlock::LoadRefused,
         "VerifyError", 1053},
        {"override-getter-type.abc", OverrideProgram(OverrideShape::GetterType), HostileBlock::LoadRefused,
         "VerifyError", 1053},
        {"override-object-to-foo.abc", OverrideProgram(OverrideShape::ObjectToFoo), HostileBlock::LoadRefused,
         "VerifyError", 1053},
        {"apply-recursion.abc", ApplyRecursionProgram(), HostileBlock::Runs, "Error", 1023},
    };

    // A type name whose parameter has a namespace set (its index names a set, far past the
    // namespaces), as a slot's name: the slot's namespace joins the parameter's.
    const struct
    {
        const char* Name;
        uint8_t Kind;
    } setKinds[] = {{"typename-param-multiname.abc", 0x09},
                    {"typename-param-multiname-attribute.abc", 0x0E},
                    {"typename-param-multinamel.abc", 0x1B},
                    {"typename-param-multinamel-attribute.abc", 0x1C}};
    // 0x09 and 0x0E carry their name in the pool, 0x1B and 0x1C take it from the stack at run
    // time; 0x0E and 0x1C are the attribute forms.
    for (const auto& k : setKinds)
    {
        AbcAssembler a;
        const uint32_t vector = a.PublicName("Vector", "__AS3__.vec");
        const uint32_t ns = a.Namespace(0x16, "");
        uint32_t set = 0;
        // Only the last set, with 12 members, is used. The eleven before it raise its index past
        // the few namespaces in the pool, so taking that index for a namespace's would land
        // outside their table.
        for (uint32_t size = 1; size <= 12; ++size)
        {
            AbcBytes members;
            members.U30(size);
            for (uint32_t i = 0; i < size; ++i)
                members.U30(ns);
            set = a.RawNamespaceSet(members.Bytes);
        }
        const bool attribute = k.Kind == 0x0E || k.Kind == 0x1C;
        const uint32_t param = k.Kind == 0x09 || k.Kind == 0x0E ? a.Multiname(a.String("T"), set, attribute)
                                                                : a.MultinameL(set, attribute);
        blocks.push_back({k.Name, SlotScript(a, a.TypeName(vector, param), 0), HostileBlock::Runs, "", 0});
    }

    // Type names as a slot's type: one whose parameter is itself, two that name each other.
    {
        AbcAssembler a;
        const uint32_t vector = a.PublicName("Vector", "__AS3__.vec");
        // The entry is added empty first because its content has to hold its own index, which is
        // known only once it exists.
        const uint32_t self = a.RawMultiname({});
        a.SetRawMultiname(self, AbcBytes().U8(0x1D).U30(vector).U30(1).U30(self).Bytes);
        blocks.push_back({"typename-self.abc", SlotScript(a, a.PublicName("v"), self),
                          HostileBlock::ReaderRefuses, "", 0});
    }
    {
        AbcAssembler a;
        const uint32_t vector = a.PublicName("Vector", "__AS3__.vec");
        // Both entries are reserved before either is filled, since each names the other. Neither
        // is its own parameter, so the loop shows only when the chain is followed; the loader is
        // expected to refuse it, not the reader.
        const uint32_t one = a.RawMultiname({});
        const uint32_t two = a.RawMultiname({});
        a.SetRawMultiname(one, AbcBytes().U8(0x1D).U30(vector).U30(1).U30(two).Bytes);
        a.SetRawMultiname(two, AbcBytes().U8(0x1D).U30(vector).U30(1).U30(one).Bytes);
        blocks.push_back({"typename-cycle.abc", SlotScript(a, a.PublicName("v"), one),
                          HostileBlock::LoadRefused, "VerifyError", 1107});
    }
    return blocks;
}

} // namespace LsTest
