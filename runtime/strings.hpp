// Character and number rules shared by the programs' parsers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pel::rt {

// Upper case of the letters a to z only; every other character is kept.
constexpr char UpCase(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
std::string UpperCase(std::string_view s);

// Reads a number: optional leading blanks, an optional "+" or "-", then "$"
// and hexadecimal digits or decimal digits, and nothing else.  The value is a
// signed 32-bit number: decimal values must lie in its range; hexadecimal
// values of up to eight significant digits are taken as 32-bit patterns
// ("$FFFFFFFF" is -1).  Returns false, leaving `out` alone, for anything else.
bool ParseNumber(std::string_view s, int32_t& out);

// Decimal digits of an unsigned value, without leading zeros.
std::string DecimalText(uint32_t v);

}  // namespace pel::rt
