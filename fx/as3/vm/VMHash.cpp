/*
 * Supplies hash and equality for two key kinds, qualified names and tracer type entries; a table
 * picks a chain by the hash, then settles the match with the equality function.
 */
#include "fx/as3/vm/VMHash.h"

#include "fx/as3/vm/Namespace.h"

namespace Lodestone::Fx::AS3
{

uint64_t QNameHashValue(const ASStringNode* name, const Namespace* ns)
{
    const uint64_t uriHash = ns->GetUri().GetHash() & ASStringNode::HashMask;
    // The shift leaves the low two bits of the URI part zero. Name hash 0x10, URI hash 0x3 and
    // kind 1 give 0x10 ^ 0xC ^ 1 = 0x1D.
    return (name->GetHash() & ASStringNode::HashMask) ^ (uriHash << 2) ^ ns->GetKind();
}

bool QNameEqual(const ASStringNode* nameA, const Namespace* nsA, const ASStringNode* nameB,
                const Namespace* nsB)
{
    return nameA == nameB && nsA->SameNamespace(*nsB);
}

uint64_t QNameKeyHash::operator()(const QNameKey& key) const
{
    return QNameHashValue(key.Name.GetNode(), key.Ns.GetPtr());
}

uint64_t TracerTypeHash(const TracerTypeKey& entry)
{
    const unsigned kind = entry.GetKind();
    // These kinds compare their constant, so it is hashed too; the others stop after the traits.
    if (kind >= 4 && kind <= 9) return HashBytesSDBM(&entry, 24);
    if (kind <= 3 || kind == 10) return HashBytesSDBM(&entry, 16);
    // Kinds 11 to 15 share this one hash, leaving equality to separate them.
    return 5381;
}

bool TracerTypeEqual(const TracerTypeKey& a, const TracerTypeKey& b)
{
    if (&a == &b) return true;
    if (a.GetKind() != b.GetKind() || a.pTraits != b.pTraits || (a.Flags & 7) != (b.Flags & 7)) return false;
    switch (a.GetKind())
    {
    case 4:
        return a.Const.BValue == b.Const.BValue;
    case 5:
        // 0 and -0 differ; a NaN equals no other entry.
        if (a.Const.NValue != b.Const.NValue) return false;
        return a.Const.NValue != 0.0 || a.Const.Bits == b.Const.Bits;
    case 6:
    case 7:
        return a.Const.IValue == b.Const.IValue;
    case 8:
    case 9:
        return a.Const.pConst == b.Const.pConst;
    default:
        return true;
    }
}

} // namespace Lodestone::Fx::AS3
