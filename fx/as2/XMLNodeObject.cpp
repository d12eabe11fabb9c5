/*
 * Lets scripts read, change, copy and print a DOM tree through script objects. A node's script
 * record is an XMLNodeScriptLink, which points back to the node's current object, so GetNodeObject
 * can hand out the same object again, and which owns the attributes object once the attributes
 * have left the DOM list. Property names are recognised by flagged string nodes and turned into an
 * index that drives GetMember and SetMember. Methods change the DOM first and then bring holders
 * and namespaces into line; namespace lookups read the attributes objects of the element and its
 * ancestors.
 */
#include "fx/as2/XMLNodeObject.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/XMLSupport.h"

#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

// The order must match PropertyNames: FindProperty returns an index into that table, and the
// switches in GetMember and SetMember read it as one of these values. For example "firstChild"
// stands at index 2, which is Prop_firstChild.
enum Property : int
{
    Prop_attributes,
    Prop_childNodes,
    Prop_firstChild,
    Prop_lastChild,
    Prop_localName,
    Prop_namespaceURI,
    Prop_nextSibling,
    Prop_nodeName,
    Prop_nodeType,
    Prop_nodeValue,
    Prop_parentNode,
    Prop_prefix,
    Prop_previousSibling,
};

// Leaving out an entry still compiles and puts a null name at the end of the table, so change it
// together with the enum and PropertyCount.
constexpr std::array<const char*, XMLNodePrototype::PropertyCount> PropertyNames = {
    "attributes", "childNodes", "firstChild", "lastChild",  "localName", "namespaceURI",    "nextSibling",
    "nodeName",   "nodeType",   "nodeValue",  "parentNode", "prefix",    "previousSibling",
};

bool IsElement(const XML::Node* node)
{
    return node && node->GetType() == XML::Node::Type_Element;
}

// Null and text nodes both give null, so callers need to test only the result before using element
// functions.
XML::ElementNode* AsElement(XML::Node* node)
{
    return IsElement(node) ? static_cast<XML::ElementNode*>(node) : nullptr;
}

ASString DOMText(ScriptEnvironment* env, const XML::DOMString* s)
{
    // A missing DOM string reads as an empty one, so an element without a prefix reports "" to the
    // script.
    return s ? env->CreateStringN(s->GetText(), s->GetLength()) : env->CreateString("");
}

// An empty string counts as a value. In FindInScope a nearer xmlns="" therefore ends the search
// and hides an outer declaration.
bool HasValue(const Value& v)
{
    return v.GetKind() != ValueKind::Undefined && v.GetKind() != ValueKind::Unset;
}

// The new object carries one count that belongs to the caller. The result is null when the
// collector is gone.
Object* NewPlainObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    if (!collector) return nullptr;
    auto* object = new Object(collector);
    object->SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Object));
    return object;
}

// out holds the node's object (Null without node).
void StoreNodeObject(ScriptEnvironment* env, Value* out, XML::Node* node, XML::NodeHolder* holder)
{
    if (!node)
    {
        out->SetNull();
        return;
    }
    XMLNodeObject* object = GetNodeObject(env, node, holder);
    out->SetObject(object);
    // GetNodeObject returns a count that belongs to its caller; it is given back here once out has
    // the object.
    if (object) object->Release();
}

// The attributes object of an element, making its script object first when it has no link.
Object* AttributesOf(ScriptEnvironment* env, XML::ElementNode* element, XML::NodeHolder* holder)
{
    auto* link = static_cast<XMLNodeScriptLink*>(element->GetScriptRecord());
    if (!link)
    {
        // The object is made only to get a link onto the node. LinkNode stores the link as the
        // node's script record, and the link stays there when the object goes, so the object can
        // be released at once.
        if (XMLNodeObject* made = GetNodeObject(env, element, holder)) made->Release();
        link = static_cast<XMLNodeScriptLink*>(element->GetScriptRecord());
    }
    // The pointer is borrowed: the count stays with the link, which is why callers put a
    // CollectorRef around it.
    return link ? link->GetAttributes(env, element) : nullptr;
}

// The first value of name on the element or an ancestor that is neither Undefined nor Unset.
bool FindInScope(ScriptEnvironment* env, XML::ElementNode* element, XML::NodeHolder* holder,
                 const ASString& name, Value* out)
{
    // The nearest declaration wins. For "xmlns:a" on a child of an element with xmlns:a="u", the
    // child has no such member and the parent supplies "u". Looking has a side effect:
    // AttributesOf moves the attributes of each visited element out of the DOM list.
    for (XML::ElementNode* e = element; e; e = e->GetParent())
    {
        Object* attributes = AttributesOf(env, e, holder);
        if (!attributes) continue;
        const CollectorRef<Object> hold(attributes);
        Value v;
        if (attributes->GetMember(env, name, &v) && HasValue(v))
        {
            *out = v;
            return true;
        }
    }
    return false;
}

// Gives null when the registered prototype is not an XMLNodePrototype; PropertyId then answers -1
// and names are handled as plain members.
XMLNodePrototype* NodePrototype(ScriptEnvironment* env)
{
    Object* prototype = env->GetGlobals()->GetPrototype(Builtin_XMLNode);
    return prototype && prototype->IsClassPrototype() ? dynamic_cast<XMLNodePrototype*>(prototype) : nullptr;
}

int PropertyId(ScriptEnvironment* env, const ASString& name)
{
    // The flag turns ordinary names away before the linear search. It only preselects: the
    // prototype's own table still decides which property it is.
    if (!(name.GetNode()->ScriptFlags & ScriptFlag_XMLNodeProperty)) return -1;
    const XMLNodePrototype* prototype = NodePrototype(env);
    return prototype ? prototype->FindProperty(name) : -1;
}

template <size_t N>
void AppendLiteral(StringBuffer* buffer, const char (&text)[N])
{
    // N counts the terminating zero, so " />" has N equal to 4 and appends 3 characters.
    buffer->AppendString(text, intptr_t(N - 1));
}

