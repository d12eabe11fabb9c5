// The XML node model: node factories, traversal for the collector, copies, comparison, the
// structural operations on children and the namespace declarations of elements.
#include "fx/as3/classes/XML.h"

#include "fx/as3/vm/TopLevel.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Stats.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

namespace
{

// Each kind takes a block of its own size: a text node needs half an element's, and a large
// document holds hundreds of thousands of nodes.
template <class T, class... Args>
SPtr<T> PlaceNode(VM& vm, Args&&... args)
{
    SPtr<T> made;
    InstanceTraits* traits = GetXMLTraits(vm);
    void* memory = nullptr;
    // Missing traits leave memory null, so they end in the same memory error and null result as a
    // failed allocation.
    if (traits)
    {
        AllocInfo info(Stat_VM_Instance);
        // A VM without a heap of its own falls back to the global heap.
        MemoryHeap* heap = vm.GetHeap() ? vm.GetHeap() : Memory::GetGlobalHeap();
        memory = heap->Alloc(sizeof(T), &info);
    }
    if (!memory)
    {
        ThrowMemoryError(vm);
        return made;
    }
    // The smart pointer takes over the count the new object starts with. Assigning it in the
    // ordinary way would add a second reference that nothing gives back.
    made.SetNoAddRef(new (memory) T(*traits, std::forward<Args>(args)...));
    return made;
}

} // namespace

SPtr<instance::XML> MakeXMLText(VM& vm, const char* text, uint64_t size, instance::XML* parent)
{
    return instance::XMLText::Create(vm, vm.GetStringManager().CreateStringN(text, size_t(size)), parent);
}

SPtr<instance::XML> MakeXMLComment(VM& vm, const ASString& text, instance::XML* parent)
{
    SPtr<instance::XMLComment> made = PlaceNode<instance::XMLComment>(vm, text, parent);
    return SPtr<instance::XML>(made.GetPtr());
}

SPtr<instance::XML> MakeXMLProcInstr(VM& vm, const ASString& target, const ASString& value,
                                     instance::XML* parent)
{
    SPtr<instance::XMLProcInstr> made = PlaceNode<instance::XMLProcInstr>(vm, target, value, parent);
    return SPtr<instance::XML>(made.GetPtr());
}

// Returns null if either the namespace copy or the node can't be allocated, with the error already
// thrown on the VM. The local reference keeps the copy alive until the attribute holds its own.
SPtr<instance::XMLAttr> MakeXMLAttr(VM& vm, Namespace& ns, const ASString& name, const ASString& value,
                                    instance::XML* parent)
{
    SPtr<Namespace> own = CopyNamespace(vm, ns);
    if (!own) return SPtr<instance::XMLAttr>();
    return PlaceNode<instance::XMLAttr>(vm, *own, name, value, parent);
}

SPtr<instance::XML> MakeXMLBase(VM& vm, const ASString& text, instance::XML* parent)
{
    return PlaceNode<instance::XML>(vm, text, parent);
}

// The copy takes over the URI and prefix but is made as NS_Public, whatever kind the source has.
// Code that must keep the kind, as CopyElementShell does for declarations, calls Namespace::Make
// itself.
SPtr<Namespace> CopyNamespace(VM& vm, const Namespace& ns)
{
    SPtr<Namespace> made = Namespace::Make(vm, NS_Public, ns.GetUri(), ns.GetPrefix());
    if (!made) ThrowMemoryError(vm);
    return made;
}

// Takes a decoded code point, not a byte. The no-break space 0xA0 is outside these ranges and so
// counts as text.
bool IsXMLWhitespace(uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
           c == 0x2029 || c == 0x205F || c == 0x3000;
}

// Finds the first character that isn't white space and the end of the last one, then cuts between
// them. For "  a b " first stops at byte 2 and last at byte 5, which gives "a b"; the inner space
// stays. Text of white space only gives an empty string, which Normalize relies on.
ASString TrimXMLWhitespace(VM& vm, const ASString& text)
{
    const char* begin = text.ToCStr();
    const char* end = begin + text.GetSize();
    const char* first = begin;
    // Leading white space, character by character.
    while (first < end)
    {
        const char* next = first;
        // The decoder moves next, not first, so first still points at the character that ended the
        // loop.
        if (!IsXMLWhitespace(text.GetNextChar(&next))) break;
        first = next;
    }
    const char* last = first;
    for (const char* p = first; p < end;)
    {
        const char* next = p;
        const uint32_t c = text.GetNextChar(&next);
        // A decoder that makes no progress would otherwise keep this loop running forever.
        if (next <= p) break;
        // Moves only past visible characters, so trailing white space never gets into the result
        // while inner white space does once a later character follows it.
        if (!IsXMLWhitespace(c)) last = next;
        p = next;
    }
    // Nothing was trimmed, so the same string is returned without making a new one.
    if (first == begin && last == end) return text;
    return vm.GetStringManager().CreateStringN(first, size_t(last - first));
}

} // namespace Classes

