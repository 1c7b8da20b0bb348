// One step of the link's 16-bit check register, as constant expressions for
// the tables of the fast routines. Each byte shifts the register right by
// one bit with feedback, then is XORed in whole; the step without the byte
// is linear over GF(2), which is what lets the routines split the work.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor {

inline constexpr uint16_t kLinkCrc16Feedback = 0x4A12;

constexpr uint16_t LinkCrc16Shift(uint16_t r) {
  return static_cast<uint16_t>((r >> 1) ^ ((r & 1u) ? kLinkCrc16Feedback : 0));
}

constexpr uint16_t LinkCrc16ShiftTimes(uint16_t r, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i) r = LinkCrc16Shift(r);
  return r;
}

}  // namespace velkor
