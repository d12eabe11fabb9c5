/*
 * Resolves variable names and paths for running script code, and routes its messages to a log.
 * GetVariableRaw takes a plain name through the scope objects, the local frames, the target clip,
 * and last the underscore names and the global object. FindVariable walks a path with ':', '/' or
 * '.' in it, using GetVariableRaw for a first element that has no fixed start; FindTarget is the
 * stricter walk that yields display objects alone. The arguments and super objects are built on
 * first use and kept as locals, so later lookups in the same call find the same object. Local
 * frames are reference counted and report what they hold to the collector.
 */
#include "fx/as2/Environment.h"

#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Object.h"
#include "fx/as2/PropertyAccessor.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace Lodestone::Fx::AS2
{

namespace
{
constexpr uint32_t VerboseActionMessage = 0x6000;
constexpr uint32_t PathErrorMessage = 0x31000;

bool IsPrimitiveKind(ValueKind kind)
{
    return kind == ValueKind::Boolean || kind == ValueKind::Number || kind == ValueKind::Integer ||
           kind == ValueKind::String;
}

} // namespace

// Inline identity tests: they sit on the path of every plain-name lookup.
inline bool ScriptEnvironment::IsName(const ASString& name, BuiltinName builtin) const
{
    // Strings are interned, so one node pointer stands for one spelling and no characters are
    // compared. Before version 7 names ignore case, which the shared lowercase nodes settle with a
    // second pointer comparison.
    ASStringNode* node = name.GetNode();
    ASStringNode* fixed = pGlobals->GetBuiltin(builtin).GetNode();
    if (node == fixed) return true;
    return Version < 7 && node->GetLowercaseNode() == fixed->GetLowercaseNode();
}

// ---- log context

void LogContext::Output(LogMessageId id, const char* format, va_list args) const
{
    // Without a log the message is dropped here; LogMessage does not fall back to the target's log
    // once a context is set.
    if (!pLog) return;
    if (!PrefixMode)
    {
        pLog->LogMessageVarg(id, format, args);
        return;
    }
    // The message is formatted first: the prefix is movie text and must never act as a format.
    va_list copy;
    // A va_list can be walked once. The measuring pass uses up the copy, so args is still fresh
    // for the pass that writes the text.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size < 0) return;
    std::vector<char> text(size_t(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    size_t length = size_t(size);
    // The message's own line end is cut so the prefix lands on the same line: "bad call\n" with
    // the prefix "clip1" is logged as "bad call : clip1\n".
    if (length && text[length - 1] == '\n') --length;
    pLog->LogMessageById(id, "%.*s : %s\n", int(length), text.data(), Prefix.ToCStr());
}

// ---- local frames

FunctionScope::~FunctionScope()
{
    ReleaseScopeParts(false);
}

void FunctionScope::Finalize()
{
    ReleaseScopeParts(true);
}

// Lets go of all the frame holds, in one of two ways. The destructor's path releases each
// reference normally. The collector's path must not release the enclosing frame or child objects
// again, since their counts are already settled; it frees just what the values own themselves.
void FunctionScope::ReleaseScopeParts(bool finalizing)
{
    if (finalizing)
    {
        // The collector dropped the children: strings and handles remain.
        Variables->DestroyWithOwner();
        Variables.Forget();
        pEnclosing = nullptr;
        // The values are rebuilt in place as fresh ones, so a later destructor finds nothing left
        // to release.
        for (Value* v : {&Callee, &Caller})
        {
            Detail::ReleaseValueForOwner(*v);
            new (v) Value();
        }
        return;
    }
    Variables->~LocalVariableHash();
    Variables.Forget();
    // The field is cleared before the release, so code that runs during the release cannot reach a
    // dying frame through this one.
    if (FunctionScope* enclosing = pEnclosing)
    {
        pEnclosing = nullptr;
        enclosing->Release();
    }
    Callee.SetUndefined();
    Caller.SetUndefined();
}

void FunctionScope::SetEnclosing(FunctionScope* frame)
{
    // The new frame is referenced before the old one is released. With the same frame on both
    // sides and a single reference left, the other order would destroy it before it is stored
    // again.
    if (frame) frame->AddRef();
    if (pEnclosing) pEnclosing->Release();
    pEnclosing = frame;
}

// Reports the references that ReleaseScopeParts gives up: variables, enclosing frame, callee and
// caller. The two must stay in step: a counted field added to one and not the other would upset
// the collector's counts.
void FunctionScope::ForEachChild(RefCountCollector* collector, Operation op)
{
    Variables->ForEachEntry([&](const auto& entry) { Object::ForEachValueChild(collector, op, entry.Data); });
    if (pEnclosing) collector->ApplyOperation(op, pEnclosing);
    Object::ForEachValueChild(collector, op, Callee);
    Object::ForEachValueChild(collector, op, Caller);
}

// ---- environment basics

ScriptEnvironment::~ScriptEnvironment() = default;

ASStringManager* ScriptEnvironment::GetStringManager() const
{
    return pGlobals->GetStringManager();
}

// While this body and the three lookups below are the ones that run, there are no clips to find:
// _root and _levelN end as Special_Nothing, and relative paths find no child.
MemberInterface* ScriptEnvironment::GetCharacterObject(DisplayObject*)
{
    return nullptr;
}

DisplayObject* ScriptEnvironment::FindRelativeTarget(DisplayObject*, const ASString&, bool)
{
    return nullptr;
}

DisplayObject* ScriptEnvironment::GetRootClip(DisplayObject*)
{
    return nullptr;
}

DisplayObject* ScriptEnvironment::GetLevelClip(int32_t)
{
    return nullptr;
}

bool ScriptEnvironment::IsVerboseAction() const
{
    return pMovie && (pMovie->GetFlags() & MovieImpl::Flag_VerboseAction);
}

uint32_t ScriptEnvironment::GetMouseButtons(unsigned mouseIndex) const
{
    uint32_t buttons = 0;
    if (pMovie)
    {
        float x = 0, y = 0;
        pMovie->GetMouseState(mouseIndex, &x, &y, &buttons);
    }
    return buttons;
}

Log* ScriptEnvironment::GetLog() const
{
    return pTarget ? pTarget->GetLog() : nullptr;
}

// Holds the character's handle, not a raw pointer. A null character gives a default Value, so
// callers can pass the result of a failed clip lookup straight in.
Value ScriptEnvironment::CharacterValue(DisplayObject* character) const
{
    Value v;
    if (character) v.SetCharacterHandle(character->GetCharacterHandle());
    return v;
}

// ---- messages

void ScriptEnvironment::LogMessage(LogMessageId id, const char* format, va_list args)
{
    // A log context takes precedence over the target's log. Verbose action messages and path
    // errors do not pass through here: they go straight to the target's log and never carry the
    // context's prefix.
    if (pLogContext)
    {
        pLogContext->Output(id, format, args);
        return;
    }
    if (Log* log = GetLog()) log->LogMessageVarg(id, format, args);
}

void ScriptEnvironment::LogScriptError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogMessage(LogMessageId::ScriptError, format, args);
    va_end(args);
}

void ScriptEnvironment::LogScriptWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogMessage(LogMessageId::ScriptWarning, format, args);
    va_end(args);
}

void ScriptEnvironment::LogVerboseActionMessage(const char* format, ...)
{
    if (!IsVerboseAction()) return;
    Log* log = GetLog();
    if (!log) return;
    va_list args;
    va_start(args, format);
    log->LogMessageVarg(VerboseActionMessage, format, args);
    va_end(args);
}

void ScriptEnvironment::LogPathError(const char* format, ...)
{
    Log* log = GetLog();
    if (!log) return;
    va_list args;
    va_start(args, format);
    log->LogMessageVarg(PathErrorMessage, format, args);
    va_end(args);
}

// ---- strings

ASString ScriptEnvironment::CreateConstString(const char* text)
{
    return GetStringManager()->CreateConstString(text);
}

ASString ScriptEnvironment::CreateString(const char* text)
{
    return GetStringManager()->CreateString(text);
}

ASString ScriptEnvironment::CreateString(const String& text)
{
    return GetStringManager()->CreateString(text);
}

ASString ScriptEnvironment::CreateStringN(const char* data, size_t size)
{
    return GetStringManager()->CreateStringN(data, size);
}

// ---- members from pairs

bool ScriptEnvironment::SetMembersFromPairs(MemberInterface* object, const char* text)
{
    // Splits "name=value" pairs at '&' and stores the values as strings on the object. The first
    // '=' divides a pair, so "x=1=2" stores "1=2" in x. From "a=1&&b" come a with "1", an empty
    // name with an empty value, and b with an empty value. Nothing is percent-decoded here. Null
    // or empty text stores nothing and returns false.
    if (!text || !*text) return false;
    // Names and values are interned straight from the text; only a piece holding a CR (read as LF)
    // is copied first.
    String copy;
    const auto piece = [&](const char* from, const char* to)
    {
        const size_t size = size_t(to - from);
        if (!std::memchr(from, '\r', size)) return CreateStringN(from, size);
        copy.Clear();
        for (const char* p = from; p < to; ++p)
            copy.AppendString(*p == '\r' ? "\n" : p, 1);
        return CreateStringN(copy.ToCStr(), copy.GetSize());
    };
    for (const char* p = text;;)
    {
        const char* end = p + std::strcspn(p, "&");
        const char* equals = static_cast<const char*>(std::memchr(p, '=', size_t(end - p)));
        const char* nameEnd = equals ? equals : end;
        // Every pair ended by "&" is stored, even with an empty name; the last only with a name.
        const bool last = *end == '\0';
        if (!last || nameEnd != p)
        {
            const Value stored(equals ? piece(equals + 1, end) : CreateStringN("", 0));
            object->SetMember(this, piece(p, nameEnd), stored, 0);
        }
        if (last) break;
        p = end + 1;
    }
    return true;
}

// ---- locals

Value* ScriptEnvironment::FindLocal(const ASString& name)
{
    // Searches from the running call's frame outward through the enclosing frames, so an inner
    // variable hides an outer one of the same name. The pointer returned leads into the frame's
    // own table, which is how SetLocal overwrites in place.
    FunctionScope* frame = GetCurrentFrame();
    if (!frame) return nullptr;
    const bool caseSensitive = Version > 6;
    // "arguments" and "super" belong to the running call: enclosing frames are not searched.
    const bool ownFrameOnly =
        (Version >= 5 && IsName(name, Builtin_arguments)) || (Version >= 6 && IsName(name, Builtin_super));
    for (; frame; frame = frame->GetEnclosing())
    {
        if (Value* found = frame->GetVariables().Get(name, caseSensitive)) return found;
        if (ownFrameOnly) return nullptr;
    }
    return nullptr;
}

void ScriptEnvironment::SetLocal(const ASString& name, const Value& value)
{
    // Assigns where the name already lives, which may be an enclosing frame, and otherwise creates
    // it in the current frame. AddLocal skips that search and always writes to the current frame.
    // Without a frame both do nothing.
    if (!GetCurrentFrame()) return;
    if (Value* local = FindLocal(name))
        *local = value;
    else
        AddLocal(name, value);
}

void ScriptEnvironment::AddLocal(const ASString& name, const Value& value)
{
    FunctionScope* frame = GetCurrentFrame();
    if (!frame) return;
    // Storing may overwrite a value and release what it held, so the frame is kept alive until the
    // table is done with the change.
    const CollectorRef<FunctionScope> hold(frame);
    frame->GetVariables().Set(name, value, Version > 6);
}

// ---- variables

MemberInterface* ScriptEnvironment::ScopeObject(const ScopeEntry& entry)
{
    // The sign of Tag tells what the untyped pointer is: negative for a script object, otherwise a
    // display object. The casts rely on it, so an entry must be pushed with the tag that matches
    // its pointer.
    if (!entry.pPointer) return nullptr;
    if (entry.Tag < 0) return static_cast<Object*>(entry.pPointer);
    return GetCharacterObject(static_cast<DisplayObject*>(entry.pPointer));
}

// Builds the arguments array from the running call's stack slots. Arguments lie downward from the
// first: with FirstArgIndex 10 and ArgCount 3 they are read from slots 10, 9 and 8. A slot that is
// not there becomes a default value.
bool ScriptEnvironment::FindArguments(const VariableQuery& query)
{
    FunctionScope* frame = GetCurrentFrame();
    if (!frame) return false;
    ArrayObject* arguments = CreateArray();
    if (!arguments) return false;
    const CollectorRef<Object> hold(arguments);
    // The array arrives with a reference of its own and hold has added another. Dropping the first
    // leaves hold as the owner, so each return path frees the array unless a value has taken it.
    arguments->Release();
    for (int i = 0; i < frame->ArgCount; ++i)
    {
        const Value* arg = Stack.At(frame->FirstArgIndex - i);
        if (!arguments->SetElement(uint64_t(i), arg ? *arg : Value())) break;
    }
    const NameContext names = GetNameContext();
    constexpr uint8_t hidden = Member::Flag_DontEnum | Member::Flag_DontDelete | Member::Flag_ReadOnly;
    arguments->SetMemberDirect(names, CreateConstString("callee"), frame->Callee, hidden);
    arguments->SetMemberDirect(names, CreateConstString("caller"), frame->Caller, hidden);
    Value result;
    result.SetObject(arguments);
    AddLocal(*query.pName, result);
    *query.pResult = result;
    return true;
}

bool ScriptEnvironment::FindSuper(const VariableQuery& query)
{
    FunctionScope* frame = GetCurrentFrame();
    // super has a meaning just in a call that knows which object holds the method. Elsewhere this
    // fails and the lookup goes on to the target.
    if (!frame || !frame->pMethodHolder) return false;
    Object* holder = frame->pMethodHolder;
    Value thisValue;
    VariableQuery thisQuery;
    const ASString thisName = CreateConstString("this");
    thisQuery.pName = &thisName;
    thisQuery.pResult = &thisValue;
    // this is read as a script variable, so a local named this wins over the target clip. The
    // proxy then joins that object with the holder's prototype and constructor.
    GetVariable(thisQuery);
    const NameContext names = GetNameContext();
    auto* super = new SuperProxy(holder->GetCollector(), holder->GetPrototype(),
                                 thisValue.ToMemberInterface(this), holder->GetConstructor(names));
    Value result;
    result.SetObject(super);
    super->Release();
    // FindLocal keeps super to its own frame, so this adds it to the current frame and cannot
    // overwrite the super of an enclosing call.
    SetLocal(*query.pName, result);
    *query.pResult = result;
    return true;
}

int32_t ParseLevelName(const char* text, bool caseSensitive, const char** rest)
{
    // Reads an optional "_level" and then digits, returning -1 when either part does not match.
    // "_level12/a" gives 12 with rest at "/a", "7" gives 7, and "_levelx" gives -1. Large numbers
    // stop at INT32_MAX; the 64-bit sum cannot overflow because each step starts from a clamped
    // value. rest is written on success alone.
    const char* p = text;
    if (*p == '_')
    {
        if (caseSensitive ? std::strncmp(p, "_level", 6) != 0 : strncasecmp(p, "_level", 6) != 0) return -1;
        p += 6;
    }
    if (*p < '0' || *p > '9') return -1;
    int64_t level = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        level = std::min<int64_t>(level * 10 + (*p - '0'), INT32_MAX);
    if (rest) *rest = p;
    return int32_t(level);
}

int32_t ScriptEnvironment::LevelOfVariableName(const char* name, bool caseSensitive)
{
    const char* rest = nullptr;
    // Requires the leading underscore, as a bare "3" is not a level name, and the digits must end
    // the name: "_level3" is 3, "_level3x" is -1.
    const int32_t level = name[0] == '_' ? ParseLevelName(name, caseSensitive, &rest) : -1;
    return level >= 0 && !*rest ? level : -1;
}

// Has three outcomes. Special_Found has written the result, Special_None means the name is not
// special and the global object is still to be asked, and Special_Nothing means the name is
// special but its clip does not exist, which ends the lookup.
int ScriptEnvironment::FindSpecialName(const VariableQuery& query)
{
    const ASString& name = *query.pName;
    const bool caseSensitive = Version > 6;
    if (IsName(name, Builtin_root))
    {
        DisplayObject* root = pTarget ? GetRootClip(pTarget) : nullptr;
        if (!root) return Special_Nothing;
        *query.pResult = CharacterValue(root);
        return Special_Found;
    }
    if (IsName(name, Builtin_global))
    {
        query.pResult->SetObject(pGlobals->GetGlobalObject());
        return Special_Found;
    }
    const int32_t level = LevelOfVariableName(name.ToCStr(), caseSensitive);
    if (level < 0) return Special_None;
    DisplayObject* clip = GetLevelClip(level);
    if (!clip) return Special_Nothing;
    *query.pResult = CharacterValue(clip);
    return Special_Found;
}

bool ScriptEnvironment::GetVariableRaw(const VariableQuery& query)
{
    if (!query.pResult) return false;
    const ASString& name = *query.pName;
    // Integer 0 marks "no owner" and stays when the name is found among the locals. A find in a
    // scope object, the target or the global object replaces it.
    if (query.pOwner) query.pOwner->SetInt(0);

    if (query.pScopes)
    {
        // The last entry is the innermost scope. An entry that yields no object ends the whole
        // lookup, not just its own turn.
        for (unsigned i = query.pScopes->Count; i-- > 0;)
        {
            MemberInterface* object = ScopeObject(query.pScopes->pEntries[i]);
            if (!object) return false;
            if (object->GetMember(this, name, query.pResult))
            {
                if (query.pOwner) query.pOwner->SetMemberInterface(object);
                return true;
            }
        }
    }
    if (!(query.Flags & VariableQuery::Exclude_Locals))
    {
        // Real locals come first, so a script variable called arguments, or the array built by an
        // earlier lookup, is found before a new one would be made.
        if (const Value* local = LocalFrames.GetSize() ? FindLocal(name) : nullptr)
        {
            *query.pResult = *local;
            return true;
        }
        if (Version >= 5 && IsName(name, Builtin_arguments) && FindArguments(query)) return true;
        if (Version >= 6 && IsName(name, Builtin_super) && FindSuper(query)) return true;
        if (IsName(name, Builtin_this))
        {
            *query.pResult = CharacterValue(pTarget);
            return true;
        }
    }
    // Without a target the lookup stops here, before the underscore names and the global object.
    if (!pTarget) return false;
    if (MemberInterface* targetObject = GetCharacterObject(pTarget))
    {
        if (targetObject->GetMemberDirect(GetNameContext(), name, query.pResult))
        {
            if (query.pOwner) *query.pOwner = CharacterValue(pTarget);
            return true;
        }
    }
    return GetVariableBeyondTarget(query);
}

bool ScriptEnvironment::GetVariableBeyondTarget(const VariableQuery& query)
{
    const ASString& name = *query.pName;
    if (!(query.Flags & VariableQuery::Exclude_Underscore) && name.ToCStr()[0] == '_')
    {
        const int special = FindSpecialName(query);
        if (special == Special_Found) return true;
        if (special == Special_Nothing) return false;
    }
    if (Object* global = pGlobals->GetGlobalObject())
    {
        if (global->GetMember(this, name, query.pResult))
        {
            if (query.pOwner) query.pOwner->SetObject(global);
            return true;
        }
    }
    if (!(query.Flags & VariableQuery::Exclude_Report))
        LogVerboseActionMessage("GetVariableRaw(\"%s\") failed, returning UNDEFINED.\n", name.ToCStr());
    return false;
}

bool ScriptEnvironment::GetPathVariable(const VariableQuery& query)
{
    ASStringNode* node = query.pName->GetNode();
    // The scan for path characters runs once per distinct string, because its outcome is kept on
    // the shared node.
    if (!(node->ScriptFlags & ASStringNode::ScriptFlag_PathExamined))
    {
        node->ScriptFlags |= ASStringNode::ScriptFlag_PathExamined;
        if (!std::strpbrk(node->pText, ":/."))
        {
            node->ScriptFlags |= ASStringNode::ScriptFlag_PlainName;
            return GetVariableRaw(query);
        }
    }
    // A local owner is always passed, so failure can be judged even when the caller wants none. An
    // owner left undefined means the path broke before its last element and is reported as an
    // error; a missing last member leaves the owner set and returns false quietly.
    Value owner;
    VariableQuery pathQuery = query;
    pathQuery.pOwner = &owner;
    const bool found = FindVariable(pathQuery, false, nullptr);
    if (owner.GetKind() == ValueKind::Undefined || owner.GetKind() == ValueKind::Unset)
    {
        if (!(query.Flags & VariableQuery::Exclude_Report))
            LogScriptError(" GetVariable failed: can't resolve the path \"%s\"", query.pName->ToCStr());
        return false;
    }
    if (query.pOwner) *query.pOwner = owner;
    return found;
}

Value ScriptEnvironment::PrimitiveToObject(const Value& value)
{
    if (!IsPrimitiveKind(value.GetKind())) return Value();
    // The class constructor takes its argument by stack index, so the value has to sit on the
    // stack during the call and is dropped afterwards.
    Push(value);
    Value wrapped = StackPrimitiveToObject(0);
    Drop(1);
    return wrapped;
}

Value ScriptEnvironment::StackPrimitiveToObject(unsigned distance)
{
    const Value& value = Stack.Top(distance);
    BuiltinName className;
    switch (value.GetKind())
    {
    case ValueKind::Boolean:
        className = Builtin_Boolean;
        break;
    case ValueKind::String:
        className = Builtin_String;
        break;
    case ValueKind::Number:
    case ValueKind::Integer:
        className = Builtin_Number;
        break;
    default:
        return Value();
    }
    Value result;
    Object* global = pGlobals->GetGlobalObject();
    if (!global) return result;
    // Passes the primitive in its own slot as the single argument: with the top at index 7 and
    // distance 2, that is slot 5. The class is looked up by name from the global object.
    if (Object* object = CreateObjectByName(global, pGlobals->GetBuiltin(className), 1,
                                            Stack.GetTopIndex() - int(distance)))
    {
        result.SetObject(object);
        object->Release();
    }
    return result;
}

// ---- paths

bool ScriptEnvironment::FindVariable(const VariableQuery& query, bool onlyCharacters, ASString* lastElement)
{
    const ASString& path = *query.pName;
    const char* text = path.ToCStr();
    if (!*text)
    {
        if (query.pResult) *query.pResult = CharacterValue(pTarget);
        return true;
    }
    if (query.pOwner) query.pOwner->SetUndefined();
    if (query.ppNewTarget) *query.ppNewTarget = nullptr;

    Value current;
    bool haveStart = false;
    bool slashMode;
    if (*text == '/')
    {
        current = CharacterValue(pTarget ? GetRootClip(pTarget) : nullptr);
        haveStart = true;
        ++text;
        if (query.pOwner) *query.pOwner = current;
        slashMode = true;
    }
    else
        slashMode = *text == '.';

    auto publish = [&]
    {
        if (query.ppNewTarget && current.GetKind() == ValueKind::Character)
            *query.ppNewTarget = current.ToCharacter(this);
    };
    bool firstElement = true;
    const char* p = text;
    while (true)
    {
        const char* start = p;
        while (*p && *p != ':' && *p != '/' && (slashMode || *p != '.'))
            ++p;
        const char delimiter = *p;
        const bool last = !delimiter;
        // Empty elements are skipped, so "a//b" reads like "a/b".
        if (p > start)
        {
            const ASString element = CreateStringN(start, size_t(p - start));
            if (lastElement) *lastElement = element;
            Value member;
            bool found = false;
            bool startFixed = false;
            if (!haveStart)
            {
                // A path that starts by going up needs a clip to go up from: the innermost scope's
                // when that scope is a display object, otherwise the target. startFixed records
                // that the element itself is still to be resolved from that clip, and that it must
                // not be tried as a member name when that fails.
                if (element.GetNode() == pGlobals->GetBuiltin(Builtin_dotDot).GetNode() ||
                    IsName(element, Builtin_parent))
                {
                    DisplayObject* from = nullptr;
                    const ScopeList* scopes = query.pScopes;
                    if (scopes && scopes->Count && scopes->pEntries[scopes->Count - 1].Tag >= 0)
                        from = static_cast<DisplayObject*>(scopes->pEntries[scopes->Count - 1].pPointer);
                    else if (current.IsUndefined())
                        from = pTarget;
                    current = CharacterValue(from);
                    haveStart = true;
                    startFixed = true;
                }
                else
                {
                    VariableQuery first;
                    first.pName = &element;
                    first.pResult = &member;
                    first.pScopes = query.pScopes;
                    found = GetVariableRaw(first);
                }
            }
            // On a clip, a child display object is tried first and hides a member of the same
            // name.
            if (haveStart && current.GetKind() == ValueKind::Character)
            {
                if (DisplayObject* from = current.ToCharacter(this))
                {
                    if (DisplayObject* child = FindRelativeTarget(from, element, firstElement || startFixed))
                    {
                        member = CharacterValue(child);
                        found = true;
                    }
                }
            }
            if (haveStart && !found && !startFixed)
            {
                Value holder = current;
                // Strings, numbers and booleans have no members of their own, so they are wrapped
                // in an object of their class for the lookup; current keeps the primitive.
                if (IsPrimitiveKind(holder.GetKind())) holder = PrimitiveToObject(holder);
                MemberInterface* object = nullptr;
                switch (holder.GetKind())
                {
                case ValueKind::Object:
                case ValueKind::Function:
                case ValueKind::FunctionName:
                case ValueKind::Character:
                    object = holder.ToMemberInterface(this);
                    break;
                default:
                    break;
                }
                if (object && holder.GetKind() == ValueKind::Character)
                    object = GetCharacterObject(holder.ToCharacter(this));
                if (object) found = object->GetMember(this, element, &member);
            }
            // The owner is set before the outcome is known. For "/a/fresh" with no such member the
            // call returns false, yet the owner is a and lastElement is "fresh", so a caller can
            // still tell where the name belongs. A break earlier in the path clears all of these
            // instead.
            if (query.pOwner) *query.pOwner = current;
            if (!found || (onlyCharacters && member.GetKind() != ValueKind::Character))
            {
                current.SetUndefined();
                if (!last)
                {
                    if (query.pOwner) query.pOwner->SetUndefined();
                    if (query.ppNewTarget) *query.ppNewTarget = nullptr;
                    if (lastElement) *lastElement = pGlobals->GetBuiltin(Builtin_Empty);
                }
                return false;
            }
            haveStart = true;
            if (member.GetKind() == ValueKind::Property)
            {
                MemberInterface* thisObject = current.GetKind() == ValueKind::Character
                                                  ? GetCharacterObject(current.ToCharacter(this))
                                                  : current.ToMemberInterface(this);
                if (!member.GetPropertyAccessor()->GetGetter().IsNull())
                {
                    // The getter runs with the holder as its this, and its result goes to a
                    // separate value because current must keep that holder until the call is over.
                    Value got;
                    CallGetter(member.GetPropertyAccessor(), thisObject, &got);
                    current = got;
                }
                else if (WantsVerboseActionErrors())
                    LogScriptError("Getter method is null.");
            }
            else
                current = member;
            firstElement = false;
        }
        if (last) break;
        if (slashMode && delimiter == ':')
        {
            slashMode = false;
            publish();
        }
        else if (delimiter == '.')
            publish();
        else if (delimiter == '/')
            slashMode = true;
        ++p;
    }
    publish();
    if (query.pOwner)
    {
        // An owner has to be something that can hold members, so a primitive one is reported as
        // undefined.
        const ValueKind kind = query.pOwner->GetKind();
        if (kind != ValueKind::Object && kind != ValueKind::Character && kind != ValueKind::Function &&
            kind != ValueKind::FunctionName)
            query.pOwner->SetUndefined();
    }
    if (query.pResult) *query.pResult = current;
    return true;
}

DisplayObject* ScriptEnvironment::FindTarget(const ASString& path, uint32_t flags)
{
    const char* text = path.ToCStr();
    // Flags here is the environment's own setting, while the flags parameter controls just the
    // path error report.
    if (!*text) return (Flags & Flag_EmptyPathIsNoTarget) ? nullptr : pTarget;
    if (!pTarget) return nullptr;
    DisplayObject* current = pTarget;
    const char* p = text;
    if (*p == '/')
    {
        current = GetRootClip(pTarget);
        ++p;
        if (!*p) return current;
    }
    bool first = true;
    while (true)
    {
        const char* start = p;
        // A lone '.' separates; two in a row belong to the element.
        while (*p && *p != '/' && !(*p == '.' && p[1] != '.' && (p == start || p[-1] != '.')))
            ++p;
        // An empty element ends the walk with the clip reached so far, not with null: "a//b"
        // reports an invalid path and returns a.
        if (p == start)
        {
            if (!(flags & VariableQuery::Exclude_Report)) LogPathError("Invalid path '%s'", text);
            return current;
        }
        const ASString element = CreateStringN(start, size_t(p - start));
        current = current ? FindRelativeTarget(current, element, first) : nullptr;
        if (!current) return nullptr;
        first = false;
        // One trailing delimiter is ignored, so "a/" is the same as "a".
        if (!*p || !p[1]) return current;
        ++p;
    }
}

DisplayObject* ScriptEnvironment::FindTargetByValue(const Value& value)
{
    // Takes a clip or a path string. A number is not turned into a path: like the other kinds it
    // logs a script error and gives null.
    switch (value.GetKind())
    {
    case ValueKind::Character:
        return value.ToCharacter(this);
    case ValueKind::String:
        return FindTarget(value.ToString(this), 0);
    default:
        LogScriptError("Invalid movie clip path; neither string nor object");
        return nullptr;
    }
}

} // namespace Lodestone::Fx::AS2
