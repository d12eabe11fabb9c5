#pragma once
// The script XML document (type 28): an XMLNode object whose node is a whole document. It parses
// text with the movie's XML parser state into the movie's DOM context, reports the declaration in
// "xmlDecl", builds "idMap" of the elements with an id attribute, makes element and text nodes, and
// broadcasts "onLoad" and "onData" to its "_listeners" (which list the object itself, so handlers
// set on the object run).
//
// A text that is not well formed keeps the part that was built. Sending is not provided.
// Threading: the movie's thread.
#include "fx/as2/XMLNodeObject.h"

namespace Lodestone::Fx::AS2
{

class XMLObject final : public XMLNodeObject
{
public:
    explicit XMLObject(RefCountCollector* collector) : XMLNodeObject(collector) {}

    int GetObjectType() const override { return ObjectType_XML; }

    // Negative for no count.
    double BytesLoaded = -1;
    double BytesTotal = -1;
};

// The document becomes the object's node with a new holder and link, and its declaration the
// object's "xmlDecl".
void AdoptDocument(ScriptEnvironment* env, XMLObject* object, XML::DocumentNode* document);

// Parses text (null: an empty document) into the object, which takes the new document, its
// declaration and its idMap.
void ParseXMLInto(ScriptEnvironment* env, XMLObject* object, const ASString* text);

// Class id 23: the nine methods and the built-in onData; its prototype inherits XMLNode's.
extern const ClassRow XMLClassRow;

} // namespace Lodestone::Fx::AS2
