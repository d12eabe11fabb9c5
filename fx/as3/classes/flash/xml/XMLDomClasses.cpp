// flash.xml: the legacy XML DOM classes as names with their data fields; every member only logs.
#include "fx/as3/classes/flash/xml/XMLDomClasses.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Instance storage behind a script XMLNode. The member table below exposes each field directly by
// its offset, so script reads and writes reach these fields without an accessor, and no method in
// this code builds or links a tree.
class XMLNodeRecord : public Instance
{
public:
    // The two strings start as the string manager's empty string, so a new node has empty text
    // rather than null in nodeName and nodeValue. The five links start null and NodeType starts at
    // 0, which is neither ELEMENT_NODE (1) nor TEXT_NODE (3).
    explicit XMLNodeRecord(InstanceTraits& traits)
        : Instance(traits), NodeName(traits.GetVM().GetStringManager().CreateEmptyString()),
          NodeValue(traits.GetVM().GetStringManager().CreateEmptyString())
    {
    }
    // Reports every object reference of the node to the collector. Parent, child and sibling links
    // can form cycles that reference counts alone never release, so a new SPtr field must also be
    // visited here.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        // The base call reports the references that Instance itself holds; without it they would
        // be missing from the collector's view.
        Instance::ForEachChild_GC(collector, visitor);
        FirstChild.Visit(collector, visitor);
        LastChild.Visit(collector, visitor);
        NextSibling.Visit(collector, visitor);
        ParentNode.Visit(collector, visitor);
        PreviousSibling.Visit(collector, visitor);
    }
    SPtr<Object> FirstChild;
    SPtr<Object> LastChild;
    SPtr<Object> NextSibling;
    SPtr<Object> ParentNode;
    SPtr<Object> PreviousSibling;
    ASString NodeName;
    ASString NodeValue;
    uint32_t NodeType = 0;
};

class XMLDocumentRecord : public XMLNodeRecord
{
public:
    using XMLNodeRecord::XMLNodeRecord;
    // Goes through the node's version first, which covers the five inherited links and those of
    // Instance, then adds the three references of the document. IgnoreWhite is a plain byte and
    // needs no visit.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        XMLNodeRecord::ForEachChild_GC(collector, visitor);
        DocTypeDecl.Visit(collector, visitor);
        IdMap.Visit(collector, visitor);
        XmlDecl.Visit(collector, visitor);
    }
    SPtr<Object> DocTypeDecl;
    SPtr<Object> IdMap;
    // Kept as one byte and exposed as BT_Boolean in the table below; the field's type and its slot
    // kind have to be changed together.
    uint8_t IgnoreWhite = 0;
    SPtr<Object> XmlDecl;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Maps script names to offsets in XMLNodeRecord. An offset carries no type, so the slot kind must
// agree with the C++ field: BT_ObjectCpp for SPtr<Object>, BT_String for ASString, BT_UInt for
// uint32_t. The warning is switched off because the record is not a standard-layout class, for
// which GCC reports offsetof.
const MemberInfo XMLNodeMembers[] = {
    {"firstChild", nullptr,
     MemberLayout(uint32_t(offsetof(XMLNodeRecord, FirstChild)), SlotInfo::BT_ObjectCpp), 0},
    {"lastChild", nullptr, MemberLayout(uint32_t(offsetof(XMLNodeRecord, LastChild)), SlotInfo::BT_ObjectCpp),
     0},
    {"nextSibling", nullptr,
     MemberLayout(uint32_t(offsetof(XMLNodeRecord, NextSibling)), SlotInfo::BT_ObjectCpp), 0},
    {"parentNode", nullptr,
     MemberLayout(uint32_t(offsetof(XMLNodeRecord, ParentNode)), SlotInfo::BT_ObjectCpp), 0},
    {"previousSibling", nullptr,
     MemberLayout(uint32_t(offsetof(XMLNodeRecord, PreviousSibling)), SlotInfo::BT_ObjectCpp), 0},
    {"nodeName", nullptr, MemberLayout(uint32_t(offsetof(XMLNodeRecord, NodeName)), SlotInfo::BT_String), 0},
    {"nodeValue", nullptr, MemberLayout(uint32_t(offsetof(XMLNodeRecord, NodeValue)), SlotInfo::BT_String),
     0},
    {"nodeType", nullptr, MemberLayout(uint32_t(offsetof(XMLNodeRecord, NodeType)), SlotInfo::BT_UInt), 0},
};
// Lists only what the document adds, since the node's fields come with the base type XMLNodeType.
// The offsets still count from the start of the whole XMLDocumentRecord, with its node part
// included.
const MemberInfo XMLDocumentMembers[] = {
    {"docTypeDecl", nullptr,
     MemberLayout(uint32_t(offsetof(XMLDocumentRecord, DocTypeDecl)), SlotInfo::BT_ObjectCpp), 0},
    {"idMap", nullptr, MemberLayout(uint32_t(offsetof(XMLDocumentRecord, IdMap)), SlotInfo::BT_ObjectCpp), 0},
    {"ignoreWhite", nullptr,
     MemberLayout(uint32_t(offsetof(XMLDocumentRecord, IgnoreWhite)), SlotInfo::BT_Boolean), 0},
    {"xmlDecl", nullptr, MemberLayout(uint32_t(offsetof(XMLDocumentRecord, XmlDecl)), SlotInfo::BT_ObjectCpp),
     0},
};
#pragma GCC diagnostic pop

