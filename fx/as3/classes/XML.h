#pragma once
// The XML node model: one script XML value is one node; an XMLList is an ordered list of nodes that
// remembers the object and name it was taken with (its target).
//
// Nodes are collector-managed instances of the XML class's instance traits, one C++ class per node
// kind (the kind is answered, never stored). A parent holds counted references to its declarations,
// attributes and children and each child one to its parent; the collector breaks those cycles.
// Names, texts and URIs are interned strings and compare by identity.
//
// Walks over a whole subtree (copy, output, comparison, namespace removal, prefix collection) keep
// their own stack, so a document nests as deep as memory allows. A node may be listed by two parents
// (insertion does not take it from the first); the cycle test therefore looks at both the receiver's
// ancestors and the inserted node's subtree.
//
// Threading: the movie's script thread. Errors: TypeError ids raised on the machine, the operation
// then answering false; MemoryError 1000 when output cannot grow.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Namespace.h"
#include "kernel/Array.h"

#include <cstdint>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace instance
{
class XML;
class XMLList;
} // namespace instance

// In the heap of the node that holds them (the movie's): a tree left in a heap released whole holds
// nothing outside it.
using XMLNodeArray = Lodestone::ArrayLH<SPtr<instance::XML>>;
using XMLNamespaceArray = Lodestone::ArrayLH<SPtr<Namespace>>;

// The five settings of the XML class.
struct XMLSettings
{
    bool IgnoreComments = true;
    bool IgnoreProcessingInstructions = true;
    bool IgnoreWhitespace = true;
    bool PrettyPrinting = true;
    int32_t PrettyIndent = 2;
};

// Output text with a failure flag: growth is geometric up to the script string limit.
class XMLBuffer
{
public:
    XMLBuffer() = default;
    // Memory from the machine's heap, as TextBuilder's.
    explicit XMLBuffer(VM& vm) : Text(vm) {}
    void Append(const char* bytes, uint64_t size)
    {
        if (!Failed && !Text.Append(bytes, size)) Failed = true;
    }
    void Append(const ASString& s) { Append(s.ToCStr(), s.GetSize()); }
    void Append(const char* text);
    void AppendSpaces(int64_t count);
    bool HasFailed() const { return Failed; }
    void SetFailed() { Failed = true; }
    uint64_t GetSize() const { return Text.GetSize(); }
    const char* GetData() const { return Text.GetData(); }
    // The text as an interned string; MemoryError 1000 (false) when output failed.
    [[nodiscard]] bool Finish(VM& vm, ASString& result) const;

private:
    Classes::TextBuilder Text;
    bool Failed = false;
};

// The namespaces the printer has looked at in this process (each declaration, attribute and scope
// entry it examines, and each invented-prefix candidate): printing n elements that declare or use m
// namespaces looks at O(n + m). Tests read it to see a quadratic printer fail by itself.
uint64_t GetXMLPrintNamespaceVisits();

// Strict equality of two prefixes: both undefined, both null, or the same interned string.
inline bool XMLSamePrefix(const Value& a, const Value& b)
{
    if (a.IsUndefined() || b.IsUndefined()) return a.IsUndefined() && b.IsUndefined();
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    return a.IsString() && b.IsString() && a.GetStringNode() == b.GetStringNode();
}

// The same name space: the same URI string and kind.
inline bool XMLSameSpace(const Namespace& a, const Namespace& b)
{
    return a.GetUri() == b.GetUri() && a.GetKind() == b.GetKind();
}

// Text and attribute-value escaping of UTF-8 text.
void AppendXmlEscaped(XMLBuffer& buffer, const ASString& text);
void AppendXmlAttributeEscaped(XMLBuffer& buffer, const ASString& text);
// Appends each namespace of from unless list has one of the same URI and kind.
void AddNamespacesUnique(XMLNamespaceArray& list, const XMLNamespaceArray& from);

namespace instance
{

class XMLElement;
class XML;

// The E4X name test of one multiname, resolved once for a walk: the local name (any-name or one
// interned string) and which namespace URIs answer, given the default XML namespace in force.
class XMLNameTest
{
public:
    XMLNameTest(VM& vm, const Multiname& mn);
    // Whether the name is a string at all (nothing else matches).
    bool IsUsable() const { return Usable; }
    bool IsAny() const { return Any; }
    bool IsAttribute() const { return Attribute; }
    bool Matches(const XML& node) const;
    // Among children only elements answer, unless the name is the any-name.
    bool MatchesChild(const XML& node) const;

private:
    enum class Space
    {
        All,
        Uri,
        UriAndKind,
        Set,
    };
    bool MatchesSpace(const Namespace& n) const;

