#pragma once
// The XML rig: a movie of the movie rig with the expat parser state installed, and the calls a
// script makes on XML and XMLNode objects (new, member reads and writes, method calls), all in the
// environment of level 0. Without a test framework: the fuzz targets and the benchmark share it.
#include "fx/as2/XMLObject.h"
#include "fx/load/XMLSupport.h"
#include "fx/xml/ParserExpat.h"
#include "tests/fx/as2/support/MovieRig.h"

#include <string>
#include <vector>

namespace LsTest::AS2
{

class XMLRig
{
public:
    // False when the movie did not start.
    bool Start(uint8_t version = 7, bool withParser = true)
    {
        if (!Rig.Start(RigMovie(version))) return false;
        if (withParser)
        {
            Ptr<XML::ParserExpat> parser;
            parser.Adopt(new XML::ParserExpat());
            Ptr<XML::Support> support;
            support.Adopt(new XML::Support(parser.GetPtr()));
            Rig.Movie->GetStateBagImpl()->SetState(State_XMLSupport, support.GetPtr());
        }
        Env = Rig.Root->Binding(Rig.Level0())->Env.get();
        if (!Env) return false;
        // The bottom slot, as under a running script: calls are then seen to leave the top as found.
        Env->Push(Value());
        return true;
    }

    ASString Str(const char* text) { return Rig.Str(text); }
    Value S(const char* text) { return Value(Str(text)); }
    std::string Text(const Value& v) { return v.ToString(Env).ToCStr(); }

    // "new name(args...)" through "_global".
    Value New(const char* className, const std::vector<Value>& args = {})
    {
        for (size_t i = args.size(); i > 0; --i)
            Env->Push(args[i - 1]);
        ScriptGlobals* globals = Env->GetGlobals();
        Object* made =
            Env->CreateObjectByName(globals->GetGlobalObject(), Str(className), unsigned(args.size()), -1);
        Env->Drop(unsigned(args.size()));
        Value v;
        v.SetObject(made);
        if (made) made->Release();
        return v;
    }
    Value Get(const Value& object, const char* name)
    {
        Value out;
        if (MemberInterface* o = object.ToMemberInterface(Env)) o->GetMember(Env, Str(name), &out);
        return out;
    }
    void Set(const Value& object, const char* name, const Value& value)
    {
        if (MemberInterface* o = object.ToMemberInterface(Env)) o->SetMember(Env, Str(name), value, 0);
    }
    Value Call(const Value& object, const char* method, const std::vector<Value>& args = {})
    {
        MemberInterface* o = object.ToMemberInterface(Env);
        Value function = Get(object, method);
        for (size_t i = args.size(); i > 0; --i)
            Env->Push(args[i - 1]);
        Value result;
        function.Invoke(&result, o, Env, unsigned(args.size()), Env->GetStack().GetTopIndex(), method);
        Env->Drop(unsigned(args.size()));
        return result;
    }
    Value Parse(const char* text) { return New("XML", {S(text)}); }
    std::string ToText(const Value& node) { return Text(Call(node, "toString")); }
    // Messages of an id, in order.
    std::vector<std::string> Logged(uint32_t id) const { return Rig.TheLog->Texts(id); }

    MovieRig Rig;
    ScriptEnvironment* Env = nullptr;
};

} // namespace LsTest::AS2
