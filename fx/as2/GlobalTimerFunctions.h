#pragma once
// The global timer and IME functions: setInterval, clearInterval, setTimeout, clearTimeout and the
// four IME entries of the global function table. Each is a native routine over the calling
// environment's movie; without a movie a routine does nothing and leaves its result Undefined
// (getInputLanguage answers "UNKNOWN").
//
// Threading: the movie's thread. Errors: none are reported.
namespace Lodestone::Fx::AS2
{

class CallRecord;

void SetIntervalRoutine(CallRecord& call);
void ClearIntervalRoutine(CallRecord& call);
void SetTimeoutRoutine(CallRecord& call);
void ClearTimeoutRoutine(CallRecord& call);
void ImeCommandRoutine(CallRecord& call);
void SetIMECandidateListStyleRoutine(CallRecord& call);
void GetInputLanguageRoutine(CallRecord& call);
void GetIMECandidateListStyleRoutine(CallRecord& call);

} // namespace Lodestone::Fx::AS2