void AppendText(StringBuffer* buffer, const char* text)
{
    buffer->AppendString(text, intptr_t(std::strlen(text)));
}

// Copies stretches that need no escaping in one go and puts entities between them. For "a<b" the
// loop stops at i = 1, appends "a" and "&lt;", and sets run to 2; the last call appends "b".
// Comparing single bytes works for UTF-8, since bytes of longer sequences are 0x80 or above and
// match none of the cases.
void AppendEscaped(StringBuffer* buffer, const char* text, size_t size, bool attribute)
{
    size_t run = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const char* entity = nullptr;
        switch (text[i])
        {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            // The two contexts differ: a quote would end an attribute value and is escaped only
            // there, while '>' is escaped only in text.
            entity = attribute ? nullptr : "&gt;";
            break;
        case '"':
            entity = attribute ? "&quot;" : nullptr;
            break;
        default:
            break;
        }
        if (!entity) continue;
        buffer->AppendString(text + run, intptr_t(i - run));
        AppendText(buffer, entity);
        run = i + 1;
    }
    buffer->AppendString(text + run, intptr_t(size - run));
}

// The next code point of UTF-8 text at *i, which it passes; -1 for a malformed or overlong sequence.
int32_t NextCodePoint(const unsigned char* text, size_t size, size_t* i)
{
    // The caller guarantees *i < size. The index moves on even when the sequence is refused, so a
    // caller that carries on after -1 does not stall.
    const unsigned char lead = text[(*i)++];
    if (lead < 0x80) return lead;
    // The lead byte tells how many bytes follow: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives 3. Values
    // from 0x80 to 0xC1 give 0 and are refused, being either continuation bytes or leads that only
    // overlong forms use.
    const unsigned extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (!extra || lead > 0xF4 || size - *i < extra) return -1;
    // The shift leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes. The bytes C3 A9 give 3, then (3 << 6) | 0x29, which is 0xE9.
    int32_t c = lead & (0x3F >> extra);
    for (unsigned k = 0; k < extra; ++k)
    {
        const unsigned char next = text[(*i)++];
        if ((next & 0xC0) != 0x80) return -1;
        c = (c << 6) | (next & 0x3F);
    }
    static constexpr int32_t Least[] = {0, 0x80, 0x800, 0x10000};
    // Least holds the smallest value that needs each length. E0 80 80 decodes to 0, below 0x800,
    // and is refused as overlong; surrogates and values past the end of Unicode are refused too.
    return c < Least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? -1 : c;
}

// The colon is accepted, so a whole attribute name such as "xmlns:a" passes as one name. Digits,
// '-' and '.' are left to IsNameChar, since they may follow but not open a name: "a1" passes and
// "1a" does not.
bool IsNameStart(int32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(int32_t c)
{
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Whether text is an XML name. Names that are not cannot be written so that the text parses again:
// such attributes are left out, and such elements are written without their tags.
bool IsXMLName(const char* text, size_t size)
{
    // The bytes must be unsigned: with a signed char, bytes from 0x80 up would be negative and
    // NextCodePoint would take them for ASCII.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;)
    {
        // Noted before NextCodePoint moves i, because the first character has the stricter rule.
        const bool first = i == 0;
        const int32_t c = NextCodePoint(bytes, size, &i);
        if (c < 0 || !(first ? IsNameStart(c) : IsNameChar(c))) return false;
    }
    // Empty text never enters the loop and has to be refused here.
    return size != 0;
}

// Name and prefix are tested separately because AppendQualifiedName joins them with its own colon.
// A missing or empty prefix is fine, a missing name is not.
bool HasXMLName(const XML::ElementNode* element)
{
    const XML::DOMString* name = element->GetValue();
    if (!name || !IsXMLName(name->GetText(), name->GetLength())) return false;
    const XML::DOMString* prefix = element->GetPrefix();
    return !prefix || !prefix->GetLength() || IsXMLName(prefix->GetText(), prefix->GetLength());
}

void AppendAttribute(StringBuffer* buffer, const char* name, size_t nameSize, const char* value,
                     size_t valueSize)
{
    // Tested before anything is appended, so a refused name leaves no partial attribute in the
    // buffer.
    if (!IsXMLName(name, nameSize)) return;
    AppendLiteral(buffer, " ");
    buffer->AppendString(name, intptr_t(nameSize));
    AppendLiteral(buffer, "=\"");
    AppendEscaped(buffer, value, valueSize, true);
    AppendLiteral(buffer, "\"");
}

// Writes each visited member as an attribute, using the string form of its value whatever its
// kind. Names that are not XML names are dropped by AppendAttribute.
class AttributeWriter final : public MemberVisitor
{
public:
    AttributeWriter(ScriptEnvironment* env, StringBuffer* buffer) : pEnv(env), pBuffer(buffer) {}
    void Visit(const ASString& name, const Value& value, uint8_t) override
    {
        const ASString text = value.ToString(pEnv);
        AppendAttribute(pBuffer, name.ToCStr(), name.GetSize(), text.ToCStr(), text.GetSize());
    }

private:
    ScriptEnvironment* pEnv;
    StringBuffer* pBuffer;
};

// Start tags, end tags and the nodeName property all take their name from here, so they agree.
// Prefix "a" with name "b" gives "a:b"; an empty prefix gives "b" without a colon.
void AppendQualifiedName(StringBuffer* buffer, const XML::ElementNode* element)
{
    if (const XML::DOMString* prefix = element->GetPrefix(); prefix && prefix->GetLength())
    {
        buffer->AppendString(prefix->GetText(), prefix->GetLength());
        AppendLiteral(buffer, ":");
    }
    if (const XML::DOMString* name = element->GetValue())
        buffer->AppendString(name->GetText(), name->GetLength());
}

// Accepts document objects as well as nodes, so the methods below serve both. On null the error
// has already been reported and the caller just returns.
XMLNodeObject* ThisNode(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_XMLNode) && !call.CheckThisType(ObjectType_XML))
    {
        call.ReportBadThis("XMLNode");
        return nullptr;
    }
    return static_cast<XMLNodeObject*>(call.pThis);
}

