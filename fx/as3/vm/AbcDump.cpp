// Text dump of a read ABC block: one line per pool entry and record, traits indented under their
// owner. Positions are left out, so a dump survives changes that only move bytes.
#include "fx/as3/vm/AbcFile.h"
#include "kernel/StringBuffer.h"

#include <cstdio>

namespace Lodestone::Fx::AS3
{

namespace
{

// Indexed by the kind MapNamespaceKind stores, 0 to 5, so the order here must follow that mapping:
// byte 0x05 becomes 3 and prints as private, while 0x08 and 0x16 both become 0 and print as
// public.
const char* const NamespaceKindNames[] = {"public",  "protected", "static protected",
                                          "private", "explicit",  "package internal"};

// Walks a file that has already passed AbcFile::Read. Pool indexes and kinds are used here without
// bounds tests, because the checker refused those out of range; Dump keeps unread files away. R
// only serves string lookups and the size, while records are decoded through cursors opened at
// stored positions.
class Dumper
{
public:
    explicit Dumper(const AbcFile& file) : F(file), P(file.ConstPool), R(file.GetReader(0)) {}

    String Run();

private:
    // Room for the next lines, grown by doubling: the buffer's own 512-byte steps would copy a large
    // block's dump over and over.
    void Room()
    {
        constexpr size_t Slack = 4096;
        // With 10000 bytes of capacity and 7000 used, the 3000 left are below the slack, so 24096
        // are reserved. One call per line or record is enough, as a longer line still grows the
        // buffer in its own steps.
        if (Out.GetCapacity() - Out.GetSize() < Slack) Out.Reserve(Out.GetCapacity() * 2 + Slack);
    }

    // Quotes and escapes a string so that it cannot break the line format: a newline comes out as
    // \x0a. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
    void Text(AbcText t)
    {
        Out.AppendChar('"');
        for (uint32_t i = 0; i < t.Size; ++i)
        {
            // Without the unsigned cast, bytes from 0x80 up could be negative where char is
            // signed, and would then be taken for control characters.
            const unsigned char c = static_cast<unsigned char>(t.Bytes[i]);
            if (c == '"' || c == '\\')
                Out.AppendFormat("\\%c", c);
            else if (c < 0x20 || c == 0x7F)
                Out.AppendFormat("\\x%02x", c);
            else
                Out.AppendString(reinterpret_cast<const char*>(&c), 1);
        }
        Out.AppendChar('"');
    }
    void StringRef(uint32_t index)
    {
        Out.AppendFormat("s%u:", index);
        Text(P.GetString(R, index));
    }
    void NamespaceRef(uint32_t index)
    {
        const AbcNamespace& ns = P.Namespaces[index];
        Out.AppendFormat("ns%u:%s:", index, NamespaceKindNames[ns.Kind]);
        Text(ns.Name);
    }
    void MultinameRef(uint32_t index);
    void Value(uint8_t kind, uint32_t index);
    void Traits(AbcFileReader& r, const char* indent);

