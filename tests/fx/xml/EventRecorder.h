/*
 * Turns the callbacks of an XML parse into strings that a test can compare with a list of expected
 * ones. The callbacks format their views with Text and mostly hand the result to Line, which
 * appends to Events and Where together, so both vectors stay the same length and share an index.
 * The locator is kept as a plain pointer from SetLocator on and read again at later events, so it
 * has to stay alive as long as events arrive.
 */
#pragma once
// A parse event handler that writes every event as one line, with the locator's line and column.
#include "fx/xml/XMLParser.h"

#include <string>
#include <vector>

namespace LsTest
{

class EventRecorder : public Lodestone::Fx::XML::ParseEventHandler
{
public:
    using TextView = Lodestone::Fx::XML::TextView;

    static std::string Text(const TextView& v)
    {
        // A null pText shows as (null) and an empty view as an empty string, so tests can tell a
        // missing prefix from a zero-length one.
        return v.pText ? std::string(v.pText, size_t(v.Length)) : std::string("(null)");
    }
    void Line(const std::string& s)
    {
        Events.push_back(s);
        // The locator is read at the moment of the event, giving for example 4:1@101; an event
        // without a locator gets a dash.
        Where.push_back(pLocator ? std::to_string(pLocator->Line) + ":" + std::to_string(pLocator->Column) + "@" +
                                       std::to_string(pLocator->ByteIndex)
                                 : std::string("-"));
    }
    void StartDocument() override { Line("StartDocument"); }
    void EndDocument() override
    {
        Line("EndDocument");
        // Filled in here alone, so Declaration stays empty when a parse stops before EndDocument.
        Declaration = Text(pLocator->Version) + "|" + Text(pLocator->Encoding) + "|" +
                      std::to_string(pLocator->Standalone);
    }
    void StartElement(const TextView& prefix, const TextView& local,
                      const Lodestone::Fx::XML::ParseAttribute* attrs, uint64_t count) override
    {
        std::string s = "StartElement " + Text(prefix) + " " + Text(local);
        for (uint64_t i = 0; i < count; ++i)
            s += " " + Text(attrs[i].Name) + "=" + Text(attrs[i].Value);
        Line(s);
    }
    void EndElement(const TextView& prefix, const TextView& local) override
    {
        Line("EndElement " + Text(prefix) + " " + Text(local));
    }
    void DeclareNamespace(const TextView& prefix, const TextView& uri) override
    {
        Line("DeclareNamespace " + Text(prefix) + " " + Text(uri));
    }
    // A joined piece adds no entry to Where, which keeps the position of the first piece of the
    // run. Any other event in between ends the run.
    void Characters(const TextView& t) override
    {
        // Runs of character events are joined when asked, since expat may cut them anywhere.
        if (JoinCharacters && !Events.empty() && Events.back().rfind("Characters ", 0) == 0)
            Events.back() += Text(t);
        else
            Line("Characters " + Text(t));
    }
    void DefaultText(const TextView& t) override { Line("DefaultText " + Text(t)); }
    void SetLocator(const Lodestone::Fx::XML::ParseLocator* l) override
    {
        // Stored before the call to Line, so that the SetLocator event already records a position.
        pLocator = l;
        Line("SetLocator");
    }
    void Comment(const TextView& t) override { Line("Comment " + Text(t)); }
    void Error(const TextView& t) override
    {
        Line("Error " + Text(t));
        // Line has just pushed the position of this event, so the last entry is where the error
        // happened.
        if (pLocator) ErrorAt = Where.back();
    }
    void FatalError(const TextView& t) override { Line("FatalError " + Text(t)); }

    std::vector<std::string> Events;
    std::vector<std::string> Where;
    std::string ErrorAt;
    std::string Declaration; // version|encoding|standalone, as the locator had them at the end
    bool JoinCharacters = false;
    const Lodestone::Fx::XML::ParseLocator* pLocator = nullptr;
};

} // namespace LsTest
