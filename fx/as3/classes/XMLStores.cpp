// Name matching, the list operations and the property stores of XML nodes and lists:
// assignment to a child name, an attribute name or an index changes the tree.
#include "fx/as3/classes/XML.h"

#include "fx/as3/vm/TopLevel.h"

#include <cstdio>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

// Carries out script assignments on XML elements and lists. An element store deep-copies the value
// here first, folds duplicate matches into one, then writes the attribute or child. A list
// remembers the object and name it was read from. A store by name goes to its single item, which
// ResolveValue builds when the list is empty; a store by index replaces or appends an item and
// updates the parent element too. Lists and trees share nodes, so both sides must change together.
// A false return may come without a pending exception, for example when an empty list has no
// target to build from.
bool CopyForStore(VM& vm, const Value& value, Value& result)
{
    if (instance::XML* node = AsXML(value))
    {
        SPtr<instance::XML> copy = node->DeepCopy(nullptr);
        if (!copy) return false;
        result.SetObject(copy.GetPtr());
        return true;
    }
    if (instance::XMLList* list = AsXMLList(value))
    {
        SPtr<instance::XMLList> copy = list->DeepCopy(nullptr);
        if (!copy) return false;
        result.SetObject(copy.GetPtr());
        return true;
    }
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!value.ToString(text)) return false;
    result.SetString(text);
    return true;
}

} // namespace Classes