XMLNodeObject* NodeArgument(CallRecord& call, unsigned i)
{
    const Value* arg = call.Arg(i);
    Object* object = arg ? arg->ToObject(call.pEnv) : nullptr;
    // Unlike ThisNode, this takes only the XMLNode type: a document object passed as an argument
    // counts as no node.
    return object && object->GetObjectType() == ObjectType_XMLNode ? static_cast<XMLNodeObject*>(object)
                                                                   : nullptr;
}

void AppendChildMethod(CallRecord& call)
{
    XMLNodeObject* self = ThisNode(call);
    if (!self || !self->GetNode()) return;
    ScriptEnvironment* env = call.pEnv;
    XML::ElementNode* element = AsElement(self->GetNode());
    if (!element)
    {
        env->LogScriptWarning("XMLNode::appendChild - trying to add a child to a text node");
        return;
    }
    if (call.ArgCount < 1) return;
    XMLNodeObject* child = NodeArgument(call, 0);
    if (!child)
    {
        env->LogScriptWarning("XMLNode::appendChild - trying to add a child that is not of type XMLNode");
        return;
    }
    XML::Node* childNode = child->GetNode();
    if (!childNode) return;
    // Climbs to the top of the tree to recognise the one case that gets its own warning. With r
    // above a above b, b.appendChild(r) ends here, while b.appendChild(a) goes on to AppendChild,
    // which refuses it without a message.
    XML::Node* root = element;
    while (root->GetParent())
        root = root->GetParent();
    if (childNode == root)
    {
        env->LogScriptWarning(
            "XMLNode::appendChild - trying to add a child that is the root of the current tree");
        return;
    }
    // The DOM refuses this node and its ancestors: the tree stays acyclic.
    if (!element->AppendChild(childNode)) return;
    // The child now belongs to this tree, so its object takes over this tree's holder and gives up
    // the one it had.
    child->SetHolder(self->GetHolder());
    XML::ElementNode* childElement = AsElement(childNode);
    // Only a child without a namespace URI is resolved. This has to follow AppendChild, because
    // the search climbs through the parents the child has just gained.
    if (childElement && (!childElement->GetNamespaceURI() || !childElement->GetNamespaceURI()->GetLength()))
        ResolveNamespace(env, childElement, self->GetHolder());
}

// Collects an attributes object's members as DOM attributes, in visiting order.
class AttributeCopier final : public MemberVisitor
{
public:
    AttributeCopier(ScriptEnvironment* env, XML::DOMContext* context) : pEnv(env), pContext(context) {}
    void Visit(const ASString& name, const Value& value, uint8_t) override
    {
        const ASString text = value.ToString(pEnv);
        XML::DOMStringPtr n, v;
        n.Adopt(pContext->CreateString(name.ToCStr(), name.GetSize()));
        v.Adopt(pContext->CreateString(text.ToCStr(), text.GetSize()));
        // Attributes are collected first and attached later by AppendTo, so the visit itself does
        // not touch the element. A name or value whose string could not be made is skipped.
        if (n && v) Made.PushBack(pContext->CreateAttribute(n.GetPtr(), v.GetPtr()));
    }
    void AppendTo(XML::ElementNode* element)
    {
        for (XML::Attribute* attribute : Made)
            element->AppendAttribute(attribute);
        // One copier serves the whole walk. Without emptying the list, the next element would also
        // receive the attributes of this one.
        Made.Resize(0);
    }

private:
    ScriptEnvironment* pEnv;
    XML::DOMContext* pContext;
    ArrayNoShrink<XML::Attribute*> Made;
};

// The DOM copies only the attributes still in its lists: those that moved into attributes objects
// are copied from there, over the parallel walk of the two trees.
void CopyMovedAttributes(ScriptEnvironment* env, XML::Node* original, XML::Node* clone, bool deep)
{
    struct Pair
    {
        XML::Node* pOriginal;
        XML::Node* pClone;
    };
    // An explicit list of pending pairs replaces recursion, so a deep tree does not use up the
    // call stack.
    ArrayNoShrink<Pair> pairs;
    pairs.PushBack({original, clone});
    AttributeCopier copier(env, clone->GetContext());
    while (pairs.GetSize())
    {
        const Pair pair = pairs.Back();
        pairs.Resize(pairs.GetSize() - 1);
        XML::ElementNode* from = AsElement(pair.pOriginal);
        XML::ElementNode* to = AsElement(pair.pClone);
        if (!from || !to) continue;
        auto* link = static_cast<XMLNodeScriptLink*>(from->GetScriptRecord());
        // Elements whose attributes have not moved were already copied by the DOM's own Clone;
        // copying them here as well would double them.
        if (link && link->AttributesMoved())
        {
            if (Object* attributes = link->GetAttributes(env, from))
            {
                const CollectorRef<Object> hold(attributes);
                attributes->VisitMembers(env->GetNameContext(), &copier, 0, nullptr);
                copier.AppendTo(to);
            }
        }
        // A shallow clone has no children to pair up.
        if (!deep) continue;
        XML::Node* c = to->GetFirstChild();
        // Walks both child lists in step, relying on the clone keeping the order of the original.
        // Each pair is visited later from the list.
        for (XML::Node* o = from->GetFirstChild(); o && c; o = o->GetNextSibling(), c = c->GetNextSibling())
            pairs.PushBack({o, c});
    }
}

void CloneNodeMethod(CallRecord& call)
{
    XMLNodeObject* self = ThisNode(call);
    if (!self || !self->GetNode()) return;
    // Without an argument the copy is shallow.
    const bool deep = call.ArgCount >= 1 && call.Arg(0) && call.Arg(0)->ToBoolean(call.pEnv);
    Ptr<XML::Node> clone;
    clone.Adopt(self->GetNode()->Clone(deep));
    if (!clone) return;
    CopyMovedAttributes(call.pEnv, self->GetNode(), clone.GetPtr(), deep);
    // The clone stands outside this node's tree, so no holder is passed and GetNodeObject creates
    // one for it.
    StoreNodeObject(call.pEnv, call.pResult, clone.GetPtr(), nullptr);
}