namespace
{

bool IsPrefixString(const Value& prefix)
{
    return prefix.IsString() && !prefix.IsNull();
}

} // namespace

namespace instance
{

// ---- factories

// Elements and attributes own their namespace objects: a declaration's prefix may change later.
SPtr<XMLElement> XMLElement::Create(VM& vm, Namespace& ns, const ASString& name, XML* parent)
{
    SPtr<Namespace> own = Classes::CopyNamespace(vm, ns);
    if (!own) return SPtr<XMLElement>();
    return Classes::PlaceNode<XMLElement>(vm, *own, name, parent);
}

// The local pointer gives up its reference on return, after the result has taken one of its own.
SPtr<XML> XMLText::Create(VM& vm, const ASString& text, XML* parent)
{
    SPtr<XMLText> made = Classes::PlaceNode<XMLText>(vm, text, parent);
    return SPtr<XML>(made.GetPtr());
}

// Unlike the nodes, a list gets its block from its traits, which suits a type whose instances all
// have one size.
SPtr<XMLList> XMLList::Create(VM& vm)
{
    SPtr<XMLList> made;
    InstanceTraits* traits = Classes::GetXMLListTraits(vm);
    void* memory = traits ? traits->AllocInstance() : nullptr;
    if (!memory)
    {
        Classes::ThrowMemoryError(vm);
        return made;
    }
    made.SetNoAddRef(new (memory) XMLList(*traits));
    return made;
}

// ---- XML (every node)

XML::XML(InstanceTraits& traits, const ASString& text, XML* parent)
    : Instance(traits), Text(text), pParent(parent)
{
}

void XML::Delete()
{
    // Blocks differ by kind, so none joins the class's recycled blocks, which all have one size.
    delete this;
}

// Parent and child refer to each other, and reference counts alone can't release such a ring. A
// subclass that adds a counted field has to visit it in its own override and call this one, or the
// collector misses that edge.
void XML::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    pParent.Visit(collector, visitor);
}

void XML::Construct(Value&, unsigned, const Value*, bool)
{
    Classes::ThrowTypeError(GetVM(), 1115);
}

// A single node enumerates like a list of one item: position 1 is the only one that yields a name,
// and GetNextPropertyValue answers it with the node itself. For other positions the result is left
// as the caller passed it.
void XML::GetNextPropertyName(Value& result, uint64_t index)
{
    if (index == 1) result.SetString(GetVM().GetStringManager().GetBuiltin(Builtin_zero));
}

void XML::GetNextPropertyValue(Value& result, uint64_t index)
{
    if (index == 1) result.SetObject(this);
}

XMLElement* XML::AsElement()
{
    return IsElement() ? static_cast<XMLElement*>(this) : nullptr;
}

// The answer for a node without a namespace of its own, so callers can use the reference without a
// null test.
Namespace& XML::GetNamespace() const
{
    return GetVM().GetPublicNamespace();
}

bool XML::HasSimpleContent() const
{
    const NodeKind kind = GetKind();
    return kind != Kind_Comment && kind != Kind_ProcInstr;
}

// Searches the parent's child array for this very object. It fails for a root, for an attribute,
// which has a parent but no place among its children, and for a node its parent doesn't list. On
// failure index is left unchanged.
bool XML::GetChildIndex(uint64_t& index) const
{
    const XML* parent = GetParent();
    if (!parent || GetKind() == Kind_Attr || !parent->IsElement()) return false;
    const XMLNodeArray& children = static_cast<const XMLElement*>(parent)->GetChildren();
    for (uint64_t i = 0; i < children.GetSize(); ++i)
        if (children[i].GetPtr() == this)
        {
            index = i;
            return true;
        }
    return false;
}

