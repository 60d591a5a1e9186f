#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "vornet-base/regular_file.hpp"

namespace {

namespace fs = std::filesystem;
using vornet::regular_file::Links;
using vornet::regular_file::read;
using vornet::regular_file::Refusal;

struct Scratch {
  fs::path dir;
  Scratch() {
    char name[] = "/tmp/regular-file-XXXXXX";
    dir = ::mkdtemp(name);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// What stands at the path decides: a file is read to the limit, anything else
// is refused before a byte is read, and a FIFO without a writer never holds
// the reader.
TEST(RegularFile, ReadsFilesAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::uint64_t limit;
    Links links;
    std::optional<std::string> read;  // the bytes, or a refusal
    Refusal refusal;
    int error;
  };
  const std::string big(70'000, 'b');
  const std::vector<Case> cases = {
      {"a file under the limit", [](const fs::path& p) { write(p, "key\n"); }, 100, Links::Follow, "key\n", {}, 0},
      {"a file over the limit, cut at it", [](const fs::path& p) { write(p, "0123456789"); }, 4, Links::Follow,
       "0123", {}, 0},
      {"a file bigger than one read", [&big](const fs::path& p) { write(p, big); }, 1'000'000, Links::Follow, big, {},
       0},
      {"an empty file", [](const fs::path& p) { write(p, ""); }, 10, Links::Follow, "", {}, 0},
      {"nothing there", [](const fs::path&) {}, 10, Links::Follow, std::nullopt, Refusal::Missing, ENOENT},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, 10, Links::Follow, std::nullopt,
       Refusal::NotRegular, EISDIR},
      {"a FIFO with no writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 10,
       Links::Follow, std::nullopt, Refusal::NotRegular, 0},
      {"a link to a file, followed", [](const fs::path& p) {
         write(p.string() + ".target", "linked");
         fs::create_symlink(p.string() + ".target", p);
       }, 10, Links::Follow, "linked", {}, 0},
      {"a link to a file, refused", [](const fs::path& p) {
         write(p.string() + ".target", "linked");
         fs::create_symlink(p.string() + ".target", p);
       }, 10, Links::Refuse, std::nullopt, Refusal::Unopenable, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const fs::path path = scratch.dir / "entry";
    c.make(path);
    auto got = read(path, c.limit, c.links);
    if (c.read) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, *c.read);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().refusal, c.refusal);
      EXPECT_EQ(got.error().error, c.error);
      EXPECT_FALSE(got.error().text.empty());
    }
  }
}

}  // namespace
