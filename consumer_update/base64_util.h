// Base64 (RFC 4648 alphabet with "=" padding) on one line, no line breaks.
#pragma once

#include <cstdint>

#include "consumer_update/heap_buffer.h"

// Text of the first length bytes, NUL-terminated; *outLength gets the text length
// without the NUL. A null data pointer, a length below 1 or a failed encoding
// gives an empty buffer (c_str() is "") and leaves *outLength as it was.
HeapBuffer Base64Encoding(const uint8_t* data, int length, uint32_t* outLength);

// Bytes that the first length characters stand for, exactly *outLength of them.
// A null text or outLength gives an empty buffer and leaves *outLength untouched;
// text that yields no byte gives an empty buffer and *outLength = 0.
HeapBuffer Base64Decoding(const char* text, int length, uint32_t* outLength);
