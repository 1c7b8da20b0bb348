#include "data/digest_follower.hpp"

#include <algorithm>
#include <exception>

#include "data/image_buffer.hpp"

namespace velkor {

namespace {

// What the thread takes between two looks at the writers: a writer into
// taken bytes waits for at most this much.
constexpr std::size_t kStep = 1024 * 1024;
// Written bytes not yet taken beyond which the thread leaves the CRC-32 to
// the caller of Digest: a load that writes faster than SHA-256 can follow
// (a binary file) would otherwise keep the CRC-32 on the slower thread too.
constexpr std::size_t kFarBehind = 4 * kStep;

}  // namespace

DigestFollower::DigestFollower(const uint8_t* image, std::size_t start)
    : image_(image),
      start_(start),
      frontier_(start),
      fed_(start),
      crcEnd_(start),
      seen_(start),
      thread_([this] { Run(); }) {}

DigestFollower::~DigestFollower() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DigestFollower::BeforeWrite(std::size_t offset, std::size_t count) {
  std::unique_lock lock(mutex_);
  if (count == 0) return;
  if (frontier_ > start_ && offset < frontier_ && offset + count > start_) spoiled_ = true;
  // Spoilt work stops at the end of its step; until then the thread may
  // still read these bytes.
  if (spoiled_) idle_.wait(lock, [this] { return !busy_; });
}

void DigestFollower::Written(std::size_t offset, std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    const std::size_t end = offset + count;
    // A writer that skipped BeforeWrite: what was taken may be stale.
    if (offset < frontier_ && end > start_ && frontier_ > start_) spoiled_ = true;
    if (spoiled_ || offset > frontier_ || end <= frontier_) return;
    frontier_ = end;
  }
  wake_.notify_all();
}

void DigestFollower::Settle(std::size_t start, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (settled_) return;
    settled_ = Range{start, size};
  }
  wake_.notify_all();
}

std::optional<ImageDigest> DigestFollower::Digest(std::size_t start, std::size_t size) {
  std::unique_lock lock(mutex_);
  if (!settled_ || settled_->start != start || settled_->size != size) return std::nullopt;
  done_.wait(lock, [this] { return handedOver_ || failed_; });
  if (failed_) return std::nullopt;
  const std::size_t from = crcFrom_;
  const uint32_t soFar = crcSoFar_;
  lock.unlock();
  const uint32_t crc32 = Crc32After(soFar, image_ + from, start + size - from);
  lock.lock();
  done_.wait(lock, [this] { return sha256_.has_value() || failed_; });
  if (failed_) return std::nullopt;
  return ImageDigest{*sha256_, crc32};
}

std::size_t DigestFollower::Taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::size_t DigestFollower::TakenAhead() const {
  std::lock_guard lock(mutex_);
  return takenAhead_;
}

void DigestFollower::Take(std::size_t limit, bool farBehind) {
  if (const auto last = LastNotErased(image_, seen_, limit - 1)) {
    const std::size_t end = *last + 1;
    if (farBehind || crcEnd_ != fed_) {
      stream_.AddToSha256(image_ + fed_, end - fed_);
    } else {
      stream_.Add(image_ + fed_, end - fed_);
      crcEnd_ = end;
    }
    fed_ = end;
  }
  seen_ = limit;
}

void DigestFollower::Run() {
  std::unique_lock lock(mutex_);
  try {
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || settled_ || (!spoiled_ && frontier_ > seen_); });
      if (stop_) return;
      if (settled_) break;
      const std::size_t limit = std::min(frontier_, seen_ + kStep);
      const bool farBehind = frontier_ - limit > kFarBehind;
      busy_ = true;
      lock.unlock();
      Take(limit, farBehind);
      lock.lock();
      taken_ = seen_ - start_;
      busy_ = false;
      idle_.notify_all();
    }
    // The range is final and the image holds still: the CRC-32 of the rest
    // goes to the caller of Digest, the SHA-256 is finished here.
    const Range range = *settled_;
    const std::size_t end = range.start + range.size;
    const bool keep = !spoiled_ && range.start == start_ && fed_ <= end;
    takenAhead_ = keep ? std::min(seen_, end) - start_ : 0;
    crcFrom_ = keep ? crcEnd_ : range.start;
    crcSoFar_ = keep ? stream_.Crc32() : 0;
    handedOver_ = true;
    done_.notify_all();
    lock.unlock();
    std::string sha256;
    if (keep) {
      stream_.AddToSha256(image_ + fed_, end - fed_);
      sha256 = stream_.FinishSha256();
    } else {
      DigestStream fresh;
      fresh.AddToSha256(image_ + range.start, range.size);
      sha256 = fresh.FinishSha256();
    }
    lock.lock();
    sha256_ = std::move(sha256);
  } catch (const std::exception&) {
    // Digest then says there is none, and the caller computes it itself
    // and meets the same failure where it can report it.
    if (!lock.owns_lock()) lock.lock();
    failed_ = true;
    busy_ = false;
  }
  idle_.notify_all();
  done_.notify_all();
}

}  // namespace velkor