    const AbcFile& F;
    const AbcConstPool& P;
    AbcFileReader R;
    StringBuffer Out;
};

// Prints a short reference such as mn12:"Foo"<mn7>. Index 0 is the implicit pool entry and prints
// as a star.
void Dumper::MultinameRef(uint32_t index)
{
    if (index == 0)
    {
        Out.AppendFormat("*");
        return;
    }
    const AbcMultiname& m = P.Multinames[index];
    Out.AppendFormat("mn%u", index);
    // Names only: the full entry is in the multiname table.
    if (!(m.Kind & AbcMn_RTName))
    {
        // The checker reads no name for run-time names, so Name is looked up only when that flag
        // is clear.
        Out.AppendChar(':');
        Text(P.GetString(R, uint32_t(m.Name)));
    }
    if (m.TypeParam >= 0) Out.AppendFormat("<mn%d>", m.TypeParam);
}

// The default branch takes any remaining kind for a namespace. That holds because IsValidConstKind
// and CheckValue have passed the value; a new constant kind needs its own case here.
void Dumper::Value(uint8_t kind, uint32_t index)
{
    switch (kind)
    {
    case AbcConst_Int:
        // The pool keeps ints as raw 32-bit patterns, so the cast brings the sign back: 0xFFFFFFFF
        // prints as -1.
        Out.AppendFormat("int %d", int32_t(P.Ints[index]));
        break;
    case AbcConst_UInt:
        Out.AppendFormat("uint %u", P.UInts[index]);
        break;
    case AbcConst_Double:
        // Seventeen significant digits tell any two different doubles apart, so a change in the
        // last bit still shows.
        Out.AppendFormat("double %.17g", P.GetDouble(index));
        break;
    case AbcConst_Utf8:
        Out.AppendFormat("string ");
        Text(P.GetString(R, index));
        break;
    case AbcConst_Undefined:
        Out.AppendFormat("undefined");
        break;
    case AbcConst_False:
        Out.AppendFormat("false");
        break;
    case AbcConst_True:
        Out.AppendFormat("true");
        break;
    case AbcConst_Null:
        Out.AppendFormat("null");
        break;
    default:
        Out.AppendFormat("namespace 0x%02x ", kind);
        NamespaceRef(index);
        break;
    }
}

// Reads the trait count at the cursor and leaves r just behind the last trait. The script loop in
// Run depends on this, since it reads the next script from the same cursor.
void Dumper::Traits(AbcFileReader& r, const char* indent)
{
    // Indexed by trait kind, so the order must match the AbcTrait values. ReadTraitList refuses
    // kinds above AbcTrait_Const, the last name here.
    static const char* const kinds[] = {"slot", "method", "getter", "setter", "class", "function", "const"};
    const uint32_t count = r.ReadU30();
    for (uint32_t i = 0; i < count; ++i)
    {
        Room();
        // Has to be a fresh object for each trait: ReadTraitInfo writes ValueIndex only when a
        // value exists, so a reused one would show the previous trait's value.
        AbcTraitInfo t;
        (void)r.ReadTraitInfo(&t);
        Out.AppendFormat("%strait %s ", indent, kinds[t.GetKind()]);
        MultinameRef(t.Name);
        if (t.KindByte & AbcTraitAttr_Final) Out.AppendFormat(" final");
        if (t.KindByte & AbcTraitAttr_Override) Out.AppendFormat(" override");
        switch (t.GetKind())
        {
        case AbcTrait_Slot:
        case AbcTrait_Const:
            Out.AppendFormat(" slot=%u type=", t.Id);
            MultinameRef(t.Index);
            if (t.ValueIndex)
            {
                Out.AppendFormat(" value=");
                Value(t.ValueKind, t.ValueIndex);
            }
            break;
        case AbcTrait_Class:
            Out.AppendFormat(" slot=%u class=%u", t.Id, t.Index);
            break;
        case AbcTrait_Function:
            Out.AppendFormat(" slot=%u method=%u", t.Id, t.Index);
            break;
        default:
            // Methods, getters and setters end up here; for them the id is printed as disp instead
            // of as a slot.
            Out.AppendFormat(" disp=%u method=%u", t.Id, t.Index);
            break;
        }
        if (t.KindByte & AbcTraitAttr_Metadata)
        {
            // ReadTraitInfo has already moved r past the metadata list, so a second cursor goes
            // back to it and r stays at the next trait.
            AbcFileReader m = F.GetReader(t.MetadataPos);
            Out.AppendFormat(" metadata=(");
            for (uint32_t k = 0; k < t.MetadataCount; ++k)
                Out.AppendFormat(k ? ",%u" : "%u", m.ReadU30());
            Out.AppendFormat(")");
        }
        Out.AppendFormat("\n");
    }
}

// Writes the pool first, then the records in the order the checker reads them. Pool loops start at
// 1 because entry 0 is implicit and not in the block; record tables have no such entry and start
// at 0.
String Dumper::Run()
{
    // A dump runs to several times its block's size.
    Out.Reserve(size_t(R.GetSize()) * 4);
    Out.AppendFormat("abc %u.%u\n", F.MajorVersion, F.MinorVersion);
    for (uint32_t i = 1; i < P.Ints.GetSize(); ++i)
    {
        Room();
        Out.AppendFormat("int %u = %d\n", i, int32_t(P.Ints[i]));
    }
    for (uint32_t i = 1; i < P.UInts.GetSize(); ++i)
    {
        Room();
        Out.AppendFormat("uint %u = %u\n", i, P.UInts[i]);
    }
    for (uint32_t i = 1; i < P.GetDoubleCount(); ++i)
    {
        Room();
        Out.AppendFormat("double %u = %.17g\n", i, P.GetDouble(i));
    }
    for (uint32_t i = 1; i < P.Strings.GetSize(); ++i)
    {
        Room();
        Out.AppendFormat("string %u = ", i);
        Text(P.GetString(R, i));
        Out.AppendFormat("\n");
    }
    for (uint32_t i = 1; i < P.Namespaces.GetSize(); ++i)
    {
        Room();
        Out.AppendFormat("namespace %u = %s ", i, NamespaceKindNames[P.Namespaces[i].Kind]);
        Text(P.Namespaces[i].Name);
        Out.AppendFormat("\n");
    }
    for (uint32_t i = 1; i < P.NamespaceSets.GetSize(); ++i)
    {
        Room();
        // The table holds the position of the set's record, which starts with its member count.
        AbcFileReader r = F.GetReader(P.NamespaceSets[i]);
        const uint32_t count = r.ReadU30();
        Out.AppendFormat("nsset %u = {", i);
        for (uint32_t k = 0; k < count; ++k)
            Out.AppendFormat(k ? ", %u" : "%u", r.ReadU30());
        Out.AppendFormat("}\n");
    }
    for (uint32_t i = 1; i < P.Multinames.GetSize(); ++i)
    {
        Room();
        const AbcMultiname& m = P.Multinames[i];
        Out.AppendFormat("multiname %u = kind 0x%02x index %d name %d param %d\n", i, m.Kind, m.Index, m.Name,
                         m.TypeParam);
    }

    for (uint32_t i = 0; i < F.MethodInfos.GetSize(); ++i)
    {
        Room();
        AbcFileReader r = F.GetReader(F.MethodInfos[i]);
        AbcMethodInfo mi;
        (void)r.ReadMethodInfo(&mi);
        // ReadMethodInfo skips the name without storing it. It sits right behind the parameter
        // types, so with two parameters this cursor reads two types and the third number is the
        // name.
        AbcFileReader names = F.GetReader(mi.ParamTypesPos);
        for (uint32_t k = 0; k < mi.ParamCount; ++k)
            names.ReadU30();
        Out.AppendFormat("method %u name=", i);
        StringRef(names.ReadU30());
        Out.AppendFormat(" flags=0x%02x returns=", mi.Flags);
        MultinameRef(mi.ReturnType);
        Out.AppendFormat(" params=(");
        // Types and names are two separate lists, so two cursors move in step to print them as
        // pairs. ParamNamesPos is set only under the names flag, and its cursor is read only then.
        AbcFileReader types = F.GetReader(mi.ParamTypesPos);
        AbcFileReader paramNames = F.GetReader(mi.ParamNamesPos);
        for (uint32_t k = 0; k < mi.ParamCount; ++k)
        {
            if (k) Out.AppendFormat(", ");
            if (mi.Flags & AbcMethod_HasParamNames)
            {
                Text(P.GetString(R, paramNames.ReadU30()));
                Out.AppendFormat(":");
            }
            MultinameRef(types.ReadU30());
        }
        Out.AppendFormat(")");
        if (mi.Flags & AbcMethod_HasOptional)
        {
            Out.AppendFormat(" options=(");
            AbcFileReader options = F.GetReader(mi.OptionsPos);
            for (uint32_t k = 0; k < mi.OptionalCount; ++k)
            {
                AbcOptionDetail d;
                (void)options.ReadOptionDetail(&d);
                if (k) Out.AppendFormat(", ");
                // An option carries its kind byte even when the index is 0, unlike a slot's value,
                // so no test for 0 is made.
                Value(d.Kind, d.Index);
            }
            Out.AppendFormat(")");
        }
        if (F.MethodToBody[i] != AbcNoIndex)
            Out.AppendFormat(" body=%u\n", F.MethodToBody[i]);
        else
            Out.AppendFormat(" nobody\n");
    }

    for (uint32_t i = 0; i < F.Metadata.GetSize(); ++i)
    {
        Room();
        AbcFileReader r = F.GetReader(F.Metadata[i]);
        uint32_t items = 0;
        const AbcText name = r.ReadStringAndU30(P, &items);
        Out.AppendFormat("metadata %u ", i);
        Text(name);
        // The record lists all keys first and then all values. This cursor is moved past the keys,
        // so that with three items key 0 pairs with the fourth number. A key of 0 marks a value
        // without a key and prints the value alone.
        AbcFileReader values = F.GetReader(r.GetPosition());
        for (uint32_t k = 0; k < items; ++k)
            values.ReadU30();
        for (uint32_t k = 0; k < items; ++k)
        {
            Out.AppendFormat(" ");
            const uint32_t key = r.ReadU30();
            if (key)
            {
                Text(P.GetString(R, key));
                Out.AppendFormat("=");
            }
            Text(P.GetString(R, values.ReadU30()));
        }
        Out.AppendFormat("\n");
    }

    for (uint32_t i = 0; i < F.InstanceInfos.GetSize(); ++i)
    {
        Room();
        AbcFileReader r = F.GetReader(F.InstanceInfos[i]);
        AbcInstanceInfo ii;
        (void)r.ReadInstanceInfoHead(&ii);
        Out.AppendFormat("instance %u ", i);
        MultinameRef(ii.Name);
        Out.AppendFormat(" extends ");
        MultinameRef(ii.SuperName);
        Out.AppendFormat(" flags=0x%02x", ii.Flags);
        if (ii.Flags & AbcInstance_ProtectedNs)
        {
            Out.AppendFormat(" protected=");
            NamespaceRef(ii.ProtectedNs);
        }
        // ReadInstanceInfoHead stops before the interface count, so r goes on from there through
        // the interfaces, the initializer and the traits.
        const uint32_t interfaces = r.ReadU30();
        Out.AppendFormat(" implements=(");
        for (uint32_t k = 0; k < interfaces; ++k)
        {
            if (k) Out.AppendFormat(", ");
            MultinameRef(r.ReadU30());
        }
        Out.AppendFormat(") init=%u\n", r.ReadU30());
        Traits(r, "  ");
    }
    for (uint32_t i = 0; i < F.ClassInfos.GetSize(); ++i)
    {
        Room();
        AbcFileReader r = F.GetReader(F.ClassInfos[i]);
        const uint32_t init = r.ReadU30();
        Out.AppendFormat("class %u init=%u\n", i, init);
        Traits(r, "  ");
    }
    {
        // Scripts have no position table, only the start of their list, so a single cursor walks
        // them all.
        AbcFileReader r = F.GetReader(F.ScriptsPos);
        const uint32_t scripts = r.ReadU30();
        for (uint32_t i = 0; i < scripts; ++i)
        {
            Room();
            Out.AppendFormat("script %u init=%u\n", i, r.ReadU30());
            Traits(r, "  ");
        }
    }
    for (uint32_t i = 0; i < F.MethodBodies.GetSize(); ++i)
    {
        Room();
        AbcFileReader r = F.GetReader(F.MethodBodies[i]);
        // These reads are separate statements because C++ leaves the evaluation order of function
        // arguments open; placed inside the AppendFormat call they could take the fields in the
        // wrong order.
        const uint32_t method = r.ReadU30();
        const uint32_t maxStack = r.ReadU30();
        const uint32_t locals = r.ReadU30();
        const uint32_t initScope = r.ReadU30();
        const uint32_t maxScope = r.ReadU30();
        const uint32_t codeLength = r.ReadU30();
        Out.AppendFormat("body %u method=%u stack=%u locals=%u scope=%u..%u code=%u bytes", i, method,
                         maxStack, locals, initScope, maxScope, codeLength);
        // A cheap fingerprint of the code, so a changed instruction shows in the dump.
        uint32_t hash = 2166136261u;
        // FNV-1a over the code bytes: xor, then multiply, with unsigned wraparound. Empty code
        // prints 811c9dc5. The loop also carries r over the code to the exception count, so it
        // cannot be dropped without a Skip in its place.
        for (uint32_t k = 0; k < codeLength; ++k)
            hash = (hash ^ r.ReadU8()) * 16777619u;
        Out.AppendFormat(" fnv=%08x\n", hash);
        const uint32_t exceptions = r.ReadU30();
        for (uint32_t k = 0; k < exceptions; ++k)
        {
            AbcExceptionInfo e;
            (void)r.ReadExceptionInfo(&e);
            Out.AppendFormat("  catch %u..%u -> %u type=", e.From, e.To, e.Target);
            MultinameRef(e.ExceptionType);
            Out.AppendFormat(" var=");
            MultinameRef(e.VarName);
            Out.AppendFormat("\n");
        }
        Traits(r, "  ");
    }
    return String(Out.ToCStr(), Out.GetSize());
}

} // namespace

String AbcFile::Dump() const
{
    if (!IsRead())
    {
        char text[160];
        const int n =
            std::snprintf(text, sizeof text, "abc refused at offset %u: %s\n", ErrorOffset, pErrorReason);
        // snprintf returns the length the whole text would have had. For a text of 200 characters
        // only 159 were stored before the terminator, so the length is cut to that.
        return String(text, size_t(n < int(sizeof text) ? n : int(sizeof text) - 1));
    }
    return Dumper(*this).Run();
}

} // namespace Lodestone::Fx::AS3