namespace
{

// A copy of a node that is not an element.
SPtr<XML> CopyLeaf(VM& vm, XML& node, XML* parent)
{
    switch (node.GetKind())
    {
    case XML::Kind_Text:
        return instance::XMLText::Create(vm, node.GetText(), parent);
    case XML::Kind_Comment:
        return Classes::MakeXMLComment(vm, node.GetText(), parent);
    case XML::Kind_ProcInstr:
        return Classes::MakeXMLProcInstr(vm, node.GetText(), *node.GetValue(), parent);
    case XML::Kind_Attr:
    {
        SPtr<XMLAttr> a =
            Classes::MakeXMLAttr(vm, node.GetNamespace(), node.GetText(), *node.GetValue(), parent);
        return SPtr<XML>(a.GetPtr());
    }
    default:
        return Classes::MakeXMLBase(vm, node.GetText(), parent);
    }
}

// An element with its own namespace and attributes copied, no children yet.
SPtr<XMLElement> CopyElementShell(VM& vm, XMLElement& source, XML* parent)
{
    SPtr<XMLElement> copy = instance::XMLElement::Create(vm, source.GetNamespace(), source.GetText(), parent);
    if (!copy) return copy;
    for (const SPtr<XML>& a : source.GetAttributes())
    {
        SPtr<XML> c = CopyLeaf(vm, *a, copy.GetPtr());
        if (!c || !copy->GetAttributes().PushBack(c)) return SPtr<XMLElement>();
    }
    for (const SPtr<Namespace>& ns : source.GetNamespaceDeclarations())
    {
        // Made directly rather than with CopyNamespace so that the declaration keeps its kind.
        SPtr<Namespace> c = Namespace::Make(vm, ns->GetKind(), ns->GetUri(), ns->GetPrefix());
        if (!c || !copy->GetNamespaceDeclarations().PushBack(c)) return SPtr<XMLElement>();
    }
    return copy;
}

} // namespace

// Walks the tree with its own stack, so nesting depth doesn't use up the native one. The ignore
// settings apply to descendants only: a comment copied on its own is still copied. Any failure
// gives null, never a partial tree.
SPtr<XML> XML::DeepCopy(XML* parent)
{
    VM& vm = GetVM();
    if (!IsElement()) return CopyLeaf(vm, *this, parent);
    const XMLSettings& settings = Classes::GetXMLSettings(vm);
    SPtr<XMLElement> root = CopyElementShell(vm, *static_cast<XMLElement*>(this), parent);
    if (!root) return SPtr<XML>();
    // Raw pointers are enough here: the source tree holds Source, and each Copy is already in its
    // parent's children, or is root, before its frame is pushed.
    struct Frame
    {
        XMLElement* Source;
        XMLElement* Copy;
        uint64_t Next;
    };
    std::vector<Frame> stack{{static_cast<XMLElement*>(this), root.GetPtr(), 0}};
    while (!stack.empty())
    {
        Frame& top = stack.back();
        XMLNodeArray& children = top.Source->GetChildren();
        if (top.Next >= children.GetSize())
        {
            stack.pop_back();
            continue;
        }
        // Next moves on before the child is handled, so when a nested element's frame has been
        // popped this one resumes at the following sibling.
        XML& child = *children[top.Next++];
        const NodeKind kind = child.GetKind();
        if ((kind == Kind_Comment && settings.IgnoreComments) ||
            (kind == Kind_ProcInstr && settings.IgnoreProcessingInstructions))
            continue;
        // Read out of the frame now, because the push_back below may move the stack's storage and
        // leave top dangling.
        XMLElement* copyParent = top.Copy;
        if (kind == Kind_Element)
        {
            SPtr<XMLElement> c = CopyElementShell(vm, static_cast<XMLElement&>(child), copyParent);
            if (!c || !copyParent->GetChildren().PushBack(SPtr<XML>(c.GetPtr()))) return SPtr<XML>();
            stack.push_back({static_cast<XMLElement*>(&child), c.GetPtr(), 0});
        }
        else
        {
            SPtr<XML> c = CopyLeaf(vm, child, copyParent);
            if (!c || !copyParent->GetChildren().PushBack(c)) return SPtr<XML>();
        }
    }
    return SPtr<XML>(root.GetPtr());
}