namespace instance
{

namespace
{

bool IsAttributeName(const Multiname& mn)
{
    return (mn.GetKind() & Multiname::Flag_Attribute) != 0;
}

// The namespace a new node of mn's name takes: the default XML namespace for a set (or, with
// orNone, no namespace), else mn's own; the public namespace when that gives none.
Namespace& NamespaceForNew(VM& vm, const Multiname& mn, bool orNone)
{
    Namespace* ns = nullptr;
    const bool set = (mn.GetKind() & Multiname::Flag_NamespaceSet) != 0;
    // With orNone, a name that carries no namespace is treated like a set, so a new child for x.a
    // = 1 takes the default XML namespace. Attributes pass false, and without a namespace they end
    // up in the public one.
    if (set || (orNone && !mn.GetNamespace()))
        ns = vm.GetDefaultXMLNamespace();
    else
        ns = mn.GetNamespace();
    return ns ? *ns : vm.GetPublicNamespace();
}

} // namespace

// Attribute tests, child matching and attribute stores all come through here, so they agree on
// which nodes a name selects.
bool XML::Match(const Multiname& mn)
{
    return XMLNameTest(GetVM(), mn).Matches(*this);
}

namespace
{

// A child matches only as an element, unless the name is the any-name.
bool MatchChild(XML& child, const Multiname& mn)
{
    return (child.IsElement() || mn.IsAnyType()) && child.Match(mn);
}

} // namespace

bool XMLElement::HasAttribute(const Multiname& mn)
{
    if (!mn.GetName().IsString()) return false;
    for (const SPtr<XML>& a : Attributes)
        if (a->Match(mn)) return true;
    return false;
}

// Attributes appended before a failure stay in the list; the pending exception is the only sign
// that it is incomplete.
void XMLElement::AppendAttributes(XMLList& list)
{
    for (const SPtr<XML>& a : Attributes)
        if (!list.Append(*a))
        {
            Classes::ThrowMemoryError(GetVM());
            return;
        }
}

// Attributes and children take separate halves, but both keep the first match in document order,
// drop the later ones, and make a node when nothing matches.
bool XMLElement::SetProperty(const Multiname& mn, const Value& value)
{
    VM& vm = GetVM();
    StringManager& sm = vm.GetStringManager();
    uint32_t index = 0;
    // An element is not a list, so x[0] = v raises error 1087 before anything is copied or
    // changed.
    if (GetArrayIndex(mn.GetName(), index))
    {
        Classes::ThrowTypeError(vm, 1087);
        return false;
    }
    Value c;
    // The copy comes before any removal because the value may belong to this element: x.a = x.b
    // must not move b, and x.a = x must not put x inside itself.
    if (!Classes::CopyForStore(vm, value, c)) return false;

    if (IsAttributeName(mn))
    {
        ASString text = sm.CreateEmptyString();
        // An attribute holds only text, so a list is flattened with single spaces: items "a" and
        // "b" give "a b", and an empty list gives an empty string.
        if (XMLList* list = Classes::AsXMLList(c))
        {
            XMLBuffer joined(vm);
            for (uint64_t i = 0; i < list->GetLength(); ++i)
            {
                if (i > 0) joined.Append(" ", 1);
                list->GetItem(i)->AppendStringValue(joined, 0);
            }
            if (!joined.Finish(vm, text)) return false;
        }
        else if (XML* node = Classes::AsXML(c))
        {
            if (!node->MakeString(text)) return false;
        }
        else
            text = c.AsString();

        XMLAttr* found = nullptr;
        if (mn.GetName().IsString())
            for (uint64_t i = 0; i < Attributes.GetSize();)
            {
                XML& a = *Attributes[i];
                if (!a.Match(mn))
                {
                    ++i;
                    continue;
                }
                if (!found)
                {
                    found = static_cast<XMLAttr*>(&a);
                    ++i;
                    continue;
                }
                a.SetParent(nullptr);
                Attributes.RemoveAt(i);
            }
        // The any-name (x.@* = v) sets the attributes there are and creates none.
        if (!found && mn.IsAnyType()) return !vm.IsException();
        if (!found)
        {
            ASString name = sm.CreateEmptyString();
            if (!mn.GetName().ToString(name)) return false;
            Namespace& ns = NamespaceForNew(vm, mn, false);
            SPtr<XMLAttr> made = Classes::MakeXMLAttr(vm, ns, name, text, this);
            if (!made) return false;
            if (!Attributes.PushBack(SPtr<XML>(made.GetPtr())))
            {
                Classes::ThrowMemoryError(vm);
                return false;
            }
            // The namespace of a new attribute is brought into scope on this element as well.
            AddInScopeNamespace(ns);
            found = made.GetPtr();
        }
        found->SetValue(text);
        return !vm.IsException();
    }

    ASString name = sm.CreateEmptyString();
    if (!mn.GetName().ToString(name)) return false;
    // Plain text stored under a real name goes inside the matching element. Nodes, lists and
    // stores to the any-name replace the matching child itself.
    const bool primitive = !Classes::AsXML(c) && !Classes::AsXMLList(c) && !mn.IsAnyType();
    int64_t at = -1;
    // Walking backwards leaves the lowest match in at, and removals never shift an index still to
    // be visited. With matches at 1 and 3, at becomes 3, then child 3 is removed and at becomes 1.
    for (uint64_t k = Children.GetSize(); k-- > 0;)
        if (MatchChild(*Children[k], mn))
        {
            if (at >= 0) RemoveChildAt(uint64_t(at));
            at = int64_t(k);
        }
    // With no match, at is one past the last child, and ReplaceChild is relied on to append there.
    // A plain value first needs an empty element of that name to hold it.
    if (at < 0)
    {
        at = int64_t(Children.GetSize());
        if (primitive)
        {
            Namespace& ns = NamespaceForNew(vm, mn, true);
            SPtr<XMLElement> y = instance::XMLElement::Create(vm, ns, name, this);
            if (!y) return false;
            Value yv;
            yv.SetObject(y.GetPtr());
            if (!ReplaceChild(uint64_t(at), yv)) return false;
            y->AddInScopeNamespace(ns);
        }
    }
    if (primitive)
    {
        XML& child = *Children[uint64_t(at)];
        XMLElement* e = child.AsElement();
        if (e) e->RemoveChild(nullptr);
        // An empty string adds no text node, so x.a = "" leaves a childless element rather than
        // one with an empty text child.
        if (c.AsString().GetSize() != 0 && e) return e->ReplaceChild(0, c);
        return true;
    }
    return ReplaceChild(uint64_t(at), c);
}

// Unlike SetProperty, this adopts the given nodes themselves instead of copies, which is why it
// has to check for cycles. The old children are gone even when that check fails.
void XMLElement::SetChildren(const Value& value)
{
    VM& vm = GetVM();
    // The value may be one of the current children, and clearing them could drop its last
    // reference.
    const Value hold = Classes::HoldValue(value);
    Children.Clear();
    // Walks from this element up to the root: with a > b > c, giving a to c as a child is refused
    // because a is met on the way up. The element itself counts too.
    auto closesCycle = [this](XML& node)
    {
        for (XML* up = this; up; up = up->GetParent())
            if (up == &node) return true;
        return false;
    };
    if (XML* node = Classes::AsXML(value))
    {
        if (closesCycle(*node))
        {
            Classes::ThrowTypeError(vm, 1118);
            return;
        }
        node->SetParent(this);
        AddChild(*node);
        return;
    }
    if (XMLList* list = Classes::AsXMLList(value))
    {
        // The whole list is checked before the first AddChild, so a cycle in a later item leaves
        // no earlier item among the children.
        for (uint64_t i = 0; i < list->GetLength(); ++i)
        {
            XML& item = *list->GetItem(i);
            if (closesCycle(item))
            {
                Classes::ThrowTypeError(vm, 1118);
                return;
            }
            item.SetParent(this);
        }
        for (uint64_t i = 0; i < list->GetLength(); ++i)
            AddChild(*list->GetItem(i));
        return;
    }
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!value.ToString(text)) return;
    SPtr<XML> made = instance::XMLText::Create(vm, text, this);
    if (made) AddChild(*made);
}

