// Whether the persisted records keep an installation that a later start resumes.
#pragma once

// True while the install session names a directive whose installation has not
// completed, or a transaction is open (its flag in the transaction session).
bool OVRA_IsInstallResumePending();
