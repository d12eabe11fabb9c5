/*
 * Implements the script XML class on top of XMLNodeObject: its constructor, its method table and
 * the path from text to a linked document. Text given to the constructor or to parseXML goes
 * through ParseXMLInto, which builds a DOM document, has AdoptDocument tie it to the object, and
 * then stores an idMap of its elements. The load method parses nothing itself: it looks at the
 * object's current onData handler to choose a loader and starts the request. The order holder,
 * node link, idMap matters, because the map's node objects can share the holder set for the
 * document.
 */
#include "fx/as2/XMLObject.h"

#include "fx/as2/Broadcaster.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/LoadRequests.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/load/XMLSupport.h"
#include "fx/xml/DOMBuilder.h"

#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

// A null return means the error has already been reported, so callers just return. The type check
// must come before the cast.
XMLObject* ThisXML(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_XML))
    {
        call.ReportBadThis("XML");
        return nullptr;
    }
    return static_cast<XMLObject*>(call.pThis);
}

void AppendDeclarationPart(StringBuffer* text, bool* written, const char* name, const char* value,
                           size_t size)
{
    // The caller passes one flag through all its calls, so every part but the first is preceded by
    // a single space.
    if (*written) text->AppendString(" ");
    text->AppendString(name);
    text->AppendString("=\"");
    text->AppendString(value, intptr_t(size));
    text->AppendString("\"");
    *written = true;
}

// Sets xmlDecl only when the document declares something; otherwise the member is left as it was.
// A version of 1.0 with standalone 1 and no encoding gives the parts version="1.0"
// standalone="yes".
void ApplyDeclaration(ScriptEnvironment* env, XMLObject* object, const XML::DocumentNode* document)
{
    const XML::DOMString* version = document->GetVersion();
    const XML::DOMString* encoding = document->GetEncoding();
    const uint8_t standalone = document->GetStandalone();
    const bool hasVersion = version && version->GetLength();
    const bool hasEncoding = encoding && encoding->GetLength();
    // Any value other than 0 and 1 counts as not declared.
    const bool hasStandalone = standalone == 0 || standalone == 1;
    if (!hasVersion && !hasEncoding && !hasStandalone) return;
    StringBuffer text;
    text.AppendString("<?");
    bool written = false;
    if (hasVersion)
    {
        text.AppendString("xml ");
        AppendDeclarationPart(&text, &written, "version", version->GetText(), version->GetLength());
    }
    if (hasEncoding)
        AppendDeclarationPart(&text, &written, "encoding", encoding->GetText(), encoding->GetLength());
    if (hasStandalone)
        AppendDeclarationPart(&text, &written, "standalone", standalone ? "yes" : "no", standalone ? 3 : 2);
    text.AppendString("?>");
    Value stored(env->CreateStringN(text.ToCStr(), text.GetSize()));
    object->SetMember(env, env->CreateString("xmlDecl"), stored, 0);
}

// The first attribute whose name starts "id", from the DOM list or, once moved, the link's object.
class IdFinder final : public MemberVisitor
{
public:
    explicit IdFinder(ScriptEnvironment* env) : pEnv(env), Id(env->CreateString("")) {}
    void Visit(const ASString& name, const Value& value, uint8_t) override
    {
        // Only the first two characters are compared, case included: "id" and "idx" match, "ID"
        // does not. After the first match the remaining members are passed over.
        if (Found || std::strncmp(name.ToCStr(), "id", 2) != 0) return;
        Id = value.ToString(pEnv);
        Found = true;
    }
    ScriptEnvironment* pEnv;
    ASString Id;
    bool Found = false;
};