// The element a namespace method searches from, the result set to Null first; null when the
// method ends here (after the warning for a text node).
XML::ElementNode* NamespaceMethodElement(CallRecord& call, const char* warning, XMLNodeObject** self)
{
    *self = ThisNode(call);
    if (!*self) return nullptr;
    // Set only after ThisNode succeeds: a call on a wrong object leaves the result as it was,
    // while every later exit reports Null.
    call.pResult->SetNull();
    if (!(*self)->GetNode()) return nullptr;
    XML::ElementNode* element = AsElement((*self)->GetNode());
    if (!element)
    {
        call.pEnv->LogScriptWarning("%s", warning);
        return nullptr;
    }
    // A call without an argument ends quietly with the Null already stored.
    return call.ArgCount >= 1 && call.Arg(0) ? element : nullptr;
}

void GetNamespaceForPrefixMethod(CallRecord& call)
{
    XMLNodeObject* self = nullptr;
    XML::ElementNode* element = NamespaceMethodElement(
        call, "XMLNodeProto::GetNamespaceForPrefix - only element nodes support this method.", &self);
    if (!element) return;
    ScriptEnvironment* env = call.pEnv;
    ASString name = env->CreateString("xmlns");
    const ASString prefix = call.Arg(0)->ToString(env);
    // Prefix "a" looks for "xmlns:a"; an empty prefix looks for the default declaration "xmlns".
    if (prefix.GetSize()) name = name + ":" + prefix;
    Value found;
    if (FindInScope(env, element, self->GetHolder(), name, &found))
        call.pResult->SetString(found.ToString(env));
}

// The last member of an attributes object whose value is uri and whose name starts "xmlns".
class PrefixFinder final : public MemberVisitor
{
public:
    // Match starts as uri merely to be filled with something; it has a meaning only once Matched
    // is set.
    PrefixFinder(ScriptEnvironment* env, const ASString& uri) : pEnv(env), Uri(uri), Match(uri) {}
    void Visit(const ASString& name, const Value& value, uint8_t) override
    {
        if (std::strncmp(name.ToCStr(), "xmlns", 5) != 0) return;
        // Compares string nodes instead of characters, which relies on equal texts sharing one
        // node, as FindProperty does.
        if (value.ToString(pEnv).GetNode() != Uri.GetNode()) return;
        Match = name;
        Matched = true;
    }
    ScriptEnvironment* pEnv;
    ASString Uri;
    ASString Match;
    bool Matched = false;
};

void GetPrefixForNamespaceMethod(CallRecord& call)
{
    XMLNodeObject* self = nullptr;
    XML::ElementNode* element = NamespaceMethodElement(
        call, "XMLNodeProto::GetPrefixForNamespace - only element nodes support this method.", &self);
    if (!element) return;
    ScriptEnvironment* env = call.pEnv;
    PrefixFinder finder(env, call.Arg(0)->ToString(env));
    // Stops after the nearest element that has a match. Within one element the visit runs to its
    // end, so a later matching member replaces an earlier one.
    for (XML::ElementNode* e = element; e && !finder.Matched; e = e->GetParent())
    {
        Object* attributes = AttributesOf(env, e, self->GetHolder());
        if (!attributes) continue;
        const CollectorRef<Object> hold(attributes);
        attributes->VisitMembers(env->GetNameContext(), &finder, 0, nullptr);
    }
    if (!finder.Matched) return;
    const char* name = finder.Match.ToCStr();
    // Cuts off the declaration part: "xmlns:a" skips 6 characters and gives "a", while plain
    // "xmlns" skips 5 and gives an empty prefix.
    const size_t skip = std::strchr(name, ':') ? 6 : 5;
    const size_t size = finder.Match.GetSize();
    call.pResult->SetString(
        env->CreateStringN(name + (size < skip ? size : skip), size < skip ? 0 : size - skip));
}

void HasChildNodesMethod(CallRecord& call)
{
    XMLNodeObject* self = ThisNode(call);
    if (!self) return;
    const XML::ElementNode* element = AsElement(self->GetNode());
    // Text nodes and objects without a node answer false, since AsElement gives null for both.
    call.pResult->SetBool(element && element->HasChildNodes());
}

void InsertBeforeMethod(CallRecord& call)
{
    XMLNodeObject* self = ThisNode(call);
    if (!self) return;
    XML::ElementNode* element = AsElement(self->GetNode());
    if (!element || call.ArgCount < 2) return;
    XMLNodeObject* child = NodeArgument(call, 0);
    if (!child || !child->GetNode()) return;
    XMLNodeObject* reference = NodeArgument(call, 1);
    XML::Node* childNode = child->GetNode();
    XML::Node* referenceNode = reference ? reference->GetNode() : nullptr;
    bool moved;
    // The node is inserted only when the reference is a child of this very element; otherwise,
    // also without a usable reference, it goes to the end. Inserting a node before itself changes
    // nothing and leaves its holder alone.
    if (referenceNode && referenceNode->GetParent() == element)
        moved = childNode != referenceNode && element->InsertBefore(childNode, referenceNode);
    else
        moved = element->AppendChild(childNode);
    if (moved) child->SetHolder(self->GetHolder());
}

void RemoveNodeMethod(CallRecord& call)
{
    XMLNodeObject* self = ThisNode(call);
    if (!self) return;
    XML::Node* node = self->GetNode();
    // A node without a parent is already the root of its tree, so there is nothing to detach.
    if (!node || !node->GetParent()) return;
    Ptr<XML::NodeHolder> holder;
    // The node needs a holder of its own once it leaves the tree. It is created and stored before
    // RemoveChild, so a failure here leaves the tree and the object unchanged.
    holder.Adopt(node->GetContext()->CreateHolder(node));
    if (!holder) return;
    self->SetHolder(holder.GetPtr());
    node->GetParent()->RemoveChild(node);
}

