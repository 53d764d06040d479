/*
 * Forwards each CRC step to the platform's own CRC-32 routine.
 */
#include "vehicle_data/ovra_crc32.h"

#include "platform/crc32.h"

uint32_t ovra_crc32_update(uint32_t crc, uint8_t byte) {
    return qel::Crc32Step(crc, byte);
}
