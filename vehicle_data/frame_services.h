// What the vehicle-data subsystem needs of the application frame.
#pragma once

#include "frame/ovra_install_resume.h"
#include "frame/ovra_partitions.h"
#include "frame/util/ovra_command.h"
