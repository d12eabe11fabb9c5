#pragma once
// The loader's XML support state: the script XML classes reach the XML parser through it.
//
// Threading: nothing changes after construction; any thread may parse through it.
#include "fx/load/States.h"
#include "fx/xml/XMLParser.h"

namespace Lodestone::Fx::XML
{

class Support : public SupportBase, public State
{
public:
    // Holds a reference to the parser (the shell gives the expat parser).
    explicit Support(Parser* parser);
    ~Support() override;

    Parser* GetParser() const { return pParser.GetPtr(); }

    // Both forward unchanged to the parser; false without one.
    bool ParseFile(const char* path, FileOpenerBase* opener, ParseEventHandler* handler) override;
    bool ParseString(const char* data, uint64_t length, ParseEventHandler* handler) override;

private:
    Ptr<Parser> pParser;
};

} // namespace Lodestone::Fx::XML
