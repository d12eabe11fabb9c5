#pragma once
// The collector object behind a Property value: a getter and a setter function. Both are its
// children; the collector drops them before the finaliser, which then has nothing to release.
#include "fx/RefCountCollector.h"
#include "fx/as2/Object.h"
#include "fx/as2/Value.h"

namespace Lodestone::Fx::AS2
{

class PropertyAccessor : public RefCountBaseGC
{
public:
    explicit PropertyAccessor(RefCountCollector* collector) : RefCountBaseGC(collector) {}
    ~PropertyAccessor() override;

    void ForEachChild(RefCountCollector* collector, Operation op) override;
    void Finalize() override;

    const FunctionBinding& GetGetter() const { return *Getter; }
    const FunctionBinding& GetSetter() const { return *Setter; }
    void SetGetter(const FunctionBinding& getter) { *Getter = getter; }
    void SetSetter(const FunctionBinding& setter) { *Setter = setter; }

private:
    Unmanaged<FunctionBinding> Getter;
    Unmanaged<FunctionBinding> Setter;
};

} // namespace Lodestone::Fx::AS2