// Leaves *id untouched when it returns false.
bool FindId(ScriptEnvironment* env, XML::ElementNode* element, ASString* id)
{
    // AttributesMoved is asked first because GetAttributes would itself move the DOM list into a
    // new object; an element that is merely linked is searched through its list below.
    if (auto* link = static_cast<XMLNodeScriptLink*>(element->GetScriptRecord());
        link && link->AttributesMoved())
    {
        Object* attributes = link->GetAttributes(env, element);
        // A script may have replaced the attributes with a value that is no object; such an
        // element has no id.
        if (!attributes) return false;
        IdFinder finder(env);
        attributes->VisitMembers(env->GetNameContext(), &finder, 0, nullptr);
        if (finder.Found) *id = finder.Id;
        return finder.Found;
    }
    for (const XML::Attribute* a = element->GetFirstAttribute(); a; a = a->GetNext())
        if (a->GetName()->GetLength() >= 2 && std::strncmp(a->GetName()->GetText(), "id", 2) == 0)
        {
            *id = env->CreateStringN(a->GetValue()->GetText(), a->GetValue()->GetLength());
            return true;
        }
    return false;
}

// Elements below the top-level ones, deeper elements first, each under its id attribute's value.
Object* BuildIdMap(ScriptEnvironment* env, XML::DocumentNode* document, XML::NodeHolder* holder)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    auto* map = new Object(collector);
    map->SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Object));
    struct Step
    {
        XML::ElementNode* pElement;
        bool ChildrenDone;
    };
    ArrayNoShrink<Step> steps;
    // Pushes from last to first, so the first child ends on top of the stack and is handled first.
    const auto pushChildren = [&steps](XML::ElementNode* parent)
    {
        for (XML::Node* c = parent->GetLastChild(); c; c = c->GetPrevSibling())
            if (c->GetType() == XML::Node::Type_Element)
                steps.PushBack({static_cast<XML::ElementNode*>(c), false});
    };
    Value entry;
    ASString id = env->CreateString("");
    for (XML::Node* top = document->GetFirstChild(); top; top = top->GetNextSibling())
    {
        if (top->GetType() != XML::Node::Type_Element) continue;
        pushChildren(static_cast<XML::ElementNode*>(top));
        // Each element is seen twice: first to push its children, then, when they are finished, to
        // be entered in the map. For a top element with children b and d, where b contains c, the
        // order is c, b, d; the top element itself is not entered.
        while (steps.GetSize())
        {
            Step& step = steps.Back();
            XML::ElementNode* element = step.pElement;
            if (!step.ChildrenDone)
            {
                // Must be set before pushChildren, which may grow the array and leave the step
                // reference dangling. The element pointer was copied out for the same reason.
                step.ChildrenDone = true;
                pushChildren(element);
                continue;
            }
            steps.Resize(steps.GetSize() - 1);
            if (!FindId(env, element, &id)) continue;
            // The document's holder is offered only for a node without a script record. With a
            // record, null is passed, so GetNodeObject uses the link's object or, if there is
            // none, makes a new holder.
            XMLNodeObject* object =
                GetNodeObject(env, element, element->GetScriptRecord() ? nullptr : holder);
            entry.SetObject(object);
            if (object) object->Release();
            // With duplicate ids the later write goes to the same name, so an ancestor is written
            // after its descendants.
            map->SetMember(env, id, entry, 0);
        }
    }
    return map;
}

// A negative count means not known and reads as undefined. The constructor sets both counts to -1,
// so both getters give undefined on a new object.
void SetBytes(CallRecord& call, double XMLObject::*field)
{
    XMLObject* self = ThisXML(call);
    if (!self) return;
    if (self->*field >= 0)
        call.pResult->SetNumber(self->*field);
    else
        call.pResult->SetUndefined();
}

void GetBytesLoaded(CallRecord& call)
{
    SetBytes(call, &XMLObject::BytesLoaded);
}

void GetBytesTotal(CallRecord& call)
{
    SetBytes(call, &XMLObject::BytesTotal);
}

void ParseXMLMethod(CallRecord& call)
{
    XMLObject* self = ThisXML(call);
    if (!self) return;
    const Value* arg = call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    // No argument leads to an empty document. An argument that is undefined still gets converted
    // to text and parsed, unlike in the constructor.
    if (!arg)
    {
        ParseXMLInto(call.pEnv, self, nullptr);
        return;
    }
    const ASString text = arg->ToString(call.pEnv);
    ParseXMLInto(call.pEnv, self, &text);
}

