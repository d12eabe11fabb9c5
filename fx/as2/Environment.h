#pragma once
// The environment a script runs in: the value stack through which arguments and results travel, the
// target character, the names and globals (SWF version), the log context of its messages, the local
// frames of running functions, and the lookups of variables and target paths on top of them.
//
// Characters reach the environment through a few overridable operations (the script object of a
// display object, relative target names, the root clip, the level clips); the movie's script root
// supplies them, an environment without one sees no characters.
//
// Errors: lookups answer false or null and report through the environment's messages; no message
// stops a movie. Calls into script nest at most MaxCallDepth levels per environment.
// Threading: the thread that runs the movie; nothing locks.
#include "fx/RefCountCollector.h"
#include "fx/as2/ASStringHash.h"
#include "fx/as2/BuiltinNames.h"
#include "fx/as2/Value.h"
#include "fx/as2/ValueStack.h"
#include "kernel/Array.h"
#include "kernel/Log.h"
#include "kernel/String.h"

#include <cstdarg>
#include <cstdint>

namespace Lodestone::Fx
{
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class ArrayObject;
class Object;
class ScriptGlobals;

// What every member operation receives: the script globals and the SWF version, which decides
// whether names match with or without case.
class NameContext
{
public:
    NameContext(ScriptGlobals* globals, uint8_t version) : pGlobals(globals), Version(version) {}
    ScriptGlobals* GetGlobals() const { return pGlobals; }
    uint8_t GetVersion() const { return Version; }
    bool IsCaseSensitive() const { return Version > 6; }

private:
    ScriptGlobals* pGlobals;
    uint8_t Version;
};

// The variables of a running function call, the frame it was defined in, its arguments' place on
// the stack, its callee and caller. Its children are the variables, the enclosing frame, the callee
// and the caller.
class FunctionScope : public RefCountBaseGC
{
public:
    explicit FunctionScope(RefCountCollector* collector) : RefCountBaseGC(collector) {}
    ~FunctionScope() override;

    void ForEachChild(RefCountCollector* collector, Operation op) override;
    void Finalize() override;

    LocalVariableHash& GetVariables() { return *Variables; }
    FunctionScope* GetEnclosing() const { return pEnclosing; }
    // Counted.
    void SetEnclosing(FunctionScope* frame);

    // The object that holds the running method ("super" starts from its prototype); null without one.
    Object* pMethodHolder = nullptr;
    ScriptEnvironment* pEnv = nullptr;
    int32_t ArgCount = 0;
    int32_t FirstArgIndex = 0;
    Value Callee;
    Value Caller;

private:
    void ReleaseScopeParts(bool finalizing);

    Unmanaged<LocalVariableHash> Variables;
    FunctionScope* pEnclosing = nullptr;
};

// One scope opened by "with": a negative tag names an Object, any other a display object.
struct ScopeEntry
{
    void* pPointer = nullptr;
    int32_t Tag = -1;
};

// The with-scopes of running code, innermost last.
struct ScopeList
{
    const ScopeEntry* pEntries = nullptr;
    unsigned Count = 0;
};

// The argument of every variable lookup.
struct VariableQuery
{
    enum : uint32_t
    {
        Exclude_Locals = 0x1,     // local frames and "this", "arguments", "super"
        Exclude_Underscore = 0x2, // "_root", "_global" and the level names
        Exclude_Report = 0x4,     // no message
    };

    const ASString* pName = nullptr;
    Value* pResult = nullptr;
    const ScopeList* pScopes = nullptr;
    DisplayObject** ppNewTarget = nullptr;
    Value* pOwner = nullptr;
    uint32_t Flags = 0;
};

// Where an environment's script messages go instead of the target's log, optionally with the
// prefix text appended: "message : prefix".
class LogContext
{
public:
    Log* pLog = nullptr;
    bool PrefixMode = false;
    String Prefix;

    void Output(LogMessageId id, const char* format, va_list args) const;
};

class ScriptEnvironment
{
public:
    enum : uint8_t
    {
        // An empty target path designates no target.
        Flag_EmptyPathIsNoTarget = 0x2,
    };
    // Calls into script deeper than this are skipped.
    static constexpr unsigned MaxCallDepth = 255;

    ScriptEnvironment(ScriptGlobals* globals, uint8_t version, MemoryHeap* heap = nullptr)
        : Stack(heap), pGlobals(globals), Version(version)
    {
    }
    virtual ~ScriptEnvironment();
    ScriptEnvironment(const ScriptEnvironment&) = delete;
    ScriptEnvironment& operator=(const ScriptEnvironment&) = delete;

