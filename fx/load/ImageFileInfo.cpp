/*
 * Hashes a resource file record from its file name and format.
 */
#include "fx/load/ImageFileInfo.h"

namespace Lodestone::Fx
{

uint64_t ResourceFileInfo::GetHashCode() const
{
    return String::BernsteinHash(FileName.ToCStr(), FileName.GetSize()) ^ Format;
}

} // namespace Lodestone::Fx
