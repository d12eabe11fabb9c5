#pragma once
// The script view of an XML tree: an object per DOM node (made on demand, at most one per node),
// the node's link back to it, the thirteen node properties, the XMLNode methods, namespace lookup
// through "xmlns" attributes and the serialisation of a node to text.
//
// Lifetime: an object keeps its tree alive through a holder (objects reached through another
// object share that object's holder) and keeps a count on its own node, so a node that leaves its
// tree while objects of its subtree live is never freed under them. The node's link names the
// object without a count; the object clears it when it dies.
// Once an element's link has been asked for its attributes, they live only in its attributes object.
//
// Trees never become cyclic: a node is not appended or inserted below itself. Serialisation and
// every tree walk use explicit stacks.
// Threading: the movie's thread; DOM counts are plain.
#include "fx/as2/Object.h"
#include "fx/xml/DOM.h"
#include "kernel/StringBuffer.h"

#include <array>

namespace Lodestone::Fx::XML
{
class Support;
}

namespace Lodestone::Fx::AS2
{

struct ClassRow;
class ScriptGlobals;
class ScriptRoot;
class XMLNodeObject;

// The node's link to its script side, destroyed with the node. An element's attributes move from
// its DOM list into the attributes object the first time anything reads them through the link, so
// documents whose nodes are only linked (idMap) build no attributes objects.
class XMLNodeScriptLink final : public XML::NodeScriptRecord
{
public:
    ~XMLNodeScriptLink() override;

    // The attributes object (null after a write of a value that is no object), the DOM list moved
    // into it first when that has not happened yet.
    Object* GetAttributes(ScriptEnvironment* env, XML::Node* node);
    // Replaces the attributes object (counted); the DOM list is dropped.
    void SetAttributes(XML::Node* node, Object* attributes);
    bool AttributesMoved() const { return Moved; }

    XMLNodeObject* pObject = nullptr; // not counted

private:
    Object* pAttributes = nullptr; // counted
    bool Moved = false;
};

class XMLNodeObject : public Object
{
public:
    explicit XMLNodeObject(RefCountCollector* collector) : Object(collector) {}
    ~XMLNodeObject() override;

    void Finalize() override;
    int GetObjectType() const override { return ObjectType_XMLNode; }
    bool SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags) override;
    bool GetMember(ScriptEnvironment* env, const ASString& name, Value* out) override;

    XML::Node* GetNode() const { return pNode; }
    XML::NodeHolder* GetHolder() const { return pHolder; }
    // Counted; null allowed.
    void SetHolder(XML::NodeHolder* holder);
    // The node's link, or null.
    XMLNodeScriptLink* GetLink() const;

    // The node becomes this object's (counted) and its link (made when missing) names this object.
    void LinkNode(ScriptEnvironment* env, XML::Node* node);

protected:
    void ReleaseNodeParts();

private:
    XML::NodeHolder* pHolder = nullptr;
    XML::Node* pNode = nullptr;
};

// The XMLNode prototype: it keeps the thirteen property names, flagged on their string nodes.
class XMLNodePrototype final : public ClassPrototype
{
public:
    static constexpr unsigned PropertyCount = 13;
    explicit XMLNodePrototype(RefCountCollector* collector) : ClassPrototype(collector) {}
    ~XMLNodePrototype() override;
    void Finalize() override;

    void FlagNames(ScriptGlobals* globals);
    // The property id of a name, or -1.
    int FindProperty(const ASString& name) const;

private:
    void ReleaseNames();
    std::array<ASStringNode*, PropertyCount> Names{};
};

// Flag on a string node: the name may be an XMLNode property.
inline constexpr uint8_t ScriptFlag_XMLNodeProperty = 0x8;
static_assert((ScriptFlag_XMLNodeProperty &
               (ASStringNode::ScriptFlag_PathExamined | ASStringNode::ScriptFlag_PlainName |
                ASStringNode::ScriptFlag_FrameName)) == 0);

// The AS2 root of the environment's movie, or null.
ScriptRoot* FindScriptRoot(ScriptEnvironment* env);
// The movie's DOM context, made on first use; null without a root.
Ptr<XML::DOMContext> GetDOMContext(ScriptEnvironment* env);
// The movie's XML parser state, or null.
Ptr<XML::Support> GetXMLSupport(ScriptEnvironment* env);

// The script object of a node (counted): its link's object, else a new one sharing holder, or
// with a new holder of the node when holder is null.
XMLNodeObject* GetNodeObject(ScriptEnvironment* env, XML::Node* node, XML::NodeHolder* holder);
// The element's namespace URI from the nearest "xmlns" or "xmlns:prefix" attribute.
void ResolveNamespace(ScriptEnvironment* env, XML::ElementNode* element, XML::NodeHolder* holder);
// The node as text: texts escape &, < and >; attribute values &, < and ".
void SerializeNode(ScriptEnvironment* env, XML::Node* node, StringBuffer* buffer);

// Class id 24: the eight methods; the constructor makes an element for (1, name) and a text node
// for (3, text), else leaves the object without node.
extern const ClassRow XMLNodeClassRow;

} // namespace Lodestone::Fx::AS2
