// What the vehicle-data subsystem needs of the application frame. The frame
// defines these; nothing here is implemented in this folder.
#pragma once

#include <string>

// Device names of the active and the passive application partition, into
// buffers of 128 bytes each: 0, or -2 ("Error in getting active partition").
int OVRA_Get_Active_Part_ProdHW(char* active, char* passive);

// The date tool's ISO date: "YYYY-MM-DD" and its line end; empty when the
// pipe can't be opened.
std::string OVRA_GetSystemDate();

// True while the persisted records keep an installation that a later start
// resumes: the install session names a directive whose installation has not
// completed, or a transaction is open (its flag in the transaction session).
bool OVRA_IsInstallResumePending();