void ToStringMethod(CallRecord& call)
{
    XMLNodeObject* self = ThisNode(call);
    if (!self || !self->GetNode()) return;
    XML::Node* node = self->GetNode();
    // A text node asked directly returns its raw text: "a<b" stays "a<b". The same node written as
    // part of an element comes out as "a&lt;b" through SerializeNode.
    if (!IsElement(node))
    {
        call.pResult->SetString(DOMText(call.pEnv, node->GetValue()));
        return;
    }
    StringBuffer buffer;
    SerializeNode(call.pEnv, node, &buffer);
    call.pResult->SetString(call.pEnv->CreateStringN(buffer.ToCStr(), buffer.GetSize()));
}

Object* NewXMLNodeObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new XMLNodeObject(collector) : nullptr;
}

ClassPrototype* NewXMLNodePrototype(RefCountCollector* collector)
{
    return new XMLNodePrototype(collector);
}

void PrepareXMLNodePrototype(ScriptGlobals* globals, ClassPrototype* prototype)
{
    // The cast relies on XMLNodeClassRow naming NewXMLNodePrototype and this function together.
    static_cast<XMLNodePrototype*>(prototype)->FlagNames(globals);
}

void Construct(CallRecord& call)
{
    // Each early return leaves the object without a node; GetMember and SetMember then treat all
    // names as plain members.
    if (!call.CheckThisType(ObjectType_XMLNode) || call.ArgCount < 2) return;
    auto* self = static_cast<XMLNodeObject*>(call.pThis);
    ScriptEnvironment* env = call.pEnv;
    const Value* typeArg = call.Arg(0);
    const Value* valueArg = call.Arg(1);
    if (!typeArg || !valueArg) return;
    const double type = typeArg->ToNumber(env);
    // Compared as numbers without rounding, so 1.5 or NaN matches neither type and is refused.
    if (type != XML::Node::Type_Element && type != XML::Node::Type_Text) return;
    Ptr<XML::DOMContext> context = GetDOMContext(env);
    if (!context) return;
    const ASString text = valueArg->ToString(env);
    XML::DOMStringPtr value;
    value.Adopt(context->CreateString(text.ToCStr(), text.GetSize()));
    if (!value) return;
    Ptr<XML::Node> node;
    if (type == XML::Node::Type_Element)
        node.Adopt(context->CreateElement(value.GetPtr()));
    else
        node.Adopt(context->CreateTextNode(value.GetPtr()));
    Ptr<XML::NodeHolder> holder;
    if (node) holder.Adopt(context->CreateHolder(node.GetPtr()));
    // Covers two failures in one test: without a node no holder is requested, so holder is null
    // then as well.
    if (!holder) return;
    // SetHolder and LinkNode add counts of their own, so the object keeps both parts when the
    // local pointers release theirs.
    self->SetHolder(holder.GetPtr());
    self->LinkNode(env, node.GetPtr());
}

constexpr FunctionTableEntry XMLNodeMethods[] = {
    {"appendChild", AppendChildMethod},
    {"cloneNode", CloneNodeMethod},
    {"getNamespaceForPrefix", GetNamespaceForPrefixMethod},
    {"getPrefixForNamespace", GetPrefixForNamespaceMethod},
    {"hasChildNodes", HasChildNodesMethod},
    {"insertBefore", InsertBeforeMethod},
    {"removeNode", RemoveNodeMethod},
    {"toString", ToStringMethod},
    {nullptr, nullptr},
};
// The count includes the closing null row: eight methods and the end mark.
static_assert(std::size(XMLNodeMethods) == 9);

} // namespace

// ---- the link and the object

XMLNodeScriptLink::~XMLNodeScriptLink()
{
    // The object holds a count on its node: a link dies only after its object.
    if (Object* attributes = pAttributes)
    {
        // Cleared before the release, so that nothing the release sets off can reach the object
        // through this link.
        pAttributes = nullptr;
        attributes->Release();
    }
}

// Moves the attributes out of the DOM list on the first call; from then on the script object is
// their only store. For an element with x="1" the first call builds an object with member x and
// empties the list, and later calls return that same object. The pointer carries no count for the
// caller.
Object* XMLNodeScriptLink::GetAttributes(ScriptEnvironment* env, XML::Node* node)
{
    if (Moved) return pAttributes;
    // Set before the object is built, so the move happens once whatever the outcome; a later call
    // returns what is stored, which may be null.
    Moved = true;
    pAttributes = NewPlainObject(env);
    XML::ElementNode* element = AsElement(node);
    if (!element) return pAttributes;
    if (pAttributes)
    {
        Value value;
        for (const XML::Attribute* a = element->GetFirstAttribute(); a; a = a->GetNext())
        {
            value.SetString(DOMText(env, a->GetValue()));
            pAttributes->SetMember(env, DOMText(env, a->GetName()), value, 0);
        }
    }
    // With the list emptied there is one copy only. If it stayed, Clone would copy these
    // attributes and CopyMovedAttributes would add them a second time.
    element->ClearAttributes();
    return pAttributes;
}

void XMLNodeScriptLink::SetAttributes(XML::Node* node, Object* attributes)
{
    // The new object is counted before the old one is released, so assigning the object that is
    // already stored does not destroy it.
    if (attributes) attributes->AddRef();
    Object* old = pAttributes;
    pAttributes = attributes;
    // Replacing the attributes before they were ever moved also drops the DOM list; otherwise the
    // element would hold old attributes beside the new object.
    if (!Moved)
    {
        Moved = true;
        if (XML::ElementNode* element = AsElement(node)) element->ClearAttributes();
    }
    if (old) old->Release();
}

XMLNodeObject::~XMLNodeObject()
{
    ReleaseNodeParts();
}

void XMLNodeObject::Finalize()
{
    // The collector does not traverse the DOM: the finaliser lets go of it itself.
    ReleaseNodeParts();
    Object::Finalize();
}

