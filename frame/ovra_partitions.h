// The flash the process runs from: the A/B application partitions and the
// size class of the raw flash device.
#pragma once

// Device names of the active and passive application partitions into two
// 128-byte buffers; 0, or -2 when the partition library can't tell.
int OVRA_Get_Active_Part_ProdHW(char* active, char* passive);
// Fills gact_part and gpass_part (both empty when the query fails).
void ovra_get_app_active_passive_partiotions();
// True on the 8 GB variant of the unit (read-only geometry query of "/dev/hd0").
bool IsLumo8GB();
