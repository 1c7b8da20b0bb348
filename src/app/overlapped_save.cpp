#include "app/overlapped_save.hpp"

#include <exception>

#include "data/in_out_error.hpp"
#include "data/object_writer.hpp"

namespace velkor {

OverlappedSave::OverlappedSave(const std::filesystem::path& path, const ImageBuffer& image, ObjectFormat format) {
  const std::size_t count = UsedRangeSize(image, path.string());
  const uint8_t* const bytes = image.Data.get();
  thread_ = std::thread([this, path, bytes, count, format] {
    const auto keep = [this] {
      std::unique_lock lock(mutex_);
      decided_.wait(lock, [this] { return keep_.has_value(); });
      return *keep_;
    };
    try {
      size_ = WriteObjectFileIf(path, bytes, 0, count, format, keep);
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  });
}

OverlappedSave::~OverlappedSave() {
  if (thread_.joinable()) {
    Decide(false);
    thread_.join();
  }
}

void OverlappedSave::Decide(bool keep) {
  {
    std::lock_guard lock(mutex_);
    keep_ = keep;
  }
  decided_.notify_all();
}

std::optional<uint64_t> OverlappedSave::Finish(bool keep) {
  Decide(keep);
  thread_.join();
  if (!keep) return std::nullopt;
  if (!failure_.empty()) throw EInOutError(failure_);
  return size_;
}

}  // namespace velkor