    uint8_t GetVersion() const { return Version; }
    NameContext GetNameContext() const { return NameContext(pGlobals, Version); }
    ScriptGlobals* GetGlobals() const { return pGlobals; }
    ASStringManager* GetStringManager() const;
    DisplayObject* GetTarget() const { return pTarget; }
    MovieImpl* GetMovie() const { return pMovie; }
    ValueStack& GetStack() { return Stack; }
    void SetMovie(MovieImpl* movie) { pMovie = movie; }

    // ---- what characters answer; without a script root an environment sees none
    // The script object of a character (its binding's object), or null.
    virtual MemberInterface* GetCharacterObject(DisplayObject* character);
    // A name relative to a character: child instances, "_parent", "..", "this", "_root", levels.
    virtual DisplayObject* FindRelativeTarget(DisplayObject* from, const ASString& name, bool firstElement);
    // The nearest ancestor that locks the root, else the top clip of the character's level.
    virtual DisplayObject* GetRootClip(DisplayObject* character);
    // The clip of a level, or null.
    virtual DisplayObject* GetLevelClip(int32_t level);
    // Whether the getter and setter calls report a missing accessor.
    virtual bool WantsVerboseActionErrors() const { return false; }
    // The movie's verbose-action flag: lookup failures are logged only while it is set.
    virtual bool IsVerboseAction() const;
    // The target character's log, or null.
    virtual Log* GetLog() const;
    // The buttons held down on a mouse of the movie (bit 0 the primary one).
    virtual uint32_t GetMouseButtons(unsigned mouseIndex) const;

    // ---- property accessors and watch points (the script calls)
    // Calls a property's getter with this object; the result into *out.
    virtual void CallGetter(PropertyAccessor* accessor, MemberInterface* thisObject, Value* out);
    // Calls a property's setter with this object and the value; without setter nothing is called.
    virtual void CallSetter(PropertyAccessor* accessor, MemberInterface* thisObject, const Value& value);
    // The watch trigger of a member write: calls the object's watch point for name with (name, old
    // value, new value, user data); true with the value to store in *result, false when the object
    // watches no such name.
    virtual bool InvokeWatchEntry(MemberInterface* object, const ASString& name, const Value& value,
                                  Value* result);

    // ---- the calling sequence
    // Calls function with the argCount values on top of the stack (argument 0 on top) and this;
    // the function's return value into *result (Undefined when the call is skipped at the depth
    // limit). The arguments stay on the stack. Inline (CallRecord.h): a native routine without super
    // step runs straight from here.
    inline void CallFunction(const FunctionBinding& function, MemberInterface* thisObject, unsigned argCount,
                             int firstArg, Value* result, const char* methodName = nullptr);
    unsigned GetCallDepth() const { return CallDepth; }

    // ---- messages
    void LogScriptError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogScriptWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogMessage(LogMessageId id, const char* format, va_list args);
    // Id 0x6000, only while the movie's verbose-action flag is set.
    void LogVerboseActionMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Id 0x31000.
    void LogPathError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetLogContext(LogContext* context) { pLogContext = context; }

    // ---- strings of the movie's manager, each with one count
    ASString CreateConstString(const char* text);
    ASString CreateString(const char* text);
    ASString CreateString(const String& text);
    ASString CreateStringN(const char* data, size_t size);

    // ---- stack
    void Push(const Value& value) { Stack.Push(value); }
    void Drop(unsigned count) { Stack.Drop(count); }

    // ---- local frames
    void PushLocalFrame(FunctionScope* frame) { LocalFrames.PushBack(frame); }
    void PopLocalFrame()
    {
        if (LocalFrames.GetSize()) LocalFrames.Resize(LocalFrames.GetSize() - 1);
    }
    FunctionScope* GetCurrentFrame() const
    {
        return LocalFrames.GetSize() ? LocalFrames[LocalFrames.GetSize() - 1] : nullptr;
    }
    Value* FindLocal(const ASString& name);
    void SetLocal(const ASString& name, const Value& value);
    void AddLocal(const ASString& name, const Value& value);

    // ---- variables and targets
    bool GetVariableRaw(const VariableQuery& query);
    // A name already found plain goes straight to GetVariableRaw; paths through the path cache.
    // The common case, a plain name with no scope, frame or owner in front of the target, is
    // looked up on the target here.
    bool GetVariable(const VariableQuery& query)
    {
        const ASStringNode* node = query.pName->GetNode();
        if (!(node->ScriptFlags & ASStringNode::ScriptFlag_PlainName)) return GetPathVariable(query);
        if (query.pScopes || query.pOwner || !query.pResult || !pTarget || LocalFrames.GetSize() ||
            MayNameFrame(node))
            return GetVariableRaw(query);
        if (MemberInterface* object = GetCharacterObject(pTarget))
            if (object->GetMemberDirect(GetNameContext(), *query.pName, query.pResult)) return true;
        return GetVariableBeyondTarget(query);
    }
    // GetVariable, then the getter of a Property or the "__resolve" handler.
    bool GetVariableWithAccessors(const VariableQuery& query);
    bool FindVariable(const VariableQuery& query, bool onlyCharacters, ASString* lastElement);
    DisplayObject* FindTarget(const ASString& path, uint32_t flags);
    DisplayObject* FindTargetByValue(const Value& value);
    enum SpecialName : int
    {
        Special_None = 0,
        Special_Found = 1,
        Special_Nothing = 2,
    };
    int FindSpecialName(const VariableQuery& query);
    // The level a variable name names: "_levelN" with digits to its end, by ParseLevelName; -1 for any
    // other name (bare digits and trailing characters included).
    static int32_t LevelOfVariableName(const char* name, bool caseSensitive);
    Value PrimitiveToObject(const Value& value);
    Value StackPrimitiveToObject(unsigned distance);

