// XML output: the string value and the XML form of nodes, escaping, and the namespace lists an
// element's start tag declares (with invented prefixes for namespaces that have none).
#include "fx/as3/classes/XML.h"

#include <cstring>
#include <string>
#include <vector>

namespace Lodestone::Fx::AS3
{

void XMLBuffer::Append(const char* text)
{
    Append(text, std::strlen(text));
}

void XMLBuffer::AppendSpaces(int64_t count)
{
    if (count <= 0 || Failed) return;
    // Asked for at once, so a huge indentation fails before any of it is written.
    if (!Text.Reserve(Text.GetSize() + uint64_t(count)))
    {
        Failed = true;
        return;
    }
    static constexpr char Spaces[] = "          ";
    while (count > 0)
    {
        const int64_t n = count < 10 ? count : 10;
        Append(Spaces, uint64_t(n));
        count -= n;
    }
}

bool XMLBuffer::Finish(VM& vm, ASString& result) const
{
    if (Failed)
    {
        Classes::ThrowMemoryError(vm);
        return false;
    }
    result = Text.Finish(vm);
    return true;
}

namespace
{

void AppendEscaped(XMLBuffer& buffer, const ASString& text, bool attribute)
{
    const char* p = text.ToCStr();
    const size_t size = text.GetSize();
    size_t run = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const char* escaped = XmlEscapeOf(p[i], attribute);
        if (!escaped) continue;
        buffer.Append(p + run, i - run);
        buffer.Append(escaped);
        run = i + 1;
    }
    buffer.Append(p + run, size - run);
}

} // namespace

void AppendXmlEscaped(XMLBuffer& buffer, const ASString& text)
{
    AppendEscaped(buffer, text, false);
}

void AppendXmlAttributeEscaped(XMLBuffer& buffer, const ASString& text)
{
    AppendEscaped(buffer, text, true);
}

namespace
{

bool IsNonEmptyPrefix(const Value& prefix)
{
    return prefix.IsString() && !prefix.IsNull() && prefix.AsString().GetSize() != 0;
}

using NsList = std::vector<Namespace*>;

bool HoldsSpace(const NsList& list, const Namespace& ns)
{
    for (const Namespace* n : list)
        if (XMLSameSpace(*n, ns)) return true;
    return false;
}

bool HoldsDeclaration(const NsList& list, const Namespace& ns)
{
    for (const Namespace* n : list)
        if (n->GetUri() == ns.GetUri() && XMLSamePrefix(n->GetPrefix(), ns.GetPrefix())) return true;
    return false;
}

const Namespace* FindByURI(const NsList& list, const ASString& uri)
{
    for (const Namespace* n : list)
        if (n->GetUri() == uri) return n;
    return nullptr;
}

// The first of "", "aaa", "aaaaaa", ... that no namespace of g has as its prefix.
ASString InventPrefix(VM& vm, const NsList& g)
{
    std::string candidate;
    for (;;)
    {
        bool taken = false;
        for (const Namespace* n : g)
        {
            const Value& p = n->GetPrefix();
            if (p.IsString() && !p.IsNull() && p.AsString().GetSize() == candidate.size() &&
                std::memcmp(p.AsString().ToCStr(), candidate.data(), candidate.size()) == 0)
            {
                taken = true;
                break;
            }
        }
        if (!taken) return vm.GetStringManager().CreateStringN(candidate.data(), candidate.size());
        candidate += "aaa";
    }
}

// Whether the prefix is written: a non-empty string, unless the default XML namespace has the
// same URI and prefix.
bool WritesPrefix(VM& vm, const Namespace& ns)
{
    if (!IsNonEmptyPrefix(ns.GetPrefix())) return false;
    const Namespace* d = vm.GetDefaultXMLNamespace();
    return !(d && d->GetUri() == ns.GetUri() && XMLSamePrefix(d->GetPrefix(), ns.GetPrefix()));
}

struct Printer
{
    VM& Vm;
    XMLBuffer& Out;
    bool Pretty;
    int64_t Step;
    bool Trim;
    // Namespace copies made while printing live until the end.
    std::vector<SPtr<Namespace>> Kept;

    SPtr<Namespace> Copy(const Namespace& ns)
    {
        SPtr<Namespace> made = Namespace::Make(Vm, NS_Public, ns.GetUri(), ns.GetPrefix());
        if (made) Kept.push_back(made);
        return made;
    }

    void Indent(int64_t indent)
    {
        if (Pretty && indent > 0) Out.AppendSpaces(indent);
    }