// ---- XMLList

void XMLList::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // The target may be a node or another list that has a target of its own, so the collector has
    // to follow it as well as the items.
    Instance::ForEachChild_GC(collector, visitor);
    pTargetObject.Visit(collector, visitor);
    pTargetNamespace.Visit(collector, visitor);
    for (SPtr<XML>& item : Items)
        item.Visit(collector, visitor);
}

// A list value cannot be used as a constructor; native code makes lists through Create.
void XMLList::Construct(Value&, unsigned, const Value*, bool)
{
    Classes::ThrowTypeError(GetVM(), 1115);
}

// Enumeration positions start at 1 while the names are zero-based indices: position 1 gives "0".
// Position 0 or one past the end gives a null string.
void XMLList::GetNextPropertyName(Value& result, uint64_t index)
{
    if (index == 0 || index > Items.GetSize())
    {
        result.SetString(GetVM().GetStringManager().CreateNullString());
        return;
    }
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its terminator.
    char text[24];
    const int size = std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(index - 1));
    result.SetString(GetVM().GetStringManager().CreateStringN(text, size_t(size)));
}

// Uses the same one-based positions as GetNextPropertyName, so a name and its value come from the
// same item.
void XMLList::GetNextPropertyValue(Value& result, uint64_t index)
{
    if (index == 0 || index > Items.GetSize())
    {
        result.Assign(Value::GetUndefined());
        return;
    }
    result.SetObject(Items[index - 1].GetPtr());
}

// Records where the list was read from. ResolveValue and SetProperty use this to create missing
// nodes in the right place.
void XMLList::SetTarget(Object* object, const Value& name, Namespace* ns, bool attribute)
{
    pTargetObject = object;
    TargetName.Assign(name);
    pTargetNamespace = ns;
    TargetIsAttribute = attribute;
}

// Rebuilds the name the list was read with, falling back to the public namespace and restoring the
// attribute flag, which the stored name does not carry.
Multiname XMLList::TargetMultiname() const
{
    VM& vm = GetVM();
    Multiname mn(pTargetNamespace ? pTargetNamespace.GetPtr() : &vm.GetPublicNamespace(), TargetName);
    if (TargetIsAttribute) mn.SetKind(mn.GetKind() | Multiname::Flag_Attribute);
    return mn;
}

bool XMLList::AppendAll(const XMLList& other)
{
    // Copied first, so a list may append itself.
    std::vector<XML*> nodes;
    nodes.reserve(size_t(other.Items.GetSize()));
    for (const SPtr<XML>& item : other.Items)
        nodes.push_back(item.GetPtr());
    return AppendRange(nodes.data(), nodes.size());
}