    const ASStringNode* Name = nullptr;
    const ASStringNode* Uri = nullptr;
    const ASStringNode* DefaultUri = nullptr;
    const NamespaceSet* Set = nullptr;
    NamespaceKind Kind = NS_Public;
    Space Rule = Space::All;
    bool Usable = false;
    bool Any = false;
    bool Attribute = false;
};

class XML : public Instance
{
public:
    enum NodeKind : int32_t
    {
        Kind_Base = 0,
        Kind_Element = 1,
        Kind_Text = 2,
        Kind_Comment = 3,
        Kind_ProcInstr = 4,
        Kind_Attr = 5,
    };

    XML(InstanceTraits& traits, const ASString& text, XML* parent);

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void Delete() override;
    // new on a node: TypeError 1115.
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
    ASString GetName() const override { return Text; }
    // for-in over a node: the node itself, under the name "0".
    uint64_t GetNextDynPropIndex(uint64_t index) override { return index == 0 ? 1 : 0; }
    void GetNextPropertyName(Value& result, uint64_t index) override;
    void GetNextPropertyValue(Value& result, uint64_t index) override;
    // The stores: an index name raises 1087; the simple kinds store nothing.
    [[nodiscard]] bool SetProperty(const Multiname& mn, const Value& value) override;
    // The E4X reads: an index answers the node itself for 0; other names are the element's.
    [[nodiscard]] bool GetProperty(const Multiname& mn, Value& result) override;
    bool HasProperty(const Multiname& mn, bool checkPrototypes) override;
    bool DeleteProperty(const Multiname& mn) override;
    // The with-scope look-up: the element holds the first attribute or child mn names.
    PropRef FindDynamicSlot(const Multiname& mn) override;
    [[nodiscard]] bool GetDescendants(Object& list, const Multiname& mn) override;

    // Appends what mn selects to list: on other kinds index 0 is the node itself. Whether found.
    virtual bool AppendMatching(const Multiname& mn, XMLList& list);
    // Appends the descendants mn names in document order, each element's attributes before its
    // children for an attribute name. Iterative: nesting depth costs no stack.
    void AppendDescendants(XMLList& list, const Multiname& mn);
    // hasOwnProperty of a string ("@x": an attribute name); false for the empty string.
    bool HasOwnName(const ASString& name);

    virtual NodeKind GetKind() const { return Kind_Base; }
    bool IsElement() const { return GetKind() == Kind_Element; }
    XMLElement* AsElement();
    const ASString& GetText() const { return Text; }
    void SetText(const ASString& text) { Text = text; }
    XML* GetParent() const { return pParent.GetPtr(); }
    void SetParent(XML* parent) { pParent = parent; }
    // Element and attribute: their own; others the machine's public namespace.
    virtual Namespace& GetNamespace() const;
    virtual void SetNamespace(Namespace&) {}
    virtual void SetNamespaceWithAttributes(Namespace& ns) { SetNamespace(ns); }
    // Attribute and processing instruction (null otherwise).
    virtual const ASString* GetValue() const { return nullptr; }
    virtual bool HasSimpleContent() const;

    // Position among the parent's children by identity; false for attributes and orphans.
    bool GetChildIndex(uint64_t& index) const;
    // A copy whose parent is parent; comments and instructions skipped as the settings say. Null
    // when memory ran out.
    SPtr<XML> DeepCopy(XML* parent);
    // 1 equal, 2 different, 0 undecided (texts and base nodes after their string values).
    int Equals(XML& other);
    // The string value and the XML form.
    void AppendStringValue(XMLBuffer& buffer, int64_t indent);
    void AppendXMLString(XMLBuffer& buffer, int64_t indent, const XMLNamespaceArray* inScope,
                         const XMLNamespaceArray* extra);
    // A new QName of the node's name into result (null for texts, comments and base nodes).
    void GetQName(Value& result);
    // The declaration of prefix (or uri) here or above, up to (not including) stop; the prefix
    // "xml" and the XML namespace's URI are known at the top.
    Namespace* FindNamespaceByPrefix(const ASString& prefix, XML* stop);
    Namespace* FindNamespaceByURI(const ASString& uri, XML* stop);
    // Prefixes of this subtree's names that no declaration binds (set of interned strings).
    void CollectUndeclaredPrefixes(std::vector<ASString>& set, XML* stop);
    // toXMLString into result; false with an exception pending.
    [[nodiscard]] bool MakeXMLString(ASString& result);
    // toString into result.
    [[nodiscard]] bool MakeString(ASString& result);

