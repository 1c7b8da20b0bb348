// A conversion's output written on a thread of its own as soon as the
// loaded image is final, while the load still computes its checksums and
// digests; the file takes its name only once the load has been judged, so
// a load that fails leaves no file and an existing one as it was.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "data/image_buffer.hpp"
#include "data/object_file.hpp"

namespace velkor {

class OverlappedSave {
 public:
  // Starts writing the image's used range to path in format, as
  // SaveUsedRangeAs writes it. The image's bytes must not change until
  // Finish returns. Raises EInOutError, before anything is written, when the
  // used range reaches beyond the image buffer.
  OverlappedSave(const std::filesystem::path& path, const ImageBuffer& image, ObjectFormat format);
  // A save never finished is abandoned.
  ~OverlappedSave();
  OverlappedSave(const OverlappedSave&) = delete;
  OverlappedSave& operator=(const OverlappedSave&) = delete;

  // Waits for the writing to end. keep: the file takes its name, and its
  // size is returned; a write or rename that failed raises EInOutError with
  // the text a save gives. Otherwise the written file is removed and
  // nothing is returned.
  std::optional<uint64_t> Finish(bool keep);

 private:
  void Decide(bool keep);

  std::mutex mutex_;
  std::condition_variable decided_;
  std::optional<bool> keep_;
  std::optional<uint64_t> size_;
  std::string failure_;
  std::thread thread_;
};

}  // namespace velkor
