// The script members of XML and XMLList: each checks its receiver and arguments, makes the result
// list and calls one node or list operation. A list member that stands for a node member first
// requires exactly one item (TypeError 1086) and then runs the node member on it.
#include "fx/as3/classes/XML.h"
#include "fx/as3/classes/XMLParser.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/TopLevel.h"
#include "kernel/UTF8Util.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// The gate for list members that act on one node. An empty list is refused just like a list of
// two. False comes with the exception already pending, so a caller only has to return.
bool XMLList::RequireSingleItem()
{
    if (Items.GetSize() == 1) return true;
    Classes::ThrowTypeError(GetVM(), 1086);
    return false;
}

// An empty list is simple and a lone item decides for itself. Among several items a single element
// makes the list complex, even an element that would be simple if it stood alone.
bool XMLList::HasSimpleContent() const
{
    if (Items.GetSize() == 0) return true;
    if (Items.GetSize() == 1) return Items[0]->HasSimpleContent();
    for (const SPtr<XML>& item : Items)
        if (item->IsElement()) return false;
    return true;
}

bool XMLList::MakeString(ASString& result)
{
    // Complex content is written as markup. Simple content is the items' text run together with no
    // separator added here, so the texts 1 and 2 give 12; comments and processing instructions
    // contribute nothing.
    if (!HasSimpleContent()) return MakeXMLString(result);
    XMLBuffer buffer(GetVM());
    for (const SPtr<XML>& item : Items)
    {
        const XML::NodeKind kind = item->GetKind();
        if (kind == XML::Kind_Comment || kind == XML::Kind_ProcInstr) continue;
        item->AppendStringValue(buffer, 0);
    }
    return buffer.Finish(GetVM(), result);
}

// Replaces a child chosen by index or by name with a copy of value. A name that matches no child
// leaves the element alone and still counts as success; false means that the copy or the
// replacement failed.
bool XMLElement::Replace(const Multiname& mn, const Value& value)
{
    VM& vm = GetVM();
    Value c;
    // Copying comes before any child is removed, so a value that cannot be copied leaves the
    // element unchanged.
    if (!Classes::CopyForStore(vm, value, c)) return false;
    uint32_t index = 0;
    // Only a name without the attribute flag may be read as a child position. An index goes
    // straight to ReplaceChild, without a search by name.
    if (!(mn.GetKind() & Multiname::Flag_Attribute) && GetArrayIndex(mn.GetName(), index, IndexNames::Array))
        return ReplaceChild(index, c);
    const XMLNameTest test(vm, mn);
    int64_t first = -1;
    // Walking backwards keeps the positions still to be visited valid while children are removed.
    // Each new match removes the one noted before it, so the earliest match is left. With matches
    // at 1, 3 and 4, reaching 3 removes 4, reaching 1 removes 3, and first ends at 1.
    for (uint64_t k = Children.GetSize(); k-- > 0;)
        if (test.MatchesChild(*Children[k]))
        {
            if (first >= 0) RemoveChildAt(uint64_t(first));
            first = int64_t(k);
        }
    if (first < 0) return true;
    // The one match left is replaced rather than removed, so the new value takes over its
    // position.
    return ReplaceChild(uint64_t(first), c);
}

} // namespace instance