// The class object of XMLNodeType. The constants are real fields because the member table can only
// refer to storage by offset.
class XMLNodeTypeClass final : public NativeClass
{
public:
    explicit XMLNodeTypeClass(ClassTraits& traits) : NativeClass(traits) {}
    uint32_t ELEMENT_NODE = 1;
    uint32_t TEXT_NODE = 3;
};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// These offsets lead into the class object, not into an instance, so the table is passed below as
// class members and never as instance members.
const MemberInfo XMLNodeTypeClassMembers[] = {
    {"ELEMENT_NODE", nullptr,
     MemberLayout(uint32_t(offsetof(XMLNodeTypeClass, ELEMENT_NODE)), SlotInfo::BT_UInt, true), 0},
    {"TEXT_NODE", nullptr,
     MemberLayout(uint32_t(offsetof(XMLNodeTypeClass, TEXT_NODE)), SlotInfo::BT_UInt, true), 0},
};
#pragma GCC diagnostic pop

// In these signature arrays the first entry is the result type and the rest are the argument
// types. A null first entry stands for no result, as in the setter on the next line.
const TypeInfo* const XMLNodeAttributesGet[] = {&ObjectType};
const TypeInfo* const XMLNodeAttributesSet[] = {nullptr, &ObjectType};
const TypeInfo* const XMLNodeChildNodesGet[] = {&ArrayType};
const TypeInfo* const XMLNodeLocalNameGet[] = {&StringType};
const TypeInfo* const XMLNodeNamespaceURIGet[] = {&StringType};
const TypeInfo* const XMLNodePrefixGet[] = {&StringType};
const TypeInfo* const XMLNodeAppendChildArgs[] = {nullptr, &XMLNodeType};
const TypeInfo* const XMLNodeCloneNodeArgs[] = {&XMLNodeType, &BooleanType};
const TypeInfo* const XMLNodeGetNamespaceForPrefixArgs[] = {&StringType, &StringType};
const TypeInfo* const XMLNodeGetPrefixForNamespaceArgs[] = {&StringType, &StringType};
const TypeInfo* const XMLNodeHasChildNodesArgs[] = {&BooleanType};
// No result and two node arguments, which is why insertBefore is registered with Method(2, 2).
const TypeInfo* const XMLNodeInsertBeforeArgs[] = {nullptr, &XMLNodeType, &XMLNodeType};
const TypeInfo* const XMLNodeRemoveNodeArgs[] = {nullptr};
const TypeInfo* const XMLNodeToStringArgs[] = {&StringType};
// Every entry leads to the same NotImplementedThunk, so the table gives script the names and
// signatures but no behaviour. The name attributes appears twice, once as getter and once as
// setter; the other properties have a getter only. A signature must list as many arguments as its
// Method counts state.
constinit const ThunkInfo XMLNodeInstanceMethods[] = {
    {NotImplementedThunk, XMLNodeAttributesGet, "attributes", nullptr, Getter(), nullptr},
    {NotImplementedThunk, XMLNodeAttributesSet, "attributes", nullptr, Setter(), nullptr},
    {NotImplementedThunk, XMLNodeChildNodesGet, "childNodes", nullptr, Getter(), nullptr},
    {NotImplementedThunk, XMLNodeLocalNameGet, "localName", nullptr, Getter(), nullptr},
    {NotImplementedThunk, XMLNodeNamespaceURIGet, "namespaceURI", nullptr, Getter(), nullptr},
    {NotImplementedThunk, XMLNodePrefixGet, "prefix", nullptr, Getter(), nullptr},
    {NotImplementedThunk, XMLNodeAppendChildArgs, "appendChild", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, XMLNodeCloneNodeArgs, "cloneNode", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, XMLNodeGetNamespaceForPrefixArgs, "getNamespaceForPrefix", nullptr, Method(1, 1),
     nullptr},
    {NotImplementedThunk, XMLNodeGetPrefixForNamespaceArgs, "getPrefixForNamespace", nullptr, Method(1, 1),
     nullptr},
    {NotImplementedThunk, XMLNodeHasChildNodesArgs, "hasChildNodes", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, XMLNodeInsertBeforeArgs, "insertBefore", nullptr, Method(2, 2), nullptr},
    {NotImplementedThunk, XMLNodeRemoveNodeArgs, "removeNode", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, XMLNodeToStringArgs, "toString", nullptr, Method(0, 0), nullptr},
};