// On failure the nodes already appended remain, so a caller that needs all or nothing must discard
// the list, as ShallowCopy does.
bool XMLList::AppendRange(XML* const* nodes, uint64_t count)
{
    const std::vector<XML*> copy(nodes, nodes + count);
    for (XML* node : copy)
        if (!Append(*node))
        {
            Classes::ThrowMemoryError(GetVM());
            return false;
        }
    return true;
}

// Makes an empty list and passes the target on only when object, namespace and string name are all
// present. ShallowCopy and DeepCopy pass it on unconditionally.
SPtr<XMLList> XMLList::CopyTarget()
{
    SPtr<XMLList> made = instance::XMLList::Create(GetVM());
    if (made && pTargetObject && pTargetNamespace && TargetName.IsString() && !TargetName.IsNull())
        made->SetTarget(pTargetObject.GetPtr(), TargetName, pTargetNamespace.GetPtr(), TargetIsAttribute);
    return made;
}

// The new list holds the same nodes, so editing a node shows in both, while adding or removing
// items affects one list only.
SPtr<XMLList> XMLList::ShallowCopy()
{
    SPtr<XMLList> made = instance::XMLList::Create(GetVM());
    if (!made) return made;
    made->SetTarget(pTargetObject.GetPtr(), TargetName, pTargetNamespace.GetPtr(), TargetIsAttribute);
    if (!made->AppendAll(*this)) return SPtr<XMLList>();
    return made;
}

// Each item is copied under the given parent, and one failed copy discards the whole result.
SPtr<XMLList> XMLList::DeepCopy(XML* parent)
{
    SPtr<XMLList> made = instance::XMLList::Create(GetVM());
    if (!made) return made;
    made->SetTarget(pTargetObject.GetPtr(), TargetName, pTargetNamespace.GetPtr(), TargetIsAttribute);
    for (uint64_t i = 0; i < Items.GetSize(); ++i)
    {
        SPtr<XML> copy = Items[i]->DeepCopy(parent);
        if (!copy || !made->Append(*copy)) return SPtr<XMLList>();
    }
    return made;
}

// Finds the single node a store should go to, creating it if necessary. True with a null node
// means there is nothing to build from; false means failure. If x has no a, then x.a.b.c = 1 makes
// a under x, then b under a, and c is stored on b.
bool XMLList::ResolveValue(SPtr<XML>& node)
{
    VM& vm = GetVM();
    node = nullptr;
    if (Items.GetSize() > 1)
    {
        Classes::ThrowTypeError(vm, 1089);
        return false;
    }
    if (Items.GetSize() == 1)
    {
        node = Items[0];
        return true;
    }
    if (!pTargetObject || !TargetName.IsString() || TargetName.IsNull()) return true;
    const ASString name = TargetName.AsString();
    // A list read with * has no name to give a new element, so nothing is created.
    if (name.GetSize() == 1 && name.ToCStr()[0] == '*') return true;
    SPtr<XML> base;
    const Value target = Value::ConstructObject(pTargetObject.GetPtr());
    if (XML* x = Classes::AsXML(target))
        base = x;
    else if (XMLList* list = Classes::AsXMLList(target))
    {
        // An empty target list must resolve first, so missing levels are created from the
        // outermost inwards.
        if (!list->ResolveValue(base)) return false;
    }
    else
        return false;
    if (!base) return true;
    Namespace& ns = pTargetNamespace ? *pTargetNamespace : vm.GetPublicNamespace();
    SPtr<XMLElement> made = instance::XMLElement::Create(vm, ns, name, base.GetPtr());
    if (!made) return false;
    if (XMLElement* e = base->AsElement()) e->AddChild(*made);
    // The new node joins this list too, so a second call finds one item and creates nothing more.
    if (!Append(*made))
    {
        Classes::ThrowMemoryError(vm);
        return false;
    }
    node = made.GetPtr();
    return true;
}

