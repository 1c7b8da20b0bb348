// Whole files for tests.
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace velkor::test {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A FIFO with no writer: a reader that opens it blocking waits for ever.
inline std::string MakeFifo(const std::filesystem::path& path) {
  ::mkfifo(path.c_str(), 0600);
  return path.string();
}

// What sha256sum and gzip (whose trailer holds the CRC-32) say of a file:
// the SHA-256 in lower-case hex and the CRC-32 as "0x" and eight upper-case
// digits, as the log writes them.
inline std::pair<std::string, std::string> IndependentDigests(const std::filesystem::path& file) {
  const std::string command = "sha256sum '" + file.string() + "' | cut -c1-64; gzip -c '" + file.string() +
                              "' | tail -c8 | head -c4 | od -An -tx4 | tr -d ' \\n'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  const auto newline = out.find('\n');
  if (newline == std::string::npos) return {};
  std::string crc = out.substr(newline + 1);
  for (char& c : crc) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {out.substr(0, newline), "0x" + crc};
}

}  // namespace velkor::test
