// The SSID at the start of a message of the Wi-Fi service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// *ssid = the text at `data`, up to its NUL or the end of the `length` bytes
// the message carries; false when it runs through a whole SSID field without
// a NUL.
bool OVRA_ReadSsid(const uint8_t* data, size_t length, std::string* ssid);