    // Whether the node answers to mn (local name, then namespace).
    bool Match(const Multiname& mn);

protected:
    ASString Text;
    SPtr<XML> pParent;
};

// The node kinds below and XMLList hold nothing outside their heap but a host binding.
#define LS_AS3_XML_HEAP_ONLY                                                                                 \
    bool HasOutsideHoldings() const override                                                                 \
    {                                                                                                        \
        return GetHostBinding() != nullptr;                                                                  \
    }

class XMLText final : public XML
{
public:
    using XML::XML;
    // Null when memory ran out (MemoryError raised); so for every factory here.
    static SPtr<XML> Create(VM& vm, const ASString& text, XML* parent);
    NodeKind GetKind() const override { return Kind_Text; }
    LS_AS3_XML_HEAP_ONLY
};

class XMLComment final : public XML
{
public:
    using XML::XML;
    NodeKind GetKind() const override { return Kind_Comment; }
    LS_AS3_XML_HEAP_ONLY
};

class XMLProcInstr final : public XML
{
public:
    XMLProcInstr(InstanceTraits& traits, const ASString& target, const ASString& value, XML* parent)
        : XML(traits, target, parent), Data(value)
    {
    }
    NodeKind GetKind() const override { return Kind_ProcInstr; }
    const ASString* GetValue() const override { return &Data; }
    LS_AS3_XML_HEAP_ONLY

private:
    ASString Data;
};

class XMLAttr final : public XML
{
public:
    XMLAttr(InstanceTraits& traits, Namespace& ns, const ASString& name, const ASString& value, XML* parent);
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    NodeKind GetKind() const override { return Kind_Attr; }
    LS_AS3_XML_HEAP_ONLY
    Namespace& GetNamespace() const override { return *pNamespace; }
    void SetNamespace(Namespace& ns) override { pNamespace = &ns; }
    const ASString* GetValue() const override { return &AttrValue; }
    void SetValue(const ASString& value) { AttrValue = value; }

private:
    SPtr<Namespace> pNamespace;
    ASString AttrValue;
};

class XMLElement final : public XML
{
public:
    XMLElement(InstanceTraits& traits, Namespace& ns, const ASString& name, XML* parent);
    // With a namespace object of its own, made from ns.
    static SPtr<XMLElement> Create(VM& vm, Namespace& ns, const ASString& name, XML* parent);
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    NodeKind GetKind() const override { return Kind_Element; }
    LS_AS3_XML_HEAP_ONLY
    Namespace& GetNamespace() const override { return *pNamespace; }
    void SetNamespace(Namespace& ns) override { pNamespace = &ns; }
    // The element's and every attribute's namespace.
    void SetNamespaceWithAttributes(Namespace& ns) override;
    bool HasSimpleContent() const override;
    [[nodiscard]] bool SetProperty(const Multiname& mn, const Value& value) override;

    XMLNamespaceArray& GetNamespaceDeclarations() { return Declarations; }
    XMLNodeArray& GetAttributes() { return Attributes; }
    XMLNodeArray& GetChildren() { return Children; }
    const XMLNodeArray& GetChildren() const { return Children; }

    // The parser's append: the node as it is, parent unchanged.
    void AddChild(XML& node);
    // Inserts value at index; a list inserts its items from index on. TypeError 1118 when an item is this
    // element, an ancestor of it, or holds it in its subtree.
    [[nodiscard]] bool InsertChildAt(uint64_t index, const Value& value);
    [[nodiscard]] bool InsertChildAfter(const Value& reference, const Value& value);
    [[nodiscard]] bool InsertChildBefore(const Value& reference, const Value& value);
    [[nodiscard]] bool AppendChild(const Value& value) { return InsertChildAt(Children.GetSize(), value); }
    // Puts value in the child slot at index (past the end: appended).
    [[nodiscard]] bool ReplaceChild(uint64_t index, const Value& value);
    // An index name: ReplaceChild; any other name TypeError 1087.
    [[nodiscard]] bool ReplaceChildAt(const Value& name, const Value& value);
    // Null removes every child; removed children lose their parent.
    void RemoveChild(XML* node);
    void RemoveChildAt(uint64_t index);
    // replace(): the value copied (nodes and lists deeply, else its text); an index replaces that
    // child, a name the first matching child after the other matches are removed. False when the
    // text conversion failed.
    [[nodiscard]] bool Replace(const Multiname& mn, const Value& value);
    void Normalize();
    void AddInScopeNamespace(Namespace& ns);
    void RemoveNamespace(const Value& value);
    // setChildren: empties, then takes a node, a list's items or a value's text.
    void SetChildren(const Value& value);
    // Whether an attribute matches mn.
    bool HasAttribute(const Multiname& mn);
    // Appends every attribute to list.
    void AppendAttributes(XMLList& list);
    // An index below the child count appends that child; an attribute name every matching
    // attribute (found even with none); another name every matching child (found with one).
    bool AppendMatching(const Multiname& mn, XMLList& list) override;
    // An index below the child count appends that child; otherwise the matching children.
    void AppendChildrenByName(const Multiname& mn, XMLList& list);
    // Kind 0 appends every child, else the children of kind; for instructions a name other than
    // "*" (or none) keeps only those of that target.
    void AppendChildrenOfKind(XMLList& list, NodeKind kind, const ASString* name);
    // The index of the first attribute mn names, or -1.
    int64_t FindAttributeIndex(const Multiname& mn);
    // Appends a new attribute of this element.
    void AddAttribute(Namespace& ns, const ASString& name, const ASString& value);

private:
    // Whether node is this element or an ancestor of it, or this element lies in node's subtree.
    bool WouldCycle(XML& node);
    void InsertNode(uint64_t index, XML& node);