namespace Classes
{

namespace
{

// XML 1.0 (fifth edition) NameStartChar and NameChar.
bool IsNameStartChar(uint32_t c)
{
    // The ranges have gaps on purpose of the standard: 0xD7 and 0xF7 are the multiplication and
    // division signs and 0x37E is the Greek question mark, and none of them may be part of a name.
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Adds the characters that may follow but not begin a name. So a1 is a name, while 1a already
// fails at its first character.
bool IsNameChar(uint32_t c)
{
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

} // namespace

// The empty name is invalid. DecodeNextChar moves p forward, so the first character meets the
// stricter test and the loop continues with the second. The end is counted in bytes while the
// tests work on whole characters. A colon passes, so a:b is accepted.
bool IsValidXMLName(const ASString& name)
{
    const char* p = name.ToCStr();
    const char* end = p + name.GetSize();
    if (p == end || !IsNameStartChar(UTF8Util::DecodeNextChar(&p, end))) return false;
    while (p < end)
        if (!IsNameChar(UTF8Util::DecodeNextChar(&p, end))) return false;
    return true;
}

namespace
{

using instance::XMLElement;
using NodeRef = instance::XML;
using ListRef = instance::XMLList;

// The signature that the member tables need for a function pointer. It returns nothing, so a
// failure is reported as an exception pending on vm, and code that calls such a step has to ask
// vm.IsException() before it goes on.
#define LS_XML_THUNK(name)                                                                                   \
    void name(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)

// The receiver as a node; TypeError 1004 for anything else.
NodeRef* Node(VM& vm, const Value& self)
{
    NodeRef* x = AsXML(self);
    if (!x) ThrowTypeError(vm, 1004);
    return x;
}

// The counterpart of Node for lists. Both raise the error themselves, so a null answer obliges the
// caller to return at once and not to throw again.
ListRef* List(VM& vm, const Value& self)
{
    ListRef* l = AsXMLList(self);
    if (!l) ThrowTypeError(vm, 1004);
    return l;
}

// Stores list into result unless an exception is pending.
void SetList(VM& vm, Value& result, const SPtr<ListRef>& list)
{
    // A null list is passed over quietly, which lets callers hand in the result of Create without
    // testing it.
    if (list && !vm.IsException()) result.SetObject(list.GetPtr());
}

// The optional name argument of descendants() and elements(): "*" when none is given.
bool OptionalName(VM& vm, unsigned argc, const Value* argv, Multiname& mn)
{
    const Value star = Value::ConstructString(vm.GetStringManager().CreateConstString("*"));
    // The false asks for an element name rather than an attribute name. When no name can be made
    // the function returns false and the caller stops.
    return MakeXMLMethodName(vm, argc ? argv[0] : star, false, mn);
}

// Has no return value: a refused argument shows only as a pending exception, so callers must test
// vm.IsException() before they use the argument.
void NotUndefined(VM& vm, const Value& v)
{
    if (v.IsUndefined() || v.IsNull()) ThrowTypeError(vm, 1508);
}

// ---- XML members

LS_XML_THUNK(NewListGetter)
{
    (void)ti, (void)self, (void)argc, (void)argv;
    // Every read of prototype on a node makes a new empty list, so changes to one such list do not
    // show in the next read.
    SetList(vm, result, ListRef::Create(vm));
}

// Serves the prototype setter in both member tables: an assignment is accepted and dropped without
// an error.
LS_XML_THUNK(IgnoreSetter)
{
    (void)ti, (void)vm, (void)self, (void)result, (void)argc, (void)argv;
}

LS_XML_THUNK(XMLToStringMember)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (x && x->MakeString(text)) result.SetString(text);
}

LS_XML_THUNK(XMLHasOwnProperty)
{
    (void)ti;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // Only a string that is not null can name something. A missing argument or one of another type
    // gives false here, whereas the function on the prototype raises 1508 for it.
    result.SetBool(argc && argv[0].IsString() && !argv[0].IsNull() && x->HasOwnName(argv[0].AsString()));
}

// Index 0 for a node, an index below the length for a list.
bool NamesEnumerableIndex(unsigned argc, const Value* argv, uint64_t length)
{
    if (argc == 0 || argv[0].IsUndefined() || argv[0].IsNull()) return false;
    uint32_t index = 0;
    // The bound is exclusive: with length 1 the index 0 is enumerable and 1 is not, and a list of
    // three accepts 0 to 2.
    return GetArrayIndex(argv[0], index, IndexNames::Array) && index < length;
}

LS_XML_THUNK(XMLPropertyIsEnumerable)
{
    (void)ti;
    if (Node(vm, self)) result.SetBool(NamesEnumerableIndex(argc, argv, 1));
}

LS_XML_THUNK(AddNamespace)
{
    (void)ti, (void)argc;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // Undefined and null add nothing and still return the receiver. For a node that is not an
    // element the namespace value is built all the same, so its errors are raised, but there is no
    // place to declare it.
    if (!argv[0].IsUndefined() && !argv[0].IsNull())
    {
        Value ns;
        ConstructNamespaceValue(vm, ns, 1, argv);
        if (vm.IsException()) return;
        if (XMLElement* e = x->AsElement(); e && ns.GetKind() == Value::kNamespace && ns.GetNamespace())
            e->AddInScopeNamespace(*ns.GetNamespace());
        if (vm.IsException()) return;
    }
    result.SetObject(x);
}

// The receiver when the operation succeeded, else the member's failure value.
void ReceiverOr(VM& vm, Value& result, NodeRef& x, bool ok, const Value& failure)
{
    // A pending exception outranks both outcomes and leaves result unwritten.
    if (vm.IsException()) return;
    if (ok)
        result.SetObject(&x);
    else
        result.Assign(failure);
}

LS_XML_THUNK(AppendChild)
{
    (void)ti, (void)argc;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // The extra reference keeps the node alive until ReceiverOr has used it, even if the change
    // drops other references to it.
    const SPtr<NodeRef> hold(x);
    // A node that cannot hold children counts as a success and returns itself. PrependChild treats
    // the same case as a failure and returns null.
    const bool ok = x->AsElement() ? x->AsElement()->AppendChild(argv[0]) : true;
    ReceiverOr(vm, result, *x, ok, Value::GetNull());
}

LS_XML_THUNK(PrependChild)
{
    (void)ti, (void)argc;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    const SPtr<NodeRef> hold(x);
    // Position 0 also fits an element that has no children yet.
    const bool ok = x->AsElement() && x->AsElement()->InsertChildAt(0, argv[0]);
    ReceiverOr(vm, result, *x, ok, Value::GetNull());
}

// One body for insertChildAfter and insertChildBefore, chosen at compile time. A failure, which
// includes a receiver that is not an element, gives undefined and not the null of appendChild and
// prependChild.
template <bool After>
LS_XML_THUNK(InsertChild)
{
    (void)ti, (void)argc;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    const SPtr<NodeRef> hold(x);
    XMLElement* e = x->AsElement();
    const bool ok =
        e && (After ? e->InsertChildAfter(argv[0], argv[1]) : e->InsertChildBefore(argv[0], argv[1]));
    ReceiverOr(vm, result, *x, ok, Value::GetUndefined());
}

// attribute() and child() on a node: the list the name makes, filled as a read would.
template <bool Attribute>
LS_XML_THUNK(SelectByName)
{
    (void)ti, (void)argc;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // The refusal has to be noticed through vm.IsException() two lines on, before the argument is
    // turned into a name.
    NotUndefined(vm, argv[0]);
    Multiname mn;
    if (vm.IsException() || !MakeXMLMethodName(vm, argv[0], Attribute, mn)) return;
    // The list comes from MakeListForName, which is given the node and the name, and not from the
    // plain Create. What AppendMatching returns is dropped; a failure counts through the pending
    // exception that SetList looks for.
    SPtr<ListRef> list = MakeListForName(vm, *x, mn);
    if (!list) return;
    (void)x->AppendMatching(mn, *list);
    SetList(vm, result, list);
}

LS_XML_THUNK(Attributes)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // The list is made before the node's kind is looked at, so a text or a comment answers with an
    // empty list rather than with nothing.
    SPtr<ListRef> list = ListRef::Create(vm);
    if (list && x->AsElement()) x->AsElement()->AppendAttributes(*list);
    SetList(vm, result, list);
}

LS_XML_THUNK(ChildIndex)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    uint64_t index = 0;
    // When GetChildIndex finds no position the answer is -1 and index is not used.
    if (x) result.SetInt(x->GetChildIndex(index) ? int32_t(index) : -1);
}

// children(), comments(), text() and processingInstructions() of one node into list.
void AppendOfKind(NodeRef& x, ListRef& list, NodeRef::NodeKind kind, const ASString* name)
{
    // Nodes other than elements add nothing, so the members built on this return an empty list for
    // them.
    if (XMLElement* e = x.AsElement()) e->AppendChildrenOfKind(list, kind, name);
}

// One body for the four members that choose children by kind; children() is the Kind_Base case in
// the table.
template <NodeRef::NodeKind Kind>
LS_XML_THUNK(ChildrenOfKind)
{
    (void)ti;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    ASString name = vm.GetStringManager().CreateEmptyString();
    // Only processingInstructions() reads an argument, which is optional and names the target to
    // look for. One that cannot be converted ends the call without a result.
    if (Kind == NodeRef::Kind_ProcInstr && argc && !argv[0].ToString(name)) return;
    SPtr<ListRef> list = ListRef::Create(vm);
    if (!list) return;
    // Of the four lists only the one from comments() is given a target: the node it was read from,
    // with a null name in the public namespace. ListChildrenOfKind does the same with the source
    // list.
    if (Kind == NodeRef::Kind_Comment)
        list->SetTarget(x, Value::ConstructString(vm.GetStringManager().CreateNullString()),
                        &vm.GetPublicNamespace(), false);
    AppendOfKind(*x, *list, Kind, Kind == NodeRef::Kind_ProcInstr ? &name : nullptr);
    SetList(vm, result, list);
}

// This is equality with the receiver as a whole, not a search among its children. An argument that
// is not a node gives false, and that includes a list.
LS_XML_THUNK(Contains)
{
    (void)ti, (void)argc;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    NodeRef* other = AsXML(argv[0]);
    result.SetBool(other && x->Equals(*other) == 1);
}

LS_XML_THUNK(XMLCopy)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    SPtr<NodeRef> copy = x->DeepCopy(nullptr);
    if (copy && !vm.IsException()) result.SetObject(copy.GetPtr());
}

LS_XML_THUNK(XMLDescendants)
{
    (void)ti;
    NodeRef* x = Node(vm, self);
    Multiname mn;
    // The receiver is tested first, so a wrong one raises 1004 and the name argument is not
    // examined at all.
    if (!x || !OptionalName(vm, argc, argv, mn)) return;
    SPtr<ListRef> list = ListRef::Create(vm);
    if (list) x->AppendDescendants(*list, mn);
    SetList(vm, result, list);
}

// Shared by the node and the list form of elements(). It looks at direct children only, and the
// IsElement test keeps texts and comments out even when the name is the star.
void AppendElements(NodeRef& x, const Multiname& mn, ListRef& list)
{
    XMLElement* e = x.AsElement();
    if (!e) return;
    const instance::XMLNameTest test(x.GetVM(), mn);
    for (const SPtr<NodeRef>& c : e->GetChildren())
        if (c->IsElement() && test.Matches(*c) && !list.Append(*c))
        {
            // The list is left partly filled. The pending exception is what keeps SetList from
            // handing it to the script.
            ThrowMemoryError(x.GetVM());
            return;
        }
}

LS_XML_THUNK(XMLElements)
{
    (void)ti;
    NodeRef* x = Node(vm, self);
    Multiname mn;
    if (!x || !OptionalName(vm, argc, argv, mn)) return;
    SPtr<ListRef> list = ListRef::Create(vm);
    if (list) AppendElements(*x, mn, *list);
    SetList(vm, result, list);
}

LS_XML_THUNK(XMLHasComplexContent)
{
    (void)ti, (void)argc, (void)argv;
    // Not simply the opposite of hasSimpleContent: the receiver must also be an element, so an
    // attribute or a text is never complex.
    if (NodeRef* x = Node(vm, self)) result.SetBool(x->IsElement() && !x->HasSimpleContent());
}

