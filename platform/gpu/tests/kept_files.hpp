#pragma once
// What the interface renderer's and the device's kept-program tests share:
// reading, writing and telling apart the kept files, and the kept files a
// start cannot use, each made from a usable one (both must draw as before
// from every one of them and replace it with a file the next start loads).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace kept_program_test {

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A kept program is written beside and moved in place: a file written anew
// is another inode.
inline ino_t inode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Damage {
  const char* what;
  std::function<std::string(std::string)> make;
};

inline std::vector<Damage> unusable_files() {
  return {
      {"empty", [](std::string) { return std::string(); }},
      {"cut short", [](std::string k) { return k.substr(0, k.size() / 2); }},
      {"header only", [](std::string k) { return k.substr(0, 24); }},
      {"another driver or shader text (key changed)",
       [](std::string k) {
         k[8] = char(k[8] ^ 0x5a);
         return k;
       }},
      {"a binary format the driver does not offer",
       [](std::string k) {
         k[17] = char(k[17] ^ 0x3c);
         return k;
       }},
      {"the driver's binary damaged",
       [](std::string k) {
         for (std::size_t i = 24; i < k.size(); i += 7) k[i] = char(k[i] ^ 0xa5);
         return k;
       }},
      {"a length beyond the file",
       [](std::string k) {
         k[20] = char(0xff);
         k[21] = char(0xff);
         return k;
       }},
      {"not ours", [](std::string k) { return std::string("PNG....") + k.substr(7); }},
  };
}

}  // namespace kept_program_test