// Runs from both Finalize and the destructor. Each pointer is cleared before its release, so a
// second run finds nothing left to do.
void XMLNodeObject::ReleaseNodeParts()
{
    if (XML::Node* node = pNode)
    {
        pNode = nullptr;
        // The link is cleared only if it still names this object, since LinkNode may have given
        // the node to another one. This comes before the node's release, while the record is still
        // there to read.
        if (auto* link = static_cast<XMLNodeScriptLink*>(node->GetScriptRecord());
            link && link->pObject == this)
            link->pObject = nullptr;
        node->Release();
    }
    if (XML::NodeHolder* holder = pHolder)
    {
        pHolder = nullptr;
        holder->Release();
    }
}

void XMLNodeObject::SetHolder(XML::NodeHolder* holder)
{
    // With the same holder the counts stay untouched. Otherwise the new one is counted before the
    // old one is let go.
    if (holder == pHolder) return;
    if (holder) holder->AddRef();
    XML::NodeHolder* old = pHolder;
    pHolder = holder;
    if (old) old->Release();
}

XMLNodeScriptLink* XMLNodeObject::GetLink() const
{
    return pNode ? static_cast<XMLNodeScriptLink*>(pNode->GetScriptRecord()) : nullptr;
}

// Ties this object and the node together: the object counts the node, while the link's pointer
// back is uncounted. A count in both directions would keep the two alive for ever, so
// ReleaseNodeParts has to clear the back pointer. A null node leaves the present tie in place.
void XMLNodeObject::LinkNode(ScriptEnvironment* env, XML::Node* node)
{
    if (!node) return;
    auto* link = static_cast<XMLNodeScriptLink*>(node->GetScriptRecord());
    if (!link)
    {
        link = new XMLNodeScriptLink;
        node->SetScriptRecord(link);
    }
    // Counted before the old node is released, so linking to the same node again does not drop its
    // last count.
    node->AddRef();
    if (XML::Node* old = pNode)
    {
        pNode = nullptr;
        if (auto* oldLink = static_cast<XMLNodeScriptLink*>(old->GetScriptRecord());
            oldLink && oldLink->pObject == this)
            oldLink->pObject = nullptr;
        old->Release();
    }
    // Has to follow the clearing of the old link: when old and new node are the same, that step
    // has just reset this very pointer.
    link->pObject = this;
    pNode = node;
}

bool XMLNodeObject::GetMember(ScriptEnvironment* env, const ASString& name, Value* out)
{
    // Without a node there are no DOM properties, and all names go to the plain object.
    const int id = pNode ? PropertyId(env, name) : -1;
    if (id < 0) return Object::GetMember(env, name, out);
    XML::Node* node = pNode;
    XML::ElementNode* element = AsElement(node);
    switch (id)
    {
    case Prop_attributes:
    {
        XMLNodeScriptLink* link = GetLink();
        Object* attributes = link ? link->GetAttributes(env, node) : nullptr;
        // The link holds null after a script has stored something that gives no object. A fresh
        // empty object is then stored in the link, so that members a script adds to it are found
        // on the next read.
        if (link && !attributes)
        {
            // Made empty when missing.
            attributes = NewPlainObject(env);
            link->SetAttributes(node, attributes);
            // SetAttributes took its own count, so the one from creation is dropped.
            if (attributes) attributes->Release();
        }
        out->SetObject(attributes);
        break;
    }
    case Prop_childNodes:
    {
        if (!element)
        {
            out->SetUndefined();
            break;
        }
        // The array is built anew on every read and is a snapshot: adding to it or removing from
        // it does not change the tree.
        ArrayObject* array = env->CreateArray();
        if (!array)
        {
            out->SetUndefined();
            break;
        }
        Value child;
        for (XML::Node* c = element->GetFirstChild(); c; c = c->GetNextSibling())
        {
            StoreNodeObject(env, &child, c, pHolder);
            // If the array cannot grow, the script receives the children gathered so far.
            if (!array->PushBack(child)) break;
        }
        out->SetObject(array);
        array->Release();
        break;
    }
    case Prop_firstChild:
        // The holder is passed on, so objects newly made for relatives of this node share its
        // holder. Text nodes have no children and read as Null.
        StoreNodeObject(env, out, element ? element->GetFirstChild() : nullptr, pHolder);
        break;
    case Prop_lastChild:
        StoreNodeObject(env, out, element ? element->GetLastChild() : nullptr, pHolder);
        break;
    case Prop_localName:
        if (element)
            out->SetString(DOMText(env, element->GetValue()));
        else
            out->SetUndefined();
        break;
    case Prop_namespaceURI:
        if (element)
            out->SetString(DOMText(env, element->GetNamespaceURI()));
        else
            out->SetUndefined();
        break;
    case Prop_nextSibling:
        StoreNodeObject(env, out, node->GetNextSibling(), pHolder);
        break;
    case Prop_nodeName:
        if (element)
        {
            StringBuffer buffer;
            AppendQualifiedName(&buffer, element);
            out->SetString(env->CreateStringN(buffer.ToCStr(), buffer.GetSize()));
        }
        else
            out->SetNull();
        break;
    case Prop_nodeType:
        // Whatever is not an element is reported as text, 3.
        out->SetNumber(element ? 1.0 : 3.0);
        break;
    case Prop_nodeValue:
        if (element)
            out->SetNull();
        else
            out->SetString(DOMText(env, node->GetValue()));
        break;
    case Prop_parentNode:
        StoreNodeObject(env, out, node->GetParent(), pHolder);
        break;
    case Prop_prefix:
        if (element)
            out->SetString(DOMText(env, element->GetPrefix()));
        else
            out->SetUndefined();
        break;
    case Prop_previousSibling:
        StoreNodeObject(env, out, node->GetPrevSibling(), pHolder);
        break;
    default:
        return Object::GetMember(env, name, out);
    }
    return true;
}

