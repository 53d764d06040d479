// The update stick's mount point, kept by the update manager's USB watcher.
#pragma once

#include <string>

// The mount point with a trailing "/"; empty while no stick with a directive is in use.
std::string OVRA_GetUsbMountPoint();