// With the XMLNode constructor through "_global", as a script would.
void CreateNode(CallRecord& call, int32_t type)
{
    if (!ThisXML(call)) return;
    ScriptEnvironment* env = call.pEnv;
    const Value* arg = call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    // Arguments are pushed last first: the name or text, then the type, so the XMLNode constructor
    // sees (type, text). Both stay on the stack until the object is made and are dropped together
    // at the end.
    env->Push(arg ? *arg : Value());
    env->Push(Value(type));
    ScriptGlobals* globals = env->GetGlobals();
    Object* made =
        env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(Builtin_XMLNode), 2, -1);
    call.pResult->SetObject(made);
    if (made) made->Release();
    env->Drop(2);
}

void CreateElementMethod(CallRecord& call)
{
    CreateNode(call, XML::Node::Type_Element);
}

void CreateTextNodeMethod(CallRecord& call)
{
    CreateNode(call, XML::Node::Type_Text);
}

template <const char* Text>
void NotImplemented(CallRecord& call)
{
    if (ThisXML(call)) call.pEnv->LogScriptError("%s", Text);
}
// Named arrays are needed because a string literal cannot be a template argument.
constexpr char AddRequestHeaderText[] = "XML.addRequestHeader is not implemented.";
constexpr char SendText[] = "XML.send is not implemented.";
constexpr char SendAndLoadText[] = "XML.sendAndLoad is not implemented.";

// The built-in handler: its identity tells load that the text is to be parsed.
void OnDataMethod(CallRecord& call)
{
    // Does nothing beyond the type check and its error report; LoadMethod compares against this
    // function's address.
    ThisXML(call);
}

void LoadMethod(CallRecord& call)
{
    XMLObject* self = ThisXML(call);
    if (!self) return;
    ScriptEnvironment* env = call.pEnv;
    const Value* arg = call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    if (!arg)
    {
        call.pResult->SetBool(false);
        return;
    }
    const ASString url = arg->ToString(env);
    Value onData;
    // Read at each call, so a handler assigned by a script before load decides which loader is
    // used.
    self->GetMember(env, env->GetGlobals()->GetBuiltin(Builtin_onData), &onData);
    const FunctionBinding handler = onData.ToFunction(env);
    ScriptFunction* function = handler.GetFunction();
    Ptr<FileLoader> loader;
    // IsNative must be tested before the cast. Any other handler, or none, gets the raw loader,
    // and BytesLoaded is then not reset here.
    if (function && function->IsNative() &&
        static_cast<NativeFunction*>(function)->GetRoutine() == OnDataMethod)
    {
        self->BytesLoaded = 0;
        Value ignoreWhite;
        self->GetMember(env, env->CreateString("ignoreWhite"), &ignoreWhite);
        // The flag is fixed when the loader is made; changing ignoreWhite later does not affect
        // this request.
        loader.Adopt(new XMLFileLoader(ignoreWhite.ToBoolean(env)));
    }
    else
        loader.Adopt(new XMLRawFileLoader);
    LoadXMLObject(env, self, url, loader.GetPtr());
    // True says only that a request was issued; the outcome of the load is not known here.
    call.pResult->SetBool(true);
    self->SetMemberDirect(env->GetNameContext(), env->CreateString("loaded"), Value(false),
                          Member::Flag_DontDelete);
}

Object* NewXMLObject(ScriptEnvironment* env)
{
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    return collector ? new XMLObject(collector) : nullptr;
}

constexpr FunctionTableEntry NoMethods[] = {{nullptr, nullptr}};

