#pragma once
// The two readings of a script style object (members named as CSS properties in camel case), both
// driven by VisitMembers with flags 0 over the style:
// - CSSDeclarationVisitor appends "name:value;" per member, the CSS name taken from the table of
//   camel-case names ("fontFamily" is "font-family"), any other name as it stands; StyleSheet's
//   setStyle wraps the text in the selector and braces and hands it to the CSS parser.
// - CSSFormatVisitor applies the members it knows to a TextFormat object's owned formats (never its
//   members); StyleSheet's transform builds its result with it.
//
// Keywords match over min(text length, the keyword's compare length) bytes, the keyword's
// terminating zero included, so a beginning of a keyword ("b", "cen") is that keyword and an empty
// text is a member's first keyword. Numbers are the longest leading decimal number of the text (0
// without one), narrowed to float; the integer fields keep the low 16 bits of its truncation.
// Errors: nothing is reported; unknown names and texts change nothing. Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "kernel/String.h"

namespace Lodestone::Fx::AS2
{

class TextFormatObject;

class CSSDeclarationVisitor final : public MemberVisitor
{
public:
    // Neither is owned.
    CSSDeclarationVisitor(ScriptEnvironment* env, String* out) : pEnv(env), pOut(out) {}
    void Visit(const ASString& name, const Value& value, uint8_t flags) override;

private:
    ScriptEnvironment* pEnv;
    String* pOut;
};

class CSSFormatVisitor final : public MemberVisitor
{
public:
    // Neither is owned.
    CSSFormatVisitor(ScriptEnvironment* env, TextFormatObject* target) : pEnv(env), pTarget(target) {}
    void Visit(const ASString& name, const Value& value, uint8_t flags) override;

private:
    ScriptEnvironment* pEnv;
    TextFormatObject* pTarget;
};

} // namespace Lodestone::Fx::AS2