bool XMLNodeObject::SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags)
{
    if (!pNode) return Object::SetMember(env, name, value, flags);
    const int id = PropertyId(env, name);
    XML::ElementNode* element = AsElement(pNode);
    // Only three properties can be written. Other names, including the remaining DOM properties,
    // reach the default case and are stored as plain members; for those DOM properties GetMember
    // still answers from the node, so the stored value does not show.
    switch (id)
    {
    case Prop_attributes:
    {
        if (!element)
        {
            env->LogScriptWarning(
                "XMLNodeObject::SetMember - cannot set attributes of node type %d. Only type 1 allowed",
                int(pNode->GetType()));
            return true;
        }
        XMLNodeScriptLink* link = GetLink();
        if (!link) return true;
        // A null object is stored as it is; the next read of attributes replaces it with an empty
        // one.
        link->SetAttributes(pNode, value.ToObject(env));
        return true;
    }
    case Prop_nodeName:
    {
        if (!element)
        {
            env->LogScriptWarning(
                "XMLNodeObject::SetMember - cannot set nodeName of node type %d. Only type 1 allowed",
                int(pNode->GetType()));
            return true;
        }
        XML::DOMContext* context = element->GetContext();
        const ASString text = value.ToString(env);
        const char* chars = text.ToCStr();
        // Splits at the first colon only: "a:b:c" becomes prefix "a" and local name "b:c", whose
        // length is 5 - 1 - 1 = 3.
        const char* colon = std::strchr(chars, ':');
        XML::DOMStringPtr prefix, local;
        if (colon)
        {
            prefix.Adopt(context->CreateString(chars, uint64_t(colon - chars)));
            local.Adopt(context->CreateString(colon + 1, text.GetSize() - uint64_t(colon - chars) - 1));
        }
        else
        {
            // A name without a colon stores an empty prefix, so the former one does not survive
            // the renaming.
            prefix.Adopt(context->EmptyString());
            local.Adopt(context->CreateString(chars, text.GetSize()));
        }
        // Both strings must exist before either is stored, so a failure keeps the old name whole.
        if (!prefix || !local) return true;
        element->SetPrefix(prefix.GetPtr());
        element->SetValue(local.GetPtr());
        // Comes after SetPrefix, because the prefix decides which declaration is looked up.
        ResolveNamespace(env, element, pHolder);
        return true;
    }
    case Prop_nodeValue:
    {
        if (element)
        {
            env->LogScriptWarning("XMLNodeObject::SetMember - cannot set nodeValue of a malformed node");
            return true;
        }
        const ASString text = value.ToString(env);
        XML::DOMStringPtr stored;
        stored.Adopt(pNode->GetContext()->CreateString(text.ToCStr(), text.GetSize()));
        if (stored) pNode->SetValue(stored.GetPtr());
        return true;
    }
    default:
        Object::SetMember(env, name, value, flags);
        return true;
    }
}

// ---- the prototype

XMLNodePrototype::~XMLNodePrototype()
{
    ReleaseNames();
}

void XMLNodePrototype::Finalize()
{
    ReleaseNames();
    ClassPrototype::Finalize();
}

void XMLNodePrototype::ReleaseNames()
{
    // The loop variable is a reference to the pointer, so setting it to null clears the slot in
    // Names. That makes the call from the destructor after Finalize do nothing.
    for (ASStringNode*& node : Names)
    {
        if (!node) continue;
        ASStringNode* held = node;
        node = nullptr;
        held->Release();
    }
}

// Marks the string node of each property name and keeps it. The count matters: FindProperty
// compares addresses, and if the node died, a later string of the same text would get a node
// without the flag.
void XMLNodePrototype::FlagNames(ScriptGlobals* globals)
{
    for (unsigned i = 0; i < PropertyCount; ++i)
    {
        // Names already held are skipped, so a repeated call does not add counts.
        if (Names[i]) continue;
        ASString name = globals->CreateConstString(PropertyNames[i]);
        ASStringNode* node = name.GetNode();
        node->ScriptFlags |= ScriptFlag_XMLNodeProperty;
        node->AddRef();
        Names[i] = node;
    }
}

int XMLNodePrototype::FindProperty(const ASString& name) const
{
    const ASStringNode* node = name.GetNode();
    // Compares addresses only. The index found is the Property value that the switches use.
    for (unsigned i = 0; i < PropertyCount; ++i)
        if (Names[i] == node) return int(i);
    return -1;
}

// ---- movie-wide services

ScriptRoot* FindScriptRoot(ScriptEnvironment* env)
{
    return ScriptRoot::OfMovie(env ? env->GetMovie() : nullptr);
}

Ptr<XML::DOMContext> GetDOMContext(ScriptEnvironment* env)
{
    ScriptRoot* root = FindScriptRoot(env);
    return root ? root->GetDOMContext() : Ptr<XML::DOMContext>();
}

Ptr<XML::Support> GetXMLSupport(ScriptEnvironment* env)
{
    // Each step passes a null on, so a missing environment, movie or state bag ends in an empty
    // pointer.
    MovieImpl* movie = env ? env->GetMovie() : nullptr;
    StateBagImpl* states = movie ? movie->GetStateBagImpl() : nullptr;
    return states ? states->GetTypedState<XML::Support>(State_XMLSupport) : Ptr<XML::Support>();
}

// ---- shared operations

XMLNodeObject* GetNodeObject(ScriptEnvironment* env, XML::Node* node, XML::NodeHolder* holder)
{
    if (!node) return nullptr;
    // Reusing the live object gives scripts the same object each time they reach a node. The
    // holder argument plays no part then. Both this path and the one below return a count that the
    // caller must release.
    if (auto* link = static_cast<XMLNodeScriptLink*>(node->GetScriptRecord()); link && link->pObject)
    {
        link->pObject->AddRef();
        return link->pObject;
    }
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    if (!collector) return nullptr;
    // Declared outside the branch so that the new holder lives until SetHolder has counted it.
    Ptr<XML::NodeHolder> ownHolder;
    if (!holder)
    {
        ownHolder.Adopt(node->GetContext()->CreateHolder(node));
        if (!ownHolder) return nullptr;
        holder = ownHolder.GetPtr();
    }
    auto* object = new XMLNodeObject(collector);
    object->SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_XMLNode));
    object->SetHolder(holder);
    object->LinkNode(env, node);
    return object;
}

