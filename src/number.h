// The decimal operands: the target length and the fill byte.
#ifndef LENX_NUMBER_H_
#define LENX_NUMBER_H_

#include <cstdint>

namespace lenx {

// Reads text as a decimal number and never rejects it: leading white space
// (tab, line feed, vertical tab, form feed, carriage return, space) skipped,
// one optional sign, then decimal digits up to the first byte that is not a
// digit. No digits read as 0. There is no range check: the value wraps
// modulo 2^32, and is returned as that unsigned residue so that no signed
// overflow is ever involved. A null text reads as 0.
std::uint32_t ReadDecimal(const char* text);

// The target length: ReadDecimal as a signed 32-bit number, so 4294967295
// reads as -1 and 2147483648 as the most negative value.
std::int32_t ParseTargetLength(const char* text);

// The fill byte: the number wraps into a signed 16-bit value and the low 8
// bits are the byte, so 288 is a space and -1 is 255. Both wraps keep the low
// 8 bits of ReadDecimal, which is all this takes.
unsigned char ParseFillByte(const char* text);

}  // namespace lenx

#endif  // LENX_NUMBER_H_
