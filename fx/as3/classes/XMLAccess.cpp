// The E4X reads of nodes and lists: the name test, the lists a name makes (with their targets),
// get, has, delete, the with-scope look-up and the descendant search.
#include "fx/as3/classes/XML.h"

#include "fx/as3/vm/TopLevel.h"

#include <utility>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace
{

// The attribute mark is a bit in the multiname's kind, not part of its string, so a leading @ must
// have been stripped into that bit before this can see it.
bool IsAttributeName(const Multiname& mn)
{
    return (mn.GetKind() & Multiname::Flag_Attribute) != 0;
}

// An element index: attribute names never are.
bool ChildIndexOf(const Multiname& mn, uint32_t& index)
{
    // index holds a usable value only when this returns true. A name such as @0 stays an attribute
    // name and goes on to the name test.
    return !IsAttributeName(mn) && GetArrayIndex(mn.GetName(), index, IndexNames::Array);
}

bool IsStringName(const Value& name)
{
    return name.IsString() && !name.IsNull();
}

// A member of the class's own traits answers before the tree does when it is an accessor (the
// prototype) or a method named in its own namespace (AS3::name); a method found through an open
// namespace set leaves the name to the tree, so x.name reads children. found tells which.
bool ReadFixed(Object& o, const Multiname& mn, Value& result, bool& found)
{
    // There are three outcomes: true with found set means result holds the value, true without
    // found sends the caller on to the tree, and false means the read failed or an exception is
    // pending.
    found = false;
    if (IsAttributeName(mn)) return true;
    VM& vm = o.GetVM();
    int64_t index = -1;
    SlotInfo* slot = vm.FindFixedProperty(o.GetTraits(), mn, index, &o);
    if (!slot) return !vm.IsException();
    if (slot->GetBindingType() == SlotInfo::BT_Code && mn.GetNamespaceSet()) return true;
    found = true;
    // The value is read into a local first, so a failed read leaves the caller's result untouched.
    Value v;
    const bool ok = slot->GetBindingType() < SlotInfo::BT_Code
                        ? slot->GetSlotValue(v, &o)
                        : slot->GetValue(v, vm, Value::ConstructObject(&o), nullptr, false);
    if (ok) result.Swap(v);
    return ok;
}

} // namespace

