// flash.utils.CompressionAlgorithm: the two algorithm names.
#include "fx/as3/classes/flash/utils/CompressionAlgorithm.h"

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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#pragma GCC diagnostic pop

// Publishes a script class that consists of text constants alone. This one array feeds both the
// member list in the type descriptors and the class object built by the factory, so a pair added
// here reaches both once the array size is raised to match.
inline constexpr std::array<ConstantText, 2> CompressionAlgorithmConstants = {{
    {"DEFLATE", "deflate"},
    {"ZLIB", "zlib"},
}};
constexpr auto CompressionAlgorithmClassMembers = TextConstantMembers<CompressionAlgorithmConstants>();

// Declared early because the ClassInfo below stores this function, whose body in turn refers to
// that ClassInfo.
ClassTraits* MakeCompressionAlgorithm(VM& vm);

} // namespace

// Instances add no state of their own, hence the plain Instance size.
const TypeInfo CompressionAlgorithmType =
    NativeType(TypeInfo::Flag_Final, "CompressionAlgorithm", "flash.utils", &ObjectType, sizeof(Instance), {},
               CompressionAlgorithmClassMembers, {}, {});
const ClassInfo CompressionAlgorithmInfo = NativeInfo(CompressionAlgorithmType, MakeCompressionAlgorithm, {},
                                                      CompressionAlgorithmClassMembers, {}, {});

namespace
{

ClassTraits* MakeCompressionAlgorithm(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<CompressionAlgorithmConstants>, InstanceTraits>(
        vm, CompressionAlgorithmInfo);
}

} // namespace

// A further entry must go before the nullptr, where a walk of the table ends.
const ClassInfo* const CompressionAlgorithmClassTable[] = {
    &CompressionAlgorithmInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
