/*
 * Answers script calls about the keyboard focus and the text selection. Apart from setFocus, which
 * picks a new target, a call finds its movie and asks it for the focused object of a controller;
 * the text functions go on only when that object is a text field. Each method writes its default
 * result before anything can fail, so an early return already carries an answer. The focused
 * object stays counted while a method works on it.
 */
#include "fx/as2/SelectionObject.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/TextField.h"

#include <limits>

namespace Lodestone::Fx::AS2
{

namespace
{

// The movie of the environment's target (the environment's own without a target).
MovieImpl* MovieOf(const CallRecord& call)
{
    DisplayObject* target = call.pEnv->GetTarget();
    if (target && target->ScriptRoot) return target->ScriptRoot->GetMovieImpl();
    return call.pEnv->GetMovie();
}

// The controller named by argument index, read only with the extensions switch on.
unsigned ControllerOf(const CallRecord& call, unsigned index)
{
    // A call with too few arguments falls back to controller 0, so with the switch at 1 both
    // getFocus() and getFocus(0) ask for controller 0.
    if (call.pEnv->GetGlobals()->ExtensionsSwitch != 1 || call.ArgCount <= index) return 0;
    return call.Arg(index)->ToUInt32(call.pEnv);
}

// The focused object of the call's controller, counted (released with the holder), or null.
Ptr<InteractiveObject> FocusedObject(const CallRecord& call, unsigned controllerArg)
{
    MovieImpl* movie = MovieOf(call);
    return movie ? movie->GetFocusedCharacter(ControllerOf(call, controllerArg)) : Ptr<InteractiveObject>();
}

TextField* AsTextField(InteractiveObject* object)
{
    // The type tag is what makes the static_cast valid. The result takes no count, so the caller's
    // holder must live as long as the field is used.
    return object && object->GetType() == DisplayObjectBase::Type_TextField ? static_cast<TextField*>(object)
                                                                            : nullptr;
}

void GetFocus(CallRecord& call)
{
    call.pResult->SetNull();
    if (!call.pEnv) return;
    const Ptr<InteractiveObject> focused = FocusedObject(call, 0);
    if (!focused) return;
    // The script gets the path text of the focused object, not the object; one without a handle
    // leaves the null set above.
    if (CharacterHandle* handle = focused->GetCharacterHandle()) call.pResult->SetString(handle->NamePath);
}

void SetFocus(CallRecord& call)
{
    call.pResult->SetBool(false);
    ScriptEnvironment* env = call.pEnv;
    if (!env || call.ArgCount < 1) return;
    MovieImpl* movie = MovieOf(call);
    if (!movie) return;

    const Value& arg = *call.Arg(0);
    DisplayObject* target = nullptr;
    if (arg.GetKind() == ValueKind::String)
    {
        const ASString path = arg.ToString(env);
        Value found;
        VariableQuery query;
        query.pName = &path;
        query.pResult = &found;
        query.Flags = VariableQuery::Exclude_Report;
        if (env->GetVariable(query) && found.GetKind() == ValueKind::Character)
            target = found.ToCharacter(env);
    }
    else
        target = arg.ToCharacter(env);
    // Dropping a target without the interactive flag is what allows the cast to InteractiveObject
    // further down.
    if (target && !(target->Flags & DisplayObjectBase::Flag_Interactive)) target = nullptr;

    const unsigned controller = ControllerOf(call, 1);
    // No usable target means the focus is taken away and the answer is true, so a path that finds
    // nothing clears the focus instead of keeping it.
    if (!target)
    {
        movie->SetKeyboardFocusTo(nullptr, controller, MovieImpl::FocusMethod_Keyboard);
        call.pResult->SetBool(true);
        return;
    }
    auto* object = static_cast<InteractiveObject*>(target);
    if (!object->IsFocusEnabled(MovieImpl::FocusMethod_Keyboard)) return;
    movie->SetKeyboardFocusTo(object, controller, MovieImpl::FocusMethod_Keyboard);
    call.pResult->SetBool(true);
}

void SetSelection(CallRecord& call)
{
    call.pResult->SetUndefined();
    if (!call.pEnv) return;
    const Ptr<InteractiveObject> focused = FocusedObject(call, 2);
    TextField* field = AsTextField(focused.GetPtr());
    if (!field) return;
    // Both bounds are needed: setSelection(3) ignores the 3 and selects from 0 to the largest
    // 64-bit value, an end no text reaches.
    if (call.ArgCount >= 2)
        field->SetSelection(call.Arg(0)->ToInt32(call.pEnv), call.Arg(1)->ToInt32(call.pEnv));
    else
        field->SetSelection(0, std::numeric_limits<int64_t>::max());
}

// The three index readers: -1 without a focused text field.
template <double (*Read)(const TextField&)>
void GetIndex(CallRecord& call)
{
    call.pResult->SetNumber(-1.0);
    if (!call.pEnv) return;
    const Ptr<InteractiveObject> focused = FocusedObject(call, 0);
    if (const TextField* field = AsTextField(focused.GetPtr())) call.pResult->SetNumber(Read(*field));
}
double BeginIndex(const TextField& field)
{
    return double(field.GetBeginIndex());
}
double EndIndex(const TextField& field)
{
    return double(field.GetEndIndex());
}
double CaretIndex(const TextField& field)
{
    return double(field.GetCaretIndex());
}

void NoConstructorWork(CallRecord&) {}

} // namespace

const FunctionTableEntry SelectionMethods[] = {
    {"getBeginIndex", GetIndex<BeginIndex>},
    {"getCaretIndex", GetIndex<CaretIndex>},
    {"getEndIndex", GetIndex<EndIndex>},
    {"getFocus", GetFocus},
    {"setFocus", SetFocus},
    {"setSelection", SetSelection},
    {nullptr, nullptr},
};

// The methods sit in the last slot, where functions of the class object go; the null slots mean no
// instance maker, no prototype maker and no instance methods.
const ClassRow SelectionClassRow = {
    Builtin_Selection, NoConstructorWork, nullptr, nullptr, nullptr, SelectionMethods,
};

} // namespace Lodestone::Fx::AS2