namespace instance
{

// Boils the multiname down to one rule, so that testing a node takes a few pointer compares
// instead of a fresh namespace resolution per node.
XMLNameTest::XMLNameTest(VM& vm, const Multiname& mn)
{
    const Value& name = mn.GetName();
    // A null or non-string name leaves the test unusable. Matches checks this flag before it looks
    // at the other fields.
    Usable = IsStringName(name);
    if (!Usable) return;
    Any = mn.IsAnyType();
    Name = name.GetStringNode();
    Attribute = IsAttributeName(mn);
    Namespace* defaultNs = vm.GetDefaultXMLNamespace();
    // The default XML namespace applies to elements only; an unprefixed attribute is in no
    // namespace, so attributes fall back to the public one.
    const Namespace& d = defaultNs && !Attribute ? *defaultNs : vm.GetPublicNamespace();
    DefaultUri = d.GetUri().GetNode();
    if (const NamespaceSet* set = mn.GetNamespaceSet())
    {
        if (Any)
            Rule = Space::All;
        else if (mn.ContainsNamespace(vm.GetPublicNamespace()))
        {
            Rule = Space::Set;
            Set = set;
        }
        else
        {
            // A set without the public namespace is not searched entry by entry: the node must
            // have the fallback namespace's URI and also its kind.
            Rule = Space::UriAndKind;
            Uri = DefaultUri;
            Kind = NamespaceKind(d.GetKind());
        }
        return;
    }
    if (const Namespace* s = mn.GetNamespace())
    {
        // With a default namespace of urn:a, a child name in the empty public namespace is looked
        // up in urn:a, while an attribute name there keeps the empty URI. A namespace of another
        // kind uses the fallback URI too.
        const bool own = s->GetKind() == NS_Public && (Attribute || s->GetUri().GetSize() != 0);
        Rule = Space::Uri;
        Uri = own ? s->GetUri().GetNode() : DefaultUri;
        return;
    }
    // A name with neither a set nor a namespace matches in every namespace; MakeXMLMethodName
    // relies on this for "*".
    Rule = Space::All;
}

bool XMLNameTest::MatchesSpace(const Namespace& n) const
{
    // URIs are compared by string node, not by text, which holds only while equal strings share
    // one node.
    const ASStringNode* uri = n.GetUri().GetNode();
    switch (Rule)
    {
    case Space::All:
        return true;
    case Space::Uri:
        return uri == Uri;
    case Space::UriAndKind:
        return uri == Uri && n.GetKind() == Kind;
    case Space::Set:
        for (uint64_t i = 0; i < Set->GetSize(); ++i)
        {
            const Namespace& s = *Set->Get(i);
            if (s.GetKind() != NS_Public) continue;
            const ASStringNode* su = s.GetUri().GetNode();
            // An empty entry in the set stands for the fallback URI. With the set {"", urn:b} and
            // the default urn:a, nodes in urn:a and urn:b match, but a node in no namespace does
            // not.
            if (s.GetUri().GetSize() != 0 ? su == uri : uri == DefaultUri) return true;
        }
        return false;
    }
    return false;
}

bool XMLNameTest::Matches(const XML& node) const
{
    if (!Usable) return false;
    if (!Any && node.GetText().GetNode() != Name) return false;
    return MatchesSpace(node.GetNamespace());
}

bool XMLNameTest::MatchesChild(const XML& node) const
{
    // Text nodes keep their content where elements keep their name, so without the element check a
    // text reading "name" would answer x.name. Only the wildcard lets other kinds of node through.
    return (Any || node.IsElement()) && Matches(node);
}

namespace
{

// False means the memory error has already been raised, so callers stop at once and add no error
// of their own.
bool AppendOrFail(XMLList& list, XML& node)
{
    if (list.Append(node)) return true;
    Classes::ThrowMemoryError(list.GetVM());
    return false;
}

} // namespace

// ---- nodes

bool XML::AppendMatching(const Multiname& mn, XMLList& list)
{
    // The version for nodes without children acts as a list of one: index 0 adds the node itself
    // and any other name adds nothing.
    uint32_t index = 0;
    return ChildIndexOf(mn, index) && index == 0 && AppendOrFail(list, *this);
}

bool XMLElement::AppendMatching(const Multiname& mn, XMLList& list)
{
    uint32_t index = 0;
    // Here an index picks a child, whereas in GetProperty index 0 is the node itself. Both
    // GetProperty methods deal with indices before they call this.
    if (ChildIndexOf(mn, index)) return index < Children.GetSize() && AppendOrFail(list, *Children[index]);
    const XMLNameTest test(GetVM(), mn);
    if (test.IsAttribute())
    {
        // The attribute branch returns true even when nothing matched; the child branch below
        // reports whether it added anything.
        for (const SPtr<XML>& a : Attributes)
            if (test.Matches(*a) && !AppendOrFail(list, *a)) return false;
        return true;
    }
    // Room for every child up front, trimmed after: one block instead of one per growth step.
    XMLNodeArray& items = list.GetItems();
    // The list may already hold nodes from earlier calls, so both the reservation and the result
    // are measured from this count.
    const uint64_t before = items.GetSize();
    if (before + Children.GetSize() > items.GetCapacity() && !items.Reserve(before + Children.GetSize()))
    {
        Classes::ThrowMemoryError(GetVM());
        return false;
    }
    for (const SPtr<XML>& c : Children)
        if (test.MatchesChild(*c) && !AppendOrFail(list, *c)) return false;
    // With a capacity of 100 and 3 nodes kept, 100 is over 2 * 3 + 4 = 10 and the block is cut to
    // 3. With a capacity of 5 and 1 node, 5 is not over 6 and it stays. A failed trim costs only
    // the spare room.
    if (items.GetCapacity() > 2 * items.GetSize() + 4) (void)items.Reserve(items.GetSize());
    return items.GetSize() != before;
}

// Only children are searched, even when the name carries the attribute flag.
void XMLElement::AppendChildrenByName(const Multiname& mn, XMLList& list)
{
    uint32_t index = 0;
    if (ChildIndexOf(mn, index))
    {
        if (index < Children.GetSize()) (void)AppendOrFail(list, *Children[index]);
        return;
    }
    const XMLNameTest test(GetVM(), mn);
    for (const SPtr<XML>& c : Children)
        if (test.MatchesChild(*c) && !AppendOrFail(list, *c)) return;
}

void XMLElement::AppendChildrenOfKind(XMLList& list, NodeKind kind, const ASString* name)
{
    // The name filters processing instructions only, by their target. A null name, "" and "*"
    // accept every target, and for other kinds the name is ignored.
    const bool anyTarget = !name || kind != Kind_ProcInstr || name->GetSize() == 0 ||
                           (name->GetSize() == 1 && name->ToCStr()[0] == '*');
    for (const SPtr<XML>& c : Children)
    {
        // Kind_Base serves as the wildcard here and lets children of every kind through.
        if (kind != Kind_Base && c->GetKind() != kind) continue;
        if (!anyTarget && c->GetText() != *name) continue;
        if (!AppendOrFail(list, *c)) return;
    }
}

// Gives the position of the first match, or -1 both when nothing matches and when the name is
// unusable.
int64_t XMLElement::FindAttributeIndex(const Multiname& mn)
{
    const XMLNameTest test(GetVM(), mn);
    if (!test.IsUsable()) return -1;
    for (uint64_t i = 0; i < Attributes.GetSize(); ++i)
        if (test.Matches(*Attributes[i])) return int64_t(i);
    return -1;
}

// Appends without looking for an attribute of the same name, so use FindAttributeIndex beforehand
// where a duplicate matters.
void XMLElement::AddAttribute(Namespace& ns, const ASString& name, const ASString& value)
{
    SPtr<XMLAttr> made = Classes::MakeXMLAttr(GetVM(), ns, name, value, this);
    if (made && !Attributes.PushBack(SPtr<XML>(made.GetPtr()))) Classes::ThrowMemoryError(GetVM());
}

bool XML::GetProperty(const Multiname& mn, Value& result)
{
    VM& vm = GetVM();
    bool fixed = false;
    // The order decides who answers: the class's fixed members, then an index, then the tree.
    if (!ReadFixed(*this, mn, result, fixed) || fixed) return fixed && !vm.IsException();
    uint32_t index = 0;
    if (ChildIndexOf(mn, index))
    {
        // A single node acts as a list of length one: x[0] is x itself and x[1] is not found.
        if (index != 0) return false;
        result.SetObject(this);
        return true;
    }
    if (!IsElement()) return false;
    SPtr<XMLList> list = Classes::MakeListForName(vm, *this, mn);
    if (!list) return false;
    // AppendMatching returns false for an empty match as well as for a memory failure, so the
    // pending exception, not its result, tells the two apart.
    const bool found = AppendMatching(mn, *list);
    if (vm.IsException()) return false;
    result.SetObject(list.GetPtr());
    // An attribute read answers its (possibly empty) list; so does a child read, E4X's [[Get]].
    (void)found;
    return true;
}

bool XML::HasProperty(const Multiname& mn, bool checkPrototypes)
{
    XMLElement* e = AsElement();
    if (!e) return Instance::HasProperty(mn, checkPrototypes);
    uint32_t index = 0;
    if (ChildIndexOf(mn, index)) return index == 0;
    const XMLNameTest test(GetVM(), mn);
    if (test.IsAttribute())
    {
        for (const SPtr<XML>& a : e->GetAttributes())
            if (test.Matches(*a)) return true;
        return false;
    }
    for (const SPtr<XML>& c : e->GetChildren())
        if (test.MatchesChild(*c)) return true;
    // The class's members and the prototype's functions are there too.
    return Instance::HasProperty(mn, checkPrototypes);
}

// Looks at the tree alone, never at class members or the prototype. The string "@id" is turned
// into the attribute id, and "0" is tested as an element name, not as an index.
bool XML::HasOwnName(const ASString& name)
{
    if (name.GetSize() == 0 || !IsElement()) return false;
    Multiname mn(&GetVM().GetPublicNamespace(), Value::ConstructString(name));
    mn.StripAttributePrefix();
    const XMLNameTest test(GetVM(), mn);
    XMLElement& e = *AsElement();
    if (test.IsAttribute())
    {
        for (const SPtr<XML>& a : e.GetAttributes())
            if (test.Matches(*a)) return true;
        return false;
    }
    for (const SPtr<XML>& c : e.GetChildren())
        if (test.MatchesChild(*c)) return true;
    return false;
}

bool XML::DeleteProperty(const Multiname& mn)
{
    XMLElement* e = AsElement();
    if (!e) return Instance::DeleteProperty(mn);
    const XMLNameTest test(GetVM(), mn);
    XMLNodeArray& nodes = test.IsAttribute() ? e->GetAttributes() : e->GetChildren();
    // The position advances only when nothing is removed: if nodes 1 and 2 both match, removing 1
    // moves the other into its place, where the next pass finds it.
    for (uint64_t i = 0; i < nodes.GetSize();)
    {
        XML& n = *nodes[i];
        if (test.IsAttribute() ? test.Matches(n) : test.MatchesChild(n))
        {
            // The parent link is cleared first because RemoveAt may drop the last reference to the
            // node and leave n dangling.
            n.SetParent(nullptr);
            nodes.RemoveAt(i);
        }
        else
            ++i;
    }
    return true;
}

PropRef XML::FindDynamicSlot(const Multiname& mn)
{
    PropRef ref;
    XMLElement* e = AsElement();
    if (!e) return Instance::FindDynamicSlot(mn);
    const XMLNameTest test(GetVM(), mn);
    const XMLNodeArray& nodes = test.IsAttribute() ? e->GetAttributes() : e->GetChildren();
    for (const SPtr<XML>& n : nodes)
        if (test.IsAttribute() ? test.Matches(*n) : test.MatchesChild(*n))
        {
            // The reference names this node as the holder, not the matched child, so the first
            // match settles the question. Without a match the default reference is returned.
            ref.SetThroughHolder(Value::ConstructObject(this));
            break;
        }
    return ref;
}

// Walks the tree in document order with its own stack, so deep nesting cannot exhaust the call
// stack. For a root holding b (which holds c) and d, a wildcard yields b, c, d. The root is not
// tested itself, but its attributes are.
void XML::AppendDescendants(XMLList& list, const Multiname& mn)
{
    XMLElement* root = AsElement();
    if (!root) return;
    const XMLNameTest test(GetVM(), mn);
    if (!test.IsUsable()) return;
    const bool attribute = test.IsAttribute();
    auto attributes = [&](XMLElement& e)
    {
        for (const SPtr<XML>& a : e.GetAttributes())
            if (test.Matches(*a) && !AppendOrFail(list, *a)) return false;
        return true;
    };
    if (attribute && !attributes(*root)) return;
    std::vector<std::pair<XMLElement*, uint64_t>> stack{{root, 0}};
    while (!stack.empty())
    {
        // e and next refer into the vector, and the emplace_back below may move its storage. next
        // is therefore advanced before the push, and neither is used after it.
        auto& [e, next] = stack.back();
        const XMLNodeArray& children = e->GetChildren();
        if (next >= children.GetSize())
        {
            stack.pop_back();
            continue;
        }
        XML& child = *children[next++];
        if (!attribute && test.MatchesChild(child) && !AppendOrFail(list, child)) return;
        if (XMLElement* ce = child.AsElement())
        {
            if (attribute && !attributes(*ce)) return;
            if (ce->GetChildren().GetSize() != 0) stack.emplace_back(ce, 0);
        }
    }
}

bool XML::GetDescendants(Object& list, const Multiname& mn)
{
    XMLList* target = Classes::AsXMLList(Value::ConstructObject(&list));
    if (!target) return true;
    AppendDescendants(*target, mn);
    return !GetVM().IsException();
}

// ---- lists

Namespace* XMLList::FindTargetNamespaceByURI(const ASString& uri) const
{
    // Climbs from target to target: a list on the way answers if its own target namespace has the
    // URI, and the first node reached ends the search with its own look-up. The loop ends only if
    // the chain has no cycle.
    Object* at = pTargetObject.GetPtr();
    while (at)
    {
        const Value v = Value::ConstructObject(at);
        if (XML* node = Classes::AsXML(v)) return node->FindNamespaceByURI(uri, nullptr);
        XMLList* list = Classes::AsXMLList(v);
        if (!list) return nullptr;
        if (Namespace* ns = list->GetTargetNamespace(); ns && ns->GetUri() == uri) return ns;
        at = list->GetTargetObject();
    }
    return nullptr;
}

bool XMLList::GetProperty(const Multiname& mn, Value& result)
{
    VM& vm = GetVM();
    bool fixed = false;
    if (!ReadFixed(*this, mn, result, fixed) || fixed) return fixed && !vm.IsException();
    uint32_t index = 0;
    if (ChildIndexOf(mn, index))
    {
        if (index >= Items.GetSize()) return false;
        result.SetObject(Items[index].GetPtr());
        return true;
    }
    SPtr<XMLList> list = Classes::MakeListForName(vm, *this, mn);
    if (!list) return false;
    if (IsAttributeName(mn))
    {
        for (uint64_t i = 0; i < Items.GetSize(); ++i)
        {
            // The counted reference keeps the item alive during the call, whatever happens to the
            // list.
            const SPtr<XML> item = Items[i];
            (void)item->AppendMatching(mn, *list);
            if (vm.IsException()) return false;
        }
    }
    else
    {
        // One test is built for the whole list instead of one per item. An unusable name skips the
        // loop and gives an empty list.
        const XMLNameTest test(vm, mn);
        for (uint64_t i = 0; i < Items.GetSize() && test.IsUsable(); ++i)
            if (XMLElement* e = Items[i]->AsElement())
                for (const SPtr<XML>& c : e->GetChildren())
                    if (test.MatchesChild(*c) && !AppendOrFail(*list, *c)) return false;
    }
    result.SetObject(list.GetPtr());
    return true;
}

bool XMLList::HasProperty(const Multiname& mn, bool checkPrototypes)
{
    uint32_t index = 0;
    if (ChildIndexOf(mn, index)) return index < Items.GetSize();
    // Only elements are asked, so a list of text nodes has no named properties. Each element also
    // reports class members, not just its children.
    for (uint64_t i = 0; i < Items.GetSize(); ++i)
        if (Items[i]->IsElement() && Items[i]->HasProperty(mn, checkPrototypes)) return true;
    return false;
}

bool XMLList::DeleteProperty(const Multiname& mn)
{
    VM& vm = GetVM();
    uint32_t index = 0;
    if (ChildIndexOf(mn, index))
    {
        if (index >= Items.GetSize()) return true;
        // The parent may hold the only other reference, so the item is kept alive here while it is
        // detached.
        const SPtr<XML> item = Items[index];
        if (XML* parent = item->GetParent())
        {
            if (item->GetKind() == XML::Kind_Attr)
            {
                Multiname an(&item->GetNamespace(), Value::ConstructString(item->GetText()));
                // Without the flag the parent would delete child elements of that name instead of
                // the attribute.
                an.SetKind(an.GetKind() | Multiname::Flag_Attribute);
                (void)parent->DeleteProperty(an);
            }
            else if (uint64_t at = 0; parent->IsElement() && item->GetChildIndex(at))
                parent->AsElement()->RemoveChildAt(at);
        }
        if (index < Items.GetSize()) Items.RemoveAt(index);
        return !vm.IsException();
    }
    // Deleting by name removes matches inside each element; the items themselves stay in the list.
    for (uint64_t i = 0; i < Items.GetSize(); ++i)
        if (Items[i]->IsElement())
        {
            const SPtr<XML> item = Items[i];
            if (!item->DeleteProperty(mn)) return false;
        }
    return true;
}

void XMLList::AppendDescendants(XMLList& list, const Multiname& mn)
{
    for (uint64_t i = 0; i < Items.GetSize() && !GetVM().IsException(); ++i)
        Items[i]->AppendDescendants(list, mn);
}

bool XMLList::GetDescendants(Object& list, const Multiname& mn)
{
    XMLList* target = Classes::AsXMLList(Value::ConstructObject(&list));
    if (!target) return true;
    AppendDescendants(*target, mn);
    return !GetVM().IsException();
}

} // namespace instance

