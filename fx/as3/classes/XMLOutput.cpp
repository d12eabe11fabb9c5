// XML output: the string value and the XML form of nodes, escaping, and the namespace lists an
// element's start tag declares (with invented prefixes for namespaces that have none).
#include "fx/as3/classes/XML.h"

#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// A prefix as a key: undefined, null, or the interned string; other values match nothing.
constexpr uintptr_t UndefinedPrefix = 0, NullPrefix = 1, NoPrefixKey = 2;
uintptr_t PrefixKey(const Value& prefix)
{
    if (prefix.IsUndefined()) return UndefinedPrefix;
    if (prefix.IsNull()) return NullPrefix;
    if (prefix.IsString()) return reinterpret_cast<uintptr_t>(prefix.GetStringNode());
    return NoPrefixKey;
}

// The position of a prefix in the invented run "", "aaa", "aaaaaa", ...; -1 for any other prefix.
int64_t InventedIndex(const Value& prefix)
{
    if (!prefix.IsString() || prefix.IsNull()) return -1;
    const ASString& text = prefix.AsString();
    if (text.GetSize() % 3 != 0) return -1;
    for (size_t i = 0; i < text.GetSize(); ++i)
        if (text.ToCStr()[i] != 'a') return -1;
    return int64_t(text.GetSize() / 3);
}

std::atomic<uint64_t> NamespaceVisits{0};

void Visited(uint64_t n = 1)
{
    NamespaceVisits.fetch_add(n, std::memory_order_relaxed);
}

struct PairKey
{
    uintptr_t A, B;
    bool operator==(const PairKey& o) const { return A == o.A && B == o.B; }
};
struct PairKeyHash
{
    size_t operator()(const PairKey& k) const { return std::hash<uintptr_t>()(k.A * 31 + k.B); }
};

// The namespaces in scope while printing: one stack for the whole tree, each element's entries
// above its parent's. An element sees every namespace its ancestors put in scope, keeping only the
// first of each URI and kind, and all of its own; the tables answer the printer's questions about
// that view without walking it, so deep or wide documents print in linear time.
class ScopeStack
{
public:
    size_t Mark() const { return Entries.size(); }

    // Puts ns in scope for the element being opened (and, if first of its space, below it).
    void Push(Namespace* ns)
    {
        Visited();
        const PairKey space{reinterpret_cast<uintptr_t>(ns->GetUri().GetNode()), ns->GetKind()};
        const bool first = FirstBySpace.emplace(space, Entries.size()).second;
        if (first) FirstByUri.emplace(space.A, Entries.size());
        Entries.push_back({ns, first});
        Count(ns, 1);
    }
    // The element's start tag is written: its repeats of an ancestor's space leave the view.
    void Seal(size_t mark)
    {
        Visited(Entries.size() - mark);
        for (size_t i = mark; i < Entries.size(); ++i)
            if (!Entries[i].First) Count(Entries[i].Ns, -1);
    }
    // The element is closed: its entries go.
    void Unwind(size_t mark)
    {
        while (Entries.size() > mark)
        {
            Visited();
            const Entry e = Entries.back();
            const size_t at = Entries.size() - 1;
            Entries.pop_back();
            if (!e.First) continue;
            Count(e.Ns, -1);
            const PairKey space{reinterpret_cast<uintptr_t>(e.Ns->GetUri().GetNode()), e.Ns->GetKind()};
            FirstBySpace.erase(space);
            const auto byUri = FirstByUri.find(space.A);
            if (byUri != FirstByUri.end() && byUri->second == at) FirstByUri.erase(byUri);
        }
    }

    // A namespace of the same URI and kind is in scope.
    bool HoldsSpace(const Namespace& ns) const
    {
        return FirstBySpace.count({reinterpret_cast<uintptr_t>(ns.GetUri().GetNode()), ns.GetKind()}) != 0;
    }
    // A namespace of the same URI and prefix is in view.
    bool HoldsDeclaration(const Namespace& ns) const
    {
        const uintptr_t prefix = PrefixKey(ns.GetPrefix());
        if (prefix == NoPrefixKey) return false;
        const auto it = Declared.find({reinterpret_cast<uintptr_t>(ns.GetUri().GetNode()), prefix});
        return it != Declared.end() && it->second != 0;
    }
    // The first namespace in view with this URI.
    const Namespace* FindByURI(const ASString& uri) const
    {
        const auto it = FirstByUri.find(reinterpret_cast<uintptr_t>(uri.GetNode()));
        return it == FirstByUri.end() ? nullptr : Entries[it->second].Ns;
    }
    // The first of "", "aaa", "aaaaaa", ... that no namespace in view has as its prefix. The
    // candidates tried are no more than the characters of the prefix made.
    ASString InventPrefix(VM& vm) const
    {
        size_t k = 0;
        while (k < Invented.size() && Invented[k] != 0)
            ++k;
        Visited(k + 1);
        const std::string candidate(k * 3, 'a');
        return vm.GetStringManager().CreateStringN(candidate.data(), candidate.size());
    }

private:
    struct Entry
    {
        Namespace* Ns;
        bool First; // the first of its URI and kind on the stack
    };

    void Count(const Namespace* ns, int delta)
    {
        const uintptr_t prefix = PrefixKey(ns->GetPrefix());
        if (prefix != NoPrefixKey)
        {
            const PairKey key{reinterpret_cast<uintptr_t>(ns->GetUri().GetNode()), prefix};
            if (delta > 0)
                ++Declared[key];
            else if (--Declared[key] == 0)
                Declared.erase(key);
        }
        const int64_t k = InventedIndex(ns->GetPrefix());
        if (k < 0) return;
        if (size_t(k) >= Invented.size()) Invented.resize(size_t(k) + 1, 0);
        Invented[size_t(k)] += uint32_t(delta);
    }

