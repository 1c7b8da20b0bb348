// The image's CRC-32, against zlib's, which shares no code with it: any
// length, any alignment, any split into pieces, and never a byte read
// outside the bytes given. The stream's SHA-256 against sha256sum's.
#include "data/image_digest.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/text_format.hpp"
#include "support/files.hpp"
#include "support/random_bytes.hpp"

namespace velkor {
namespace {

uint32_t ZlibCrc32(const uint8_t* data, std::size_t size) {
  return static_cast<uint32_t>(crc32_z(0, data, size));
}

std::vector<uint8_t> RandomBytes(std::size_t size) { return test::RandomBytes(size, 24); }

// The lengths around each width the carry-less-multiply routines fold by,
// and around the digest stream's 16 KiB pieces.
constexpr std::size_t kLengths[] = {0,   1,   2,   3,    7,    8,    15,     16,     17,     31,     32,
                                    33,  63,  64,  65,   127,  128,  129,    255,    256,    257,    1023,
                                    1024, 4095, 4096, 4097, 16383, 16384, 16385, 32769, 65537, 262145, 700001};

TEST(Crc32AfterTest, AgreesWithZlibAtEveryLengthAndAlignment) {
  const std::vector<uint8_t> bytes = RandomBytes(700001 + 64);
  for (const std::size_t length : kLengths) {
    for (const std::size_t shift : {0u, 1u, 3u, 8u, 15u, 33u}) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", shifted by " << shift);
      EXPECT_EQ(Crc32After(0, bytes.data() + shift, length), ZlibCrc32(bytes.data() + shift, length));
    }
  }
}

TEST(Crc32AfterTest, GoesOnFromAnyPieceAsOneRunWould) {
  const std::vector<uint8_t> bytes = RandomBytes(300000);
  const uint32_t whole = ZlibCrc32(bytes.data(), bytes.size());
  for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                                  std::size_t{4096}, std::size_t{262144}, std::size_t{299999}, bytes.size()}) {
    SCOPED_TRACE(testing::Message() << "split at " << split);
    const uint32_t first = Crc32After(0, bytes.data(), split);
    EXPECT_EQ(Crc32After(first, bytes.data() + split, bytes.size() - split), whole);
  }
  // Many small pieces of changing sizes, as a follower takes them.
  uint32_t crc = 0;
  std::size_t done = 0;
  for (std::size_t piece = 1; done < bytes.size(); piece = piece * 7 % 1013 + 1) {
    const std::size_t size = std::min(piece, bytes.size() - done);
    crc = Crc32After(crc, bytes.data() + done, size);
    done += size;
  }
  EXPECT_EQ(crc, whole);
}

TEST(Crc32AfterTest, ReadsNothingBeforeOrAfterTheBytesGiven) {
  // One readable page between two that fault on any access: a range that
  // starts at the page's start or ends at its end must not read across.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mapping = ::mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  uint8_t* readable = static_cast<uint8_t*>(mapping) + page;
  ASSERT_EQ(::mprotect(readable, page, PROT_READ | PROT_WRITE), 0);
  const std::vector<uint8_t> bytes = RandomBytes(page);
  std::memcpy(readable, bytes.data(), page);
  for (std::size_t length = 0; length <= 300; ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    EXPECT_EQ(Crc32After(0, readable, length), ZlibCrc32(readable, length));
    EXPECT_EQ(Crc32After(0, readable + page - length, length), ZlibCrc32(readable + page - length, length));
  }
  EXPECT_EQ(Crc32After(0, readable, page), ZlibCrc32(readable, page));
  ::munmap(mapping, 3 * page);
}

// Pieces given in any size, each split again into the stream's own 16 KiB
// pieces with the next one asked for ahead: both digests are those of the
// bytes in one run, as zlib and sha256sum compute them.
TEST(DigestStreamTest, ItsDigestsAreThoseOfIndependentToolsWhateverThePiecesItIsGiven) {
  const std::vector<uint8_t> bytes = RandomBytes(3 * 262144 + 12345);
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("velkor-digest-" + std::to_string(::getpid()) + ".bin");
  test::WriteFile(file, std::string(bytes.begin(), bytes.end()));
  const auto [sha256, crc32Text] = test::IndependentDigests(file);
  std::filesystem::remove(file);
  ASSERT_EQ(sha256.size(), 64u);

  const std::size_t splits[][4] = {{1, 262143, 262145, 100}, {16383, 16385, 1, 16384}, {0, 49152, 7, 16377}};
  for (const auto& split : splits) {
    SCOPED_TRACE(testing::Message() << split[0] << "," << split[1] << "," << split[2] << "," << split[3]);
    DigestStream stream;
    std::size_t done = 0;
    for (const std::size_t piece : split) {
      stream.Add(bytes.data() + done, piece);
      done += piece;
    }
    stream.Add(bytes.data() + done, bytes.size() - done);
    const ImageDigest pieces = stream.Finish();
    EXPECT_EQ(pieces.crc32, ZlibCrc32(bytes.data(), bytes.size()));
    EXPECT_EQ(pieces.sha256, sha256);

    DigestStream shaAlone;
    done = 0;
    for (const std::size_t piece : split) {
      shaAlone.AddToSha256(bytes.data() + done, piece);
      done += piece;
    }
    shaAlone.AddToSha256(bytes.data() + done, bytes.size() - done);
    EXPECT_EQ(shaAlone.FinishSha256(), sha256);
  }
  const ImageDigest whole = DigestOf(bytes.data(), bytes.size());
  EXPECT_EQ(whole.sha256, sha256);
  EXPECT_EQ(FormatText("0x%08X", whole.crc32), crc32Text);
}

}  // namespace
}  // namespace velkor