    SPtr<Namespace> pNamespace;
    XMLNamespaceArray Declarations;
    XMLNodeArray Attributes;
    XMLNodeArray Children;
};

class XMLList final : public Instance
{
public:
    explicit XMLList(InstanceTraits& traits) : Instance(traits) {}
    // An empty list without a target.
    static SPtr<XMLList> Create(VM& vm);

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    LS_AS3_XML_HEAP_ONLY
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
    uint64_t GetNextDynPropIndex(uint64_t index) override { return index < Items.GetSize() ? index + 1 : 0; }
    void GetNextPropertyName(Value& result, uint64_t index) override;
    void GetNextPropertyValue(Value& result, uint64_t index) override;
    [[nodiscard]] bool SetProperty(const Multiname& mn, const Value& value) override;
    [[nodiscard]] bool GetProperty(const Multiname& mn, Value& result) override;
    bool HasProperty(const Multiname& mn, bool checkPrototypes) override;
    bool DeleteProperty(const Multiname& mn) override;
    [[nodiscard]] bool GetDescendants(Object& list, const Multiname& mn) override;
    void AppendDescendants(XMLList& list, const Multiname& mn);
    // The declaration of uri along the target chain (nodes, then lists by their target namespace).
    Namespace* FindTargetNamespaceByURI(const ASString& uri) const;
    // True for exactly one item; otherwise TypeError 1086.
    [[nodiscard]] bool RequireSingleItem();
    bool HasSimpleContent() const;
    // toString: with simple content the items' string values (comments and instructions left
    // out), else the XML form.
    [[nodiscard]] bool MakeString(ASString& result);

    uint64_t GetLength() const { return Items.GetSize(); }
    XML* GetItem(uint64_t i) const { return Items[i].GetPtr(); }
    XMLNodeArray& GetItems() { return Items; }

    Object* GetTargetObject() const { return pTargetObject.GetPtr(); }
    // The target name: a string, or undefined for none.
    const Value& GetTargetName() const { return TargetName; }
    Namespace* GetTargetNamespace() const { return pTargetNamespace.GetPtr(); }
    bool IsAttributeTarget() const { return TargetIsAttribute; }
    // name: a string or undefined.
    void SetTarget(Object* object, const Value& name, Namespace* ns, bool attribute);

    bool Append(XML& node) { return Items.PushBack(SPtr<XML>(&node)); }
    bool AppendAll(const XMLList& other);
    bool AppendRange(XML* const* nodes, uint64_t count);
    // New lists of the same target: the same items, deep copies, or none.
    SPtr<XMLList> ShallowCopy();
    SPtr<XMLList> DeepCopy(XML* parent);
    SPtr<XMLList> CopyTarget();
    // For assignment through the list: node is the single item, a node made for the target, or null.
    // TypeError 1089 (false) for two or more items.
    [[nodiscard]] bool ResolveValue(SPtr<XML>& node);
    // The XML part of ==: result for this list against v.
    [[nodiscard]] bool Equals(bool& result, const Value& v);
    [[nodiscard]] bool MakeXMLString(ASString& result);

private:
    // The target's name as an attribute or element multiname.
    Multiname TargetMultiname() const;

    SPtr<Object> pTargetObject;
    Value TargetName;
    SPtr<Namespace> pTargetNamespace;
    bool TargetIsAttribute = false;
    XMLNodeArray Items;
};
#undef LS_AS3_XML_HEAP_ONLY

} // namespace instance

