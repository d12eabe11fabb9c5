#pragma once
// The core classes of the script machine as the class library hands them over: one descriptor per
// class with its factory, in the table the machine takes at construction, and the table of the
// classes the global object's registry makes on first use.
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

namespace Lodestone::Fx::AS3::Classes
{

extern const TypeInfo ClassClassType;
extern const ClassInfo ClassClassInfo;
extern const TypeInfo ObjectType;
extern const ClassInfo ObjectInfo;
extern const TypeInfo NamespaceType;
extern const ClassInfo NamespaceInfo;
extern const TypeInfo FunctionType;
extern const ClassInfo FunctionInfo;
// The two further Function descriptors: function values (not dynamic) and native-method function
// objects (dynamic); instance traits only.
extern const TypeInfo FunctionValueType;
extern const ClassInfo FunctionValueInfo;
extern const TypeInfo FunctionObjectType;
extern const ClassInfo FunctionObjectInfo;
extern const TypeInfo BooleanType;
extern const ClassInfo BooleanInfo;
extern const TypeInfo NumberType;
extern const ClassInfo NumberInfo;
extern const TypeInfo IntType;
extern const ClassInfo IntInfo;
extern const TypeInfo UIntType;
extern const ClassInfo UIntInfo;
extern const TypeInfo StringType;
extern const ClassInfo StringInfo;
extern const TypeInfo ArrayType;
extern const ClassInfo ArrayInfo;
extern const TypeInfo QNameType;
extern const ClassInfo QNameInfo;
extern const TypeInfo CatchType;
extern const ClassInfo CatchInfo;
extern const TypeInfo VectorType;
extern const ClassInfo VectorInfo;
extern const TypeInfo VectorIntType;
extern const ClassInfo VectorIntInfo;
extern const TypeInfo VectorUIntType;
extern const ClassInfo VectorUIntInfo;
extern const TypeInfo VectorDoubleType;
extern const ClassInfo VectorDoubleInfo;
extern const TypeInfo VectorStringType;
extern const ClassInfo VectorStringInfo;
extern const TypeInfo ApplicationDomainType;
extern const ClassInfo ApplicationDomainInfo;
extern const TypeInfo DomainType;
extern const ClassInfo DomainInfo;
extern const TypeInfo VoidType;
extern const ClassInfo VoidInfo;
extern const TypeInfo ByteArrayType;
extern const ClassInfo ByteArrayInfo;
extern const TypeInfo MathType;
extern const ClassInfo MathInfo;
extern const TypeInfo GlobalType;
extern const ClassInfo GlobalInfo;

// The machine's table of these classes.
const CoreClassTable& GetCoreClassTable();
// The null-terminated table of the classes made on first use.
const ClassInfo* const* GetRegistryTable();

// The table's global object factory and Array append step.
GlobalObject* MakeGlobalObject(VM& vm, InstanceTraits& traits);
bool PushToArray(Object& array, const Value& value);
SparseArray* ArrayStorage(Object& array);

// The isXMLName rule on a text: non-empty, a letter or '_' first, then letters, digits, '_', '-', '.'.
[[nodiscard]] bool IsXMLNameText(const ASString& text);

} // namespace Lodestone::Fx::AS3::Classes
