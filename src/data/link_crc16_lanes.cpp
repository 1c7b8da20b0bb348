#include "data/link_crc16_lanes.hpp"

#include <array>
#include <stdexcept>

#include "data/link_crc16_step.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELKOR_CRC16_LANES 1
#endif

namespace velkor {

#if defined(VELKOR_CRC16_LANES)

namespace {

// For nibble q of the register (bits 4q..4q+3) and each of its 16 values,
// the low and the high byte of what 32 steps make of it; each table is
// written twice, as the shuffle looks up within each 16-byte half.
struct NibbleTables {
  std::array<std::array<uint8_t, 32>, 4> low{};
  std::array<std::array<uint8_t, 32>, 4> high{};
};

constexpr NibbleTables MakeNibbleTables() {
  NibbleTables t;
  for (std::size_t q = 0; q < 4; ++q) {
    for (std::size_t v = 0; v < 16; ++v) {
      const uint16_t image = LinkCrc16ShiftTimes(static_cast<uint16_t>(v << (4 * q)), kLinkCrc16LaneCount);
      t.low[q][v] = t.low[q][v + 16] = static_cast<uint8_t>(image & 0xFF);
      t.high[q][v] = t.high[q][v + 16] = static_cast<uint8_t>(image >> 8);
    }
  }
  return t;
}

constexpr NibbleTables kNibbles = MakeNibbleTables();

// How far ahead of the row being folded in its bytes are asked for.
constexpr std::size_t kPrefetchAhead = 2048;

__attribute__((target("avx2"))) __m256i Load(const std::array<uint8_t, 32>& table) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data()));
}

}  // namespace

bool LinkCrc16LanesSupported() { return __builtin_cpu_supports("avx2"); }

__attribute__((target("avx2"))) uint16_t LinkCrc16Lanes(const uint8_t* p, std::size_t rows) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low0 = Load(kNibbles.low[0]), low1 = Load(kNibbles.low[1]);
  const __m256i low2 = Load(kNibbles.low[2]), low3 = Load(kNibbles.low[3]);
  const __m256i high0 = Load(kNibbles.high[0]), high1 = Load(kNibbles.high[1]);
  const __m256i high2 = Load(kNibbles.high[2]), high3 = Load(kNibbles.high[3]);
  // Each lane's register: its low byte in `lo`, its high byte in `hi`.
  __m256i lo = _mm256_setzero_si256();
  __m256i hi = _mm256_setzero_si256();
  for (std::size_t row = 0; row < rows; ++row, p += kLinkCrc16LaneCount) {
    const __m256i n0 = _mm256_and_si256(lo, nibble);
    const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), nibble);
    const __m256i n2 = _mm256_and_si256(hi, nibble);
    const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), nibble);
    const __m256i newLo =
        _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(low0, n0), _mm256_shuffle_epi8(low1, n1)),
                         _mm256_xor_si256(_mm256_shuffle_epi8(low2, n2), _mm256_shuffle_epi8(low3, n3)));
    hi = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(high0, n0), _mm256_shuffle_epi8(high1, n1)),
                          _mm256_xor_si256(_mm256_shuffle_epi8(high2, n2), _mm256_shuffle_epi8(high3, n3)));
    // The row is needed only at the end of the step, but without a hint the
    // loads ran at a third of the memory's speed on the machines measured.
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchAhead, _MM_HINT_T0);
    lo = _mm256_xor_si256(newLo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  alignas(32) uint8_t laneLow[kLinkCrc16LaneCount];
  alignas(32) uint8_t laneHigh[kLinkCrc16LaneCount];
  _mm256_store_si256(reinterpret_cast<__m256i*>(laneLow), lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(laneHigh), hi);
  uint16_t r = 0;
  for (std::size_t l = 0; l < kLinkCrc16LaneCount; ++l)
    r = static_cast<uint16_t>(LinkCrc16Shift(r) ^ laneLow[l] ^ (laneHigh[l] << 8));
  return r;
}

#else

bool LinkCrc16LanesSupported() { return false; }

uint16_t LinkCrc16Lanes(const uint8_t*, std::size_t) {
  throw std::logic_error("LinkCrc16Lanes called on a processor without AVX2");
}

#endif

}  // namespace velkor