namespace
{

bool SameOrBothAbsent(const Namespace* a, const Namespace* b)
{
    if (!a || !b) return a == b;
    return XMLSameSpace(*a, *b);
}

// Whether two nodes have the same string value.
bool SameStringValue(XML& a, XML& b, bool& ok)
{
    XMLBuffer x(a.GetVM());
    XMLBuffer y(a.GetVM());
    a.AppendStringValue(x, 0);
    b.AppendStringValue(y, 0);
    ok = !x.HasFailed() && !y.HasFailed();
    // The sizes are compared first, and memcmp is skipped for two empty buffers, whose data
    // pointers may be null.
    return x.GetSize() == y.GetSize() &&
           (x.GetSize() == 0 || std::memcmp(x.GetData(), y.GetData(), x.GetSize()) == 0);
}

// The script == of two nodes, as the XML support answers it, for the pairs that need no deeper
// walk; deeper pairs are left to the caller. Answers 1 equal, 2 different, 0 go deeper.
int ComparePair(XML& a, XML& b)
{
    if (&a == &b) return 1;
    const bool aLeaf = a.GetKind() == XML::Kind_Attr || a.GetKind() == XML::Kind_Text;
    const bool bLeaf = b.GetKind() == XML::Kind_Attr || b.GetKind() == XML::Kind_Text;
    // An attribute or text node is compared by string value with whatever has simple content, even
    // of another kind: the attribute value "5" equals the element <b>5</b>. Two elements, or a
    // text node and a comment, answer 0.
    if ((aLeaf && b.HasSimpleContent()) || (bLeaf && a.HasSimpleContent()))
    {
        bool ok = true;
        return SameStringValue(a, b, ok) ? 1 : 2;
    }
    return 0;
}

// The node's own test (Equals without the children): 1, 2, or 0 undecided; elements that pass
// answer 3 (their children remain).
int ShallowEquals(XML& a, XML& b)
{
    if (&a == &b) return 1;
    if (a.GetKind() != b.GetKind()) return 2;
    if (a.GetText() != b.GetText()) return 2;
    switch (a.GetKind())
    {
    case XML::Kind_Base:
    case XML::Kind_Text:
        // Equal text isn't settled here and is left to the caller. Within the child loop of
        // Equals, ComparePair has already decided pairs of text nodes.
        return 0;
    case XML::Kind_Comment:
        return 1;
    case XML::Kind_ProcInstr:
    case XML::Kind_Attr:
        return *a.GetValue() == *b.GetValue() ? 1 : 2;
    default:
        break;
    }
    auto& x = static_cast<XMLElement&>(a);
    auto& y = static_cast<XMLElement&>(b);
    if (!XMLSameSpace(x.GetNamespace(), y.GetNamespace())) return 2;
    if (x.GetAttributes().GetSize() != y.GetAttributes().GetSize()) return 2;
    if (x.GetChildren().GetSize() != y.GetChildren().GetSize()) return 2;
    // Attribute order doesn't matter: a="1" b="2" matches b="2" a="1". With the counts already
    // equal, looking up each attribute of x in y is enough as long as names don't repeat within an
    // element.
    for (const SPtr<XML>& attr : x.GetAttributes())
    {
        bool found = false;
        for (const SPtr<XML>& other : y.GetAttributes())
            if (other->GetText() == attr->GetText() &&
                SameOrBothAbsent(&attr->GetNamespace(), &other->GetNamespace()) &&
                *other->GetValue() == *attr->GetValue())
            {
                found = true;
                break;
            }
        if (!found) return 2;
    }
    return 3;
}

} // namespace

// Answers 1 for equal, 2 for different and 0 when the node's own test leaves the matter undecided,
// so the result must not be used as a boolean.
int XML::Equals(XML& other)
{
    const int own = ShallowEquals(*this, other);
    if (own != 3) return own;
    // Every pair of children must be equal; the pairs wait on a work list, not on the stack.
    std::vector<std::pair<XMLElement*, XMLElement*>> work{
        {static_cast<XMLElement*>(this), static_cast<XMLElement*>(&other)}};
    while (!work.empty())
    {
        auto [x, y] = work.back();
        work.pop_back();
        const XMLNodeArray& a = x->GetChildren();
        const XMLNodeArray& b = y->GetChildren();
        for (uint64_t i = 0; i < a.GetSize(); ++i)
        {
            // Safe to index with the same i: a pair reaches the work list only after ShallowEquals
            // found the child counts equal.
            XML& p = *a[i];
            XML& q = *b[i];
            // ComparePair comes first because it can match nodes of different kinds, such as text
            // against an element with simple content, which ShallowEquals would reject at once.
            int r = ComparePair(p, q);
            if (r == 0)
            {
                r = ShallowEquals(p, q);
                if (r == 3)
                {
                    work.emplace_back(static_cast<XMLElement*>(&p), static_cast<XMLElement*>(&q));
                    continue;
                }
            }
            if (r != 1) return 2;
        }
    }
    return 1;
}