void ResolveNamespace(ScriptEnvironment* env, XML::ElementNode* element, XML::NodeHolder* holder)
{
    XML::DOMContext* context = element->GetContext();
    ASString name = env->CreateString("xmlns");
    if (const XML::DOMString* prefix = element->GetPrefix(); prefix && prefix->GetLength())
        name = name + ":" + env->CreateStringN(prefix->GetText(), prefix->GetLength());
    XML::DOMStringPtr uri;
    uri.Adopt(context->EmptyString());
    // The URI is emptied first, so a prefix without a declaration in scope ends with no namespace
    // instead of keeping an outdated one.
    element->SetNamespaceURI(uri.GetPtr());
    Value found;
    if (!FindInScope(env, element, holder, name, &found)) return;
    const ASString text = found.ToString(env);
    uri.Adopt(context->CreateString(text.ToCStr(), text.GetSize()));
    if (uri) element->SetNamespaceURI(uri.GetPtr());
}

namespace
{

// Writes what comes before a node's children: a text, an empty element whole, a start tag, or a
// document's declaration. Returns the first child when the element's children are to follow; *tagless
// tells that they are to be closed without an end tag (a document, an element without an XML name).
XML::Node* WriteNodeStart(ScriptEnvironment* env, XML::Node* node, StringBuffer* buffer, bool* tagless)
{
    XML::ElementNode* element = AsElement(node);
    *tagless = false;
    // Text is escaped here and returns null, since it has no children to follow.
    if (!element)
    {
        if (const XML::DOMString* text = node->GetValue())
            AppendEscaped(buffer, text->GetText(), text->GetLength(), false);
        return nullptr;
    }
    auto* link = static_cast<XMLNodeScriptLink*>(element->GetScriptRecord());
    XMLNodeObject* object = link ? link->pObject : nullptr;
    // A document is recognised by the type of its live script object, not by the DOM node, so an
    // element without such an object is written as an ordinary one.
    if (object && object->GetObjectType() == ObjectType_XML)
    {
        *tagless = true;
        const CollectorRef<Object> hold(object);
        Value declaration;
        if (object->GetMember(env, env->CreateString("xmlDecl"), &declaration) && HasValue(declaration))
        {
            const ASString text = declaration.ToString(env);
            // The declaration is markup already and is appended without escaping. A line break
            // follows unless ignoreWhite converts to true.
            buffer->AppendString(text.ToCStr(), intptr_t(text.GetSize()));
            Value ignoreWhite;
            object->GetMember(env, env->CreateString("ignoreWhite"), &ignoreWhite);
            if (!ignoreWhite.ToBoolean(env)) AppendLiteral(buffer, "\n");
        }
        return element->GetFirstChild();
    }
    // The tags and attributes are dropped but the content stays: an element named "1a" around the
    // text "x" is written as "x".
    if (!HasXMLName(element))
    {
        *tagless = true;
        return element->GetFirstChild();
    }
    AppendLiteral(buffer, "<");
    AppendQualifiedName(buffer, element);
    // A linked element writes its attributes object, whose member order then holds for good.
    if (Object* attributes = link ? link->GetAttributes(env, element) : nullptr)
    {
        const CollectorRef<Object> hold(attributes);
        AttributeWriter writer(env, buffer);
        attributes->VisitMembers(env->GetNameContext(), &writer, 0, nullptr);
    }
    else
    {
        // Elements without a link are read straight from the DOM list, so printing a tree does not
        // create script objects for it.
        for (const XML::Attribute* a = element->GetFirstAttribute(); a; a = a->GetNext())
            AppendAttribute(buffer, a->GetName()->GetText(), a->GetName()->GetLength(),
                            a->GetValue()->GetText(), a->GetValue()->GetLength());
    }
    if (!element->HasChildNodes())
    {
        AppendLiteral(buffer, " />");
        return nullptr;
    }
    AppendLiteral(buffer, ">");
    return element->GetFirstChild();
}

} // namespace

// For an element a with children b and the text "t", "<a>" is written and a is pushed; b gives "<b
// />", its sibling gives "t", and then a is popped and closed, which makes <a><b />t</a>. The walk
// ends when it is back at the start node.
void SerializeNode(ScriptEnvironment* env, XML::Node* node, StringBuffer* buffer)
{
    // Forward through the tree, each node once; the stack holds the open elements only.
    struct Open
    {
        XML::ElementNode* pElement;
        bool Tagless;
    };
    ArrayNoShrink<Open> open;
    XML::Node* n = node;
    for (;;)
    {
        bool tagless = false;
        if (XML::Node* first = WriteNodeStart(env, n, buffer, &tagless))
        {
            // The cast holds because WriteNodeStart returns a child only for elements.
            open.PushBack({static_cast<XML::ElementNode*>(n), tagless});
            n = first;
            continue;
        }
        for (;;)
        {
            // Tested before the siblings, so that nodes beside the start node are not written.
            if (n == node) return;
            if (XML::Node* next = n->GetNextSibling())
            {
                n = next;
                break;
            }
            if (!open.GetSize()) return;
            const Open closing = open.Back();
            open.Resize(open.GetSize() - 1);
            if (!closing.Tagless)
            {
                AppendLiteral(buffer, "</");
                AppendQualifiedName(buffer, closing.pElement);
                AppendLiteral(buffer, ">");
            }
            // The closed element becomes the current node, and the inner loop goes on with its
            // sibling or closes its parent in turn.
            n = closing.pElement;
        }
    }
}

// The prepare step is essential: without FlagNames no name carries the flag, PropertyId answers
// -1, and the DOM properties would behave as plain members.
const ClassRow XMLNodeClassRow = {
    Builtin_XMLNode, Construct, NewXMLNodeObject,        NewXMLNodePrototype, XMLNodeMethods,
    nullptr,         0,         PrepareXMLNodePrototype,
};

} // namespace Lodestone::Fx::AS2
