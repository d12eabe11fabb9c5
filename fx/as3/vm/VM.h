#pragma once
// The script machine of one movie: the state every traits, object and class reaches through its
// traits' machine pointer.
//
// The machine owns what all script code of the movie shares: the three frame stacks and the call
// stack, the pending exception, the five fixed namespaces, the system and user application domains,
// the core class traits, the function and global traits, the global object, the alias tables and
// the list of loaded files. The class library hands it the core classes' descriptors and factories
// at construction (CoreClassTable), so the machine never depends on the library itself.
//
// Construction builds, in order: stacks, call stack, domains, namespaces, the core classes (each
// registered in the system domain as soon as it exists), function traits, global traits and object,
// ByteArray, the XML hooks; then the Class class traits get Object as their parent and are
// completed. Teardown releases in the reverse order and runs one last collection so that cycles
// among the released objects die while the machine still exists.
//
// Operations defined elsewhere: errors (Errors.cpp), names (Names.cpp), the registry (Registry.cpp),
// frames (CallFrame.cpp), loaded files (VMFiles.cpp), the interpreter loop and virtual-table calls
// (Interpreter.cpp), the operators (Arithmetic.cpp), the calling path (Calls.cpp) and the call
// instructions (CallRoutines.cpp); function objects belong to the class library.
//
// Threading: the movie's script thread only.
// Errors: operations that may run script code answer false with an exception pending.
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/InterpreterRoutines.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VMArray.h"
#include "fx/as3/vm/VMHash.h"
#include "fx/as3/vm/Value.h"
#include "fx/as3/vm/ValueStack.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx::AS3
{

class Traits;
class ClassTraits;
class InstanceTraits;
class Class;
class Object;
class SparseArray;
class SlotInfo;
class VMAppDomain;
struct TypeInfo;
struct ClassInfo;
struct AbcMultiname;
class XMLSupport;
class GlobalObject;
class AbcFile;
class VMAbcFile;
class CallFrame;
struct CallArgs;
struct CoreClassTable;

// The URIs compiled code uses for the builtin and proxy namespaces.
inline constexpr const char* BuiltinNamespaceURI = "http://adobe.com/AS3/2006/builtin";
inline constexpr const char* ProxyNamespaceURI = "http://www.adobe.com/2006/actionscript/flash/proxy";

// The movie's message interface: one text at a level (1: an error).
class VMOutputSink
{
public:
    virtual ~VMOutputSink() = default;
    virtual void Output(int level, const char* text, size_t size) = 0;

    // Verbose tracing of script actions: taken from the movie's action control when the machine is
    // made, switched by scripts (SystemEx.actionVerbose) with the movie's own flag.
    bool IsVerbose() const { return Verbose; }
    void SetVerbose(bool verbose) { Verbose = verbose; }

private:
    bool Verbose = false;
};

class VM
{
public:
    // A script error before it is thrown: the id and its message.
    struct Error
    {
        Error(int32_t id, const ASString& message) : Id(id), Message(message) {}
        int32_t Id;
        ASString Message;
    };

    enum FixedNamespace : unsigned
    {
        NS_PublicFixed,
        NS_BuiltinFixed,
        NS_VectorFixed,
        NS_ProxyFixed,
        NS_XMLFixed,
        FixedNamespaceCount
    };
    // The core classes in the machine's order.
    enum CoreClass : unsigned
    {
        Core_Class,
        Core_Object,
        Core_Namespace,
        Core_Function,
        Core_Boolean,
        Core_Number,
        Core_int,
        Core_uint,
        Core_String,
        Core_Array,
        Core_QName,
        Core_Catch,
        Core_Vector,
        Core_Vector_int,
        Core_Vector_uint,
        Core_Vector_double,
        Core_Vector_String,
        Core_ApplicationDomain,
        Core_Domain,
        Core_void,
        Core_ByteArray,
        CoreClassCount
    };

    // heap: where the machine and every object of it live. output may be null (messages dropped).
    VM(MemoryHeap* heap, VMOutputSink* output, StringManager* strings, RefCountCollector* collector,
       const CoreClassTable& classes);
    // Unloads nothing (the loaded-file list is only emptied), releases the core objects in reverse
    // order of construction, destroys the frames and the stacks and runs a last collection.
    ~VM();
    VM(const VM&) = delete;
    VM& operator=(const VM&) = delete;

    // 0 while the constructor runs.
    bool IsInitialized() const { return Initialized != 0; }
    // Set while every file is unloaded and for the whole of destruction: new files stay out of the
    // loaded-file list and no listed file leaves it.
    bool IsUnloading() const { return Unloading != 0; }
    // Set while LoadFile runs.
    bool IsLoading() const { return Loading != 0; }

    MemoryHeap* GetHeap() const { return pHeap; }
    // The tracer's arena keeps chunks of the heap here between translations (TracerArena::ReleaseSpares).
    void*& GetTracerSpareChunk() { return pTracerSpareChunk; }
    // The class library's table the machine was made from.
    const CoreClassTable& GetCoreClassTable() const { return Classes; }
    StringManager& GetStringManager() const { return *pStrings; }
    RefCountCollector* GetCollector() const { return pCollector; }

    // Raised whenever the data slots or the layout of any traits change; caches of instance
    // layouts compare it. One count for every machine, so that the collector may check a cache of
    // traits whose machine is gone.
    static uint64_t GetLayoutEpoch() { return LayoutEpoch.load(std::memory_order_relaxed); }
    static void BumpLayoutEpoch() { LayoutEpoch.fetch_add(1, std::memory_order_relaxed); }

    uint32_t GetInitPropertyDepth() const { return InitPropertyDepth; }
    void EnterInitProperty() { ++InitPropertyDepth; }
    void LeaveInitProperty() { --InitPropertyDepth; }

    bool IsException() const { return ExceptionPending != 0; }
    const Value& GetExceptionValue() const { return ExceptionValue; }
    void SetException(const Value& v)
    {
        ExceptionValue.Assign(v);
        ExceptionPending = 1;
    }
    void ClearException()
    {
        ExceptionValue.Assign(Value::GetUndefined());
        ExceptionPending = 0;
    }

    Namespace& GetPublicNamespace() const { return *Namespaces[NS_PublicFixed]; }
    Namespace& GetBuiltinNamespace() const { return *Namespaces[NS_BuiltinFixed]; }
    Namespace& GetVectorNamespace() const { return *Namespaces[NS_VectorFixed]; }
    Namespace& GetProxyNamespace() const { return *Namespaces[NS_ProxyFixed]; }
    Namespace& GetXMLNamespace() const { return *Namespaces[NS_XMLFixed]; }

    // The system domain holds every built-in class; the user domain is its child.
    VMAppDomain* GetSystemAppDomain() const { return SystemDomain.GetPtr(); }
    VMAppDomain* GetUserAppDomain() const { return UserDomain.GetPtr(); }

    ClassTraits* GetClassTraits(CoreClass which) const { return CoreTraits[which]; }
    // The class objects of core classes, made on first request (null when that failed).
    Class* GetObjectClass();
    Class* GetArrayClass();
    Class* GetBooleanClass();
    Class* GetNumberClass();
    Class* GetIntClass();
    Class* GetUIntClass();
    Class* GetStringClass();
    Class* GetQNameClass();
    Class* GetVectorNumberClass();
    InstanceTraits& GetApplicationDomainInstanceTraits() const;
    InstanceTraits& GetVectorStringInstanceTraits() const;
    // A new plain Object (from the Object instance traits' free list first); null when memory ran out.
    SPtr<Object> MakeObject();
    // A new empty Array (ByteArray) into result; false when it could not be made.
    bool MakeArray(Value& result);
    bool MakeByteArray(Value& result);
    // Appends value to an Array made by MakeArray.
    bool PushToArray(Object& array, const Value& value);
    // The element store of an Array made by MakeArray; null when the class library keeps none.
    SparseArray* GetArrayStorage(Object& array);

    ClassTraits& GetClassTraitsClass() const { return *CoreTraits[Core_Class]; }
    // The interned names of the root class members, kept once per machine (ClassTraits fills the
    // entries on first use; the machine releases them).
    static constexpr unsigned RootMemberNameCapacity = 8;
    std::array<ASStringNode*, RootMemberNameCapacity>& GetRootMemberNames() { return RootMemberNames; }
    ClassTraits& GetClassTraitsObject() const { return *CoreTraits[Core_Object]; }
    ClassTraits& GetClassTraitsFunction() const { return *CoreTraits[Core_Function]; }
    InstanceTraits* GetFunctionTraits() const { return pFunctionTraits.GetPtr(); }
    InstanceTraits* GetGlobalTraits() const { return pGlobalTraits.GetPtr(); }
    // The built-in global object as a value.
    const Value& GetGlobalObjectValue() const { return GlobalValue; }

    // Fixed property of traits named by mn, or null. index receives the last slot index probed; a
    // hook object (may be null) sees lookups on the global object's traits.
    SlotInfo* FindFixedProperty(Traits& traits, const Multiname& mn, int64_t& index, Object* hook);
    // Whether v is a class object and mn a static member of one of its base classes (other than
    // Object), which the class object does not have.
    bool NamesBaseClassStatic(const Value& v, const Multiname& mn);
    // The store step on an arbitrary receiver: objects use their own SetProperty; other receivers
    // only take a fixed property of their class (else ReferenceError 1056).
    [[nodiscard]] bool SetPropertyOnValue(const Value& receiver, const Multiname& mn, const Value& value);
    // Access through the parent of traits (or of the receiver's traits): false without a parent or
    // such a property, nothing raised.
    [[nodiscard]] bool GetSuperProperty(Traits* traits, const Value& receiver, const Multiname& mn,
                                        Value& result, bool unbound);
    [[nodiscard]] bool SetSuperProperty(Traits* traits, const Value& receiver, const Multiname& mn,
                                        const Value& value);

    // Not owned; null drops every message.
    void SetOutputSink(VMOutputSink* sink) { pOutput = sink; }
    VMOutputSink* GetOutputSink() const { return pOutput; }
    void Output(int level, const char* text, size_t size);

    // Set by script code; null when none is set. Takes one reference.
    void SetDefaultXMLNamespace(Namespace* ns) { DefaultXMLNamespace = ns; }
    Namespace* GetDefaultXMLNamespace() const { return DefaultXMLNamespace.GetPtr(); }

    // The stub that declines every XML step until InitXMLSupport installs the class library's hooks.
    XMLSupport& GetXMLSupport() const;
    void InitXMLSupport();
    // Replaces the hooks by support, not owned (null: the stub).
    void SetXMLSupport(XMLSupport* support);
    // The string conversion from the empty string, its success ignored.
    ASString ValueToString(const Value& v);

    // ---- errors (the error layer defines these)
    void ThrowErrorInternal(const Error& error, const TypeInfo& errorClass);
    void ThrowError(const Error& error);
    void ThrowArgumentError(const Error& error);
    void ThrowEvalError(const Error& error);
    void ThrowRangeError(const Error& error);
    void ThrowReferenceError(const Error& error);
    void ThrowSecurityError(const Error& error);
    void ThrowTypeError(const Error& error);
    void ThrowURIError(const Error& error);
    void ThrowVerifyError(const Error& error);
    // One catch clause of a method body: positions [From, To) of its word code are covered.
    struct ExceptionHandler
    {
        uint32_t From;
        uint32_t To;
        int32_t Target;
        uint32_t TypeIndex; // multiname of the caught class; 0 catches everything
        ClassTraits* Resolved = nullptr;
        bool Unresolvable = false;
    };
    // What the handler search needs of a frame: its handlers and its operand and scope areas.
    struct HandlerFrame
    {
        ExceptionHandler* Handlers;
        size_t HandlerCount;
        Value* OperandBase;
        Value** OperandTop; // one past the last value
        Value* ScopeBase;
        Value** ScopeTop;
        // The class a type index names, or null.
        ClassTraits* (*ResolveType)(void* context, uint32_t typeIndex);
        void* Context;
    };
    // The target of the first handler at position that catches the pending exception, which then
    // moves onto the emptied operand area (the scope area is emptied too); -1 leaves it pending.
    int32_t FindExceptionHandler(uint32_t position, HandlerFrame& frame);

    // TypeError 1009 for null (an object or the null String), 1010 for undefined; false then.
    bool CheckObject(const Value& v);
    // Constructs the named class of the user domain into result; done is true when nothing is pending
    // and the result is neither undefined nor null. Raises nothing of its own.
    void ConstructBuiltinValue(bool& done, Value& result, const ASString& name, unsigned argc,
                               const Value* argv);
    // Reports an uncaught exception to the output sink at level 1: the value's stack trace when it
    // gives one, else its string form.
    void OutputError(const Value& v);

    // ---- names (the name layer defines these)
    // The interned namespace of kind and URI text (null: the empty URI), with a reference.
    SPtr<Namespace> MakeNamespace(unsigned kind, const char* uri);
    SPtr<Namespace> MakeNamespace(unsigned kind, const char* uri, size_t size);
    SPtr<Namespace> MakeNamespaceForURI(unsigned kind, const ASString& uri);
    // A new namespace object, not interned; with a reference (null when memory ran out).
    SPtr<Namespace> MakeNamespaceInstance(unsigned kind, const ASString& uri, const Value& prefix);
    // The cached namespace of (kind, URI), made and entered on a miss; with a reference.
    SPtr<Namespace> GetNamespace(unsigned kind, const ASString& uri);
    // The cached namespace of (kind, URI), else the public namespace; nothing is made.
    Namespace& FindNamespace(unsigned kind, const ASString& uri);
    // Enters a constructed namespace under its (kind, URI): it replaces the entry of that key, so
    // look-ups give the newest and the cache does not grow. False when the cache cannot grow.
    bool CacheNamespace(Namespace& ns);
    uint64_t GetNamespaceCacheSize() const;

    // ---- registry (the registry layer defines these)
    // The built-in global object; it keeps the registry of native classes.
    GlobalObject* GetGlobalObject() const { return pGlobalObject.GetPtr(); }
    // Class-alias registration and the serialiser's reverse look-up.
    ASStringHash<SPtr<ClassTraits>>& GetAliasToClass() { return AliasToClass; }
    PtrHash<const ClassTraits*, ASString>& GetClassToAlias() { return ClassToAlias; }
    // Hands a further null-terminated table of native descriptors on to the registry.
    void RegisterClassTable(const ClassInfo* const* table);
    // The domain of the innermost running code's file; the user domain while no call runs.
    VMAppDomain& GetCurrentAppDomain();
    // A native class by its descriptor: the system domain, else made by the registry and entered
    // there.
    ClassTraits* GetClassTraitsByInfo(const TypeInfo& type);
    // The parent class of a native descriptor: the domain (parents first), else the registry.
    ClassTraits* ResolveParentTraits(VMAppDomain& domain, const ClassInfo& info);
    // "*" gives the any type (Class); else the domain, parents first. Nothing is made.
    ClassTraits* FindClassTraits(const Multiname& mn, VMAppDomain& domain);
    ClassTraits* FindClassTraits(const ASString& name, const Namespace& ns, VMAppDomain& domain);
    // FindClassTraits, else the registry (its class entered in the system domain).
    ClassTraits* ResolveClassByMultiname(VMAppDomain& domain, const Multiname& mn);
    // For each namespace of the set in order: the parents of domain, domain itself, then the
    // registry (whose class is entered in the system domain). Without a set: ResolveClassByMultiname.
    ClassTraits* ResolveClassByNamespaceSet(const Multiname& mn, VMAppDomain& domain);
    // The class a script's slot of that name declares, namespace by namespace, before the domains.
    ClassTraits* ResolveClassInScript(Traits& script, const Multiname& mn, VMAppDomain& domain);
    // ResolveClassInScript over the script globals from the last to the first; once the domain knows
    // the class, only the globals of its file are asked.
    ClassTraits* FindClassInScripts(Object* const* globals, uint64_t count, const Multiname& mn,
                                    VMAppDomain& domain);
    // The loaded file of that source name in domain, with a reference; null when there is none.
    SPtr<VMAbcFile> FindLoadedAbcFile(const char* name, size_t size, const VMAppDomain& domain);
    // The class object of a qualified name or of "Vector.<T>"; null when there is none or an
    // exception is pending.
    Class* GetClassTraitsByName(const ASString& name, VMAppDomain& domain);
    // Constructs the named class into result; true when a script constructor's frame is left for
    // the interpreter to run. An unknown name raises ReferenceError 1065.
    bool ConstructByClassName(const ASString& name, VMAppDomain& domain, Value& result, unsigned argc,
                              const Value* argv);
    // The named class object into result; false with ReferenceError 1065 for an unknown name.
    bool GetClassObjectByName(const ASString& name, VMAppDomain& domain, Value& result);
    // A new instance of a native class with its native constructor run directly; false when the
    // class is not found.
    bool ConstructByTypeInfo(Value& result, const TypeInfo& type, unsigned argc, const Value* argv);
    // The class a typed reference to the generic Vector names for its element class (null: none
    // given): the four typed vectors, else the object vector class of the element.
    ClassTraits* GetVectorClassTraits(ClassTraits* element);
    // Classes named by a loaded file's constant pool (AbcNames.h defines these): the file's
    // domain, parents first, else the registry; a type name applies Vector to its parameter.
    // Entry 0 is the any type. The ABC type form also reads "void" as Object; the index form makes
    // native classes only for the "lodestone.fx" packages. Type names nest at most MaxTypeNameDepth
    // deep (VerifyError 1107 beyond: a damaged block can make them lead back to each other).
    static constexpr unsigned MaxTypeNameDepth = 64;
    template <class File>
    ClassTraits* GetClassTraits(File& file, const AbcMultiname& record, unsigned depth = 0);
    template <class File>
    ClassTraits* GetClassTraitsForAbcType(File& file, const AbcMultiname& record);
    template <class File>
    ClassTraits* GetClassTraitsByAbcIndex(File& file, uint32_t index);
    ClassTraits& GetClassTraitsOfValue(const Value& v);
    Traits& GetInstanceTraitsOfValue(const Value& v);
    // As GetInstanceTraitsOfValue, but a class gives the instance traits of its instances.
    Traits& GetTraitsDescribingValue(const Value& v);
    bool IsOfType(const Value& v, const ClassTraits& type);
    // False when the qualified name resolves to no class.
    bool IsOfTypeName(const Value& v, const ASString& name, VMAppDomain& domain);
    // What a slot or parameter of a type starts with: false, 0, NaN for the primitive classes,
    // undefined for Class and for untyped or unresolved ABC types, null for any other class.
    void GetDefaultValueOfAbcType(Value& result, VMAbcFile& file, const AbcMultiname& record);
    void GetDefaultValue(Value& result, const ClassTraits& type) const;

    // ---- calls (Calls.cpp; function objects belong to the class library)
    // Calls a function value by its kind: a native thunk, a method or virtual-table index, a callable
    // object, or a closure (whose bound object is this; the given self is ignored). argv may be
    // coerced in place or moved from by the callee's binding; the caller still releases it. The
    // result is moved onto the operand stack only when both pushResult and resultWanted are set.
    // False with an exception pending (TypeError 1006 for a value that cannot be called).
    [[nodiscard]] bool ExecuteValue(const Value& func, const Value& self, Value& result, unsigned argc,
                                    Value* argv, bool pushResult = false, bool resultWanted = false);
    // The same over arguments the caller keeps unchanged: the callee gets copies.
    [[nodiscard]] bool ExecuteValue(const Value& func, const Value& self, Value& result, unsigned argc,
                                    const Value* argv, bool pushResult = false, bool resultWanted = false);
    [[nodiscard]] bool ExecuteValue(const Value& func, const Value& self, Value& result, unsigned argc,
                                    std::nullptr_t, bool pushResult = false, bool resultWanted = false)
    {
        return ExecuteValue(func, self, result, argc, static_cast<Value*>(nullptr), pushResult, resultWanted);
    }
    // Prepares call for repeated calls of func with self (both must outlive it): a script function
    // object is resolved once; any other value is called as ExecuteValue calls it.
    void PrepareCall(PreparedCall& call, const Value& func, const Value& self);
    // Calls call's function over arguments the caller keeps, as ExecuteValue does: with every
    // argument of its parameter's type (or untyped) a known script body gets its frame without
    // further look-ups, and this uncounted (call holds it) where the body keeps register 0;
    // anything else takes the general path.
    [[nodiscard]] bool CallPrepared(PreparedCall& call, Value& result, unsigned argc, const Value* argv);
    // Calls a native method: ArgumentError 1063 for a count outside its bounds, then each typed
    // argument coerced in argv (TypeError 1034 when refused), omitted ones padded by declared type
    // and explicit defaults. self may be result itself.
    void CallThunk(const ThunkInfo& thunk, const Value& self, Value& result, unsigned argc, Value* argv,
                   bool resultWanted = true);
    // Calls the property mn names on v with v as this. Null and undefined raise TypeError 1009 and
    // 1010 before any lookup; a property that is missing or no function raises 1006 (1069 for a
    // missing one on a sealed object). False with an exception pending.
    [[nodiscard]] bool ExecuteProperty(const Multiname& mn, const Value& v, Value& result, unsigned argc,
                                       const Value* argv);
    // Calls the named property of a value; false with an exception pending.
    [[nodiscard]] bool CallPropertyByName(const Value& v, const Multiname& mn, Value& result, unsigned argc,
                                          const Value* argv);
    // A new instance of a class object (or of the class named by a dotted name in the current
    // domain) into out. Never leaves an exception pending: false with out emptied on any failure.
    [[nodiscard]] bool ConstructInstance(SPtr<Object>& out, Object& classObject, unsigned argc,
                                         const Value* argv);
    [[nodiscard]] bool ConstructInstanceByName(SPtr<Object>& out, const ASString& name, unsigned argc,
                                               const Value* argv);
    // The class library's name for the same step (String's patterns become RegExp objects by it).
    [[nodiscard]] bool ConstructBuiltinObject(SPtr<Object>& out, const ASString& name, unsigned argc,
                                              const Value* argv)
    {
        return ConstructInstanceByName(out, name, argc, argv);
    }
    // A function object of the Function class for a virtual-table entry, owned by result.
    void MakeMethodFunction(Value& result, const Value& entry, Class* owner);
    // A function object of method methodIndex of file into result (null when memory ran out), the
    // Function class made first; it captures the stored chain, then the scope-stack values.
    void MakeScriptFunction(Value& result, VMAbcFile& file, uint32_t methodIndex, const Value* storedScope,
                            uint64_t storedCount, const Value* scopeStack, uint64_t scopeCount);
    // Pushes a frame for the method of func (a method index and its declaring traits) with normal
    // binding and runs it to its end; the result lands in result, an exception stays pending.
    void ExecuteMethodInd(const Value& func, const Value& method, const Value& self, Value& result,
                          unsigned argc, Value* argv, bool resultWanted);
    // Runs the innermost frames until frames of them have returned or the stack is empty; answers
    // how many were still outstanding then (0: all finished).
    unsigned InterpretLoop(unsigned frames);
    // Calls entry index of traits' virtual table with arguments the producer prepared: a method gets
    // a pushed frame (prepared binding, result into the receiver slot) that the loop runs; a thunk is
    // called at once without checks.
    void CallVTableEntry(uint32_t index, Traits& traits, CallArgs& args, uint32_t boundCount);

    // ---- word code routines (InterpreterRoutines.h; Arithmetic.cpp for the operators below)
#define LS_AS3_ROUTINE(name) void Exec_##name(CallFrame& frame, const uint64_t* operands);
    LS_AS3_ROUTINES(LS_AS3_ROUTINE)
#undef LS_AS3_ROUTINE
    int32_t Exec_ifistype(CallFrame& frame, const uint64_t* operands);
    void Exec_callmethod_vt(uint32_t index, uint32_t argc, uint32_t boundCount);
    // The common call through a virtual table, a traced method without rest array or arguments
    // object that takes exactly argc parameters, on a non-null object receiver: pushes the frame,
    // moving the arguments straight from the operand stack into its registers; the frame, or null
    // (nothing changed) for every other call and when a stack page cannot be had, which the general
    // path then takes. lent: the receiver is pushed uncounted (callmethod_vt_lent); the callee's
    // register 0 keeps it so when its body keeps this, else it is counted.
    CallFrame* EnterPreparedCall(uint32_t index, uint32_t argc, bool lent);
    // CallPrepared's entry into the frame just pushed for body: its three areas reserved together,
    // uncounted in one test when all fit their current pages, else each counted on its page; the
    // default XML namespace taken over and the body's active calls counted. The registers past this
    // and the argc arguments start undefined, the caller writes those. False (frame popped, the
    // operand top put back to top) when a page cannot be had. EnterPreparedCall keeps its own copy
    // of these steps: inlining this routine there changed the interpreter loop's code and cost the
    // untypedfields program 12%.
    bool EnterPreparedFrame(CallFrame& frame, MethodBodyInfo& body, uint32_t argc, Value* top);
    // The prepared calls' reservation when an area needs another page; false (frame popped, top put
    // back) when none can be had.
    bool ReservePreparedAreas(CallFrame& frame, MethodBodyInfo& body, uint32_t argc, Value* top);
    // callmethod_vt for the calls EnterPreparedCall leaves.
    void CallMethodVTable(uint32_t index, uint32_t argc, uint32_t boundCount);
    // The bodies that virtual-table entries lead to, remembered by traits and entry so that a call
    // skips the walk from the table to the file's record. Valid while their epoch is current.
    struct CallTarget
    {
        const Traits* pTraits = nullptr;
        Traits* pDeclaring = nullptr;
        VMAbcFile* pFile = nullptr;
        MethodBodyInfo* pBody = nullptr;
        uint64_t Epoch = 0;
        uint32_t Index = 0;
    };
    // Every remembered call target is forgotten: a virtual table changed or a traits object died.
    void ForgetCallTargets()
    {
        ++CallTargetEpoch;
    }
    // Fills traits' remembered target of entry index from the table; null when the entry leads to
    // no script body.
    CallTarget* ResolveCallTarget(Traits& traits, uint32_t index);
    // In place at depth below the top.
    void Exec_convert_i(uint32_t depth);
    void Exec_convert_u(uint32_t depth);
    void Exec_convert_d(uint32_t depth);
    void Exec_convert_b(uint32_t depth);
    // Two operands: the result replaces the left one and the right one is popped, also on failure.
    void Exec_add();
    // s += t stored straight back where s came from (the words at next: a register, a global slot,
    // or a slot of the object under the operands): when the left string's only other reference is
    // that home's, the home lets go first, so the sum extends the string in place and a string
    // built by appends in a loop costs time linear in its size. Only for a right operand that is a
    // string or a number, whose addition runs no script code that could see the home empty.
    void DropAppendHome(CallFrame& frame, Value* regs, const uint64_t* next);
    void Exec_subtract();
    void Exec_multiply();
    void Exec_divide();
    void Exec_modulo();
    void Exec_lshift();
    void Exec_rshift();
    void Exec_urshift();
    void Exec_bitand();
    void Exec_bitor();
    void Exec_bitxor();
    void Exec_add_i();
    void Exec_subtract_i();
    void Exec_multiply_i();
    // One operand, in place.
    void Exec_negate();
    void Exec_negate_i();
    void Exec_increment();
    void Exec_decrement();
    void Exec_increment_i();
    void Exec_decrement_i();
    void Exec_bitnot();
    void Exec_not();
    // Register r in place.
    void Exec_inclocal(uint32_t r);
    void Exec_declocal(uint32_t r);
    void Exec_inclocal_i(uint32_t r);
    void Exec_declocal_i(uint32_t r);
    void Exec_inclocal_u(uint32_t r);
    void Exec_declocal_u(uint32_t r);
    // Comparisons by hint; equals and the relations answer true when the generic comparison failed.
    [[nodiscard]] bool Exec_equals(uint64_t hint);
    void Exec_strictequals(uint64_t hint);
    [[nodiscard]] bool Exec_lessthan(uint64_t hint);
    [[nodiscard]] bool Exec_lessequals(uint64_t hint);
    [[nodiscard]] bool Exec_greaterthan(uint64_t hint);
    [[nodiscard]] bool Exec_greaterequals(uint64_t hint);
    // Comparing branches: both operands popped; the offset when the branch is taken, else 0 (also
    // when the comparison raised).
    int32_t Exec_ifnlt(uint64_t hint, int32_t offset);
    int32_t Exec_ifnle(uint64_t hint, int32_t offset);
    int32_t Exec_ifngt(uint64_t hint, int32_t offset);
    int32_t Exec_ifnge(uint64_t hint, int32_t offset);
    int32_t Exec_ifeq(uint64_t hint, int32_t offset);
    int32_t Exec_ifne(uint64_t hint, int32_t offset);
    int32_t Exec_iflt(uint64_t hint, int32_t offset);
    int32_t Exec_ifle(uint64_t hint, int32_t offset);
    int32_t Exec_ifgt(uint64_t hint, int32_t offset);
    int32_t Exec_ifge(uint64_t hint, int32_t offset);
    // The handler of the running frame covering position that catches the pending exception: the
    // frame's operand and scope areas are emptied, the exception value pushed and the flag cleared;
    // its target, or -1 (the exception stays pending).
    int32_t FindExceptionHandler(uint32_t position, CallFrame& frame);

    // ---- call frames (CallFrame.cpp)
    // Pushes a frame for body bodyIndex of file and binds this and the arguments into it; false
    // (nothing pushed, an exception pending) when the stack is full, the body cannot run or binding
    // fails (Error 1023 also when the native stack is nearly used up: calls from native code, such
    // as Function.apply's, each run the frame in a loop of their own). savedScope is the callee's
    // stored scope chain (its first entry holds the global
    // object); global is the frame's global object; an arguments object gets the first boundCount
    // arguments. Prepared binding moves the first parameter-count
    // arguments unchecked and unconverted; normal binding converts, fills defaults and checks.
    [[nodiscard]] bool AddFrame(const Value& callee, VMAbcFile& file, int32_t bodyIndex, Value* result,
                                Object* global, const Value* savedScope, uint64_t savedScopeSize,
                                Traits* originTraits, const Value& self, unsigned argc, Value* argv,
                                bool prepared, uint32_t boundCount = UINT32_MAX);
    uint32_t GetCallStackSize() const
    {
        return CallFrames.GetSize();
    }
    // The innermost frame; the stack must not be empty.
    CallFrame& GetCurrentCallFrame()
    {
        return CallFrames.Back();
    }
    CallFrameStack& GetCallFrames()
    {
        return CallFrames;
    }
    // Destroys the innermost frame.
    void PopFrame()
    {
        CallFrames.PopBack();
    }
    PagedValueStack& GetOperandStack()
    {
        return OperandStack;
    }
    PagedValueStack& GetRegisterFile()
    {
        return RegisterFile;
    }
    PagedValueStack& GetScopeStack()
    {
        return ScopeStack;
    }
    // Where native code keeps the arguments it passes to a call (ArgumentArea).
    PagedValueStack& GetArgumentStack()
    {
        return ArgumentStack;
    }
    // Replaces s by the display name of the innermost frame's file ("" with no frame).
    void GetCodeFileName(ASString& s);
    // Replaces s by "null": the machine keeps no stack-trace text.
    void GetStackTraceText(ASString& s, const char* indent);

    // ---- loaded files and global objects (VMFiles.cpp)
    // Builds the loaded file of file in domain, registers its classes and makes its script objects
    // (runInit: the last script's initialiser runs at once). Null on failure, the failed file
    // unloaded: a class that cannot be set up is reported to the output sink (the error cleared,
    // *reported set); a script step leaves its exception pending; a block whose classes all exist
    // fails silently. *reported is false unless the refusal was reported here.
    SPtr<VMAbcFile> LoadFile(AbcFile& file, VMAppDomain& domain, bool runInit, bool* reported = nullptr);
    // False while unloading or when the file is not listed.
    bool RemoveLoadedFile(VMAbcFile& file);
    // Appends every listed file with a reference, in list order; 0 while unloading.
    uint64_t GetLoadedFiles(ArrayLH<SPtr<VMAbcFile>>& out);
    // Appends object to the global-object list; false when the list cannot grow.
    bool AddGlobalObject(Object& object);
    // Leaves object out of the global-object list; absent: nothing.
    void RemoveGlobalObject(Object& object);
    // Counts the changes of this machine that can make a name that was no global one: the
    // global-object list, the native class registry, a dynamic property added to or deleted from a
    // global object or a plain object (the prototypes the global look-up reaches are plain). Class
    // tables and class objects count in VMAppDomain::GetClassEpoch instead. A remembered miss holds
    // while both counts are the ones it was found under.
    uint64_t GetGlobalsChangeCount() const
    {
        return GlobalsChangeCount;
    }
    void NoteGlobalsChanged()
    {
        ++GlobalsChangeCount;
    }
    // Asks every listed file to unload (with the unloading flag set, so none leaves the list), then
    // empties the list.
    void UnloadAllFiles();
    // The lists themselves: loaded files without references, global objects (the built-in one first).
    ArrayLH<VMAbcFile*>& GetLoadedFileList()
    {
        return LoadedFiles;
    }
    ArrayLH<Object*>& GetGlobalObjectList()
    {
        return GlobalObjects;
    }
    void SetLoading(bool on)
    {
        Loading = on ? 1 : 0;
    }
    void SetUnloading(bool on)
    {
        Unloading = on ? 1 : 0;
    }
    // Off: the tracer keeps every property access in its by-name form (tests, the runner).
    void SetSpecialising(bool on)
    {
        Specialising = on ? 1 : 0;
    }
    bool IsSpecialising() const
    {
        return Specialising != 0;
    }

private:
    // A value whose own class is the one type describes needs no coercion to it.
    bool IsExactlyOfType(const Value& v, const TypeInfo& type) const;
    void MakeCoreClass(CoreClass which);
    void CompleteClassClass();
    void ReleaseCoreObjects();
    Class* CoreClassObject(CoreClass which);

    uint8_t Initialized = 0;
    uint8_t Unloading = 0;
    uint8_t Loading = 0;
    uint8_t Specialising = 1;
    MemoryHeap* pHeap;
    void* pTracerSpareChunk = nullptr;
    StringManager* pStrings;
    RefCountCollector* pCollector;
    uint32_t InitPropertyDepth = 0;
    static inline std::atomic<uint64_t> LayoutEpoch{0};
    uint8_t ExceptionPending = 0;
    Value ExceptionValue;
    const CoreClassTable& Classes;
    PagedValueStack OperandStack;
    PagedValueStack RegisterFile;
    PagedValueStack ScopeStack;
    PagedValueStack ArgumentStack;
    CallFrame DefaultFrame;
    CallFrameStack CallFrames;
    static constexpr uint32_t CallTargetCount = 256;
    std::array<CallTarget, CallTargetCount> CallTargets{};
    uint64_t CallTargetEpoch = 1; // wide enough never to come round
    // Class traits of native descriptors already found in the system domain, which keeps them for the
    // machine's life: a native method's argument coercion finds its class without a look-up by name.
    struct TypeTraits
    {
        const TypeInfo* pType;
        ClassTraits* pTraits;
    };
    static constexpr uint32_t TypeTraitsCount = 64;
    std::array<TypeTraits, TypeTraitsCount> TypeTraitsCache{};
    SPtr<VMAppDomain> SystemDomain;
    SPtr<VMAppDomain> UserDomain;
    std::array<SPtr<Namespace>, FixedNamespaceCount> Namespaces;
    std::array<ClassTraits*, CoreClassCount> CoreTraits{};
    SPtr<InstanceTraits> pFunctionTraits;
    SPtr<InstanceTraits> pGlobalTraits;
    SPtr<GlobalObject> pGlobalObject;
    Value GlobalValue;
    XMLSupport* pXMLSupport = nullptr;
    bool OwnsXMLSupport = false;
    VMOutputSink* pOutput = nullptr;
    SPtr<Namespace> DefaultXMLNamespace;
    ASStringHash<SPtr<ClassTraits>> AliasToClass;
    PtrHash<const ClassTraits*, ASString> ClassToAlias;
    std::array<ASStringNode*, RootMemberNameCapacity> RootMemberNames{}; // counted
    struct NamespaceCache;
    void DestroyNamespaceCache();
    NamespaceCache* pNamespaceCache = nullptr;
    ArrayLH<Object*> GlobalObjects;
    ArrayLH<VMAbcFile*> LoadedFiles;
    uint64_t GlobalsChangeCount = 0;
};

// What the class library gives a machine: the core classes' descriptors, by VM::CoreClass, each
// with its factory (the Class entry describes the instance traits of the Class class traits the
// machine makes itself), the global object's descriptor and factory, the Array append
// step, and the XML hooks (null: the stub stays). The table outlives the machine.
struct CoreClassTable
{
    const ClassInfo* Classes[VM::CoreClassCount];
    const ClassInfo* Global;
    // A new global object of traits, with one reference; null when memory ran out.
    GlobalObject* (*MakeGlobalObject)(VM& vm, InstanceTraits& traits);
    bool (*PushToArray)(Object& array, const Value& value);
    // Owned by the machine from then on.
    XMLSupport* (*MakeXMLSupport)(VM& vm);
    // The null-terminated table of the classes made on first use; the global object's factory
    // registers it before the global's class slots.
    const ClassInfo* const* Registry = nullptr;
    // The element store of an Array made by MakeArray (null: arrays are filled by PushToArray).
    SparseArray* (*ArrayStorage)(Object& array) = nullptr;
};

// The error record for id: the message "Error #" and the id, interned.
void FormatErrorText(VM::Error& out, int32_t id, VM& vm);
VM::Error FormatErrorText(int32_t id, VM& vm);

// The root class's natives (the Object class defines them).
void Object_isPrototypeOf(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                          const Value* argv);
void Object_hasOwnProperty(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                           const Value* argv);
void Object_propertyIsEnumerable(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                                 const Value* argv);

} // namespace Lodestone::Fx::AS3
