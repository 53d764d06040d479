// Small operations of the installation sequence that keep its records: the
// selected section, installed-package checks, removal of leftover packages, the
// partition tool, the resource-release request, the DID 419E status, the parsing
// of a package's Version.inf and the end of a USB provisioning update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class InstallerData;
struct OVRA_UpdateTypeRow;
class OVRA_InfData;
class OVRA_Installer;
class OVRA_Section_tag;

// DID 419E installation status.
enum : uint8_t {
    OVRA_DID419E_UPDATE_STARTED = 0,
    OVRA_DID419E_BGMAP_FIRST_PART = 1,
    OVRA_DID419E_BGMAP_SECOND_PART = 2,
    OVRA_DID419E_BGMAP_ERROR = 3,
};

// To navigation and voice control: release your resources (no body).
inline constexpr uint32_t OVRA_RELEASE_RESOURCE_REQ = 29952;

// The section of the manifest chosen for this installation; null when none.
OVRA_Section_tag* OVRA_SelectedSection(const InstallerData* data);
// Its number of packages (the Open count, at most the size of the package tables).
int OVRA_SelectedPackageCount(const InstallerData* data);
// Package i of the section is in the cache: copied (or downloaded) with its file
// there, or installed already.
bool OVRA_IsPackageInCache(const InstallerData& data, int i);
// What a space check does with package i of `count`: a revoked package ends it
// (22), one in the cache is skipped (the last is counted all the same), any
// other is counted. Logged.
enum class OVRA_SpaceTurn { kRevoked, kSkip, kCount };
OVRA_SpaceTurn OVRA_SpaceCheckTurn(const InstallerData& data, int i, int count);

// True when the version check found one of the section's packages installed already.
bool IsSameQPNAlrdyInstalled(OVRA_Installer* installer);
// Deletes the install cache's packages when an installation was under way; 0.
int ovra_remove_InstalledPacks(OVRA_Installer* installer);
// The end of a partition's device name (which tells the two of a pair apart),
// NUL-terminated into `tag` of `size` bytes.
void OVRA_NotePartitionTag(const char* device, char* tag, size_t size);
// Deletes every package archive in the install cache; 0 or -2.
int OVRA_ClearInstallCachePackages();
// Writes `archive` onto `partition` with "/sbin/update_part", up to three runs; 0 or -2.
int OVRA_Update_Utility_QPN(OVRA_Installer* installer, const char* archive, const char* partition);
// Makes the passive partition the target of the application installation; 0.
int OVRA_SaveBkupInFS_QPN(OVRA_Installer* installer);
// Sends the release request to a row of the destination table (navigation or voice); 0 or -2.
int RequestReleaseFrmOtherModules(OVRA_Installer* installer, uint32_t row);
// Reports the installation status through DID 419E; the diagnostic send's status.
int InstallStatusUpdateToDID419E(OVRA_Installer* installer, uint8_t status);
// Parses a package's Version.inf into `record` and totals its file sizes; the
// parser's result. The first form also marks utility packages in the record of the
// installation (at its version index).
int OVRA_VersionParse_QPN(OVRA_Installer* installer, const char* path, OVRA_InfData& record);
int OVRA_VersionParse_QPN_from_USB(OVRA_Installer* installer, const char* path,
                                   OVRA_InfData& record);
// After a successful USB provisioning update: the provisioning flag and state
// (not in a transaction's first phase) and the DTC bits.
void ovra_instlprocess_post_usbprov_installation(OVRA_Installer* installer);

// Consumes the cache's directive of a completed installation of `row`: it is
// removed or, when the row keeps processed directives, renamed to its ".old"
// copy (one step, so that a power cut leaves the one or the other). 0, or -2
// when nothing was done (no such directive, or it could not be moved).
int OVRA_ConsumeDirective(const OVRA_UpdateTypeRow& row);
