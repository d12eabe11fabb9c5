/*
 * Assembles a sample block in which indices pass through local variables from pool entries to
 * methods, classes and finally the script. The shared names come first, then the interface, then
 * one class with its methods and bodies for each copy, and last a helper function and the single
 * script whose traits list them. Some entries are added only to be present in the pools, so their
 * indices are dropped. The type name reserved early is filled in at the very end, once the names
 * it needs exist.
 */
#include "AbcSamples.h"

namespace LsTest
{

// Returns the assembler rather than bytes, so a caller can still change counts, versions or the
// tail before Build. With copies at 0 or below, the interface, the helper and the constant VERSION
// remain.
AbcAssembler MakeSampleAbc(int copies)
{
    AbcAssembler a;
    const uint32_t pkg = a.Namespace(0x16, "sample");
    const uint32_t pub = a.Namespace(0x16, "");
    const uint32_t priv = a.Namespace(0x05, "Sample");
    const uint32_t prot = a.Namespace(0x18, "sample:Base");
    const uint32_t internal = a.Namespace(0x17, "sample");
    // These three are not referred to again; they put further namespace kinds into the pool.
    a.Namespace(0x1A, "sample:Base");
    a.Namespace(0x19, "sample.explicit");
    a.Namespace(0x08, "http://example.org/ns");
    const uint32_t set = a.NamespaceSet({pub, pkg, internal});

    const uint32_t object = a.QName(pub, a.String("Object"));
    const uint32_t intType = a.QName(pub, a.String("int"));
    const uint32_t numberType = a.QName(pub, a.String("Number"));
    const uint32_t stringType = a.QName(pub, a.String("String"));
    const uint32_t error = a.QName(pub, a.String("Error"));
    // A Vector.<Base> whose base name comes after it in the table.
    const uint32_t vectorOfBase = a.RawMultiname({});
    const uint32_t vector = a.QName(a.Namespace(0x16, "__AS3__.vec"), a.String("Vector"));
    // The names from here to the attribute "attr" are kept for their encodings alone: runtime
    // names and namespaces, each with its attribute form.
    a.RTQName(a.String("dyn"));
    a.RTQName(a.String("dynAttr"), true);
    a.RTQNameL();
    a.RTQNameL(true);
    a.MultinameL(set);
    a.MultinameL(set, true);
    a.QName(pub, a.String("attr"), true);
    const uint32_t lookup = a.Multiname(a.String("trace"), set);
    a.Multiname(a.String("attrLookup"), set, true);
    const uint32_t iface = a.QName(pkg, a.String("IThing"));
    const uint32_t base = a.QName(pkg, a.String("Base"));
    const uint32_t vectorOfInt = a.TypeName(vector, intType);
    (void)lookup;

    // The second item has key 0, which makes "flag" a value without a key.
    const uint32_t meta =
        a.Metadata({a.String("Event"), {{a.String("name"), a.String("change")}, {0, a.String("flag")}}});
    const uint32_t metaEmpty = a.Metadata({a.String("Inspectable"), {}});

    const uint32_t scriptInit = a.Method({});
    // The values are, in order, method, stack, locals, initial scope, maximum scope and code.
    // Fields left out keep their defaults, so a body given only a method just returns.
    a.Body({scriptInit, 2, 1, 0, 1, {0xD0, 0x30, 0x47}});
    // Of the interface's three methods only the static initializer gets a body; the instance
    // initializer and "thing" are declarations.
    const uint32_t ifaceInit = a.Method({});
    const uint32_t ifaceStatic = a.Method({});
    a.Body({ifaceStatic});
    const uint32_t ifaceMethod = a.Method({{intType}, 0, a.String("thing"), 0, {}, {}});
    a.Class({iface,
             0,
             0x04 | 0x01,
             std::nullopt,
             {},
             ifaceInit,
             {AbcTraitLayout::Method(a.QName(a.Namespace(0x08, "sample:IThing"), a.String("thing")), 0,
                                   ifaceMethod)},
             ifaceStatic,
             {}});

    AbcTraits scriptTraits;
    // Class index 0 holds only while the interface is the first class added.
    scriptTraits.push_back(AbcTraitLayout::Class(iface, 0, 0));
    for (int c = 0; c < copies; ++c)
    {
        const std::string suffix = copies > 1 ? std::to_string(c) : "";
        // The first copy takes the name made above, to which the forward type name refers. With
        // three copies the classes are Base, Base1 and Base2, though the first one's initializer
        // is named Base0.
        const uint32_t name = c == 0 ? base : a.QName(pkg, a.String("Base" + suffix));
        // Two defaults for three parameters belong to the last two: -7 for count and 2.5 for
        // scale, while label stays required.
        const uint32_t init = a.Method({{stringType, intType, numberType},
                                        0,
                                        a.String("Base" + suffix),
                                        0x02,
                                        {{a.Int(-7), 0x03}, {a.Double(2.5), 0x06}},
                                        {a.String("label"), a.String("count"), a.String("scale")}});
        const uint32_t getter = a.Method({{}, intType, a.String("size"), 0, {}, {}});
        const uint32_t setter = a.Method({{intType}, 0, a.String("size"), 0, {}, {}});
        const uint32_t method =
            a.Method({{stringType}, vectorOfBase, a.String("run"), 0x04, {{a.String("x"), 0x01}}, {}});
        const uint32_t closure = a.Method({});
        (void)closure;
        const uint32_t staticInit = a.Method({});
        // Seven defaults for eight parameters leave the first one required. 4000000000 does not
        // fit a signed 32-bit integer, so it needs the unsigned pool.
        const uint32_t opt = a.Method({{object, object, object, object, object, object, object, object},
                                       0,
                                       a.String("defaults"),
                                       0,
                                       {{a.UInt(4000000000u), 0x04},
                                        {0x0A, 0x0A},
                                        {0x0B, 0x0B},
                                        {0x00, 0x00},
                                        {pkg, 0x16},
                                        {priv, 0x05},
                                        {prot, 0x18}},
                                       {}});
        // The implementation of IThing's method, so the class also loads.
        const uint32_t thing = a.Method({{intType}, 0, a.String("thing"), 0, {}, {}});
        AbcInstanceLayout layout;
        layout.Name = name;
        layout.SuperName = object;
        layout.Flags = 0x01;
        layout.ProtectedNs = prot;
        layout.Interfaces = {iface};
        layout.Init = init;
        // Getter and setter share a name and id 4, being two halves of one property. The order
        // matters, since the lines below pick traits by position.
        layout.Traits = {
            AbcTraitLayout::Slot(a.QName(priv, a.String("count")), 1, intType, a.Int(42), 0x03),
            AbcTraitLayout::Slot(a.QName(internal, a.String("items")), 2, vectorOfInt),
            AbcTraitLayout::Const(a.QName(prot, a.String("LABEL")), 3, stringType, a.String("base"), 0x01),
            AbcTraitLayout::Getter(a.QName(pub, a.String("size")), 4, getter),
            AbcTraitLayout::Setter(a.QName(pub, a.String("size")), 4, setter),
            AbcTraitLayout::Method(a.QName(pub, a.String("run")), 5, method),
            AbcTraitLayout::Method(a.QName(pub, a.String("defaults")), 6, opt),
            AbcTraitLayout::Method(a.QName(pub, a.String("thing")), 7, thing)};
        // Element 5 is the method "run". The added bits lie above the kind, turning 0x01 into
        // 0x31, and WriteTraits masks them off when it tests the kind.
        layout.Traits[5].KindByte |= 0x10 | 0x20;
        layout.Traits[3].Metadata = {meta, metaEmpty};
        layout.StaticInit = staticInit;
        // Type 0 leaves NS and BIG untyped. The value of NS is a namespace index, not a string.
        layout.StaticTraits = {
            AbcTraitLayout::Const(a.QName(pub, a.String("NS")), 1, 0, pkg, 0x08),
            AbcTraitLayout::Const(a.QName(pub, a.String("PI")), 2, numberType, a.Double(3.14159), 0x06),
            AbcTraitLayout::Slot(a.QName(pub, a.String("BIG")), 3, 0, a.UInt(4000000000u), 0x04)};
        const uint32_t cls = a.Class(layout);
        // Slot ids run on from 2, so the third copy gets 4; its class index is 3, because the
        // interface took 0.
        scriptTraits.push_back(AbcTraitLayout::Class(name, uint32_t(2 + c), cls));

        a.Body({init, 3, 4, 0, 1, {0xD0, 0x49, 0x00, 0x47}});
        a.Body({getter, 1, 1, 0, 1, {0x24, 0x05, 0x48}});
        a.Body({setter, 1, 2, 0, 1, {0x47}});
        AbcBodyLayout run{method, 3, 3,
                        0,      2, {0xD0, 0x30, 0x10, 0x02, 0x00, 0x00, 0x20, 0x48, 0x5A, 0x00, 0x47}};
        // Both handlers cover code offsets 0 up to 6 and continue at 8, the byte 0x5A, so a change
        // to the code must move these offsets too. The handler for Error stands before the one
        // with type 0, which catches everything and would otherwise hide it.
        run.Exceptions = {{0, 6, 8, error, a.QName(pub, a.String("e"))}, {0, 6, 8, 0, 0}};
        run.Traits = {AbcTraitLayout::Slot(a.QName(pub, a.String("e")), 1, error)};
        a.Body(run);
        a.Body({staticInit});
        a.Body({opt});
        a.Body({thing});
    }
    const uint32_t fn = a.Method({{}, 0, a.String("helper"), 0, {}, {}});
    a.Body({fn});
    scriptTraits.push_back(AbcTraitLayout::Function(a.QName(pub, a.String("helper")), 0, fn));
    scriptTraits.push_back(AbcTraitLayout::Const(a.QName(pkg, a.String("VERSION")), 0,
                                               a.QName(pub, a.String("uint")), a.UInt(7), 0x04));
    a.Script(scriptInit, scriptTraits);
    // Writes what TypeName would, but into the reserved entry, whose index is lower than that of
    // base. Left empty, the entry would be counted yet add no bytes, and a reader would misplace
    // every multiname after it.
    a.SetRawMultiname(vectorOfBase, AbcBytes().U8(0x1D).U30(vector).U30(1).U30(base).Bytes);
    return a;
}

} // namespace LsTest