// Elements and attributes are named in their own namespace, processing instructions in the public
// one. Text, comments and plain nodes have no name and give null, as does a failed allocation.
void XML::GetQName(Value& result)
{
    VM& vm = GetVM();
    SPtr<QName> q;
    switch (GetKind())
    {
    case Kind_Element:
    case Kind_Attr:
        q = QName::Make(vm, Text, &GetNamespace());
        break;
    case Kind_ProcInstr:
        q = QName::Make(vm, Text, &vm.GetPublicNamespace());
        break;
    default:
        result.SetNull();
        return;
    }
    if (q)
        result.SetObject(q.GetPtr());
    else
        result.SetNull();
}

// Looks from this node towards the root, so the nearest declaration wins. The walk ends below
// stop, whose own declarations aren't searched; a null stop means up to the root. The returned
// pointer is borrowed from the declaring element.
Namespace* XML::FindNamespaceByPrefix(const ASString& prefix, XML* stop)
{
    for (XML* node = this; node; node = node->GetParent())
    {
        if (XMLElement* e = node->AsElement())
            for (const SPtr<Namespace>& ns : e->GetNamespaceDeclarations())
                if (IsPrefixString(ns->GetPrefix()) && ns->GetPrefix().GetStringNode() == prefix.GetNode())
                    return ns.GetPtr();
        if (node->GetParent() == stop) break;
    }
    VM& vm = GetVM();
    // The xml prefix is bound without a declaration, but one found in the tree comes before it.
    if (prefix.GetSize() == 3 && std::memcmp(prefix.ToCStr(), "xml", 3) == 0) return &vm.GetXMLNamespace();
    return nullptr;
}

Namespace* XML::FindNamespaceByURI(const ASString& uri, XML* stop)
{
    for (XML* node = this; node; node = node->GetParent())
    {
        if (XMLElement* e = node->AsElement())
            for (const SPtr<Namespace>& ns : e->GetNamespaceDeclarations())
                if (ns->GetUri() == uri) return ns.GetPtr();
        if (node->GetParent() == stop) break;
    }
    VM& vm = GetVM();
    if (uri == vm.GetXMLNamespace().GetUri()) return &vm.GetXMLNamespace();
    return nullptr;
}

// Adds each prefix used by an element or attribute of this subtree that has no declaration in
// scope below stop. Entries already in set are kept and not repeated, so a caller can gather over
// several calls.
void XML::CollectUndeclaredPrefixes(std::vector<ASString>& set, XML* stop)
{
    auto visit = [&](XML& node)
    {
        const NodeKind kind = node.GetKind();
        if (kind != Kind_Element && kind != Kind_Attr) return;
        const Value& prefix = node.GetNamespace().GetPrefix();
        if (!IsPrefixString(prefix)) return;
        const ASString text = prefix.AsString();
        // For an attribute the search starts at the attribute and moves to its element, so a
        // declaration on that same element counts.
        if (node.FindNamespaceByPrefix(text, stop)) return;
        for (const ASString& s : set)
            if (s == text) return;
        set.push_back(text);
    };
    std::vector<XML*> stack{this};
    while (!stack.empty())
    {
        XML* node = stack.back();
        stack.pop_back();
        visit(*node);
        if (XMLElement* e = node->AsElement())
        {
            for (const SPtr<XML>& a : e->GetAttributes())
                visit(*a);
            const XMLNodeArray& children = e->GetChildren();
            // Pushed from last to first so that they are popped in document order, and prefixes
            // are added in the order they first appear.
            for (uint64_t i = children.GetSize(); i-- > 0;)
                stack.push_back(children[i].GetPtr());
        }
    }
}

// A numeric name such as 0 throws, since a single node has no items to assign. Other names return
// false, with nothing stored.
bool XML::SetProperty(const Multiname& mn, const Value&)
{
    uint32_t index = 0;
    if (GetArrayIndex(mn.GetName(), index)) Classes::ThrowTypeError(GetVM(), 1087);
    return false;
}

// ---- XMLAttr

XMLAttr::XMLAttr(InstanceTraits& traits, Namespace& ns, const ASString& name, const ASString& value,
                 XML* parent)
    : XML(traits, name, parent), pNamespace(&ns), AttrValue(value)
{
}

void XMLAttr::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    XML::ForEachChild_GC(collector, visitor);
    pNamespace.Visit(collector, visitor);
}

// ---- XMLElement

XMLElement::XMLElement(InstanceTraits& traits, Namespace& ns, const ASString& name, XML* parent)
    : XML(traits, name, parent), pNamespace(&ns)
{
}

void XMLElement::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    XML::ForEachChild_GC(collector, visitor);
    pNamespace.Visit(collector, visitor);
    for (SPtr<Namespace>& ns : Declarations)
        ns.Visit(collector, visitor);
    for (SPtr<XML>& a : Attributes)
        a.Visit(collector, visitor);
    for (SPtr<XML>& c : Children)
        c.Visit(collector, visitor);
}

