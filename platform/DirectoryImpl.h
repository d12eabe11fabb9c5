#pragma once
// The files of one directory that match a pattern, with a current position, so an application can
// step from the file it shows to the next or the previous one (wrapping at both ends).
//
// Names are kept lower-case; DirectoryImpl finds a file whatever the case of the name asked for.
// Patterns are shell wildcards ("*", "*.swf"), several joined by ';', matched without case; each
// pattern's matches are listed in name order, the patterns one after the other.
// Threading: one thread at a time.
#include "kernel/Array.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Platform
{

class DirectoryImplBase
{
public:
    DirectoryImplBase(const String& directory, const String& pattern) : Directory(directory), Pattern(pattern)
    {
    }
    virtual ~DirectoryImplBase() {}
    DirectoryImplBase(const DirectoryImplBase&) = delete;
    DirectoryImplBase& operator=(const DirectoryImplBase&) = delete;

    // Replaces *path with the next (or previous) file of path's directory; false for a null path or
    // when there is no listing to step in.
    virtual bool GetNextFile(String* path, bool backwards);
    virtual void ReadDirectory(const String& directory, const String& pattern) = 0;
    // Lists path's directory when needed and makes path's file the current one; its index or -1.
    virtual int32_t SetCurrentFile(const String& path);
    // Index of path's file name (the part after the last '/' or '\\'), -1 when absent.
    virtual int32_t FindFile(const String& path);
    // The name at index; null past the end.
    virtual const char* GetFileName(uint32_t index) const;

    const String& GetDirectory() const { return Directory; }
    int32_t GetCurrentIndex() const { return CurrentIndex; }
    uint32_t GetFileCount() const { return uint32_t(Files.GetSize()); }

protected:
    // A path with a directory part other than the stored one switches to it and drops the listing;
    // an empty listing is read again.
    void Refresh(const String& path);

    String Directory; // with its trailing separator
    String Pattern;
    Array<String> Files;
    int32_t CurrentIndex = -1;
};

class DirectoryImpl final : public DirectoryImplBase
{
public:
    DirectoryImpl(const String& directory, const String& pattern) : DirectoryImplBase(directory, pattern) {}

    void ReadDirectory(const String& directory, const String& pattern) override;
    int32_t FindFile(const String& path) override;
};

} // namespace Lodestone::Platform