LS_XML_THUNK(XMLHasSimpleContent)
{
    (void)ti, (void)argc, (void)argv;
    if (NodeRef* x = Node(vm, self)) result.SetBool(x->HasSimpleContent());
}

// array must hold the object made by vm.MakeArray, since the cast depends on it. False comes with
// a memory error pending, so callers return without setting a result.
bool PushNamespace(VM& vm, Value& array, Namespace& ns)
{
    Value v;
    v.SetNamespace(&ns);
    if (vm.PushToArray(*static_cast<Object*>(array.GetObject()), v)) return true;
    ThrowMemoryError(vm);
    return false;
}

// Compares prefixes and ignores the URIs, so a namespace met later with the same prefix counts as
// hidden.
bool SeenPrefix(const std::vector<const Namespace*>& seen, const Value& prefix)
{
    for (const Namespace* ns : seen)
        if (XMLSamePrefix(ns->GetPrefix(), prefix)) return true;
    return false;
}

LS_XML_THUNK(InScopeNamespaces)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    Value array;
    if (!x || !vm.MakeArray(array)) return;
    // The entries are bare pointers. They hold as long as the walk changes no element's
    // declarations.
    std::vector<const Namespace*> seen;
    // Going from the node up to the root meets the nearest declaration of a prefix first, and that
    // one hides those further out. With p bound to A on the node and to B on its parent, only A is
    // listed.
    for (NodeRef* n = x; n; n = n->GetParent())
        if (XMLElement* e = n->AsElement())
            for (const SPtr<Namespace>& ns : e->GetNamespaceDeclarations())
            {
                if (SeenPrefix(seen, ns->GetPrefix())) continue;
                seen.push_back(ns.GetPtr());
                if (!PushNamespace(vm, array, *ns)) return;
            }
    // If nothing is declared along the whole chain the array gets the public namespace, so a
    // successful call never returns an empty array.
    if (seen.empty() && !PushNamespace(vm, array, vm.GetPublicNamespace())) return;
    result.Swap(array);
}

// The type and null tests come before AsString, which may only be used on a string. Undefined,
// null and zero-length prefixes all count as no prefix text.
bool HasPrefixText(const Namespace& ns)
{
    const Value& p = ns.GetPrefix();
    return p.IsString() && !p.IsNull() && p.AsString().GetSize() != 0;
}

// Matches with XMLSameSpace, whereas SeenPrefix looks at the prefix alone.
bool HoldsSpace(const std::vector<const Namespace*>& list, const Namespace& ns)
{
    for (const Namespace* n : list)
        if (XMLSameSpace(*n, ns)) return true;
    return false;
}

// Lists what the element declares beyond the declarations above it. The first pass collects those
// of the ancestors, the second filters the element's own against them. Namespaces without prefix
// text are left out in both, and a node that is not an element gives an empty array.
LS_XML_THUNK(NamespaceDeclarations)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    Value array;
    if (!x || !vm.MakeArray(array)) return;
    if (XMLElement* e = x->AsElement())
    {
        // The nearest declaration of each prefix above counts.
        std::vector<const Namespace*> prefixes;
        // Two lists are needed. prefixes records each prefix already settled by a nearer element,
        // and ancestors holds the distinct namespaces for the filter below. A prefix is recorded
        // even if its namespace is already held, so that a declaration further out stays hidden.
        std::vector<const Namespace*> ancestors;
        for (NodeRef* n = x->GetParent(); n; n = n->GetParent())
            if (XMLElement* pe = n->AsElement())
                for (const SPtr<Namespace>& ns : pe->GetNamespaceDeclarations())
                {
                    if (!HasPrefixText(*ns) || SeenPrefix(prefixes, ns->GetPrefix())) continue;
                    prefixes.push_back(ns.GetPtr());
                    if (!HoldsSpace(ancestors, *ns)) ancestors.push_back(ns.GetPtr());
                }
        std::vector<const Namespace*> own;
        for (const SPtr<Namespace>& ns : e->GetNamespaceDeclarations())
        {
            // If p stands for A above, the element's own p for A is dropped and its own p for B is
            // listed. The check against own keeps the same namespace from being listed twice.
            if (!HasPrefixText(*ns) || HoldsSpace(own, *ns) || HoldsSpace(ancestors, *ns)) continue;
            own.push_back(ns.GetPtr());
            if (!PushNamespace(vm, array, *ns)) return;
        }
    }
    result.Swap(array);
}

// A single node behaves as a list of one item, which is also why XMLPropertyIsEnumerable passes a
// length of 1.
LS_XML_THUNK(XMLLength)
{
    (void)ti, (void)argc, (void)argv;
    if (Node(vm, self)) result.SetInt(1);
}

LS_XML_THUNK(LocalName)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // Texts and comments have content, not a name.
    if (x->GetKind() == NodeRef::Kind_Text || x->GetKind() == NodeRef::Kind_Comment)
        result.SetNull();
    else
        result.SetString(x->GetText());
}

LS_XML_THUNK(Name)
{
    (void)ti, (void)argc, (void)argv;
    if (NodeRef* x = Node(vm, self)) x->GetQName(result);
}

LS_XML_THUNK(NamespaceMember)
{
    (void)ti;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // Without an argument the node's own namespace is returned. With one, the prefix is looked up
    // by FindNamespaceByPrefix, and an unknown prefix gives undefined without an error.
    if (argc == 0)
    {
        result.SetNamespace(&x->GetNamespace());
        return;
    }
    ASString prefix = vm.GetStringManager().CreateEmptyString();
    if (!argv[0].ToString(prefix)) return;
    if (Namespace* ns = x->FindNamespaceByPrefix(prefix, nullptr))
        result.SetNamespace(ns);
    else
        result.Assign(Value::GetUndefined());
}

LS_XML_THUNK(NodeKindMember)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // The table is indexed by node kind, so its order must follow the values of NodeKind. Slot 0
    // is empty and the range test starts above it; kind 0 and any kind past the end therefore
    // answer null.
    static const char* const Names[] = {nullptr,    "element", "text", "comment", "processing-instruction",
                                        "attribute"};
    const int32_t kind = x->GetKind();
    if (kind > 0 && kind < int32_t(std::size(Names)))
        result.SetString(vm.GetStringManager().CreateConstString(Names[kind]));
    else
        result.SetNull();
}

LS_XML_THUNK(XMLNormalize)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    if (XMLElement* e = x->AsElement()) e->Normalize();
    result.SetObject(x);
}

// A node without a parent answers undefined, not null.
LS_XML_THUNK(XMLParent)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    if (NodeRef* p = x->GetParent())
        result.SetObject(p);
    else
        result.Assign(Value::GetUndefined());
}

LS_XML_THUNK(RemoveNamespace)
{
    (void)ti, (void)argc;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // Nodes that are not elements ignore the request and still return themselves.
    if (XMLElement* e = x->AsElement()) e->RemoveNamespace(argv[0]);
    if (!vm.IsException()) result.SetObject(x);
}

LS_XML_THUNK(Replace)
{
    (void)ti, (void)argc;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    const SPtr<NodeRef> hold(x);
    Multiname mn;
    if (!MakeXMLMethodName(vm, argv[0], false, mn)) return;
    XMLElement* e = x->AsElement();
    bool ok = true;
    // A string first goes through ConstructXML, so markup given as text is stored as nodes. Other
    // values go on as they are, and XMLElement::Replace makes its own copy.
    if (argv[1].IsString())
    {
        Value made;
        ConstructXML(vm, made, 1, &argv[1]);
        // Leaving here, before the element is touched, means that text which cannot be turned into
        // XML changes nothing.
        if (vm.IsException()) return;
        ok = !e || e->Replace(mn, made);
    }
    else
        ok = !e || e->Replace(mn, argv[1]);
    ReceiverOr(vm, result, *x, ok, Value::GetNull());
}

LS_XML_THUNK(SetChildren)
{
    (void)ti, (void)argc;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    if (XMLElement* e = x->AsElement()) e->SetChildren(argv[0]);
    if (!vm.IsException()) result.SetObject(x);
}