namespace Classes
{

// Makes an empty list that remembers the owner and the name it was read by. A non-string name
// gives a list without a target, and a failed creation gives null, which callers must check.
SPtr<instance::XMLList> MakeListForName(VM& vm, Object& owner, const Multiname& mn)
{
    SPtr<instance::XMLList> list = instance::XMLList::Create(vm);
    if (!list || !IsStringName(mn.GetName())) return list;
    Namespace* ns = mn.GetNamespace();
    if (!ns) ns = vm.GetDefaultXMLNamespace();
    if (!ns) ns = &vm.GetPublicNamespace();
    // A namespace without a known prefix is swapped for one with the same URI found from the
    // owner, so the target can carry the declared prefix.
    if (ns->GetPrefix().IsUndefined())
    {
        const Value o = Value::ConstructObject(&owner);
        Namespace* found = nullptr;
        if (instance::XML* node = AsXML(o))
            found = node->FindNamespaceByURI(ns->GetUri(), nullptr);
        else if (instance::XMLList* l = AsXMLList(o))
            found = l->FindTargetNamespaceByURI(ns->GetUri());
        if (found) ns = found;
    }
    list->SetTarget(&owner, mn.GetName(), ns, IsAttributeName(mn));
    return list;
}

// Turns a method argument into a multiname. False means that converting the value to a string
// failed, and result is then not set.
bool MakeXMLMethodName(VM& vm, const Value& v, bool attribute, Multiname& result)
{
    if (v.IsQNameObject())
        result = Multiname::FromValue(nullptr, v);
    else if (v.GetKind() == Value::kInt || v.GetKind() == Value::kUInt || v.GetKind() == Value::kNumber)
        result = Multiname(&vm.GetPublicNamespace(), v);
    else
    {
        ASString name = vm.GetStringManager().CreateEmptyString();
        if (!v.ToString(name)) return false;
        result = Multiname(nullptr, Value::ConstructString(name));
        result.StripAttributePrefix();
        const ASString& stripped = result.GetName().AsString();
        const bool any = stripped.GetSize() == 1 && stripped.ToCStr()[0] == '*';
        Namespace* ns = vm.GetDefaultXMLNamespace();
        if (attribute || !ns || (result.GetKind() & Multiname::Flag_Attribute)) ns = &vm.GetPublicNamespace();
        // "*" is left without a namespace, so the name test accepts every namespace; other names
        // get the default one, or the public one for attributes.
        if (!any) result.SetNamespace(ns);
    }
    // The flag is added last because each branch above overwrites result, kind included.
    if (attribute) result.SetKind(result.GetKind() | Multiname::Flag_Attribute);
    return true;
}

} // namespace Classes

} // namespace Lodestone::Fx::AS3
