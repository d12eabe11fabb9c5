#pragma once
// The loader's XML support state: the script XML classes reach the XML parser through it.
//
// Threading: nothing changes after construction; any thread may parse through it.
#include "fx/load/States.h"
#include "fx/text/XMLParser.h"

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
    bool ParseFile(const char* fileName, FileOpenerBase* opener, DocumentBuilder* builder) override;
    bool ParseString(const char* data, uint32_t length, DocumentBuilder* builder) override;

private:
    Ptr<Parser> pParser;
};

} // namespace Lodestone::Fx::XML
