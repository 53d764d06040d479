// Text helpers of the LST reader: trailing white space, entry values and keywords.
#pragma once

#include <string>
#include <string_view>

// A copy of `text` without its trailing space, TAB, LF, VT, FF and CR characters.
std::string OVRA_IsWhiteSpace(std::string_view text);
// The same, as a view into `text`; logs as OVRA_IsWhiteSpace does.
std::string_view OVRA_LstTrimTrailing(std::string_view text);

// The value of an entry line: the text after the first "=" without leading space, TAB, CR
// and LF and without trailing white space; the whole trimmed line when it holds no "=".
std::string OVRA_LstEntryValue(std::string_view line);
// The same, as a view into `line`.
std::string_view OVRA_LstEntryValueView(std::string_view line);

// True when `keyword` is the line's leading word (not followed by another letter).
bool OVRA_LstHasKeyword(std::string_view line, std::string_view keyword);

// True when the line begins with `keyword` directly followed by `number` in decimal and
// no further digit, so that Item10 never passes for Item1.
bool OVRA_LstHasEntryKey(std::string_view line, std::string_view keyword, int number);
// The number part of that test: `text` begins with `number` in decimal, no further digit.
bool OVRA_LstHasEntryNumber(std::string_view text, int number);

// `to` = `from`, within the buffer `to` already has when it is large enough.
void OVRA_LstAssign(std::string& to, std::string_view from);
