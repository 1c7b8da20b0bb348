#include "data/image_digest.hpp"

#include <isa-l/crc.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "data/text_format.hpp"
#include "text/text_table.hpp"

namespace velkor {

namespace {

// Both digests take a piece at a time, so that the CRC reads it while it is
// still in the cache, and the next piece is asked for while one is digested:
// SHA-256 reads too slowly for the processor to fetch ahead on its own, and
// ran a quarter slower from memory than from the cache without the hint.
constexpr std::size_t kPiece = 16 * 1024;
constexpr std::size_t kCacheLine = 64;

template <class Digest>
void InPrefetchedPieces(const uint8_t* data, std::size_t size, Digest digest) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(kPiece, size - done);
    const std::size_t next = done + piece;
    const std::size_t ahead = std::min(kPiece, size - next);
    for (std::size_t at = 0; at < ahead; at += kCacheLine) __builtin_prefetch(data + next + at);
    digest(data + done, piece);
    done = next;
  }
}

}  // namespace

std::string LowerHex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 0x0F];
  }
  return hex;
}

struct DigestStream::Sha256 {
  Sha256() : context(EVP_MD_CTX_new()) {
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) Fail();
  }
  ~Sha256() { EVP_MD_CTX_free(context); }
  [[noreturn]] static void Fail() { throw std::runtime_error("SHA-256 could not be computed"); }
  EVP_MD_CTX* context;
};

DigestStream::DigestStream()
    : sha_(std::make_unique<Sha256>()), crc32_(0) {}

DigestStream::~DigestStream() = default;

void DigestStream::Add(const uint8_t* data, std::size_t size) {
  InPrefetchedPieces(data, size, [this](const uint8_t* piece, std::size_t length) {
    if (EVP_DigestUpdate(sha_->context, piece, length) != 1) Sha256::Fail();
    crc32_ = Crc32After(crc32_, piece, length);
  });
}

void DigestStream::AddToSha256(const uint8_t* data, std::size_t size) {
  InPrefetchedPieces(data, size, [this](const uint8_t* piece, std::size_t length) {
    if (EVP_DigestUpdate(sha_->context, piece, length) != 1) Sha256::Fail();
  });
}

std::string DigestStream::FinishSha256() {
  unsigned char sha[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(sha_->context, sha, &length) != 1) Sha256::Fail();
  return LowerHex(sha, length);
}

ImageDigest DigestStream::Finish() { return {FinishSha256(), crc32_}; }

uint32_t Crc32After(uint32_t crc, const uint8_t* data, std::size_t size) {
  // ISA-L picks a carry-less-multiply routine at run time: five to seven
  // times zlib's table CRC here, which kept a large load's digest waiting.
  return crc32_gzip_refl(crc, data, size);
}

ImageDigest DigestOf(const uint8_t* data, std::size_t size) {
  DigestStream stream;
  stream.Add(data, size);
  return stream.Finish();
}

std::string Sha256Hex(std::string_view bytes) {
  DigestStream stream;
  stream.AddToSha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return stream.FinishSha256();
}

std::string DigestText(const ImageDigest& digest) {
  return FormatText(Tx("SHA-256 %s, CRC-32 0x%08X"), digest.sha256.c_str(), digest.crc32);
}

}  // namespace velkor
