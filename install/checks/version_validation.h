// Version validation: every cached package of the selected section yields its
// signed version record before anything is installed.
#pragma once

#include <string>

class OVRA_InfData;
class OVRA_Installer;

// Where each package's signed version file is extracted and unwrapped.
inline constexpr const char* OVRA_EXTRACTED_VERSION_DER = "/tmp/Version.der";
inline constexpr const char* OVRA_EXTRACTED_VERSION_INF = "/tmp/Version.inf";

// Extracts the first "Version.der" of the archive into "/tmp/", through the
// archive gate (every header up to it is checked). Whatever an earlier package
// left is removed first, so a package without the member can't pass with another
// package's record. True when a regular file came out.
bool OVRA_ExtractVersionDer(const std::string& archive);

// Unwraps the extracted "Version.der" and parses it into `record` with `parse`;
// `inf` names the unwrapped file. 0, the unwrap's code,
// VER_UNABLE_TO_FIND_VER_FILE, or the parser's code.
using OVRA_VersionParser = int (*)(OVRA_Installer*, const char*, OVRA_InfData&);
int OVRA_UnwrapVersionFile(OVRA_Installer* installer, OVRA_VersionParser parse,
                           OVRA_InfData& record, std::string& inf);

// Extracts, verifies and parses the version file of the package at the version
// index into its record and leaves it in "/tmp/" under the record's version-file
// name. 0, or the first failure (the unwrap's 10, 17 or 19, the parser's codes,
// VER_QPN_EMPTY).
int OVRA_GetVerInfo_QPN(OVRA_Installer* installer);

// Reads the version file of every package of the section that is not installed:
// 0; 1 when a cloud or phone-link section holds a non-utility package while an
// activation is pending; OVRA_ERROR for a failed package or an empty section.
int OVRA_Version_Validate(OVRA_Installer* installer);

// The validation step of the sequence: OVRA_Version_Validate with its records
// kept (a failure sends the packages to be copied again); 0 or its result.
int ovra_instlprocess_valdiate_version(OVRA_Installer* installer);
