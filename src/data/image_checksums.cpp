#include "data/image_checksums.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/link_crc16_lanes.hpp"
#include "data/link_crc16_step.hpp"

namespace velkor {

namespace {

// The plain step is linear over GF(2), so kSlice steps are the XOR of
//   S^kSlice(r)  and  S^(kSlice-1-j)(b_j) for the bytes b_0..b_(kSlice-1),
// where S is the shift with feedback. Each term is looked up in a table;
// only the register's own term depends on the step before.
constexpr std::size_t kSlice = 16;

struct SliceTables {
  // byteTerm[j][b]: the share of byte j (0 = first of the slice) after the
  // kSlice steps.
  std::array<std::array<uint16_t, 256>, kSlice> byteTerm{};
  // What kSlice steps make of the register's low and high byte.
  std::array<uint16_t, 256> stateLow{};
  std::array<uint16_t, 256> stateHigh{};
};

constexpr SliceTables MakeSliceTables() {
  SliceTables t;
  for (int b = 0; b < 256; ++b) {
    for (std::size_t j = 0; j < kSlice; ++j)
      t.byteTerm[j][b] = LinkCrc16ShiftTimes(static_cast<uint16_t>(b), kSlice - 1 - j);
    t.stateLow[b] = LinkCrc16ShiftTimes(static_cast<uint16_t>(b), kSlice);
    t.stateHigh[b] = LinkCrc16ShiftTimes(static_cast<uint16_t>(b << 8), kSlice);
  }
  return t;
}

constexpr SliceTables kSlices = MakeSliceTables();

// Below this many bytes the lanes' closing pass costs more than it saves.
constexpr std::size_t kLanesFrom = 256;

}  // namespace

uint16_t LinkCrc16Slices(uint16_t r, const uint8_t* p, std::size_t n) {
  const auto& b = kSlices.byteTerm;
  while (n >= kSlice) {
    uint16_t bytes = 0;
    for (std::size_t j = 0; j < kSlice; ++j) bytes ^= b[j][p[j]];
    r = static_cast<uint16_t>(kSlices.stateLow[r & 0xFF] ^ kSlices.stateHigh[r >> 8] ^ bytes);
    p += kSlice;
    n -= kSlice;
  }
  for (; n > 0; --n, ++p) r = static_cast<uint16_t>(LinkCrc16Shift(r) ^ *p);
  return r;
}

uint16_t LinkCrc16Sliced(const uint8_t* buffer, uint32_t first, uint32_t last) {
  if (last < first) return 0;
  const uint8_t* p = buffer + first;
  std::size_t n = static_cast<std::size_t>(last - first) + 1;
  uint16_t r = 0;
  static const bool lanes = LinkCrc16LanesSupported();
  if (lanes && n >= kLanesFrom) {
    const std::size_t rows = n / kLinkCrc16LaneCount;
    r = LinkCrc16Lanes(p, rows);
    p += rows * kLinkCrc16LaneCount;
    n -= rows * kLinkCrc16LaneCount;
  }
  return LinkCrc16Slices(r, p, n);
}

uint32_t ByteSum32Wide(const uint8_t* buffer, uint32_t first, uint32_t last) {
  if (last < first) return 0;
  const uint8_t* p = buffer + first;
  std::size_t n = static_cast<std::size_t>(last - first) + 1;
  uint64_t sum = 0;
#if defined(__SSE2__)
  // The sum of absolute differences against zero adds 8 bytes into each
  // 64-bit half; 64-bit totals cannot overflow below 2^56 bytes, and the
  // low 32 bits of the exact sum are the wrapping sum.
  const __m128i zero = _mm_setzero_si128();
  __m128i total0 = zero, total1 = zero;
  for (; n >= 64; n -= 64, p += 64) {
    const auto at = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)); };
    total0 = _mm_add_epi64(total0, _mm_add_epi64(_mm_sad_epu8(at(0), zero), _mm_sad_epu8(at(1), zero)));
    total1 = _mm_add_epi64(total1, _mm_add_epi64(_mm_sad_epu8(at(2), zero), _mm_sad_epu8(at(3), zero)));
  }
  alignas(16) uint64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(halves), _mm_add_epi64(total0, total1));
  sum = halves[0] + halves[1];
#endif
  for (; n > 0; --n, ++p) sum += *p;
  return static_cast<uint32_t>(sum);
}

}  // namespace velkor
