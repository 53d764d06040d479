// Small text helpers of the installation engine.
#pragma once

#include <string>

// Replaces, in place, every character of `text` that occurs in `set` by
// `replacement`; returns a copy of the changed text.
std::string OVRA_ReplaceStrChar(std::string& text, const std::string& set, char replacement);