// Stores the object as passed instead of copying it, so a later prefix change on it is seen by
// each node that was given it.
void XMLElement::SetNamespaceWithAttributes(Namespace& ns)
{
    pNamespace = &ns;
    for (SPtr<XML>& a : Attributes)
        a->SetNamespaceWithAttributes(ns);
}

// Text, comments and processing instructions don't count against simple content; a single child
// element does. An element without children is simple.
bool XMLElement::HasSimpleContent() const
{
    for (const SPtr<XML>& c : Children)
        if (c->IsElement()) return false;
    return true;
}

void XMLElement::AddChild(XML& node)
{
    if (!Children.PushBack(SPtr<XML>(&node))) Classes::ThrowMemoryError(GetVM());
}

// Answers whether placing node under this element would close a ring. With b inside a, adding a to
// b is caught on the way up from b; adding an element to itself is caught at the first step.
bool XMLElement::WouldCycle(XML& node)
{
    for (XML* up = this; up; up = up->GetParent())
        if (up == &node) return true;
    XMLElement* root = node.AsElement();
    // Searches down through node's child arrays for this element, on a stack of its own rather
    // than by recursion.
    if (!root) return false;
    // A node listed under one parent but parented to another hides a cycle from the walk up.
    std::vector<XMLElement*> stack{root};
    while (!stack.empty())
    {
        XMLElement* e = stack.back();
        stack.pop_back();
        for (const SPtr<XML>& c : e->Children)
        {
            if (c.GetPtr() == this) return true;
            if (XMLElement* ce = c->AsElement()) stack.push_back(ce);
        }
    }
    return false;
}

// The index must not exceed the current child count, which the callers check; a larger one would
// write past the array. Text nodes are copied, so the original stays where it was, while other
// nodes are themselves placed here and given this parent.
void XMLElement::InsertNode(uint64_t index, XML& node)
{
    SPtr<XML> placed;
    if (node.GetKind() == Kind_Text)
        placed = node.DeepCopy(this);
    else
    {
        placed = &node;
        node.SetParent(this);
    }
    if (!placed) return;
    // Adds an empty slot at the end and then shifts right from the back. Inserting x at 1 into [a,
    // b, c] goes through [a, b, c, _] and [a, b, b, c] to [a, x, b, c]. Shifting from the front
    // would overwrite children not yet moved.
    if (!Children.PushBack(SPtr<XML>()))
    {
        Classes::ThrowMemoryError(GetVM());
        return;
    }
    for (uint64_t i = Children.GetSize() - 1; i > index; --i)
        Children[i] = Children[i - 1];
    Children[index] = placed;
}

// Returns whether something was inserted. For a list, an exception part way leaves the earlier
// items in place, so the result can be true with an exception pending.
bool XMLElement::InsertChildAt(uint64_t index, const Value& value)
{
    VM& vm = GetVM();
    if (XMLList* list = Classes::AsXMLList(value))
    {
        // The list may be changed by the insertion (an item of it moved here): hold it.
        const Value hold = Classes::HoldValue(value);
        bool any = false;
        for (uint64_t i = 0; i < list->GetLength(); ++i)
        {
            XML& item = *list->GetItem(i);
            // Checked for each item just before it goes in, since the previous insertions may have
            // changed the tree.
            if (WouldCycle(item))
            {
                Classes::ThrowTypeError(vm, 1118);
                return any;
            }
            // Item i lands i places after the first, which keeps the list's order: two items
            // inserted at 1 take places 1 and 2.
            const uint64_t at = index + i;
            if (at > Children.GetSize()) continue;
            InsertNode(at, item);
            if (vm.IsException()) return any;
            any = true;
        }
        return any;
    }
    // Declared at this level because it holds the converted node, which must live until InsertNode
    // has taken a reference.
    Value converted;
    XML* node = Classes::AsXML(value);
    if (!node)
    {
        Classes::ConstructXML(vm, converted, 1, &value);
        if (vm.IsException()) return false;
        node = Classes::AsXML(converted);
        if (!node) return false;
    }
    if (WouldCycle(*node))
    {
        Classes::ThrowTypeError(vm, 1118);
        return false;
    }
    if (index > Children.GetSize()) return false;
    InsertNode(index, *node);
    return !vm.IsException();
}