void Construct(CallRecord& call)
{
    // A wrong this is ignored without a report, unlike in the methods that use ThisXML.
    if (!call.CheckThisType(ObjectType_XML)) return;
    auto* self = static_cast<XMLObject*>(call.pThis);
    ScriptEnvironment* env = call.pEnv;
    self->BytesLoaded = -1;
    self->BytesTotal = -1;
    InitializeBroadcaster(self, env, NoMethods);
    // The object is registered as its own listener, after the broadcaster setup.
    AddListener(env, self, self);
    const Value* arg = call.ArgCount >= 1 ? call.Arg(0) : nullptr;
    // An undefined first argument counts as no text and gives the empty document below, which gets
    // no idMap or xmlDecl.
    if (arg && arg->GetKind() != ValueKind::Undefined)
    {
        const ASString text = arg->ToString(env);
        ParseXMLInto(env, self, &text);
        return;
    }
    // An empty document of its own.
    Ptr<XML::DOMContext> context = GetDOMContext(env);
    if (!context) return;
    Ptr<XML::DocumentNode> document;
    document.Adopt(context->CreateDocument());
    Ptr<XML::NodeHolder> holder;
    if (document) holder.Adopt(context->CreateHolder(document.GetPtr()));
    // Also covers a document that could not be made, since the holder is then never created.
    if (!holder) return;
    self->SetHolder(holder.GetPtr());
    self->LinkNode(env, document.GetPtr());
}

constexpr FunctionTableEntry XMLMethods[] = {
    {"addRequestHeader", NotImplemented<AddRequestHeaderText>},
    {"createElement", CreateElementMethod},
    {"createTextNode", CreateTextNodeMethod},
    {"getBytesLoaded", GetBytesLoaded},
    {"getBytesTotal", GetBytesTotal},
    {"load", LoadMethod},
    {"parseXML", ParseXMLMethod},
    {"send", NotImplemented<SendText>},
    {"sendAndLoad", NotImplemented<SendAndLoadText>},
    {"onData", OnDataMethod},
    {nullptr, nullptr},
};

} // namespace

// The document must not be null, as its context is read at once. If no holder can be made, the
// object keeps its previous holder and node.
void AdoptDocument(ScriptEnvironment* env, XMLObject* object, XML::DocumentNode* document)
{
    Ptr<XML::NodeHolder> holder;
    holder.Adopt(document->GetContext()->CreateHolder(document));
    if (!holder) return;
    object->SetHolder(holder.GetPtr());
    object->LinkNode(env, document);
    ApplyDeclaration(env, object, document);
}

void ParseXMLInto(ScriptEnvironment* env, XMLObject* object, const ASString* text)
{
    Ptr<XML::DOMContext> context = GetDOMContext(env);
    if (!context) return;
    Ptr<XML::DocumentNode> document;
    if (text)
    {
        if (Ptr<XML::Support> support = GetXMLSupport(env))
        {
            Ptr<XML::DOMBuilder> builder;
            builder.Adopt(new XML::DOMBuilder(support.GetPtr(), true));
            // Whatever the parser reports, the part that was built is the document.
            builder->ParseInto(&document, text->ToCStr(), text->GetSize(), context);
        }
        else
            env->LogScriptError("No XML parser state set for movie!");
    }
    // Reached without a document when no text was given, when there is no parser state, or when
    // the parser produced none; the object then gets an empty document.
    if (!document) document.Adopt(context->CreateDocument());
    if (!document) return;
    XML::DOMStringPtr name;
    name.Adopt(context->CreateString("null", 4));
    if (name) document->SetValue(name.GetPtr());
    AdoptDocument(env, object, document.GetPtr());
    // AdoptDocument returns nothing, so this comparison is how its failure is noticed; the idMap
    // is then not replaced.
    if (object->GetNode() != document.GetPtr()) return;
    // Built only after adoption, because GetHolder must already return the new document's holder.
    Object* map = BuildIdMap(env, document.GetPtr(), object->GetHolder());
    Value stored;
    stored.SetObject(map);
    map->Release();
    object->SetMember(env, env->CreateString("idMap"), stored, Member::Flag_DontDelete);
}

const ClassRow XMLClassRow = {
    Builtin_XML, Construct, NewXMLObject, nullptr, XMLMethods, nullptr, Builtin_XMLNode, nullptr,
};

} // namespace Lodestone::Fx::AS2