const TypeInfo* const XMLDocumentCreateElementArgs[] = {&XMLNodeType, &StringType};
const TypeInfo* const XMLDocumentCreateTextNodeArgs[] = {&XMLNodeType, &StringType};
const TypeInfo* const XMLDocumentParseXMLArgs[] = {nullptr, &StringType};
const TypeInfo* const XMLDocumentToStringArgs[] = {&StringType};
// Adds the document's own methods to those inherited from the node. The name toString is listed
// again, so the document has its own entry for it.
constinit const ThunkInfo XMLDocumentInstanceMethods[] = {
    {NotImplementedThunk, XMLDocumentCreateElementArgs, "createElement", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, XMLDocumentCreateTextNodeArgs, "createTextNode", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, XMLDocumentParseXMLArgs, "parseXML", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, XMLDocumentToStringArgs, "toString", nullptr, Method(0, 0), nullptr},
};

// Declared early because each ClassInfo below names its factory while the factory body names that
// ClassInfo. The bodies follow once both exist, in the reopened unnamed namespace.
ClassTraits* MakeXMLNode(VM& vm);
ClassTraits* MakeXMLDocument(VM& vm);
ClassTraits* MakeXMLNodeType(VM& vm);

} // namespace

// After the size come four tables in a fixed order: class methods, class members, instance
// methods, instance members. The size must be that of the record which MakeXMLNode places.
const TypeInfo XMLNodeType =
    NativeType(TypeInfo::Flag_Placeholder, "XMLNode", "flash.xml", &ObjectType, sizeof(XMLNodeRecord), {}, {},
               XMLNodeInstanceMethods, XMLNodeMembers);
// Takes the same tables as the type above, so a table added to one has to be added to the other.
const ClassInfo XMLNodeInfo =
    NativeInfo(XMLNodeType, MakeXMLNode, {}, {}, XMLNodeInstanceMethods, XMLNodeMembers);
// The script base XMLNodeType mirrors the C++ base XMLNodeRecord; the inherited member offsets are
// valid in a document only because of that.
const TypeInfo XMLDocumentType =
    NativeType(TypeInfo::Flag_Placeholder, "XMLDocument", "flash.xml", &XMLNodeType,
               sizeof(XMLDocumentRecord), {}, {}, XMLDocumentInstanceMethods, XMLDocumentMembers);
const ClassInfo XMLDocumentInfo =
    NativeInfo(XMLDocumentType, MakeXMLDocument, {}, {}, XMLDocumentInstanceMethods, XMLDocumentMembers);
// Instances hold nothing beyond Instance, as both constants live in the class object.
const TypeInfo XMLNodeTypeType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "XMLNodeType", "flash.xml", &ObjectType,
               sizeof(Instance), {}, XMLNodeTypeClassMembers, {}, {});
const ClassInfo XMLNodeTypeInfo =
    NativeInfo(XMLNodeTypeType, MakeXMLNodeType, {}, XMLNodeTypeClassMembers, {}, {});

namespace
{

ClassTraits* MakeXMLNode(VM& vm)
{
    // PlacedInstanceTraits must name the record whose size and offsets the type above gives,
    // otherwise the slots would point at the wrong memory.
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<XMLNodeRecord>>(vm, XMLNodeInfo);
}
ClassTraits* MakeXMLDocument(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<XMLDocumentRecord>>(vm, XMLDocumentInfo);
}
ClassTraits* MakeXMLNodeType(VM& vm)
{
    // Needs its own class type, since the constant offsets lead into XMLNodeTypeClass; a plain
    // NativeClass has no such fields.
    return MakeNativeClass<XMLNodeTypeClass, InstanceTraits>(vm, XMLNodeTypeInfo);
}

} // namespace

const ClassInfo* const XMLDomClassTable[] = {
    &XMLNodeInfo,
    &XMLDocumentInfo,
    &XMLNodeTypeInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