namespace
{

// The child a reference names: a node, or a list of exactly one item.
XML* ReferenceNode(const Value& reference)
{
    if (XML* node = Classes::AsXML(reference)) return node;
    if (XMLList* list = Classes::AsXMLList(reference))
        return list->GetLength() == 1 ? list->GetItem(0) : nullptr;
    return nullptr;
}

} // namespace

// A null or undefined reference stands for the position before all children, so the value goes
// first. In InsertChildBefore it stands for the end, so the value goes last. A reference that
// isn't a child of this element inserts nothing.
bool XMLElement::InsertChildAfter(const Value& reference, const Value& value)
{
    if (reference.IsUndefined() || reference.IsNull()) return InsertChildAt(0, value);
    XML* node = ReferenceNode(reference);
    if (!node) return false;
    for (uint64_t i = 0; i < Children.GetSize(); ++i)
        if (Children[i].GetPtr() == node) return InsertChildAt(i + 1, value);
    return false;
}

bool XMLElement::InsertChildBefore(const Value& reference, const Value& value)
{
    if (reference.IsUndefined() || reference.IsNull()) return InsertChildAt(Children.GetSize(), value);
    XML* node = ReferenceNode(reference);
    if (!node) return false;
    for (uint64_t i = 0; i < Children.GetSize(); ++i)
        if (Children[i].GetPtr() == node) return InsertChildAt(i, value);
    return false;
}

// An index past the end is clamped to the count, so replacing child 9 of 3 appends at 3. A list
// takes the place of one child with its items; attributes and values that aren't XML become a text
// node.
bool XMLElement::ReplaceChild(uint64_t index, const Value& value)
{
    VM& vm = GetVM();
    const uint64_t count = Children.GetSize();
    if (index > count) index = count;
    if (Classes::AsXMLList(value))
    {
        // Removing the child may change the list or drop a reference it depends on, so the value
        // is held until the insertion is done.
        const Value hold = Classes::HoldValue(value);
        RemoveChildAt(index);
        return InsertChildAt(index, value);
    }
    XML* node = Classes::AsXML(value);
    SPtr<XML> placed;
    if (node && node->GetKind() != Kind_Attr)
    {
        if (node->IsElement() && WouldCycle(*node))
        {
            Classes::ThrowTypeError(vm, 1118);
            return false;
        }
        placed = node;
    }
    else
    {
        ASString text = vm.GetStringManager().CreateEmptyString();
        if (node)
            text = *node->GetValue();
        else if (!value.ToString(text))
            return false;
        placed = instance::XMLText::Create(vm, text, this);
        if (!placed) return false;
    }
    // The slot is added only now that the value is accepted.
    if (index == Children.GetSize() && !Children.PushBack(SPtr<XML>()))
    {
        Classes::ThrowMemoryError(vm);
        return false;
    }
    // The old child loses its parent link, except when it is being replaced by itself.
    if (XML* old = Children[index].GetPtr(); old && old != placed.GetPtr()) old->SetParent(nullptr);
    placed->SetParent(this);
    Children[index] = placed;
    return true;
}

// Accepts only a name that is an array index; others throw.
bool XMLElement::ReplaceChildAt(const Value& name, const Value& value)
{
    uint32_t index = 0;
    if (!GetArrayIndex(name, index))
    {
        Classes::ThrowTypeError(GetVM(), 1087);
        return false;
    }
    return ReplaceChild(index, value);
}

// Null removes all children. Parent links are cleared before the array lets go, so a removed node
// that is still referenced elsewhere doesn't keep pointing here.
void XMLElement::RemoveChild(XML* node)
{
    if (!node)
    {
        for (SPtr<XML>& c : Children)
            c->SetParent(nullptr);
        Children.Clear();
        return;
    }
    for (uint64_t i = 0; i < Children.GetSize(); ++i)
        if (Children[i].GetPtr() == node)
        {
            RemoveChildAt(i);
            return;
        }
}

void XMLElement::RemoveChildAt(uint64_t index)
{
    if (index >= Children.GetSize()) return;
    // Holds the node for the rest of the call, so dropping the array's reference can't destroy it
    // in the middle of RemoveAt.
    const SPtr<XML> removed = Children[index];
    removed->SetParent(nullptr);
    Children.RemoveAt(index);
}

