#pragma once
// The opcode routines of the property, call, object, scope, type and iteration instructions that the
// interpreter loop calls by name. Each takes the running frame and the instruction's operand words and
// works on the machine's stacks; an error is left pending for the loop's check. ifistype answers its
// branch offset (0: no branch).
//
// LS_AS3_ROUTINES lists them all.

// clang-format off
// PropertyRoutines.cpp
#define LS_AS3_PROPERTY_ROUTINES(X)                                                                       \
    X(getproperty) X(setproperty) X(initproperty) X(deleteproperty) X(getsuper) X(setsuper)              \
    X(getindexed) X(getslot) X(setslot) X(getglobalslot) X(setglobalslot) X(getslotindex)                \
    X(setslotindex) X(initslotindex) X(getdescendants)

// CallRoutines.cpp
#define LS_AS3_CALL_ROUTINES(X)                                                                           \
    X(call) X(construct) X(construct_flag) X(constructsuper) X(constructprop) X(callproperty)            \
    X(callproplex) X(callpropvoid) X(callsuper) X(callsupervoid) X(callsuper_vt) X(callgetter_vt)        \
    X(callsupergetter_vt) X(callobject) X(profiletype)

// CreationRoutines.cpp
#define LS_AS3_CREATION_ROUTINES(X)                                                                       \
    X(newobject) X(newarray) X(newactivation) X(newclass) X(newfunction) X(newcatch) X(applytype)

// ScopeRoutines.cpp
#define LS_AS3_SCOPE_ROUTINES(X)                                                                          \
    X(findpropstrict) X(findproperty) X(getlex) X(pushscope) X(pushwith) X(getglobalscope)               \
    X(getstoredscope) X(dxns) X(dxnslate)

// TypeRoutines.cpp (ifistype, a branch, is declared on its own)
#define LS_AS3_TYPE_ROUTINES(X)                                                                           \
    X(convert_s) X(convert_o) X(coerce_s) X(coerce) X(astype) X(astypelate) X(istype) X(istypelate)      \
    X(instanceof) X(in) X(typeof) X(checkfilter) X(esc_xelem) X(esc_xattr)

// IterationRoutines.cpp
#define LS_AS3_ITERATION_ROUTINES(X) X(hasnext) X(hasnext2) X(nextname) X(nextvalue)

#define LS_AS3_ROUTINES(X)                                                                                \
    LS_AS3_PROPERTY_ROUTINES(X) LS_AS3_CALL_ROUTINES(X) LS_AS3_CREATION_ROUTINES(X) LS_AS3_SCOPE_ROUTINES(X) \
    LS_AS3_TYPE_ROUTINES(X) LS_AS3_ITERATION_ROUTINES(X)
// clang-format on
