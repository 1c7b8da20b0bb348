// Who wants to know what a load writes into the image while it writes it:
// the digest that follows a load (digest_follower.hpp) reads the bytes a
// load has finished with while the load goes on.
#pragma once

#include <cstddef>

namespace velkor {

class ImageWriteWatch {
 public:
  virtual ~ImageWriteWatch() = default;
  // Bytes [offset, offset + count) of the image are about to change. The
  // watch stops reading them before this returns.
  virtual void BeforeWrite(std::size_t offset, std::size_t count) = 0;
  // Bytes [offset, offset + count) hold what the load put there, and the
  // load will not change them again without a BeforeWrite first.
  virtual void Written(std::size_t offset, std::size_t count) = 0;
};

}  // namespace velkor