// Joins neighbouring text children into the first of them and drops blank text that would start a
// run. "a", " ", "b" become "a b", but " ", "a" become just "a", as the blank has no run to join.
// It works on this element's own children and doesn't go down into nested elements.
void XMLElement::Normalize()
{
    VM& vm = GetVM();
    XML* run = nullptr;
    for (uint64_t i = 0; i < Children.GetSize();)
    {
        XML& child = *Children[i];
        if (child.GetKind() != Kind_Text)
        {
            // A child of another kind ends the run, so text on either side of an element stays
            // apart.
            run = nullptr;
            ++i;
            continue;
        }
        if (run)
        {
            if (child.GetText().GetSize() != 0) run->SetText(run->GetText() + child.GetText());
            // Only after the text was appended, as removal may free the child. The index stays put
            // because the next child moves into this place.
            RemoveChildAt(i);
            continue;
        }
        const ASString& text = child.GetText();
        if (text.GetSize() == 0 || Classes::TrimXMLWhitespace(vm, text).GetSize() == 0)
        {
            RemoveChildAt(i);
            continue;
        }
        run = &child;
        ++i;
    }
}

// Keeps at most one declaration for the prefix. If p is bound to one URI and ns binds p to
// another, the old entry goes and a copy of ns is appended; with the same URI the old entry stays.
// A namespace with an undefined prefix can't be declared and is ignored.
void XMLElement::AddInScopeNamespace(Namespace& ns)
{
    const Value& prefix = ns.GetPrefix();
    if (prefix.IsUndefined()) return;
    const bool emptyPrefix = !IsPrefixString(prefix) || prefix.AsString().GetSize() == 0;
    // An element in no namespace can't take a default one, as its unprefixed name would then fall
    // into that namespace.
    if (emptyPrefix && pNamespace->GetUri().GetSize() == 0) return;
    bool kept = false;
    for (uint64_t i = 0; i < Declarations.GetSize(); ++i)
        if (XMLSamePrefix(Declarations[i]->GetPrefix(), prefix))
        {
            if (Declarations[i]->GetUri() != ns.GetUri())
                Declarations.RemoveAt(i);
            else
                kept = true;
            break;
        }
    if (!kept)
    {
        SPtr<Namespace> made = Classes::CopyNamespace(GetVM(), ns);
        if (!made) return;
        if (!Declarations.PushBack(made))
        {
            Classes::ThrowMemoryError(GetVM());
            return;
        }
    }
    // The element's and attributes' own namespaces give up this prefix, since it now belongs to
    // the declaration. Their URIs stay as they are.
    if (XMLSamePrefix(pNamespace->GetPrefix(), prefix)) pNamespace->SetPrefix(Value::GetUndefined());
    for (SPtr<XML>& a : Attributes)
        if (XMLSamePrefix(a->GetNamespace().GetPrefix(), prefix))
            a->GetNamespace().SetPrefix(Value::GetUndefined());
}

// Removes the matching declaration from this element and its descendants. A value that isn't a
// namespace is read as a URI with an undefined prefix, which matches by URI alone whatever prefix
// a declaration has.
void XMLElement::RemoveNamespace(const Value& value)
{
    VM& vm = GetVM();
    SPtr<Namespace> ns;
    if (value.GetKind() == Value::kNamespace && value.GetNamespace())
        ns = value.GetNamespace();
    else
    {
        ASString uri = vm.GetStringManager().CreateEmptyString();
        if (!value.ToString(uri)) return;
        ns = Namespace::Make(vm, NS_Public, uri, Value::GetUndefined());
        if (!ns)
        {
            Classes::ThrowMemoryError(vm);
            return;
        }
    }
    const Value& prefix = ns->GetPrefix();
    std::vector<XMLElement*> stack{this};
    while (!stack.empty())
    {
        XMLElement* e = stack.back();
        stack.pop_back();
        bool used = XMLSameSpace(*ns, e->GetNamespace());
        for (const SPtr<XML>& a : e->Attributes)
            used = used || XMLSameSpace(*ns, a->GetNamespace());
        // An element whose name or attribute uses the namespace keeps its declaration, and its
        // whole subtree is skipped because its children aren't pushed.
        if (used) continue;
        for (uint64_t i = 0; i < e->Declarations.GetSize(); ++i)
        {
            const Namespace& d = *e->Declarations[i];
            if (d.GetUri() == ns->GetUri() && (prefix.IsUndefined() || XMLSamePrefix(d.GetPrefix(), prefix)))
            {
                e->Declarations.RemoveAt(i);
                // At most one declaration is removed per element. Stopping here also means the
                // loop doesn't go on over an array that has just shifted.
                break;
            }
        }
        for (uint64_t i = e->Children.GetSize(); i-- > 0;)
            if (XMLElement* c = e->Children[i]->AsElement()) stack.push_back(c);
    }
}

} // namespace instance

} // namespace Lodestone::Fx::AS3