    void Leaf(instance::XML& node, int64_t indent)
    {
        switch (node.GetKind())
        {
        case instance::XML::Kind_Attr:
            AppendXmlAttributeEscaped(Out, *node.GetValue());
            return;
        case instance::XML::Kind_Comment:
            Indent(indent);
            Out.Append("<!--");
            Out.Append(node.GetText());
            Out.Append("-->");
            return;
        case instance::XML::Kind_ProcInstr:
            Indent(indent);
            Out.Append("<?");
            Out.Append(node.GetText());
            Out.Append(" ");
            Out.Append(*node.GetValue());
            Out.Append("?>");
            return;
        default:
            Indent(indent);
            AppendXmlEscaped(Out, Trim ? Classes::TrimXMLWhitespace(Vm, node.GetText()) : node.GetText());
            return;
        }
    }

    struct Frame
    {
        instance::XMLElement* Element;
        int64_t Indent;
        NsList Scope;
        Namespace* Name; // the namespace whose prefix qualifies the tag
        bool IndentChildren;
        uint64_t Next;
    };

    // Writes the start tag; false when memory ran out. frame.Scope gets the element's scope.
    bool Open(Frame& frame, const NsList* inScope, const XMLNamespaceArray* extra)
    {
        instance::XMLElement& e = *frame.Element;
        Indent(frame.Indent);
        NsList& g = frame.Scope;
        if (inScope)
            for (Namespace* n : *inScope)
                if (!HoldsSpace(g, *n)) g.push_back(n);
        NsList d;
        auto declare = [&](Namespace& n)
        {
            if (HoldsDeclaration(g, n)) return;
            if (!HoldsSpace(d, n)) d.push_back(&n);
            g.push_back(&n);
        };
        for (const SPtr<Namespace>& n : e.GetNamespaceDeclarations())
            declare(*n);
        if (extra)
            for (const SPtr<Namespace>& n : *extra)
                declare(*n);
        // The namespaces the element and its attributes use, with the prefixes in scope.
        auto used = [&](const Namespace& of) -> Namespace*
        {
            SPtr<Namespace> k = Copy(of);
            if (!k) return nullptr;
            if (const Namespace* inG = FindByURI(g, k->GetUri())) k->SetPrefix(inG->GetPrefix());
            return k.GetPtr();
        };
        NsList u;
        Namespace* own = used(e.GetNamespace());
        if (!own) return false;
        u.push_back(own);
        for (const SPtr<instance::XML>& a : e.GetAttributes())
        {
            Namespace* k = used(a->GetNamespace());
            if (!k) return false;
            if (!HoldsSpace(u, *k)) u.push_back(k);
        }
        for (Namespace* k : u)
        {
            if (HoldsDeclaration(g, *k) || k->GetUri().GetSize() == 0) continue;
            if (k->GetPrefix().IsUndefined()) k->SetPrefix(Value::ConstructString(InventPrefix(Vm, g)));
            if (!HoldsSpace(d, *k)) d.push_back(k);
            if (!HoldsSpace(g, *k)) g.push_back(k);
        }
        frame.Name = own;
        Out.Append("<");
        QualifiedName(frame);
        for (const SPtr<instance::XML>& a : e.GetAttributes())
        {
            Namespace* k = used(a->GetNamespace());
            if (!k) return false;
            Out.Append(" ");
            if (IsNonEmptyPrefix(k->GetPrefix()))
            {
                Out.Append(k->GetPrefix().AsString());
                Out.Append(":");
            }
            Out.Append(a->GetText());
            Out.Append("=\"");
            AppendXmlAttributeEscaped(Out, *a->GetValue());
            Out.Append("\"");
        }
        for (Namespace* m : d)
        {
            Out.Append(" xmlns");
            SPtr<Namespace> n = Copy(*m);
            if (!n) return false;
            if (n->GetUri().GetSize() != 0 && n->GetPrefix().IsUndefined())
                n->SetPrefix(Value::ConstructString(InventPrefix(Vm, g)));
            if (WritesPrefix(Vm, *n))
            {
                Out.Append(":");
                Out.Append(n->GetPrefix().AsString());
            }
            Out.Append("=\"");
            Out.Append(n->GetUri());
            Out.Append("\"");
        }
        const XMLNodeArray& children = e.GetChildren();
        if (children.GetSize() == 0)
        {
            Out.Append("/>");
            return true;
        }
        Out.Append(">");
        frame.IndentChildren = children.GetSize() >= 2 || children[0]->GetKind() != instance::XML::Kind_Text;
        return true;
    }

