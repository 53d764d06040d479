// The accumulated error texts (`error_msges`) are added to by the installers and
// by the HTTP transfers on their own threads: every access goes through here.
#pragma once

#include <string>

void OVRA_AppendErrorMsg(const char* text);
// A copy of the texts so far.
std::string OVRA_GetErrorMsgs();
void OVRA_ClearErrorMsgs();
