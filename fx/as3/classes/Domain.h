#pragma once
// The Domain class: a script's handle on an application domain, through which it finds classes by
// name and loads further ABC blocks from a file or from a ByteArray's bytes.
//
// Each load reads into a buffer of its own that the loaded file owns, as a DoABC block is held: the
// methods of an earlier load still read their bytes after a later one. The Domain keeps every file
// it loaded alive.
//
// Threading: the movie's script thread; file reading is synchronous.
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "kernel/Array.h"
#include "kernel/String.h"

#include <cstdint>
#include <string>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class Domain final : public Instance
{
public:
    // The domain of the running code and the folder of the running ABC file.
    explicit Domain(InstanceTraits& traits);

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // A child of the argument's domain (a Domain) or of the running code's domain.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    VMAppDomain& GetAppDomain() const { return *AppDomain; }
    void SetAppDomain(VMAppDomain& domain) { AppDomain = SPtr<VMAppDomain>(&domain); }
    const String& GetBasePath() const { return BasePath; }

    // Reads and loads the block of size bytes named source; false when it is no ABC block (nothing
    // is loaded). MemoryError 1000 when the bytes cannot be held.
    bool LoadBytes(const uint8_t* data, uint64_t size, const String& source);
    // The largest block file LoadPath reads.
    static constexpr uint64_t MaxLoadBytes = uint64_t(64) << 20;

    // Reads the file at path (relative paths against the base path) and loads it: false for a
    // short read or bytes that are no ABC block; Error 1500 when it cannot be opened. Only regular
    // files inside the base path (the working folder when it is empty) of at most MaxLoadBytes are
    // read: anything else is refused as a file that cannot be opened.
    bool LoadPath(const String& path);

private:
    class OwnedAbcFile;
    // The host path LoadPath may read for path, or "" when it is refused: see LoadPath.
    std::string ReadablePath(const String& path) const;
    // Room for size bytes in file; MemoryError 1000 when there is none.
    bool Hold(OwnedAbcFile* file, uint64_t size);
    // Reads the block and loads it into this domain; false when it is no ABC block.
    bool LoadBlock(AbcFile& file, const uint8_t* data, uint64_t size, const String& source);

    SPtr<VMAppDomain> AppDomain;
    String BasePath;
    ArrayLH<SPtr<VMAbcFile>> Loaded;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo DomainType;
extern const ClassInfo DomainInfo;

// The Domain instance v holds, or null.
instance::Domain* AsDomain(const Value& v);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
