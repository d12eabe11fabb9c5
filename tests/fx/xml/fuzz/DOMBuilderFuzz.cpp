// Bytes as an XML text; the first byte picks white-space removal and the parser's chunk size. The
// tree is cloned, filtered, walked and freed.
#include "fx/xml/DOMBuilder.h"
#include "fx/xml/ParserExpat.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Lodestone;
    using namespace Lodestone::Fx::XML;
    LsFuzz::StartHeap();
    if (size == 0) return 0;
    const bool ignoreWhite = data[0] & 1;
    const uint64_t chunk = (data[0] >> 1) ? (data[0] >> 1) : INT_MAX;
    ++data, --size;
    Ptr<ParserExpat> parser;
    parser.Adopt(new ParserExpat(chunk));
    Ptr<Support> support;
    support.Adopt(new Support(parser.GetPtr()));
    Ptr<DOMBuilder> builder;
    builder.Adopt(new DOMBuilder(support.GetPtr(), ignoreWhite));
    Ptr<DocumentNode> doc;
    builder->ParseInto(&doc, reinterpret_cast<const char*>(data), size, nullptr);
    if (!doc) return 0;
    Ptr<Node> clone;
    clone.Adopt(doc->Clone(true));
    if (clone) DOMBuilder::RemoveWhiteSpaceText(static_cast<ElementNode*>(clone.GetPtr()));
    // Every child moved to the clone's root, then the first removed.
    auto* root = static_cast<ElementNode*>(clone.GetPtr());
    while (root && doc->GetFirstChild())
        if (!root->AppendChild(doc->GetFirstChild())) break;
    if (root && root->GetFirstChild()) root->RemoveChild(root->GetFirstChild());
    return 0;
}