namespace class_
{

// The XML class object: it keeps the settings; called as a function it returns an XML argument
// itself.
class XML final : public Classes::NativeClass
{
public:
    explicit XML(ClassTraits& traits);
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
    void InitPrototype(Object& prototype) override;

    XMLSettings Settings;
};

class XMLList final : public Classes::NativeClass
{
public:
    explicit XMLList(ClassTraits& traits);
    // A list argument alone is the result; else a new list the constructor fills.
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void InitPrototype(Object& prototype) override;
};

} // namespace class_

namespace Classes
{

extern const TypeInfo XMLType;
extern const ClassInfo XMLInfo;
extern const TypeInfo XMLListType;
extern const ClassInfo XMLListInfo;
// For the registry, null-terminated.
extern const ClassInfo* const XMLClassTable[];

// The class factories of the registry's descriptors, and the class objects (null before they exist).
ClassTraits* MakeXML(VM& vm);
ClassTraits* MakeXMLListClass(VM& vm);
Class* GetXMLClassObject(VM& vm, bool list);
// The prototype functions of the two classes.
extern const Thunks XMLPrototypeThunks;
extern const Thunks XMLListPrototypeThunks;
// Whether name is an XML name (XML 1.0 fifth edition NameStartChar, then NameChar, on code points).
bool IsValidXMLName(const ASString& name);

// describeType's "type" element for v into result; false with an exception pending (what was
// built stays in result).
[[nodiscard]] bool DescribeTypeOf(VM& vm, Value& result, const Value& v);

// The real XML support of a machine (the core class table's factory).
XMLSupport* MakeXMLSupport(VM& vm);

// The settings the machine's XML class holds (defaults before the class exists).
XMLSettings& GetXMLSettings(VM& vm);
// The XML and XMLList instance traits; null when the classes cannot be made.
InstanceTraits* GetXMLTraits(VM& vm);
InstanceTraits* GetXMLListTraits(VM& vm);
bool IsXMLValue(const Value& v);
bool IsXMLListValue(const Value& v);
instance::XML* AsXML(const Value& v);
instance::XMLList* AsXMLList(const Value& v);

// The other node factories: null when memory ran out (MemoryError raised). A text node from bytes
// (interned first), a comment, an instruction, an attribute (with a namespace object of its own)
// and a base node.
SPtr<instance::XML> MakeXMLText(VM& vm, const char* text, uint64_t size, instance::XML* parent);
SPtr<instance::XML> MakeXMLComment(VM& vm, const ASString& text, instance::XML* parent);
SPtr<instance::XML> MakeXMLProcInstr(VM& vm, const ASString& target, const ASString& value,
                                     instance::XML* parent);
SPtr<instance::XMLAttr> MakeXMLAttr(VM& vm, Namespace& ns, const ASString& name, const ASString& value,
                                    instance::XML* parent);
SPtr<instance::XML> MakeXMLBase(VM& vm, const ASString& text, instance::XML* parent);
// A new public namespace object with ns's URI and prefix.
SPtr<Namespace> CopyNamespace(VM& vm, const Namespace& ns);

// A new list for the name mn read on owner (a node or a list): targeted at owner and mn's string
// name, in mn's namespace (the default XML or public one for a set or none), replaced by the
// declaration in scope of the same URI when it has no prefix. Not a string: no target.
SPtr<instance::XMLList> MakeListForName(VM& vm, Object& owner, const Multiname& mn);
// The name of attribute() and child(): a QName's own, "*" any name in any namespace, an index as
// it is, anything else its string in the default XML (or public) namespace. False with an
// exception pending.
[[nodiscard]] bool MakeXMLMethodName(VM& vm, const Value& v, bool attribute, Multiname& result);

// The value as an element stores it: a deep copy of a node or list, else its text. False with an
// exception pending.
[[nodiscard]] bool CopyForStore(VM& vm, const Value& value, Value& result);

// The XML class's construction from one value (no value: argc 0) into result.
void ConstructXML(VM& vm, Value& result, unsigned argc, const Value* argv);

// The URI setters of the Namespace constructor.
void SetURI(Namespace& ns, const ASString& uri);
[[nodiscard]] bool SetURIFromValue(Namespace& ns, const Value& v);
// Namespace construction and coercion into result (a namespace argument gives itself).
void ConstructNamespaceValue(VM& vm, Value& result, unsigned argc, const Value* argv);

// Whether the white-space set holds c (tab to carriage return, space, the Unicode spaces).
bool IsXMLWhitespace(uint32_t c);
// text without leading and trailing white space.
ASString TrimXMLWhitespace(VM& vm, const ASString& text);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
