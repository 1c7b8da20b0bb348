// The image's digests (SHA-256, CRC-32) of a load's used range, computed on
// a thread of their own while the load is still writing the image.
//
// The digest of a large load takes about as long as the load itself, and
// it can start only once the used range is known. But a file's bytes
// mostly land in the image one after another from the start of the range,
// and once written they stay: the follower digests them as the load
// writes them, and when the range is known only its rest is left.
//
// The loaders tell the follower what they write (image_write_watch.hpp).
// It takes the bytes from `start` on as far as they were written without a
// gap. A write into bytes it has taken spoils that work, and so does a
// range that starts elsewhere or ends before what was taken: the digest of
// the range is then computed from scratch, as it would have been without
// the follower. Erased bytes at the end of what it took are held back,
// because the used range usually ends before them.
//
// Once the range is settled the thread finishes the SHA-256, and the
// caller of Digest the CRC-32, each of the bytes not yet taken, side by
// side. A thread that falls far behind the load leaves the CRC-32 to the
// caller from there on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "data/image_digest.hpp"
#include "data/image_write_watch.hpp"

namespace velkor {

class DigestFollower final : public ImageWriteWatch {
 public:
  // image: the whole image; start: where the used range is expected to
  // start.
  DigestFollower(const uint8_t* image, std::size_t start);
  // Waits for the thread: the image may change once this returns.
  ~DigestFollower() override;
  DigestFollower(const DigestFollower&) = delete;
  DigestFollower& operator=(const DigestFollower&) = delete;

  void BeforeWrite(std::size_t offset, std::size_t count) override;
  void Written(std::size_t offset, std::size_t count) override;

  // The used range is [start, start + size) and final: the thread finishes
  // its digest. The image must not change until Digest has returned or the
  // follower is gone. Later calls change nothing.
  void Settle(std::size_t start, std::size_t size);
  // The digest of the settled range: computes the rest of its CRC-32 and
  // waits for the SHA-256. nullopt when no range was settled, the range
  // asked for is another one or the thread failed.
  std::optional<ImageDigest> Digest(std::size_t start, std::size_t size);

  // How many bytes from start the thread has taken so far.
  std::size_t Taken() const;
  // How many bytes of the settled range were digested before it was
  // settled (0 when that work was spoilt); known once Digest has returned.
  std::size_t TakenAhead() const;

 private:
  struct Range {
    std::size_t start;
    std::size_t size;
  };

  void Run();
  // Takes [seen_, limit): feeds the stream up to its last byte that is not
  // erased, the CRC-32 too unless farBehind or left before. Runs on the
  // thread, outside the lock.
  void Take(std::size_t limit, bool farBehind);

  const uint8_t* const image_;
  const std::size_t start_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the thread: more written, settled or stopped
  std::condition_variable idle_;  // a writer: the thread left the bytes alone
  std::condition_variable done_;  // Digest: the digest is ready
  std::size_t frontier_;          // [start_, frontier_) written without a gap
  bool spoiled_ = false;
  bool busy_ = false;  // the thread is reading bytes below frontier_
  bool stop_ = false;
  std::optional<Range> settled_;
  // From the settle on: the CRC-32 of [settled start, crcFrom_) is crcSoFar_.
  bool handedOver_ = false;
  std::size_t crcFrom_ = 0;
  uint32_t crcSoFar_ = 0;
  std::optional<std::string> sha256_;
  bool failed_ = false;
  std::size_t taken_ = 0;
  std::size_t takenAhead_ = 0;

  // The thread's own: the stream's SHA-256 holds [start_, fed_) and its
  // CRC-32 [start_, crcEnd_); the bytes [fed_, seen_) were looked at and
  // are all erased.
  DigestStream stream_;
  std::size_t fed_;
  std::size_t crcEnd_;
  std::size_t seen_;

  std::thread thread_;  // last: starts when everything above is ready
};

}  // namespace velkor