// The return value tells whether the comparison could be carried out; the answer itself is in
// result. An empty list equals undefined, and a list of one compares as its item.
bool XMLList::Equals(bool& result, const Value& v)
{
    result = false;
    if (Items.GetSize() == 0 && v.IsUndefined())
    {
        result = true;
        return true;
    }
    if (XMLList* other = Classes::AsXMLList(v))
    {
        if (other->GetLength() != Items.GetSize()) return true;
        // Items are compared in pairs by position, so the same nodes in another order are unequal.
        // Two empty lists skip the loop and are equal.
        for (uint64_t i = 0; i < Items.GetSize(); ++i)
        {
            bool same = false;
            if (!AbstractEqual(same, Value::ConstructObject(Items[i].GetPtr()),
                               Value::ConstructObject(other->GetItem(i))))
                return false;
            if (!same) return true;
        }
        result = true;
        return true;
    }
    if (Items.GetSize() == 1) return AbstractEqual(result, Value::ConstructObject(Items[0].GetPtr()), v);
    return true;
}

// A name is passed on to the single item. An index picks or appends an item, which then takes the
// value according to its kind: attribute, list replacement, node replacement or text.
bool XMLList::SetProperty(const Multiname& mn, const Value& value)
{
    VM& vm = GetVM();
    StringManager& sm = vm.GetStringManager();
    uint32_t index = 0;
    if (!GetArrayIndex(mn.GetName(), index))
    {
        if (Items.GetSize() > 1)
        {
            Classes::ThrowTypeError(vm, 1089);
            return false;
        }
        if (Items.GetSize() == 0)
        {
            SPtr<XML> resolved;
            if (!ResolveValue(resolved) || !resolved) return false;
            // ResolveValue appends the node it creates, so this append runs only if the list is
            // still empty.
            if (Items.GetSize() == 0 && !Append(*resolved)) return false;
        }
        const SPtr<XML> first = Items[0];
        return first->SetProperty(mn, value);
    }

    // The node an appended item hangs on.
    SPtr<XML> r;
    XMLList* targetList = nullptr;
    if (Object* target = pTargetObject.GetPtr())
    {
        if (!target->GetTraits().IsInstanceTraits()) return false;
        const Value targetValue = Value::ConstructObject(target);
        if (XML* x = Classes::AsXML(targetValue))
            r = x;
        else if ((targetList = Classes::AsXMLList(targetValue)) != nullptr)
        {
            if (!targetList->ResolveValue(r) || !r) return false;
        }
        else
            return false;
    }

    uint64_t i = index;
    // Any index past the end appends one item: with two items, a store to [7] writes item 2 and
    // leaves no gap.
    if (i >= Items.GetSize())
    {
        // Appending through another list is possible only when that list has exactly one item,
        // since otherwise the parent would be ambiguous.
        if (targetList)
        {
            if (targetList->GetLength() != 1) return false;
            r = targetList->GetItem(0);
        }
        if (r && !r->IsElement()) return false;
        SPtr<XML> y;
        Namespace& ns = pTargetNamespace ? *pTargetNamespace : vm.GetPublicNamespace();
        const bool named =
            TargetName.IsString() && !TargetName.IsNull() &&
            !(TargetName.AsString().GetSize() == 1 && TargetName.AsString().ToCStr()[0] == '*');
        if (TargetIsAttribute)
        {
            // An attribute needs an element to hang on.
            if (!r || r->AsElement()->HasAttribute(TargetMultiname())) return false;
            // The attribute has a parent now but is not yet among the parent's attributes. The
            // attribute branch below puts it there through the parent's own store.
            SPtr<XMLAttr> a =
                Classes::MakeXMLAttr(vm, ns, TargetName.AsString(), sm.CreateEmptyString(), r.GetPtr());
            y = a.GetPtr();
        }
        else if (!named)
            y = instance::XMLText::Create(vm, sm.CreateEmptyString(), r.GetPtr());
        else
        {
            SPtr<XMLElement> e = instance::XMLElement::Create(vm, ns, TargetName.AsString(), r.GetPtr());
            y = e.GetPtr();
        }
        if (!y) return false;
        i = Items.GetSize();
        if (y->GetKind() != XML::Kind_Attr)
        {
            if (r)
            {
                XMLElement& re = *r->AsElement();
                const XMLNodeArray& rc = re.GetChildren();
                int64_t j = 0;
                if (rc.GetSize() == 0)
                    j = 0;
                else if (Items.GetSize() == 0)
                    j = int64_t(rc.GetSize()) - 1;
                else
                {
                    // The new node goes right after the list's last item to keep document order.
                    // With children a, b, c and b as the last item, j is 1 and the insert is at 2.
                    // If the last item is no longer a child, the new node goes at the end.
                    const XML* last = Items[Items.GetSize() - 1].GetPtr();
                    j = int64_t(rc.GetSize()) - 1;
                    for (uint64_t k = 0; k + 1 < rc.GetSize(); ++k)
                        if (rc[k].GetPtr() == last)
                        {
                            j = int64_t(k);
                            break;
                        }
                }
                Value yv;
                yv.SetObject(y.GetPtr());
                if (!re.InsertChildAt(uint64_t(j + 1), yv)) return false;
            }
            if (XML* v = Classes::AsXML(value))
                y->SetText(v->GetText());
            else if (XMLList* v = Classes::AsXMLList(value);
                     v && v->GetTargetName().IsString() && !v->GetTargetName().IsNull())
                y->SetText(v->GetTargetName().AsString());
        }
        if (!Append(*y))
        {
            Classes::ThrowMemoryError(vm);
            return false;
        }
    }

    Value v = Classes::HoldValue(value);
    XML* vNode = Classes::AsXML(v);
    // Elements, comments, processing instructions and lists are stored as nodes. Text and
    // attribute nodes are reduced to their string like any plain value, so the branches below can
    // take v as a string when it is neither node nor list.
    const bool keep =
        (vNode && vNode->GetKind() != XML::Kind_Text && vNode->GetKind() != XML::Kind_Attr) || Classes::AsXMLList(v);
    if (!keep)
    {
        ASString text = sm.CreateEmptyString();
        if (!v.ToString(text)) return false;
        v.SetString(text);
        vNode = nullptr;
    }

    // Holds the old item, because replacing it in the tree and in Items may drop its other
    // references.
    const SPtr<XML> e = Items[i];
    const XML::NodeKind kind = e->GetKind();
    if (kind == XML::Kind_Attr)
    {
        XML* p = e->GetParent();
        XMLElement* pe = p ? p->AsElement() : nullptr;
        if (!pe)
        {
            // No element to hand the store to: the attribute takes the text itself.
            ASString text = sm.CreateEmptyString();
            if (!v.ToString(text)) return false;
            static_cast<XMLAttr&>(*e).SetValue(text);
            return true;
        }
        // The parent's store does the writing, so value conversion and the removal of duplicates
        // happen in one place.
        Multiname an(&e->GetNamespace(), Value::ConstructString(e->GetText()));
        an.SetKind(an.GetKind() | Multiname::Flag_Attribute);
        if (!pe->SetProperty(an, v)) return false;
        SPtr<XMLList> named = CopyTarget();
        if (!named) return false;
        pe->AppendMatching(an, *named);
        // The parent may have made its own attribute node, so the list takes the one that is
        // really in the tree.
        if (named->GetLength() > 0) Items[i] = named->Items[0];
        return true;
    }
    if (XMLList* list = Classes::AsXMLList(v))
    {
        // The copy keeps the source steady while Items changes, which matters when a list is
        // stored into itself.
        SPtr<XMLList> c = list->ShallowCopy();
        if (!c) return false;
        const uint64_t m = c->GetLength();
        XML* p = e->GetParent();
        uint64_t q = 0;
        if (p && p->IsElement() && e->GetChildIndex(q))
        {
            Value cv;
            cv.SetObject(c.GetPtr());
            if (!p->AsElement()->ReplaceChild(q, cv)) return false;
        }
        // Storing an empty list deletes the item, and the later ones move down by one.
        if (m == 0)
        {
            Items.RemoveAt(i);
            return true;
        }
        for (uint64_t k = 1; k < m; ++k)
            if (!Items.PushBack(SPtr<XML>()))
            {
                Classes::ThrowMemoryError(vm);
                return false;
            }
        // Opens a gap of m slots, moving from the end so that nothing is overwritten before it is
        // read. With A, B, C, i = 0 and m = 3, the size becomes 5, C moves to 4 and B to 3, and
        // slots 0 to 2 are free. As m is at least 1 here, k cannot wrap below zero.
        for (uint64_t k = Items.GetSize() - 1; k >= i + m; --k)
            Items[k] = Items[k - m + 1];
        for (uint64_t j = 0; j < m; ++j)
        {
            XML& cj = *c->GetItem(j);
            if (j == 0 && !cj.IsElement())
            {
                SPtr<XML> copy = e->DeepCopy(e->GetParent());
                if (!copy) return false;
                Items[i] = copy;
                XMLElement* ce = copy->AsElement();
                if (!ce) return false;
                Multiname any(&e->GetNamespace(), Value::ConstructString(sm.CreateConstString("*")));
                if (!ce->SetProperty(any, Value::ConstructObject(&cj))) return false;
            }
            else
                Items[i + j] = &cj;
        }
        return true;
    }
    if (vNode || kind == XML::Kind_Text || kind == XML::Kind_Comment || kind == XML::Kind_ProcInstr)
    {
        XML* p = e->GetParent();
        uint64_t q = 0;
        if (p && p->IsElement() && e->GetChildIndex(q))
        {
            XMLElement& pe = *p->AsElement();
            if (!pe.ReplaceChild(q, v)) return false;
            if (q >= pe.GetChildren().GetSize()) return false;
            // Read back from the parent, so that the list holds the node now in the tree.
            Items[i] = pe.GetChildren()[q];
            return true;
        }
        // An item without an element parent has no tree to update, so only the list entry changes.
        if (vNode)
            Items[i] = vNode;
        else
        {
            SPtr<XML> t = instance::XMLText::Create(vm, v.AsString(), nullptr);
            if (!t) return false;
            Items[i] = t;
        }
        return true;
    }
    // Here v is a string and the item is none of the kinds handled above, so the item's own store
    // takes the text.
    return e->SetProperty(Multiname::MakeDefault(vm), v);
}

