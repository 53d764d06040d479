// The cloud's reply as text: a JSON object whose one member "data" is an array
// of strings, each the base64 text of one binary cloud message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Packets a reply may carry; a longer array is refused whole.
inline constexpr size_t kCloudReplyMaxPackets = 256;

// True with the strings of the array, in order, when `text` is exactly
// {"data":[strings]} (JSON white space allowed); false for anything else, and
// `packets` is then empty.
bool OVRA_SplitCloudReply(std::string_view text, std::vector<std::string>* packets);
