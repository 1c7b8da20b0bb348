// The link's 16-bit check register over long ranges, 32 bytes per step.
//
// After n bytes the register is the XOR of S^(n-1-j)(b_j), S being the shift
// with feedback. Byte j = 32m + l goes to lane l, and each lane keeps its own
// register, stepped by S^32 per row of 32 bytes: lane l ends with the XOR of
// S^(32(M-1-m))(b_(32m+l)). One more pass of the plain step over the lanes'
// registers, from lane 0 to 31, adds the missing S^(31-l). The step S^32 of
// a 16-bit register is a table lookup per nibble, which one byte shuffle
// does for all 32 lanes at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor {

inline constexpr std::size_t kLinkCrc16LaneCount = 32;

// Whether this processor runs LinkCrc16Lanes (it needs AVX2).
bool LinkCrc16LanesSupported();

// The register, from zero, after the first rows * 32 bytes at p. Call it only
// when LinkCrc16LanesSupported().
uint16_t LinkCrc16Lanes(const uint8_t* p, std::size_t rows);

}  // namespace velkor