bool XMLList::MakeXMLString(ASString& result)
{
    VM& vm = GetVM();
    // The declarations above the list's origin are written on every item.
    XMLNamespaceArray ancestors;
    // Gathers each namespace once. The walk goes from the target outwards, so the nearest
    // declaration is kept when an outer one matches it. The public namespace is left out.
    auto add = [&](XMLElement& e)
    {
        for (const SPtr<Namespace>& ns : e.GetNamespaceDeclarations())
        {
            if (XMLSameSpace(*ns, vm.GetPublicNamespace())) continue;
            bool held = false;
            for (const SPtr<Namespace>& a : ancestors)
                held = held || XMLSameSpace(*a, *ns);
            if (!held && !ancestors.PushBack(ns))
            {
                Classes::ThrowMemoryError(vm);
                return false;
            }
        }
        return true;
    };
    // A node contributes itself and its ancestors and ends the walk. A list contributes only its
    // items' declarations, then the walk goes on to that list's own target.
    for (Object* at = pTargetObject.GetPtr(); at;)
    {
        const Value v = Value::ConstructObject(at);
        if (XML* node = Classes::AsXML(v))
        {
            for (XML* n = node; n; n = n->GetParent())
                if (XMLElement* e = n->AsElement(); e && !add(*e)) return false;
            break;
        }
        XMLList* list = Classes::AsXMLList(v);
        if (!list) break;
        for (uint64_t i = 0; i < list->GetLength(); ++i)
            if (XMLElement* e = list->GetItem(i)->AsElement(); e && !add(*e)) return false;
        at = list->GetTargetObject();
    }
    XMLBuffer buffer(vm);
    for (uint64_t i = 0; i < Items.GetSize(); ++i)
    {
        // Newlines go between items only, so a single item prints without one and an empty list
        // gives an empty string.
        if (i > 0) buffer.Append("\n", 1);
        Items[i]->AppendXMLString(buffer, 0, nullptr, ancestors.GetSize() ? &ancestors : nullptr);
    }
    return buffer.Finish(vm, result);
}

} // namespace instance

} // namespace Lodestone::Fx::AS3
