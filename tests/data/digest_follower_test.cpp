// The digest that follows a load: whatever the writes and whenever the
// range is settled, the digest is the one of the range's final bytes.
#include "data/digest_follower.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "data/image_buffer.hpp"
#include "recording_report.hpp"

namespace velkor {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// How a write tells the follower about itself.
enum class Tell { Both, WrittenOnly };

struct Op {
  enum Kind { Write, WriteErased, WaitTaken } kind;
  std::size_t offset = 0;  // Write, WriteErased
  std::size_t count = 0;   // bytes; WaitTaken: the bytes taken to wait for
  Tell tell = Tell::Both;
};

Op Write(std::size_t offset, std::size_t count, Tell tell = Tell::Both) { return {Op::Write, offset, count, tell}; }
Op WriteErased(std::size_t offset, std::size_t count) { return {Op::WriteErased, offset, count}; }
Op WaitTaken(std::size_t count) { return {Op::WaitTaken, 0, count}; }

// Waits for the thread; a follower that never gets there fails the test
// instead of hanging it.
void WaitUntilTaken(const DigestFollower& follower, std::size_t count) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (follower.Taken() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "taken " << follower.Taken() << " of " << count;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class DigestFollowerTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> image = std::vector<uint8_t>(16 * kMiB, 0xFF);
  std::mt19937 random{20261211};

  void Apply(DigestFollower& follower, const Op& op) {
    switch (op.kind) {
      case Op::Write:
      case Op::WriteErased:
        if (op.tell == Tell::Both) follower.BeforeWrite(op.offset, op.count);
        for (std::size_t i = 0; i < op.count; ++i) {
          image[op.offset + i] = op.kind == Op::WriteErased ? 0xFF : static_cast<uint8_t>(random());
        }
        follower.Written(op.offset, op.count);
        break;
      case Op::WaitTaken:
        WaitUntilTaken(follower, op.count);
        break;
    }
  }


  ImageDigest Expected(std::size_t start, std::size_t size) const { return DigestOf(image.data() + start, size); }
};

struct Case {
  const char* name;
  std::size_t followFrom;
  std::vector<Op> ops;
  std::size_t rangeStart;
  std::size_t rangeSize;
  std::size_t takenAhead;  // what the follow's work gave the settled range
};

TEST_F(DigestFollowerTest, TheDigestIsThatOfTheRangesFinalBytes) {
  const Case cases[] = {
      {"written from the start, the range is all of it",
       0,
       {Write(0, kMiB), Write(kMiB, 2 * kMiB), WaitTaken(3 * kMiB)},
       0,
       3 * kMiB,
       3 * kMiB},
      {"erased bytes at the end are held back for a range that ends in them",
       0,
       {Write(0, kMiB + 100), WriteErased(kMiB + 100, 2 * kMiB), WaitTaken(3 * kMiB + 100)},
       0,
       kMiB + 4 * kKiB,
       kMiB + 4 * kKiB},
      {"a range that ends inside taken data is digested anew",
       0,
       {Write(0, 3 * kMiB), WaitTaken(3 * kMiB)},
       0,
       kMiB,
       0},
      {"a write into taken bytes spoils the follow",
       0,
       {Write(0, 2 * kMiB), WaitTaken(2 * kMiB), Write(512 * kKiB, 100)},
       0,
       2 * kMiB,
       0},
      {"a write into held-back erased bytes spoils the follow",
       0,
       {Write(0, kMiB), WriteErased(kMiB, kMiB), WaitTaken(2 * kMiB), Write(kMiB + 10, 1)},
       0,
       2 * kMiB,
       0},
      {"a writer that says only what it wrote still spoils the follow",
       0,
       {Write(0, kMiB), WaitTaken(kMiB), Write(100, 100, Tell::WrittenOnly)},
       0,
       kMiB,
       0},
      {"data that starts past the range's start leaves nothing to follow",
       0,
       {Write(64 * kKiB, kMiB)},
       0,
       kMiB + 64 * kKiB,
       0},
      {"bytes written out of order are followed once the gap is filled",
       0,
       {Write(kMiB, kMiB), Write(0, kMiB), WaitTaken(kMiB)},
       0,
       2 * kMiB,
       kMiB},
      {"a range that starts elsewhere is digested anew",
       0,
       {Write(0, kMiB), WaitTaken(kMiB)},
       4 * kKiB,
       kMiB - 4 * kKiB,
       0},
      {"a write that straddles the start before anything was taken is followed",
       64 * kKiB,
       {Write(0, kMiB), WaitTaken(kMiB - 64 * kKiB)},
       64 * kKiB,
       kMiB - 64 * kKiB,
       kMiB - 64 * kKiB},
      {"writes below the start change nothing that was taken",
       kMiB,
       {Write(kMiB, kMiB), WaitTaken(kMiB), Write(0, 4 * kKiB)},
       kMiB,
       kMiB,
       kMiB},
      {"an empty range", 0, {Write(0, kMiB), WaitTaken(kMiB)}, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::fill(image.begin(), image.end(), 0xFF);
    DigestFollower follower(image.data(), k.followFrom);
    for (const Op& op : k.ops) Apply(follower, op);
    follower.Settle(k.rangeStart, k.rangeSize);
    const auto digest = follower.Digest(k.rangeStart, k.rangeSize);
    ASSERT_TRUE(digest.has_value());
    const ImageDigest expected = Expected(k.rangeStart, k.rangeSize);
    EXPECT_EQ(digest->sha256, expected.sha256);
    EXPECT_EQ(digest->crc32, expected.crc32);
    EXPECT_EQ(follower.TakenAhead(), k.takenAhead);
  }
}

TEST_F(DigestFollowerTest, ADigestIsGivenOnlyForTheSettledRange) {
  DigestFollower follower(image.data(), 0);
  Apply(follower, Write(0, kMiB));
  EXPECT_FALSE(follower.Digest(0, kMiB).has_value()) << "nothing settled yet";
  follower.Settle(0, kMiB);
  follower.Settle(0, 2 * kMiB);  // the first settle holds
  EXPECT_FALSE(follower.Digest(0, 2 * kMiB).has_value());
  const auto digest = follower.Digest(0, kMiB);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->sha256, Expected(0, kMiB).sha256);
}

TEST_F(DigestFollowerTest, AFollowerLeftUnsettledEndsWithItsOwner) {
  // The destructor stops the thread whether it waits for bytes or reads
  // them; a hang here is the failure.
  for (const std::size_t written : {std::size_t{0}, 4 * kMiB}) {
    DigestFollower follower(image.data(), 0);
    if (written) {
      Apply(follower, Write(0, written));
      WaitUntilTaken(follower, kMiB);  // the thread is at work
    }
    EXPECT_FALSE(follower.Digest(0, written).has_value()) << "nothing was settled";
  }
}

// A writer on its own thread, as a load is, while the follower takes what it
// wrote; some runs go back over bytes written before.
TEST_F(DigestFollowerTest, AWriterOnItsOwnThreadGetsTheDigestOfWhatItWrote) {
  struct Run {
    const char* name;
    std::size_t rewriteEvery;  // 0: never
  };
  for (const Run run : {Run{"forward only", 0}, Run{"going back now and then", 37}}) {
    SCOPED_TRACE(run.name);
    std::fill(image.begin(), image.end(), 0xFF);
    constexpr std::size_t kPiece = 64 * kKiB;
    constexpr std::size_t kTotal = 12 * kMiB;
    DigestFollower follower(image.data(), 0);
    std::thread writer([&] {
      std::mt19937 local(7);
      for (std::size_t piece = 0; piece * kPiece < kTotal; ++piece) {
        const std::size_t offset = run.rewriteEvery && piece % run.rewriteEvery == run.rewriteEvery - 1
                                       ? (local() % (piece + 1)) * kPiece / 2
                                       : piece * kPiece;
        follower.BeforeWrite(offset, kPiece);
        for (std::size_t i = 0; i < kPiece; ++i) image[offset + i] = static_cast<uint8_t>(local());
        follower.Written(offset, kPiece);
      }
    });
    writer.join();
    follower.Settle(0, kTotal);
    const auto digest = follower.Digest(0, kTotal);
    ASSERT_TRUE(digest.has_value());
    const ImageDigest expected = Expected(0, kTotal);
    EXPECT_EQ(digest->sha256, expected.sha256);
    EXPECT_EQ(digest->crc32, expected.crc32);
  }
}

// The image's own writers tell the follower: bytes the recompute moves after
// the load (the DataFlash pages) are digested where they end up.
TEST(DigestFollowerImageTest, DataFlashPagesAreDigestedWhereTheRecomputeMovesThem) {
  ImageBuffer image;
  image.Erase();
  const std::size_t size = std::size_t{kDataFlashPages} * kDataFlashPageSize;
  DigestFollower follower(image.Data.get(), 0);
  image.WriteWatch = &follower;
  std::mt19937 random(3);
  NoteBeforeWrite(image, 0, size);
  for (std::size_t i = 0; i < size; ++i) image.Data[i] = static_cast<uint8_t>(random());
  NoteWritten(image, 0, size);
  WaitUntilTaken(follower, size);
  image.FileStart = 0;
  image.FileEnd = static_cast<uint32_t>(size - 1);
  image.ChipStart = 0;
  image.ChipEnd = static_cast<uint32_t>(size - 1);
  test::RecordingReport report;
  RecomputeDataFlashImage(image, report);
  image.WriteWatch = nullptr;
  follower.Settle(0, size);
  const auto digest = follower.Digest(0, size);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->sha256, DigestOf(image.Data.get(), size).sha256);
  EXPECT_EQ(follower.TakenAhead(), 0u);
}

}  // namespace
}  // namespace velkor