    std::vector<Entry> Entries;
    std::unordered_map<PairKey, size_t, PairKeyHash> FirstBySpace;
    std::unordered_map<uintptr_t, size_t> FirstByUri;
    std::unordered_map<PairKey, uint32_t, PairKeyHash> Declared; // (URI, prefix) in view
    std::vector<uint32_t> Invented;                              // in view, by place in the run
};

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
        size_t ScopeMark; // where the element's own entries begin on the scope stack
        Namespace* Name;  // the namespace whose prefix qualifies the tag
        bool IndentChildren;
        uint64_t Next;
    };

    ScopeStack Scope;

    // An element's list of namespaces with at most one of each URI and kind.
    struct SpaceList
    {
        NsList Items;
        std::unordered_set<PairKey, PairKeyHash> Spaces;

        bool Add(Namespace* ns)
        {
            if (!Spaces.insert({reinterpret_cast<uintptr_t>(ns->GetUri().GetNode()), ns->GetKind()}).second)
                return false;
            Items.push_back(ns);
            return true;
        }
    };

    // Writes the start tag; false when memory ran out. The element's namespaces go on the scope.
    bool Open(Frame& frame, const XMLNamespaceArray* extra)
    {
        instance::XMLElement& e = *frame.Element;
        Indent(frame.Indent);
        frame.ScopeMark = Scope.Mark();
        SpaceList d;
        auto declare = [&](Namespace& n)
        {
            Visited();
            if (Scope.HoldsDeclaration(n)) return;
            d.Add(&n);
            Scope.Push(&n);
        };
        for (const SPtr<Namespace>& n : e.GetNamespaceDeclarations())
            declare(*n);
        if (extra)
            for (const SPtr<Namespace>& n : *extra)
                declare(*n);
        // The namespaces the element and its attributes use, with the prefixes in scope.
        auto used = [&](const Namespace& of) -> Namespace*
        {
            Visited();
            SPtr<Namespace> k = Copy(of);
            if (!k) return nullptr;
            if (const Namespace* inScope = Scope.FindByURI(k->GetUri())) k->SetPrefix(inScope->GetPrefix());
            return k.GetPtr();
        };
        SpaceList u;
        Namespace* own = used(e.GetNamespace());
        if (!own) return false;
        u.Add(own);
        for (const SPtr<instance::XML>& a : e.GetAttributes())
        {
            Namespace* k = used(a->GetNamespace());
            if (!k) return false;
            u.Add(k);
        }
        Visited(u.Items.size() + d.Items.size());
        for (Namespace* k : u.Items)
        {
            if (Scope.HoldsDeclaration(*k) || k->GetUri().GetSize() == 0) continue;
            if (k->GetPrefix().IsUndefined()) k->SetPrefix(Value::ConstructString(Scope.InventPrefix(Vm)));
            d.Add(k);
            if (!Scope.HoldsSpace(*k)) Scope.Push(k);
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
        for (Namespace* m : d.Items)
        {
            Out.Append(" xmlns");
            SPtr<Namespace> n = Copy(*m);
            if (!n) return false;
            if (n->GetUri().GetSize() != 0 && n->GetPrefix().IsUndefined())
                n->SetPrefix(Value::ConstructString(Scope.InventPrefix(Vm)));
            if (WritesPrefix(Vm, *n))
            {
                Out.Append(":");
                Out.Append(n->GetPrefix().AsString());
            }
            Out.Append("=\"");
            Out.Append(n->GetUri());
            Out.Append("\"");
        }
        Scope.Seal(frame.ScopeMark);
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
        // The namespaces given in scope act as the root's ancestors'.
        if (inScope)
            for (const SPtr<Namespace>& n : *inScope)
                Scope.Push(n.GetPtr());
        Scope.Seal(0);
        std::vector<Frame> stack;
        stack.push_back({&root, indent, 0, nullptr, false, 0});
        if (!Open(stack.back(), extra))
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
                Scope.Unwind(top.ScopeMark);
                stack.pop_back();
                continue;
            }
            instance::XML& child = *children[top.Next++];
            const bool spaced = Pretty && top.IndentChildren;
            if (spaced) Out.Append("\n");
            const int64_t childIndent = spaced ? top.Indent + Step : 0;
            if (instance::XMLElement* e = child.AsElement())
            {
                stack.push_back({e, childIndent, 0, nullptr, false, 0});
                if (!Open(stack.back(), nullptr))
                {
                    Out.SetFailed();
                    return;
                }
                if (e->GetChildren().GetSize() == 0)
                {
                    Scope.Unwind(stack.back().ScopeMark);
                    stack.pop_back();
                }
            }
            else
                Leaf(child, childIndent);
        }
    }
};

} // namespace

uint64_t GetXMLPrintNamespaceVisits()
{
    return NamespaceVisits.load(std::memory_order_relaxed);
}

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
    XMLBuffer buffer(GetVM());
    AppendXMLString(buffer, 0, nullptr, nullptr);
    return buffer.Finish(GetVM(), result);
}

bool XML::MakeString(ASString& result)
{
    XMLBuffer buffer(GetVM());
    AppendStringValue(buffer, 0);
    return buffer.Finish(GetVM(), result);
}

} // namespace instance

} // namespace Lodestone::Fx::AS3