// These two kinds carry content in the field where others keep a name, so setLocalName and setName
// must leave them alone; they do so without an error.
bool IsTextOrComment(const NodeRef& x)
{
    return x.GetKind() == NodeRef::Kind_Text || x.GetKind() == NodeRef::Kind_Comment;
}

LS_XML_THUNK(SetLocalName)
{
    (void)ti, (void)argc, (void)result;
    NodeRef* x = Node(vm, self);
    if (!x || IsTextOrComment(*x)) return;
    const Value& v = argv[0];
    // Starting from the current name makes undefined keep it. A QName object gives only its local
    // name here; its namespace is not used, unlike in SetName.
    ASString name = x->GetText();
    if (v.IsQNameObject())
        name = static_cast<instance::QName*>(v.GetObject())->GetLocalName();
    else if (!v.IsUndefined() && !v.ToString(name))
        return;
    x->SetText(name);
    if (!IsValidXMLName(name)) ThrowTypeError(vm, 1117);
}

LS_XML_THUNK(SetName)
{
    (void)ti, (void)argc, (void)result;
    NodeRef* x = Node(vm, self);
    if (!x || IsTextOrComment(*x)) return;
    const Value& v = argv[0];
    // Starting empty makes undefined fail the name test below with 1117, where SetLocalName would
    // keep the old name.
    ASString name = vm.GetStringManager().CreateEmptyString();
    SPtr<Namespace> ns;
    if (v.IsQNameObject())
    {
        const auto& q = *static_cast<instance::QName*>(v.GetObject());
        if (Namespace* qns = q.GetNamespace()) x->SetNamespace(*qns);
        name = q.GetLocalName();
        ns = q.GetNamespace();
    }
    else if (!v.IsUndefined() && !v.ToString(name))
    {
        // The exception raised by the conversion is cleared first, so that the script sees 1117
        // whatever ToString reported.
        vm.ClearException();
        ThrowTypeError(vm, 1117);
        return;
    }
    // The text is written only after this test, so a refused name leaves the node's text as it
    // was.
    if (!IsValidXMLName(name))
    {
        ThrowTypeError(vm, 1117);
        return;
    }
    x->SetText(name);
    if (ns)
    {
        // Declarations live on elements, so an attribute declares the namespace on its parent
        // element and an element declares it on itself.
        if (x->GetKind() == NodeRef::Kind_Attr)
        {
            if (NodeRef* p = x->GetParent(); p && p->AsElement()) p->AsElement()->AddInScopeNamespace(*ns);
        }
        else if (XMLElement* e = x->AsElement())
            e->AddInScopeNamespace(*ns);
    }
    else
        ns = &vm.GetPublicNamespace();
    // A name given without a namespace moves the node into the public namespace. A namespace from
    // a QName is applied at this point only if declaring it raised no exception.
    if (!vm.IsException()) x->SetNamespace(*ns);
}

LS_XML_THUNK(SetNamespaceMember)
{
    (void)ti, (void)argc, (void)result;
    NodeRef* x = Node(vm, self);
    if (!x) return;
    const NodeRef::NodeKind kind = x->GetKind();
    // These kinds return before the argument is converted, so even an argument that makes no
    // namespace raises nothing for them.
    if (kind == NodeRef::Kind_Text || kind == NodeRef::Kind_Comment || kind == NodeRef::Kind_ProcInstr)
        return;
    Value made;
    ConstructNamespaceValue(vm, made, 1, argv);
    if (vm.IsException() || made.GetKind() != Value::kNamespace || !made.GetNamespace()) return;
    Namespace& ns = *made.GetNamespace();
    if (kind == NodeRef::Kind_Attr)
    {
        NodeRef* p = x->GetParent();
        // An attribute without a parent element has nowhere to declare the namespace and keeps the
        // one it has.
        if (!p || !p->AsElement()) return;
        p->AsElement()->AddInScopeNamespace(ns);
        // Declaring comes before assigning, so a declaration that raises an exception leaves the
        // node in its old namespace.
        if (!vm.IsException()) x->SetNamespace(ns);
        return;
    }
    if (XMLElement* e = x->AsElement()) e->AddInScopeNamespace(ns);
    if (!vm.IsException()) x->SetNamespace(ns);
}

