// Exports onto a disk that fills up: a clear error, no file under the final
// name, no temporary left behind, and the user's other files untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/temp_env.hpp"
#include "pdf_fixture.hpp"
#include "vornet-content/export/destination.hpp"
#include "vornet-content/export/sheet_pdf.hpp"
#include "vornet-content/export/sheet_raster.hpp"

namespace full_disk_test {

using namespace vornet::content;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs `body` in a child whose files cannot grow past 64 KiB (writes beyond
// fail with EFBIG, as writes fail with ENOSPC on a full disk) and returns the
// error text it reports, or "exit N" when it ends otherwise.
std::string on_a_full_disk(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{65536, 65536};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(8);
    const std::string text = body();
    const ssize_t n = ::write(fds[1], text.data(), text.size());
    ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 9);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(status);
  return text;
}

}  // namespace

TEST(ExportFullDisk, NothingIsLeftAndTheUsersFilesStay) {
  kit::TempDir dir("kestrin-full-disk");
  // The user's own file beside the export, larger than what the disk still takes.
  const std::vector<unsigned char> theirs(200'000, 0x5A);
  ASSERT_TRUE(kit::write_file(dir / "plans.pdf", theirs));

  struct Case {
    const char* name;
    std::function<std::string(exporting::NewFile&)> write;
  } cases[] = {
      {"sheet.pdf",
       [](exporting::NewFile& out) -> std::string {
         std::vector<sheet_pdf::SetPage> pages;
         pages.push_back({"A-101", pdf_fixture::plan(1500, 1200, 0.4, 0.3), pdf_fixture::tiles(1500, 1200), nullptr});
         auto written = sheet_pdf::write_set(out, pages, sheet_pdf::SetOptions{true, nullptr, nullptr});
         return written ? "written" : written.error();
       }},
      {"sheet.png",
       [](exporting::NewFile& out) -> std::string {
         auto plan = pdf_fixture::plan(1500, 1200, 0.4, 0.3);
         auto raster = sheet_raster::SheetRaster::make(plan);
         if (!raster) return "no raster";
         auto written = raster->write_png(out, std::nullopt, pdf_fixture::tiles(1500, 1200), {});
         return written ? "written" : written.error().text;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / c.name;
    const std::string text = on_a_full_disk([&]() -> std::string {
      auto out = exporting::NewFile::create(target);
      if (!out) return "create: " + out.error().text;
      std::string result = c.write(*out);
      if (result == "written") {
        auto published = out->publish();
        result = published ? "published" : published.error().text;
      }
      return result;  // the unpublished file removes its temporary when dropped
    });
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plans.pdf"});
    EXPECT_EQ(kit::read_file(dir / "plans.pdf"), theirs);
  }
}

}  // namespace full_disk_test
