#pragma once
// The movie as the shell's native services see it: the value-creating operations, calls into the
// movie's script, and the definition the movie was made from.
//
// Threading: a movie and everything it creates belong to the main thread (the one that advances it).
// Ownership: movies and definitions are counted (thread-safe count); the creators write managed values
// into caller-owned Value records, which give their references back when released or overwritten.
// Errors: a value the runtime cannot create is left as the runtime leaves it (undefined unless said
// otherwise); Invoke answers false when the path names no function.
#include "fx/Value.h"
#include "kernel/RefCount.h"

namespace Lodestone::Fx
{

// A loaded movie file. The loader's definition carries much more; the shell reads only its URL.
class MovieDef : public RefCountImpl
{
public:
    ~MovieDef() override {}
    // The path the movie was loaded from, as the loader was given it.
    virtual const char* GetFileURL() const = 0;
};

class Movie : public RefCountImpl
{
public:
    ~Movie() override {}

    // Calls a script function by path (for example "flash.utils.getDefinitionByName"); the result,
    // when given, receives its return value.
    virtual bool Invoke(const char* methodPath, Value* result, const Value* args, unsigned numArgs) = 0;

    // A managed String holding a copy of the zero-terminated UTF-8 text.
    virtual void CreateString(Value* result, const char* text) = 0;
    // The same from zero-terminated UTF-16 text.
    virtual void CreateStringW(Value* result, const char16_t* text) = 0;
    // A new object of the named class (a plain Object without a name), built with the arguments.
    virtual void CreateObject(Value* result, const char* className = nullptr, const Value* args = nullptr,
                              unsigned numArgs = 0) = 0;
    // A new empty Array.
    virtual void CreateArray(Value* result) = 0;
    // A function object that calls handler->Call with userData in its parameters; it holds a
    // reference on the handler for its lifetime.
    virtual void CreateFunction(Value* result, FunctionHandler* handler, void* userData = nullptr) = 0;

    // The definition the movie was made from (no reference is added).
    virtual MovieDef* GetDefinition() const = 0;
};

} // namespace Lodestone::Fx
