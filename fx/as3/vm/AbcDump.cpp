// Text dump of a read ABC block: one line per pool entry and record, traits indented under their
// owner. Positions are left out, so a dump survives changes that only move bytes.
#include "fx/as3/vm/AbcFile.h"
#include "kernel/StringBuffer.h"

#include <cstdarg>
#include <cstdio>

namespace Lodestone::Fx::AS3
{

namespace
{

const char* const NamespaceKindNames[] = {"public",  "protected", "static protected",
                                          "private", "explicit",  "package internal"};

class Dumper
{
public:
    explicit Dumper(const AbcFile& file) : F(file), P(file.ConstPool), R(file.GetReader(0)) {}

    String Run();

private:
    void Line(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[512];
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        Out.AppendString(text, n < 0 ? 0 : (n < int(sizeof text) ? n : int(sizeof text) - 1));
    }
    void Text(AbcText t)
    {
        Out.AppendChar('"');
        for (uint32_t i = 0; i < t.Size; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(t.Bytes[i]);
            if (c == '"' || c == '\\')
                Line("\\%c", c);
            else if (c < 0x20 || c == 0x7F)
                Line("\\x%02x", c);
            else
                Out.AppendString(reinterpret_cast<const char*>(&c), 1);
        }
        Out.AppendChar('"');
    }
    void StringRef(uint32_t index)
    {
        Line("s%u:", index);
        Text(P.GetString(R, index));
    }
    void NamespaceRef(uint32_t index)
    {
        const AbcNamespace& ns = P.Namespaces[index];
        Line("ns%u:%s:", index, NamespaceKindNames[ns.Kind]);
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

void Dumper::MultinameRef(uint32_t index)
{
    if (index == 0)
    {
        Line("*");
        return;
    }
    const AbcMultiname& m = P.Multinames[index];
    Line("mn%u", index);
    // Names only: the full entry is in the multiname table.
    if (!(m.Kind & AbcMn_RTName))
    {
        Out.AppendChar(':');
        Text(P.GetString(R, uint32_t(m.Name)));
    }
    if (m.TypeParam >= 0) Line("<mn%d>", m.TypeParam);
}

void Dumper::Value(uint8_t kind, uint32_t index)
{
    switch (kind)
    {
    case AbcConst_Int:
        Line("int %d", int32_t(P.Ints[index]));
        break;
    case AbcConst_UInt:
        Line("uint %u", P.UInts[index]);
        break;
    case AbcConst_Double:
        Line("double %.17g", P.GetDouble(index));
        break;
    case AbcConst_Utf8:
        Line("string ");
        Text(P.GetString(R, index));
        break;
    case AbcConst_Undefined:
        Line("undefined");
        break;
    case AbcConst_False:
        Line("false");
        break;
    case AbcConst_True:
        Line("true");
        break;
    case AbcConst_Null:
        Line("null");
        break;
    default:
        Line("namespace 0x%02x ", kind);
        NamespaceRef(index);
        break;
    }
}

void Dumper::Traits(AbcFileReader& r, const char* indent)
{
    static const char* const kinds[] = {"slot", "method", "getter", "setter", "class", "function", "const"};
    const uint32_t count = r.ReadU30();
    for (uint32_t i = 0; i < count; ++i)
    {
        AbcTraitInfo t;
        (void)r.ReadTraitInfo(&t);
        Line("%strait %s ", indent, kinds[t.GetKind()]);
        MultinameRef(t.Name);
        if (t.KindByte & AbcTraitAttr_Final) Line(" final");
        if (t.KindByte & AbcTraitAttr_Override) Line(" override");
        switch (t.GetKind())
        {
        case AbcTrait_Slot:
        case AbcTrait_Const:
            Line(" slot=%u type=", t.Id);
            MultinameRef(t.Index);
            if (t.ValueIndex)
            {
                Line(" value=");
                Value(t.ValueKind, t.ValueIndex);
            }
            break;
        case AbcTrait_Class:
            Line(" slot=%u class=%u", t.Id, t.Index);
            break;
        case AbcTrait_Function:
            Line(" slot=%u method=%u", t.Id, t.Index);
            break;
        default:
            Line(" disp=%u method=%u", t.Id, t.Index);
            break;
        }
        if (t.KindByte & AbcTraitAttr_Metadata)
        {
            AbcFileReader m = F.GetReader(t.MetadataPos);
            Line(" metadata=(");
            for (uint32_t k = 0; k < t.MetadataCount; ++k)
                Line(k ? ",%u" : "%u", m.ReadU30());
            Line(")");
        }
        Line("\n");
    }
}

String Dumper::Run()
{
    Line("abc %u.%u\n", F.MajorVersion, F.MinorVersion);
    for (uint32_t i = 1; i < P.Ints.GetSize(); ++i)
        Line("int %u = %d\n", i, int32_t(P.Ints[i]));
    for (uint32_t i = 1; i < P.UInts.GetSize(); ++i)
        Line("uint %u = %u\n", i, P.UInts[i]);
    for (uint32_t i = 1; i < P.GetDoubleCount(); ++i)
        Line("double %u = %.17g\n", i, P.GetDouble(i));
    for (uint32_t i = 1; i < P.Strings.GetSize(); ++i)
    {
        Line("string %u = ", i);
        Text(P.GetString(R, i));
        Line("\n");
    }
    for (uint32_t i = 1; i < P.Namespaces.GetSize(); ++i)
    {
        Line("namespace %u = %s ", i, NamespaceKindNames[P.Namespaces[i].Kind]);
        Text(P.Namespaces[i].Name);
        Line("\n");
    }
    for (uint32_t i = 1; i < P.NamespaceSets.GetSize(); ++i)
    {
        AbcFileReader r = F.GetReader(P.NamespaceSets[i]);
        const uint32_t count = r.ReadU30();
        Line("nsset %u = {", i);
        for (uint32_t k = 0; k < count; ++k)
            Line(k ? ", %u" : "%u", r.ReadU30());
        Line("}\n");
    }
    for (uint32_t i = 1; i < P.Multinames.GetSize(); ++i)
    {
        const AbcMultiname& m = P.Multinames[i];
        Line("multiname %u = kind 0x%02x index %d name %d param %d\n", i, m.Kind, m.Index, m.Name,
             m.TypeParam);
    }

    for (uint32_t i = 0; i < F.MethodInfos.GetSize(); ++i)
    {
        AbcFileReader r = F.GetReader(F.MethodInfos[i]);
        AbcMethodInfo mi;
        (void)r.ReadMethodInfo(&mi);
        AbcFileReader names = F.GetReader(mi.ParamTypesPos);
        for (uint32_t k = 0; k < mi.ParamCount; ++k)
            names.ReadU30();
        Line("method %u name=", i);
        StringRef(names.ReadU30());
        Line(" flags=0x%02x returns=", mi.Flags);
        MultinameRef(mi.ReturnType);
        Line(" params=(");
        AbcFileReader types = F.GetReader(mi.ParamTypesPos);
        AbcFileReader paramNames = F.GetReader(mi.ParamNamesPos);
        for (uint32_t k = 0; k < mi.ParamCount; ++k)
        {
            if (k) Line(", ");
            if (mi.Flags & AbcMethod_HasParamNames)
            {
                Text(P.GetString(R, paramNames.ReadU30()));
                Line(":");
            }
            MultinameRef(types.ReadU30());
        }
        Line(")");
        if (mi.Flags & AbcMethod_HasOptional)
        {
            Line(" options=(");
            AbcFileReader options = F.GetReader(mi.OptionsPos);
            for (uint32_t k = 0; k < mi.OptionalCount; ++k)
            {
                AbcOptionDetail d;
                (void)options.ReadOptionDetail(&d);
                if (k) Line(", ");
                Value(d.Kind, d.Index);
            }
            Line(")");
        }
        if (F.MethodToBody[i] != AbcNoIndex)
            Line(" body=%u\n", F.MethodToBody[i]);
        else
            Line(" nobody\n");
    }

    for (uint32_t i = 0; i < F.Metadata.GetSize(); ++i)
    {
        AbcFileReader r = F.GetReader(F.Metadata[i]);
        uint32_t items = 0;
        const AbcText name = r.ReadStringAndU30(P, &items);
        Line("metadata %u ", i);
        Text(name);
        AbcFileReader values = F.GetReader(r.GetPosition());
        for (uint32_t k = 0; k < items; ++k)
            values.ReadU30();
        for (uint32_t k = 0; k < items; ++k)
        {
            Line(" ");
            const uint32_t key = r.ReadU30();
            if (key)
            {
                Text(P.GetString(R, key));
                Line("=");
            }
            Text(P.GetString(R, values.ReadU30()));
        }
        Line("\n");
    }

    for (uint32_t i = 0; i < F.InstanceInfos.GetSize(); ++i)
    {
        AbcFileReader r = F.GetReader(F.InstanceInfos[i]);
        AbcInstanceInfo ii;
        (void)r.ReadInstanceInfoHead(&ii);
        Line("instance %u ", i);
        MultinameRef(ii.Name);
        Line(" extends ");
        MultinameRef(ii.SuperName);
        Line(" flags=0x%02x", ii.Flags);
        if (ii.Flags & AbcInstance_ProtectedNs)
        {
            Line(" protected=");
            NamespaceRef(ii.ProtectedNs);
        }
        const uint32_t interfaces = r.ReadU30();
        Line(" implements=(");
        for (uint32_t k = 0; k < interfaces; ++k)
        {
            if (k) Line(", ");
            MultinameRef(r.ReadU30());
        }
        Line(") init=%u\n", r.ReadU30());
        Traits(r, "  ");
    }
    for (uint32_t i = 0; i < F.ClassInfos.GetSize(); ++i)
    {
        AbcFileReader r = F.GetReader(F.ClassInfos[i]);
        const uint32_t init = r.ReadU30();
        Line("class %u init=%u\n", i, init);
        Traits(r, "  ");
    }
    {
        AbcFileReader r = F.GetReader(F.ScriptsPos);
        const uint32_t scripts = r.ReadU30();
        for (uint32_t i = 0; i < scripts; ++i)
        {
            Line("script %u init=%u\n", i, r.ReadU30());
            Traits(r, "  ");
        }
    }
    for (uint32_t i = 0; i < F.MethodBodies.GetSize(); ++i)
    {
        AbcFileReader r = F.GetReader(F.MethodBodies[i]);
        const uint32_t method = r.ReadU30();
        const uint32_t maxStack = r.ReadU30();
        const uint32_t locals = r.ReadU30();
        const uint32_t initScope = r.ReadU30();
        const uint32_t maxScope = r.ReadU30();
        const uint32_t codeLength = r.ReadU30();
        Line("body %u method=%u stack=%u locals=%u scope=%u..%u code=%u bytes", i, method, maxStack, locals,
             initScope, maxScope, codeLength);
        // A cheap fingerprint of the code, so a changed instruction shows in the dump.
        uint32_t hash = 2166136261u;
        for (uint32_t k = 0; k < codeLength; ++k)
            hash = (hash ^ r.ReadU8()) * 16777619u;
        Line(" fnv=%08x\n", hash);
        const uint32_t exceptions = r.ReadU30();
        for (uint32_t k = 0; k < exceptions; ++k)
        {
            AbcExceptionInfo e;
            (void)r.ReadExceptionInfo(&e);
            Line("  catch %u..%u -> %u type=", e.From, e.To, e.Target);
            MultinameRef(e.ExceptionType);
            Line(" var=");
            MultinameRef(e.VarName);
            Line("\n");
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
        return String(text, size_t(n < int(sizeof text) ? n : int(sizeof text) - 1));
    }
    return Dumper(*this).Run();
}

} // namespace Lodestone::Fx::AS3
