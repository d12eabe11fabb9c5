#pragma once
// The machine's global object as the class library builds it: the bottom of every scope chain.
//
// Construction, in order: the constants, the registry of the machine's class table, the core class objects as
// slots bound to the class-value array (XML and XMLList only when the table gives XML support), the global
// functions package by package (top level, flash.net, flash.system, flash.utils), the sixteen constant
// members, then the avmplus functions. A public name that nothing on the object answers is resolved as a
// class of the current domain and added as one more class slot, so the next look-up finds it directly.
//
// Threading: the movie's script thread. Ownership: the class values hold their class objects; the
// movie services are not owned and outlive the machine.
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VMArray.h"

#include <cstdint>

namespace Lodestone::Fx
{
class MovieServices;
}

namespace Lodestone::Fx::AS3::Classes
{

// The global functions' tables, one per package, in registration order (GlobalFunctions.cpp).
struct GlobalFunctionTable
{
    const ClassInfo* Package; // its type names the package; the name is empty
    const ThunkInfo* Functions;
    unsigned Count;
};
inline constexpr unsigned GlobalPackageCount = 4;
extern const GlobalFunctionTable GlobalPackages[GlobalPackageCount];
extern const GlobalFunctionTable AvmplusFunctions;

class GlobalObjectImpl : public GlobalObject
{
public:
    explicit GlobalObjectImpl(InstanceTraits& traits);

    // The construction steps after the base object; false with the members built so far kept for
    // the destructor when memory ran out or an error is pending.
    [[nodiscard]] bool Build(bool withXML);

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    Value* GetValueArray() override;
    SlotInfo* OnFixedLookup(SlotInfo* found, const ASStringNode* name, const Namespace& ns,
                            int64_t& index) override;

    // The class object of a public name of the current domain, added as a slot; null when none.
    SlotInfo* ResolveMissingName(const ASStringNode* name, const Namespace& ns, int64_t& index);

    // Not owned; null while no movie runs the machine (the movie-bound functions then do nothing).
    void SetMovieServices(MovieServices* movie) { pMovie = movie; }
    MovieServices* GetMovieServices() const { return pMovie; }

    uint64_t GetClassValueCount() const { return ClassValues.GetSize(); }

    // The constant members, read in place through their slots.
    struct ConstantBlock
    {
        double Infinity;
        double NegativeInfinity;
        double NaN;
        Value Undefined;
        uint32_t Flags[12];
    };
    ConstantBlock Constants;

private:
    // Appends the class object (or, for Class until the machine completes it, its traits, resolved
    // on first read) and binds a slot of that name to it; the slot's index, or -1.
    int64_t AddClass(ClassTraits& traits, ASStringNode* name, Namespace& ns);
    void ResolvePendingClasses();
    // Binds flash.utils.flash_proxy to the machine's proxy namespace.
    bool AddProxyNamespace();

    ValueArray ClassValues;
    // Traits whose class object did not exist yet when they were added, by class-value index.
    ClassTraits* PendingClass = nullptr;
    uint64_t PendingIndex = 0;
    MovieServices* pMovie = nullptr;
};

} // namespace Lodestone::Fx::AS3::Classes
