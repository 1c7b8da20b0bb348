// The conversion's output written beside the load: the file holds the used
// range (read back by objcopy for the record formats), takes its name only
// when told to keep it, and otherwise leaves the old file and nothing else.
#include "app/overlapped_save.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data/in_out_error.hpp"
#include "support/files.hpp"
#include "support/random_bytes.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class OverlappedSaveTest : public ::testing::Test {
 protected:
  OverlappedSaveTest() {
    std::string pattern = (fs::temp_directory_path() / "velkor-overlapped-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
    dir = pattern;
    // Three 1 MiB blocks and a few bytes more: the writer's blocks and a tail.
    used = test::RandomBytes(3 * 1024 * 1024 + 5, 77);
    std::memcpy(image.Data.get(), used.data(), used.size());
    image.ChipStart = 0;
    image.ChipEnd = static_cast<uint32_t>(used.size() - 1);
  }
  ~OverlappedSaveTest() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Files other than the ones named: a temporary file left behind.
  std::vector<std::string> Leftovers(std::initializer_list<std::string> expected) const {
    std::vector<std::string> extra;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
    }
    return extra;
  }

  // The bytes a saved file holds, read back by objcopy for the record formats.
  std::string BytesOf(const fs::path& path, ObjectFormat format) const {
    if (format == ObjectFormat::Binary) return ReadFile(path);
    const fs::path back = dir / "back.bin";
    const std::string command = std::string("objcopy -I ") + (format == ObjectFormat::IntelHex ? "ihex" : "srec") +
                                " -O binary '" + path.string() + "' '" + back.string() + "'";
    if (std::system(command.c_str()) != 0) return "objcopy failed: " + command;
    std::string bytes = ReadFile(back);
    fs::remove(back);
    return bytes;
  }

  fs::path dir;
  std::vector<uint8_t> used;
  ImageBuffer image;
};

TEST_F(OverlappedSaveTest, KeptFilesHoldTheUsedRangeAndAbandonedOnesLeaveTheOldFile) {
  const std::string expected(used.begin(), used.end());
  struct Case {
    const char* name;
    ObjectFormat format;
  };
  const Case cases[] = {{"out.bin", ObjectFormat::Binary},
                        {"out.hex", ObjectFormat::IntelHex},
                        {"out.srec", ObjectFormat::MotorolaS}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path path = dir / k.name;
    WriteFile(path, "the old file");
    {
      OverlappedSave save(path, image, k.format);
      EXPECT_EQ(save.Finish(false), std::nullopt);
    }
    EXPECT_EQ(ReadFile(path), "the old file");
    EXPECT_EQ(Leftovers({k.name}), std::vector<std::string>{});

    OverlappedSave save(path, image, k.format);
    const std::optional<uint64_t> size = save.Finish(true);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, fs::file_size(path));
    EXPECT_TRUE(BytesOf(path, k.format) == expected) << "the saved file does not hold the used range";
    EXPECT_EQ(Leftovers({k.name}), std::vector<std::string>{});
    fs::remove(path);
  }
}

TEST_F(OverlappedSaveTest, TheFileTakesItsNameOnlyWhenKept) {
  const fs::path path = dir / "out.bin";
  WriteFile(path, "the old file");
  OverlappedSave save(path, image, ObjectFormat::Binary);
  // Wait until the whole range is in the file beside it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool written = false;
  while (!written && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path() != path && entry.file_size() == used.size()) written = true;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(written) << "the range was never written beside the file";
  EXPECT_EQ(ReadFile(path), "the old file") << "the file was replaced before it was kept";
  ASSERT_TRUE(save.Finish(true).has_value());
  EXPECT_TRUE(ReadFile(path) == std::string(used.begin(), used.end()));
  EXPECT_EQ(Leftovers({"out.bin"}), std::vector<std::string>{});
}

TEST_F(OverlappedSaveTest, AFailedSaveIsReportedOnlyWhenKeptAndAnUnfinishedOneLeavesNothing) {
  const fs::path nowhere = dir / "missing" / "out.bin";
  {
    OverlappedSave save(nowhere, image, ObjectFormat::Binary);
    try {
      save.Finish(true);
      ADD_FAILURE() << "a save into a missing folder was reported as done";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Cannot save file: ", 0), 0u) << e.what();
    }
  }
  {
    OverlappedSave save(nowhere, image, ObjectFormat::Binary);
    EXPECT_EQ(save.Finish(false), std::nullopt);
  }
  { OverlappedSave unfinished(dir / "out.hex", image, ObjectFormat::IntelHex); }
  EXPECT_EQ(Leftovers({}), std::vector<std::string>{});

  // A range beyond the image buffer is refused before anything is written.
  image.ChipStart = 0x10;
  image.ChipEnd = 0x0F;  // wraps: the range would end beyond the buffer
  EXPECT_THROW(OverlappedSave(dir / "out.bin", image, ObjectFormat::Binary), EInOutError);
  EXPECT_EQ(Leftovers({}), std::vector<std::string>{});
}

}  // namespace
}  // namespace velkor
