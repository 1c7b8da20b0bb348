// Digests of image data, as proof of what a chip was given or holds:
// SHA-256 (OpenSSL) and the CRC-32 of zip and PNG (ISA-L), the two that
// other tools and scripts compute too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velkor {

struct ImageDigest {
  std::string sha256;  // 64 lower-case hex digits
  uint32_t crc32 = 0;
};

ImageDigest DigestOf(const uint8_t* data, std::size_t size);
// 64 lower-case hex digits of the SHA-256 of bytes.
std::string Sha256Hex(std::string_view bytes);
// Two lower-case hex digits per byte.
std::string LowerHex(const unsigned char* bytes, std::size_t count);

// The same two digests of bytes given piece by piece, in their order.
class DigestStream {
 public:
  DigestStream();
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  void Add(const uint8_t* data, std::size_t size);
  // Bytes for the SHA-256 alone: their CRC-32 is computed elsewhere.
  void AddToSha256(const uint8_t* data, std::size_t size);
  // The CRC-32 of what Add took.
  uint32_t Crc32() const { return crc32_; }
  // The digests of everything added; the stream is done with after either.
  ImageDigest Finish();
  std::string FinishSha256();

 private:
  struct Sha256;
  std::unique_ptr<Sha256> sha_;
  uint32_t crc32_;
};

// The CRC-32 of bytes that follow bytes whose CRC-32 is crc (the CRC-32 of
// nothing is 0).
uint32_t Crc32After(uint32_t crc, const uint8_t* data, std::size_t size);

// "SHA-256 <hex>, CRC-32 0x<hex>", for the log.
std::string DigestText(const ImageDigest& digest);

}  // namespace velkor