    // ---- objects by constructor
    // The constructor "_global" holds under the class's name, or empty.
    FunctionBinding GetBuiltinConstructor(unsigned classId);
    // "new": a counted instance, or null. firstArg below 0 means the top of the stack.
    Object* CreateObject(const FunctionBinding& constructor, unsigned argCount, int firstArg);
    Object* CreateObjectByName(MemberInterface* holder, const ASString& name, unsigned argCount,
                               int firstArg);
    // A counted empty array with the Array prototype.
    ArrayObject* CreateArray();

    // ---- members from "name=value&..." texts: false for an empty text
    bool SetMembersFromPairs(MemberInterface* object, const char* text);

    // Conversions that call script nest on this counter.
    uint16_t ConversionNesting = 0;
    uint8_t Flags = 0;

protected:
    // name is the fixed name by the version's rule (identity from SWF 7, lower-case form below).
    bool IsName(const ASString& name, BuiltinName builtin) const;
    // Whether the name may be "arguments", "super" or "this" (in any case before version 7; a
    // name whose lower-case form is not known yet may be).
    bool MayNameFrame(const ASStringNode* node) const
    {
        if (node->ScriptFlags & ASStringNode::ScriptFlag_FrameName) return true;
        return Version < 7 &&
               (!node->pLowerNode || (node->pLowerNode->ScriptFlags & ASStringNode::ScriptFlag_FrameName));
    }
    // The steps of GetVariableRaw after the target: the special names, _global, the report.
    bool GetVariableBeyondTarget(const VariableQuery& query);
    Value CharacterValue(DisplayObject* character) const;
    // The object a scope entry designates, or null.
    MemberInterface* ScopeObject(const ScopeEntry& entry);
    bool FindArguments(const VariableQuery& query);
    bool FindSuper(const VariableQuery& query);
    // Holds one level of the call depth for a scope.
    class CallDepthGuard
    {
    public:
        explicit CallDepthGuard(unsigned& depth) : Depth(depth) { ++Depth; }
        ~CallDepthGuard() { --Depth; }
        CallDepthGuard(const CallDepthGuard&) = delete;
        CallDepthGuard& operator=(const CallDepthGuard&) = delete;

    private:
        unsigned& Depth;
    };
    // GetVariable of a name not yet known plain: examined once, then resolved as a path.
    bool GetPathVariable(const VariableQuery& query);
    // The calling sequence past its fast path: the depth limit, super steps and other functions'
    // Invoke.
    void CallThroughInvoke(ScriptFunction* callee, FunctionScope* frame, MemberInterface* thisObject,
                           unsigned argCount, int firstArg, Value* result, const char* methodName);

    ValueStack Stack;
    ScriptGlobals* pGlobals;
    uint8_t Version;
    DisplayObject* pTarget = nullptr;
    MovieImpl* pMovie = nullptr;
    LogContext* pLogContext = nullptr;
    unsigned CallDepth = 0;
    ArrayPOD<FunctionScope*> LocalFrames;
};

// The argument window of a call still on the stack, passed to each listener of a broadcast.
class BroadcastInvoker
{
public:
    BroadcastInvoker(unsigned argCount, int firstArg) : ArgCount(argCount), FirstArg(firstArg) {}
    void Invoke(ScriptEnvironment* env, MemberInterface* thisObject, const FunctionBinding& function) const;

private:
    unsigned ArgCount;
    int FirstArg;
};

// The one level-name reader of variables and load targets: decimal digits at the start, or "_level"
// (in any case unless caseSensitive) followed by a digit; -1 for anything else. The number saturates
// at INT32_MAX (a level no movie has), so a long run of digits never wraps onto a real level. *rest
// (when given) receives the text after the digits.
int32_t ParseLevelName(const char* text, bool caseSensitive, const char** rest);

} // namespace Lodestone::Fx::AS2

// The inline calling sequence needs the record.
#include "fx/as2/CallRecord.h"