LS_XML_THUNK(XMLToXMLString)
{
    (void)ti, (void)argc, (void)argv;
    NodeRef* x = Node(vm, self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (x && x->MakeXMLString(text)) result.SetString(text);
}

// Used in both member tables. It returns the receiver itself and not a copy.
LS_XML_THUNK(ValueOf)
{
    (void)ti, (void)argc, (void)argv;
    if (AsXML(self) || AsXMLList(self))
        result.Assign(self);
    else
        ThrowTypeError(vm, 1004);
}

// ---- XMLList members

// The node member Member run on the single item of a list receiver.
template <ThunkFunc Member>
LS_XML_THUNK(SingleItem)
{
    ListRef* list = List(vm, self);
    if (!list || !list->RequireSingleItem()) return;
    // The item takes the list's place as receiver, so Member's own receiver test passes. Members
    // that return their receiver, such as appendChild, thus return the node and not the list.
    const Value item = Value::ConstructObject(list->GetItem(0));
    Member(ti, vm, item, result, argc, argv);
}

LS_XML_THUNK(ListPrototypeGetter)
{
    (void)ti, (void)argc, (void)argv;
    // Where a node answers with a new empty list, a list answers with whatever its CopyTarget
    // makes.
    if (ListRef* list = List(vm, self)) SetList(vm, result, list->CopyTarget());
}

LS_XML_THUNK(ListLength)
{
    (void)ti, (void)argc, (void)argv;
    if (ListRef* list = List(vm, self)) result.SetInt(int32_t(list->GetLength()));
}

LS_XML_THUNK(ListToString)
{
    (void)ti, (void)argc, (void)argv;
    ListRef* list = List(vm, self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (list && list->MakeString(text)) result.SetString(text);
}

LS_XML_THUNK(ListToXMLString)
{
    (void)ti, (void)argc, (void)argv;
    ListRef* list = List(vm, self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (list && list->MakeXMLString(text)) result.SetString(text);
}

LS_XML_THUNK(ListHasOwnProperty)
{
    ListRef* list = List(vm, self);
    if (!list) return;
    // The list is asked first, with the argument as a public name. Everything it does not claim,
    // including a call without an argument, goes to the plain Object version.
    if (argc && list->HasProperty(Multiname::FromValue(&vm.GetPublicNamespace(), argv[0]), false))
    {
        result.SetBool(true);
        return;
    }
    Object_hasOwnProperty(ti, vm, self, result, argc, argv);
}

LS_XML_THUNK(ListPropertyIsEnumerable)
{
    (void)ti;
    if (ListRef* list = List(vm, self)) result.SetBool(NamesEnumerableIndex(argc, argv, list->GetLength()));
}

LS_XML_THUNK(ListAttribute)
{
    (void)ti, (void)argc;
    ListRef* list = List(vm, self);
    if (!list) return;
    // The argument is settled once, before the loop, so a null or undefined name raises an error
    // even when the list is empty.
    NotUndefined(vm, argv[0]);
    Multiname mn;
    if (vm.IsException() || !MakeXMLMethodName(vm, argv[0], true, mn)) return;
    SPtr<ListRef> made = ListRef::Create(vm);
    if (!made) return;
    for (uint64_t i = 0; i < list->GetLength(); ++i)
    {
        NodeRef* item = list->GetItem(i);
        // The walk ends at the first item that is not an element. For an element, a text and a
        // second element, only the first one's attributes are read.
        if (!item->IsElement()) break;
        (void)item->AppendMatching(mn, *made);
        if (vm.IsException()) return;
    }
    SetList(vm, result, made);
}

// Runs each(item, list) for every item into a new list.
template <class F>
void EveryItem(VM& vm, const Value& self, Value& result, F each)
{
    ListRef* list = List(vm, self);
    if (!list) return;
    // Keeps the source list alive while each runs and while result is written.
    const SPtr<ListRef> hold(list);
    SPtr<ListRef> made = ListRef::Create(vm);
    if (!made) return;
    // The length is read anew in each round, and a pending exception ends the loop. SetList then
    // withholds the partly filled list.
    for (uint64_t i = 0; i < list->GetLength() && !vm.IsException(); ++i)
        each(*list->GetItem(i), *made);
    SetList(vm, result, made);
}

LS_XML_THUNK(ListAttributes)
{
    (void)ti, (void)argc, (void)argv;
    EveryItem(vm, self, result,
              [](NodeRef& item, ListRef& made)
              {
                  if (XMLElement* e = item.AsElement()) e->AppendAttributes(made);
              });
}

LS_XML_THUNK(ListChild)
{
    (void)ti, (void)argc;
    // Testing the receiver here, ahead of the argument, makes a wrong receiver raise 1004 rather
    // than 1508. EveryItem fetches the list again for itself.
    if (!List(vm, self)) return;
    NotUndefined(vm, argv[0]);
    Multiname mn;
    if (vm.IsException() || !MakeXMLMethodName(vm, argv[0], false, mn)) return;
    EveryItem(vm, self, result,
              [&](NodeRef& item, ListRef& made)
              {
                  if (XMLElement* e = item.AsElement()) e->AppendChildrenByName(mn, made);
              });
}

template <NodeRef::NodeKind Kind>
LS_XML_THUNK(ListChildrenOfKind)
{
    (void)ti;
    ListRef* list = List(vm, self);
    if (!list) return;
    ASString name = vm.GetStringManager().CreateEmptyString();
    if (Kind == NodeRef::Kind_ProcInstr && argc && !argv[0].ToString(name)) return;
    EveryItem(vm, self, result,
              [&](NodeRef& item, ListRef& made)
              { AppendOfKind(item, made, Kind, Kind == NodeRef::Kind_ProcInstr ? &name : nullptr); });
    // The target can be set only after EveryItem has stored the new list in result. The test with
    // AsXMLList passes over a result that holds no list.
    if (Kind == NodeRef::Kind_Comment)
        if (ListRef* made = AsXMLList(result))
            made->SetTarget(list, Value::ConstructString(vm.GetStringManager().CreateNullString()),
                            &vm.GetPublicNamespace(), false);
}

LS_XML_THUNK(ListContains)
{
    (void)ti, (void)argc;
    ListRef* list = List(vm, self);
    if (!list) return;
    NodeRef* other = AsXML(argv[0]);
    bool found = false;
    // An argument that is not a node makes other null, so no item is visited and the answer is
    // false. Otherwise the loop stops at the first equal item.
    for (uint64_t i = 0; other && i < list->GetLength() && !found; ++i)
        found = list->GetItem(i)->Equals(*other) == 1;
    result.SetBool(found);
}

LS_XML_THUNK(ListCopy)
{
    (void)ti, (void)argc, (void)argv;
    if (ListRef* list = List(vm, self)) SetList(vm, result, list->DeepCopy(nullptr));
}

LS_XML_THUNK(ListDescendants)
{
    (void)ti;
    Multiname mn;
    if (!List(vm, self) || !OptionalName(vm, argc, argv, mn)) return;
    // The matches of each item are appended in list order into one flat list. The name was made
    // once, outside the loop, and the lambda only refers to it.
    EveryItem(vm, self, result, [&](NodeRef& item, ListRef& made) { item.AppendDescendants(made, mn); });
}

LS_XML_THUNK(ListElements)
{
    (void)ti;
    Multiname mn;
    if (!List(vm, self) || !OptionalName(vm, argc, argv, mn)) return;
    EveryItem(vm, self, result, [&](NodeRef& item, ListRef& made) { AppendElements(item, mn, made); });
}

LS_XML_THUNK(ListHasSimpleContent)
{
    (void)ti, (void)argc, (void)argv;
    if (ListRef* list = List(vm, self)) result.SetBool(list->HasSimpleContent());
}

LS_XML_THUNK(ListHasComplexContent)
{
    (void)ti, (void)argc, (void)argv;
    // For lists this is the exact opposite of hasSimpleContent, so an empty list is simple and not
    // complex.
    if (ListRef* list = List(vm, self)) result.SetBool(!list->HasSimpleContent());
}

LS_XML_THUNK(ListNormalize)
{
    (void)ti, (void)argc, (void)argv;
    ListRef* list = List(vm, self);
    if (!list) return;
    // Normalizes inside each element item. The list's own items are neither merged nor dropped, so
    // two texts side by side in it stay two items.
    for (uint64_t i = 0; i < list->GetLength(); ++i)
        if (XMLElement* e = list->GetItem(i)->AsElement()) e->Normalize();
    result.SetObject(list);
}

LS_XML_THUNK(ListParent)
{
    (void)ti, (void)argc, (void)argv;
    ListRef* list = List(vm, self);
    if (!list) return;
    NodeRef* parent = list->GetLength() ? list->GetItem(0)->GetParent() : nullptr;
    // The first mismatch sets parent to null, which also ends the loop. Undefined therefore covers
    // an empty list, a first item without a parent, and items under different parents.
    for (uint64_t i = 1; parent && i < list->GetLength(); ++i)
        if (list->GetItem(i)->GetParent() != parent) parent = nullptr;
    if (parent)
        result.SetObject(parent);
    else
        result.Assign(Value::GetUndefined());
}

// ---- settings

const char* const SettingNames[] = {"ignoreComments", "ignoreProcessingInstructions", "ignoreWhitespace",
                                    "prettyPrinting", "prettyIndent"};

// Builds a new object with copies of the values, so a script can change it freely without touching
// s until it passes the object to setSettings.
void SettingsObject(VM& vm, Value& result, const XMLSettings& s)
{
    SPtr<Object> o = vm.MakeObject();
    if (!o)
    {
        ThrowMemoryError(vm);
        return;
    }
    StringManager& sm = vm.GetStringManager();
    // The order must match the first four entries of SettingNames, because the loop pairs them by
    // index. Entry 4, prettyIndent, is an integer and is added separately.
    const bool flags[] = {s.IgnoreComments, s.IgnoreProcessingInstructions, s.IgnoreWhitespace,
                          s.PrettyPrinting};
    Value v;
    for (size_t i = 0; i < std::size(flags); ++i)
    {
        v.SetBool(flags[i]);
        o->AddDynamicValue(sm.CreateConstString(SettingNames[i]), v, 0);
    }
    v.SetInt(s.PrettyIndent);
    o->AddDynamicValue(sm.CreateConstString(SettingNames[4]), v, 0);
    result.SetObject(o.GetPtr());
}

LS_XML_THUNK(Settings)
{
    (void)ti, (void)self, (void)argc, (void)argv;
    SettingsObject(vm, result, GetXMLSettings(vm));
}

LS_XML_THUNK(DefaultSettings)
{
    (void)ti, (void)self, (void)argc, (void)argv;
    // Reads a temporary with the default values; the settings in force are not touched.
    SettingsObject(vm, result, XMLSettings());
}

LS_XML_THUNK(SetSettings)
{
    (void)ti, (void)self, (void)result;
    XMLSettings& s = GetXMLSettings(vm);
    // No argument, undefined and null all restore the defaults. An object changes only the
    // settings it names with a value of a fitting type, and the others keep their present values.
    if (argc == 0 || argv[0].IsUndefined() || argv[0].IsNull())
    {
        s = XMLSettings();
        return;
    }
    Object* o = ObjectOf(argv[0]);
    if (!o) return;
    StringManager& sm = vm.GetStringManager();
    // Pointers into the live settings, in the order of SettingNames. A new boolean setting has to
    // take the same position in both arrays.
    bool* flags[] = {&s.IgnoreComments, &s.IgnoreProcessingInstructions, &s.IgnoreWhitespace,
                     &s.PrettyPrinting};
    for (size_t i = 0; i < std::size(SettingNames); ++i)
    {
        // Looks only in the object's own dynamic table, so a setting stored anywhere else is not
        // found.
        const Value* v = o->GetDynamicTable().Find(sm.CreateConstString(SettingNames[i]).GetNode());
        if (!v) continue;
        // Indexes 0 to 3 choose a flag, and 4 falls through to the indent branches. With
        // prettyPrinting false and prettyIndent given as a string, pretty printing is switched off
        // and the old indent stays.
        if (i < std::size(flags))
        {
            if (v->GetKind() == Value::kBoolean) *flags[i] = v->AsBool();
        }
        else if (v->GetKind() == Value::kInt)
            s.PrettyIndent = v->AsInt();
        else if (v->GetKind() == Value::kUInt)
            s.PrettyIndent = int32_t(v->AsUInt());
    }
}

// The five settings as class properties.
template <bool XMLSettings::*Field>
LS_XML_THUNK(GetFlag)
{
    (void)ti, (void)self, (void)argc, (void)argv;
    result.SetBool(GetXMLSettings(vm).*Field);
}

// The template argument picks the field, so one body serves all four flags. Any value is taken by
// its truth here, while setSettings passes over everything but booleans.
template <bool XMLSettings::*Field>
LS_XML_THUNK(SetFlag)
{
    (void)ti, (void)self, (void)result;
    if (argc) GetXMLSettings(vm).*Field = argv[0].ToBoolean();
}

LS_XML_THUNK(GetIndent)
{
    (void)ti, (void)self, (void)argc, (void)argv;
    result.SetInt(GetXMLSettings(vm).PrettyIndent);
}

LS_XML_THUNK(SetIndent)
{
    (void)ti, (void)self, (void)result;
    // Only a value of kind int is stored; others are ignored without an error. setSettings accepts
    // an unsigned value as well.
    if (argc && argv[0].GetKind() == Value::kInt) GetXMLSettings(vm).PrettyIndent = argv[0].AsInt();
}

LS_XML_THUNK(XMLPrototypeToString)
{
    // The prototype object is not a node, so the member below would refuse it with 1004. It
    // answers with an empty string instead.
    if (IsPrototypeObject(GetXMLClassObject(vm, false), self))
    {
        result.SetString(vm.GetStringManager().CreateEmptyString());
        return;
    }
    XMLToStringMember(ti, vm, self, result, argc, argv);
}

LS_XML_THUNK(XMLPrototypeHasOwnProperty)
{
    if (IsPrototypeObject(GetXMLClassObject(vm, false), self))
    {
        Object_hasOwnProperty(ti, vm, self, result, argc, argv);
        return;
    }
    NodeRef* x = Node(vm, self);
    if (!x) return;
    // Stricter than the AS3 member for the same node: an argument that is missing, null or not a
    // string raises ArgumentError 1508 where the member returns false.
    if (argc == 0 || !argv[0].IsString() || argv[0].IsNull())
    {
        ThrowArgumentError(vm, 1508);
        return;
    }
    result.SetBool(x->HasOwnName(argv[0].AsString()));
}

LS_XML_THUNK(XMLPrototypePropertyIsEnumerable)
{
    // The prototype is treated as an ordinary object, and real nodes go on to the member with its
    // index test.
    if (IsPrototypeObject(GetXMLClassObject(vm, false), self))
    {
        Object_propertyIsEnumerable(ti, vm, self, result, argc, argv);
        return;
    }
    XMLPropertyIsEnumerable(ti, vm, self, result, argc, argv);
}

LS_XML_THUNK(ListPrototypeToString)
{
    // The true asks for the XMLList class. The list prototype needs this exception because List
    // would raise 1004 for it.
    if (IsPrototypeObject(GetXMLClassObject(vm, true), self))
    {
        result.SetString(vm.GetStringManager().CreateEmptyString());
        return;
    }
    ListToString(ti, vm, self, result, argc, argv);
}

#undef LS_XML_THUNK

// Type lists for the table rows: the result comes first, then the arguments, and null leaves a
// place untyped. A row needs room for its fixed arguments, so replace with two of them uses the
// three entries of XMLResult.
const TypeInfo* const NoResult[] = {nullptr};
const TypeInfo* const AnyResult[] = {nullptr, nullptr, nullptr};
const TypeInfo* const ObjectResult[] = {&ObjectType, nullptr};
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const BoolResult[] = {&BooleanType, nullptr};
const TypeInfo* const BoolOfString[] = {&BooleanType, &StringType};
const TypeInfo* const IntResult[] = {&IntType};
const TypeInfo* const XMLResult[] = {&XMLType, nullptr, nullptr};
const TypeInfo* const ListResult[] = {&XMLListType, nullptr};
const TypeInfo* const ArrayResult[] = {&ArrayType};
const TypeInfo* const QNameResult[] = {&QNameType};
const TypeInfo* const NoResultOfAny[] = {nullptr, nullptr};

// Optional accepts zero or one argument and Any sets no upper limit. Thunks in such rows must test
// argc before they read argv[0]; those with a fixed count of one or two read it directly.
constexpr uint64_t Optional = ThunkFlags(ThunkInfo::Accessor_Method, 0, 1);
constexpr uint64_t Any = ThunkFlags(ThunkInfo::Accessor_Method, 0, ThunkInfo::NoMaxArgs, true);

const TypeInfo* const BoolGetter[] = {&BooleanType};
const TypeInfo* const BoolSetter[] = {nullptr, &BooleanType};
const TypeInfo* const IntGetter[] = {&IntType};
const TypeInfo* const IntSetter[] = {nullptr, &IntType};

// Getter and setter rows stand in pairs under one name. constinit guarantees that the tables are
// ready before any dynamic initialization runs, so the descriptors further down can refer to them
// in any order.
constinit const ThunkInfo StaticMethods[] = {
    {GetFlag<&XMLSettings::IgnoreComments>, BoolGetter, "ignoreComments", nullptr, Getter(), nullptr},
    {SetFlag<&XMLSettings::IgnoreComments>, BoolSetter, "ignoreComments", nullptr, Setter(), nullptr},
    {GetFlag<&XMLSettings::IgnoreProcessingInstructions>, BoolGetter, "ignoreProcessingInstructions", nullptr,
     Getter(), nullptr},
    {SetFlag<&XMLSettings::IgnoreProcessingInstructions>, BoolSetter, "ignoreProcessingInstructions", nullptr,
     Setter(), nullptr},
    {GetFlag<&XMLSettings::IgnoreWhitespace>, BoolGetter, "ignoreWhitespace", nullptr, Getter(), nullptr},
    {SetFlag<&XMLSettings::IgnoreWhitespace>, BoolSetter, "ignoreWhitespace", nullptr, Setter(), nullptr},
    {GetFlag<&XMLSettings::PrettyPrinting>, BoolGetter, "prettyPrinting", nullptr, Getter(), nullptr},
    {SetFlag<&XMLSettings::PrettyPrinting>, BoolSetter, "prettyPrinting", nullptr, Setter(), nullptr},
    {GetIndent, IntGetter, "prettyIndent", nullptr, Getter(), nullptr},
    {SetIndent, IntSetter, "prettyIndent", nullptr, Setter(), nullptr},
    {Settings, ObjectResult, "settings", nullptr, Method(0, 0), nullptr},
    {SetSettings, NoResultOfAny, "setSettings", nullptr, Optional, nullptr},
    {DefaultSettings, ObjectResult, "defaultSettings", nullptr, Method(0, 0), nullptr},
    // Compiled code calls the three in the AS3 namespace.
    {Settings, ObjectResult, "settings", AS3, Method(0, 0), nullptr},
    {SetSettings, NoResultOfAny, "setSettings", AS3, Optional, nullptr},
    {DefaultSettings, ObjectResult, "defaultSettings", AS3, Method(0, 0), nullptr},
};

// The argument bounds in a row are part of its thunk's contract. Loosening Method(1, 1) would let
// a thunk such as AppendChild read an argument that is not there.
constinit const ThunkInfo XMLMembers[] = {
    {NewListGetter, ListResult, "prototype", nullptr, Getter(), nullptr},
    {IgnoreSetter, NoResultOfAny, "prototype", nullptr, Setter(), nullptr},
    {XMLToStringMember, StringResult, "toString", AS3, Method(0, 0), nullptr},
    {XMLHasOwnProperty, BoolOfString, "hasOwnProperty", AS3, Method(0, 1), nullptr},
    {XMLPropertyIsEnumerable, BoolResult, "propertyIsEnumerable", AS3, Any, nullptr},
    {AddNamespace, XMLResult, "addNamespace", AS3, Method(1, 1), nullptr},
    {AppendChild, XMLResult, "appendChild", AS3, Method(1, 1), nullptr},
    {SelectByName<true>, ListResult, "attribute", AS3, Method(1, 1), nullptr},
    {Attributes, ListResult, "attributes", AS3, Method(0, 0), nullptr},
    {SelectByName<false>, ListResult, "child", AS3, Method(1, 1), nullptr},
    {ChildIndex, IntResult, "childIndex", AS3, Method(0, 0), nullptr},
    {ChildrenOfKind<NodeRef::Kind_Base>, ListResult, "children", AS3, Method(0, 0), nullptr},
    {ChildrenOfKind<NodeRef::Kind_Comment>, ListResult, "comments", AS3, Method(0, 0), nullptr},
    {Contains, BoolResult, "contains", AS3, Method(1, 1), nullptr},
    {XMLCopy, XMLResult, "copy", AS3, Method(0, 0), nullptr},
    {XMLDescendants, ListResult, "descendants", AS3, Any, nullptr},
    {XMLElements, ListResult, "elements", AS3, Any, nullptr},
    {XMLHasComplexContent, BoolResult, "hasComplexContent", AS3, Method(0, 0), nullptr},
    {XMLHasSimpleContent, BoolResult, "hasSimpleContent", AS3, Method(0, 0), nullptr},
    {InScopeNamespaces, ArrayResult, "inScopeNamespaces", AS3, Method(0, 0), nullptr},
    {InsertChild<true>, AnyResult, "insertChildAfter", AS3, Method(2, 2), nullptr},
    {InsertChild<false>, AnyResult, "insertChildBefore", AS3, Method(2, 2), nullptr},
    {XMLLength, IntResult, "length", AS3, Method(0, 0), nullptr},
    {LocalName, ObjectResult, "localName", AS3, Method(0, 0), nullptr},
    {Name, ObjectResult, "name", AS3, Method(0, 0), nullptr},
    {NamespaceMember, AnyResult, "namespace", AS3, Any, nullptr},
    {NamespaceDeclarations, ArrayResult, "namespaceDeclarations", AS3, Method(0, 0), nullptr},
    {NodeKindMember, StringResult, "nodeKind", AS3, Method(0, 0), nullptr},
    {XMLNormalize, XMLResult, "normalize", AS3, Method(0, 0), nullptr},
    {XMLParent, AnyResult, "parent", AS3, Method(0, 0), nullptr},
    {ChildrenOfKind<NodeRef::Kind_ProcInstr>, ListResult, "processingInstructions", AS3, Any, nullptr},
    {PrependChild, XMLResult, "prependChild", AS3, Method(1, 1), nullptr},
    {RemoveNamespace, XMLResult, "removeNamespace", AS3, Method(1, 1), nullptr},
    {Replace, XMLResult, "replace", AS3, Method(2, 2), nullptr},
    {SetChildren, XMLResult, "setChildren", AS3, Method(1, 1), nullptr},
    {SetLocalName, NoResultOfAny, "setLocalName", AS3, Method(1, 1), nullptr},
    {SetName, NoResultOfAny, "setName", AS3, Method(1, 1), nullptr},
    {SetNamespaceMember, NoResultOfAny, "setNamespace", AS3, Method(1, 1), nullptr},
    {ChildrenOfKind<NodeRef::Kind_Text>, ListResult, "text", AS3, Method(0, 0), nullptr},
    {XMLToXMLString, StringResult, "toXMLString", AS3, Method(0, 0), nullptr},
    {ValueOf, XMLResult, "valueOf", AS3, Method(0, 0), nullptr},
};

// The rows mix members that treat the list as a whole, members that gather from the items, and
// SingleItem rows that borrow a node member. A member that makes sense for one node only can be
// offered on lists by wrapping it in SingleItem.
constinit const ThunkInfo XMLListMembers[] = {
    {ListPrototypeGetter, ListResult, "prototype", nullptr, Getter(), nullptr},
    {IgnoreSetter, NoResultOfAny, "prototype", nullptr, Setter(), nullptr},
    {ListLength, IntResult, "length", AS3, Method(0, 0), nullptr},
    {ListToString, StringResult, "toString", AS3, Method(0, 0), nullptr},
    {ValueOf, ListResult, "valueOf", AS3, Method(0, 0), nullptr},
    {ListHasOwnProperty, BoolOfString, "hasOwnProperty", AS3, Method(0, 1), nullptr},
    {ListPropertyIsEnumerable, BoolResult, "propertyIsEnumerable", AS3, Any, nullptr},
    {ListAttribute, ListResult, "attribute", AS3, Method(1, 1), nullptr},
    {ListAttributes, ListResult, "attributes", AS3, Method(0, 0), nullptr},
    {ListChild, ListResult, "child", AS3, Method(1, 1), nullptr},
    {ListChildrenOfKind<NodeRef::Kind_Base>, ListResult, "children", AS3, Method(0, 0), nullptr},
    {ListChildrenOfKind<NodeRef::Kind_Comment>, ListResult, "comments", AS3, Method(0, 0), nullptr},
    {ListContains, BoolResult, "contains", AS3, Method(1, 1), nullptr},
    {ListCopy, ListResult, "copy", AS3, Method(0, 0), nullptr},
    {ListDescendants, ListResult, "descendants", AS3, Any, nullptr},
    {ListElements, ListResult, "elements", AS3, Any, nullptr},
    {ListHasComplexContent, BoolResult, "hasComplexContent", AS3, Method(0, 0), nullptr},
    {ListHasSimpleContent, BoolResult, "hasSimpleContent", AS3, Method(0, 0), nullptr},
    {SingleItem<Name>, ObjectResult, "name", AS3, Method(0, 0), nullptr},
    {ListNormalize, ListResult, "normalize", AS3, Method(0, 0), nullptr},
    {ListParent, AnyResult, "parent", AS3, Method(0, 0), nullptr},
    {ListChildrenOfKind<NodeRef::Kind_ProcInstr>, ListResult, "processingInstructions", AS3, Any, nullptr},
    {ListChildrenOfKind<NodeRef::Kind_Text>, ListResult, "text", AS3, Method(0, 0), nullptr},
    {ListToXMLString, StringResult, "toXMLString", AS3, Method(0, 0), nullptr},
    {SingleItem<AddNamespace>, XMLResult, "addNamespace", AS3, Method(1, 1), nullptr},
    {SingleItem<AppendChild>, XMLResult, "appendChild", AS3, Method(1, 1), nullptr},
    {SingleItem<ChildIndex>, IntResult, "childIndex", AS3, Method(0, 0), nullptr},
    {SingleItem<InScopeNamespaces>, ArrayResult, "inScopeNamespaces", AS3, Method(0, 0), nullptr},
    {SingleItem<InsertChild<true>>, AnyResult, "insertChildAfter", AS3, Method(2, 2), nullptr},
    {SingleItem<InsertChild<false>>, AnyResult, "insertChildBefore", AS3, Method(2, 2), nullptr},
    {SingleItem<NodeKindMember>, StringResult, "nodeKind", AS3, Method(0, 0), nullptr},
    {SingleItem<NamespaceMember>, AnyResult, "namespace", AS3, Any, nullptr},
    {SingleItem<LocalName>, ObjectResult, "localName", AS3, Method(0, 0), nullptr},
    {SingleItem<NamespaceDeclarations>, ArrayResult, "namespaceDeclarations", AS3, Method(0, 0), nullptr},
    {SingleItem<PrependChild>, XMLResult, "prependChild", AS3, Method(1, 1), nullptr},
    {SingleItem<RemoveNamespace>, XMLResult, "removeNamespace", AS3, Method(1, 1), nullptr},
    {SingleItem<Replace>, XMLResult, "replace", AS3, Method(2, 2), nullptr},
    {SingleItem<SetChildren>, XMLResult, "setChildren", AS3, Method(1, 1), nullptr},
    {SingleItem<SetLocalName>, NoResultOfAny, "setLocalName", AS3, Method(1, 1), nullptr},
    {SingleItem<SetName>, NoResultOfAny, "setName", AS3, Method(1, 1), nullptr},
    {SingleItem<SetNamespaceMember>, NoResultOfAny, "setNamespace", AS3, Method(1, 1), nullptr},
};

// InitPrototype adds these to the prototype as dynamic functions, outside the AS3 namespace. They
// can thus be called with the prototype itself as receiver, which the AS3 members would refuse.
constinit const ThunkInfo XMLPrototypeFunctions[] = {
    {XMLPrototypeToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
    {XMLPrototypeHasOwnProperty, BoolResult, "hasOwnProperty", nullptr, Any, nullptr},
    {XMLPrototypePropertyIsEnumerable, BoolResult, "propertyIsEnumerable", nullptr, Any, nullptr},
};

constinit const ThunkInfo XMLListPrototypeFunctions[] = {
    {ListPrototypeToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

// Every node kind lives in a block of the XML instance traits.
constexpr size_t NodeSize =
    std::max({sizeof(instance::XML), sizeof(instance::XMLText), sizeof(instance::XMLComment),
              sizeof(instance::XMLProcInstr), sizeof(instance::XMLAttr), sizeof(instance::XMLElement)});

} // namespace

const Thunks XMLPrototypeThunks = XMLPrototypeFunctions;
const Thunks XMLListPrototypeThunks = XMLListPrototypeFunctions;

// Instances are given NodeSize bytes, the largest of the six node classes, so one set of traits
// can allocate any kind of node. A new node class has to join that maximum or it may not fit its
// block.
const TypeInfo XMLType = NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Dynamic, "XML", "", &ObjectType,
                                    NodeSize, StaticMethods, {}, XMLMembers);
const ClassInfo XMLInfo = NativeInfo(XMLType, MakeXML, StaticMethods, {}, XMLMembers);
// Lists have a single instance class, so its own size is enough. They also have no static members;
// the settings belong to XML alone.
const TypeInfo XMLListType = NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Dynamic, "XMLList", "",
                                        &ObjectType, sizeof(instance::XMLList), {}, {}, XMLListMembers);
const ClassInfo XMLListInfo = NativeInfo(XMLListType, MakeXMLListClass, {}, {}, XMLListMembers);

// The null entry marks the end of the table.
const ClassInfo* const XMLClassTable[] = {&XMLInfo, &XMLListInfo, nullptr};

} // namespace Classes

namespace class_
{

namespace
{

// The two characters on which XMLList::Construct may pick up reading again after a failed parse.
bool IsFragmentEnd(char c)
{
    return c == ';' || c == '<';
}

} // namespace

// Reads a string as a row of fragments that need no common root, with at as the next unread byte.
// A single list is returned as it is and a single node becomes the only item. No argument, several
// arguments, undefined and null all give an empty list.
void XMLList::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    VM& vm = GetVM();
    if (argc == 1 && Classes::AsXMLList(argv[0]))
    {
        result.Assign(argv[0]);
        return;
    }
    SPtr<instance::XMLList> list = instance::XMLList::Create(vm);
    if (!list) return;
    // result holds the list from the start, so what was appended before any of the early returns
    // below stays visible to the script.
    result.SetObject(list.GetPtr());
    if (argc != 1 || argv[0].IsUndefined() || argv[0].IsNull()) return;
    if (instance::XML* node = Classes::AsXML(argv[0]))
    {
        if (!list->Append(*node)) Classes::ThrowMemoryError(vm);
        return;
    }
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!argv[0].ToString(text)) return;
    const bool trim = Classes::GetXMLSettings(vm).IgnoreWhitespace;
    const char* bytes = text.ToCStr();
    const uint64_t size = text.GetSize();
    uint64_t at = 0;
    // Remembers where the last parse failed, so that a second failure at the same place ends the
    // reading. The starting value lies beyond any position in the text, so the first failure is
    // not taken for a repeat.
    uint64_t lastFailure = UINT64_MAX;
    while (at < size)
    {
        // A semicolon is skipped only where a new fragment would begin. Inside a run of text it is
        // kept, since a run ends at the next < alone: ;b gives the text b, and a;b stays one text.
        if (bytes[at] == ';')
        {
            ++at;
            continue;
        }
        if (bytes[at] != '<')
        {
            uint64_t end = at;
            while (end < size && bytes[end] != '<')
                ++end;
            ASString run = vm.GetStringManager().CreateStringN(bytes + at, size_t(end - at));
            if (trim) run = Classes::TrimXMLWhitespace(vm, run);
            // at moves on before the blank run is dropped; otherwise the continue would read the
            // same run for ever.
            at = end;
            // White space between fragments is no item, as it would be no child.
            if (trim && run.GetSize() == 0) continue;
            SPtr<instance::XML> node = instance::XMLText::Create(vm, run, nullptr);
            if (!node || !list->Append(*node)) return;
            continue;
        }
        XMLParser parser(vm);
        // Parse receives the start in position and leaves there the place where it stopped. at
        // keeps the old start, so the two can be compared for progress.
        uint64_t position = at;
        const bool ok = parser.Parse(text, position, true);
        if (ok)
        {
            if (!parser.AppendTopLevel(*list)) return;
            // A parse that reads nothing would spin: stop there.
            if (position <= at) return;
            at = position;
            continue;
        }
        // A failure without an error (an element left open, a fragment broken before any node)
        // keeps what it read; either way the reading goes on only from a fragment's end.
        const bool quiet = !vm.IsException();
        if (quiet && !parser.AppendTopLevel(*list)) return;
        // Reading resumes only if the parse moved forward, did not fail at the last place again,
        // and stopped inside the text on a semicolon or a <. Otherwise the list stays as it is,
        // and an exception from the parser remains pending.
        if (position == at || position == lastFailure || position >= size || !IsFragmentEnd(bytes[position]))
            return;
        lastFailure = position;
        // After a semicolon the next byte follows. After a < the whole tag is skipped: stopping at
        // 10 with the > at 14 resumes at 15, and without any > next becomes size, which ends the
        // loop.
        uint64_t next = position + 1;
        if (bytes[position] == '<')
        {
            while (next < size && bytes[next] != '>')
                ++next;
            next = next < size ? next + 1 : size;
        }
        // The exception is cleared first, so the nodes read before an error are appended with none
        // pending. A quiet failure has already appended its nodes above, and the test on quiet
        // keeps them from going in twice.
        vm.ClearException();
        if (!quiet && !parser.AppendTopLevel(*list)) return;
        at = next;
    }
}

} // namespace class_

} // namespace Lodestone::Fx::AS3
