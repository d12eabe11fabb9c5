/*
 * Gathers the class library's descriptors into the two tables that the script machine reads.
 * GetCoreClassTable hands over the core classes together with the global object's descriptor and
 * the library functions the machine calls back. GetRegistryTable joins the null-terminated tables
 * of the class groups into one flat list, which the core table also carries as a member. Both
 * tables are built on the first call and stay unchanged after that, so callers may hold on to the
 * returned reference or pointer while the program runs.
 */
#include "fx/as3/classes/CoreClasses.h"

#include "fx/as3/classes/Date.h"
#include "fx/as3/classes/Error.h"
#include "fx/as3/classes/RegExp.h"
#include "fx/as3/classes/XML.h"
#include "fx/as3/classes/flash/accessibility/AccessibilityClasses.h"
#include "fx/as3/classes/flash/desktop/ClipboardClasses.h"
#include "fx/as3/classes/flash/desktop/DesktopClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/NativeWindowClasses.h"
#include "fx/as3/classes/flash/events/DesktopEvents.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/external/ExtensionContext.h"
#include "fx/as3/classes/flash/external/ExternalInterface.h"
#include "fx/as3/classes/flash/filesystem/FilesystemClasses.h"
#include "fx/as3/classes/flash/filters/FilterClasses.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/html/HTMLClasses.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"
#include "fx/as3/classes/flash/net/NetServiceClasses.h"
#include "fx/as3/classes/flash/net/URLClasses.h"
#include "fx/as3/classes/flash/net/URLRequestDefaults.h"
#include "fx/as3/classes/flash/printing/PrintingClasses.h"
#include "fx/as3/classes/flash/sampler/SamplerClasses.h"
#include "fx/as3/classes/flash/security/SecurityClasses.h"
#include "fx/as3/classes/flash/sensors/SensorClasses.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/classes/flash/ui/UIClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/classes/flash/utils/CompressionAlgorithm.h"
#include "fx/as3/classes/flash/xml/XMLDomClasses.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"

#include <vector>

namespace Lodestone::Fx::AS3::Classes
{

// Returns the same table object on each call, and the first call also builds the registry list,
// because the initializer calls GetRegistryTable.
const CoreClassTable& GetCoreClassTable()
{
    // The entries are matched by position. The class entries are pointers of one type, so a
    // swapped pair would still compile and put a class in another's place.
    static const CoreClassTable table = {
        {&ClassClassInfo,   &ObjectInfo,       &NamespaceInfo,
         &FunctionInfo,     &BooleanInfo,      &NumberInfo,
         &IntInfo,          &UIntInfo,         &StringInfo,
         &ArrayInfo,        &QNameInfo,        &CatchInfo,
         &VectorInfo,       &VectorIntInfo,    &VectorUIntInfo,
         &VectorDoubleInfo, &VectorStringInfo, &ApplicationDomainInfo,
         &DomainInfo,       &VoidInfo,         &ByteArrayInfo},
        &GlobalInfo,
        MakeGlobalObject,
        PushToArray,
        MakeXMLSupport,
        GetRegistryTable(),
        ArrayStorage,
    };
    return table;
}

// Classes made on first use, by qualified name.
const ClassInfo* const* GetRegistryTable()
{
    // The machine takes one null-terminated table: every part's entries in order, then the end mark.
    static const std::vector<const ClassInfo*> table = []
    {
        std::vector<const ClassInfo*> all;
        // Each part must end with a null entry, since that alone stops the inner loop. A part
        // holding only the null adds nothing. The loop advances a copy of the pointer, so the
        // part's own table is untouched.
        for (const ClassInfo* const* part :
             {ErrorClassTable, DisplayClassTable, DateClassTable, RegExpClassTable, XMLClassTable,
              EventClassTable, AccessibilityClassTable, UtilsClassTable, ExternalClassTable, FilterClassTable,
              GeomClassTable, SystemClassTable, UIClassTable, URLClassTable, NetServiceClassTable,
              LodestoneClassTable, FilesystemClassTable, DesktopEventClassTable,
              ExtensionContextClassTable, SensorClassTable, XMLDomClassTable, HTMLClassTable,
              PrintingClassTable, SamplerClassTable, URLRequestDefaultsClassTable,
              CompressionAlgorithmClassTable, DesktopClassTable, NativeWindowClassTable, SecurityClassTable,
              ClipboardClassTable, MediaClassTable, TextClassTable})
            for (; *part; ++part)
                all.push_back(*part);
        all.push_back(nullptr);
        return all;
    }();
    // The pointer stays valid because the vector is static and nothing is added to it after the
    // lambda returns.
    return table.data();
}

} // namespace Lodestone::Fx::AS3::Classes