    void QualifiedName(const Frame& frame)
    {
        if (WritesPrefix(Vm, *frame.Name))
        {
            Out.Append(frame.Name->GetPrefix().AsString());
            Out.Append(":");
        }
        Out.Append(frame.Element->GetText());
    }

    void Close(const Frame& frame)
    {
        if (Pretty && frame.IndentChildren)
        {
            Out.Append("\n");
            Indent(frame.Indent);
        }
        Out.Append("</");
        QualifiedName(frame);
        Out.Append(">");
    }

    void Element(instance::XMLElement& root, int64_t indent, const XMLNamespaceArray* inScope,
                 const XMLNamespaceArray* extra)
    {
        NsList first;
        if (inScope)
            for (const SPtr<Namespace>& n : *inScope)
                first.push_back(n.GetPtr());
        std::vector<Frame> stack;
        stack.push_back({&root, indent, {}, nullptr, false, 0});
        if (!Open(stack.back(), inScope ? &first : nullptr, extra))
        {
            Out.SetFailed();
            return;
        }
        if (root.GetChildren().GetSize() == 0) return;
        while (!stack.empty() && !Out.HasFailed())
        {
            Frame& top = stack.back();
            const XMLNodeArray& children = top.Element->GetChildren();
            if (top.Next >= children.GetSize())
            {
                Close(top);
                stack.pop_back();
                continue;
            }
            instance::XML& child = *children[top.Next++];
            const bool spaced = Pretty && top.IndentChildren;
            if (spaced) Out.Append("\n");
            const int64_t childIndent = spaced ? top.Indent + Step : 0;
            if (instance::XMLElement* e = child.AsElement())
            {
                Frame next{e, childIndent, {}, nullptr, false, 0};
                const NsList scope = top.Scope;
                stack.push_back(std::move(next));
                if (!Open(stack.back(), &scope, nullptr))
                {
                    Out.SetFailed();
                    return;
                }
                if (e->GetChildren().GetSize() == 0) stack.pop_back();
            }
            else
                Leaf(child, childIndent);
        }
    }
};

} // namespace

void AddNamespacesUnique(XMLNamespaceArray& list, const XMLNamespaceArray& from)
{
    for (const SPtr<Namespace>& n : from)
    {
        bool held = false;
        for (const SPtr<Namespace>& m : list)
            if (XMLSameSpace(*m, *n))
            {
                held = true;
                break;
            }
        if (!held) (void)list.PushBack(n);
    }
}

namespace instance
{

void XML::AppendXMLString(XMLBuffer& buffer, int64_t indent, const XMLNamespaceArray* inScope,
                          const XMLNamespaceArray* extra)
{
    VM& vm = GetVM();
    const XMLSettings& settings = Classes::GetXMLSettings(vm);
    const bool pretty = settings.PrettyPrinting && settings.PrettyIndent >= 0;
    Printer printer{
        vm, buffer, pretty, settings.PrettyIndent < 0 ? 0 : settings.PrettyIndent, settings.PrettyPrinting,
        {}};
    if (XMLElement* e = AsElement())
        printer.Element(*e, indent, inScope, extra);
    else
        printer.Leaf(*this, indent);
}

void XML::AppendStringValue(XMLBuffer& buffer, int64_t indent)
{
    switch (GetKind())
    {
    case Kind_Attr:
        buffer.Append(*GetValue());
        return;
    case Kind_Comment:
    case Kind_ProcInstr:
        AppendXMLString(buffer, indent, nullptr, nullptr);
        return;
    case Kind_Element:
        if (!HasSimpleContent())
        {
            AppendXMLString(buffer, indent, nullptr, nullptr);
            return;
        }
        for (const SPtr<XML>& c : AsElement()->GetChildren())
            if (c->GetKind() == Kind_Text) buffer.Append(c->GetText());
        return;
    default:
        buffer.Append(Text);
        return;
    }
}

bool XML::MakeXMLString(ASString& result)
{
    XMLBuffer buffer;
    AppendXMLString(buffer, 0, nullptr, nullptr);
    return buffer.Finish(GetVM(), result);
}

bool XML::MakeString(ASString& result)
{
    XMLBuffer buffer;
    AppendStringValue(buffer, 0);
    return buffer.Finish(GetVM(), result);
}

} // namespace instance

} // namespace Lodestone::Fx::AS3
