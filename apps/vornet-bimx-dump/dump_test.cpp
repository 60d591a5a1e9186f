// The dump tool over kit-built packages: the model lines name what the writers put in.
#include <gtest/gtest.h>

#include <fstream>

#include "kit/model_book.hpp"
#include "kit/process.hpp"
#include "kit/sda.hpp"
#include "kit/temp_env.hpp"
#include "kit/zres.hpp"
#include "kestrin_build_paths.hpp"

namespace {

// The stream is a temporary that closes at the end of its statement, so the bytes are on file
// before the path is returned. The path comes back as a string, ready to go into a command line.
std::string write(const kit::TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

TEST(BimxDump, PrintsModelLinesForBothArchiveKinds) {
  kit::IsolatedHome home;
  kit::TempDir dir;
  kit::sda::Archive a;
  kit::sda::Pool pool;
  pool.id = kit::sda::id(1, 1);
  const auto mat = kit::sda::id(2, 3);
  kit::sda::Definition d;
  d.id = kit::sda::id(3, 2);
  // The cube goes into the pool before `a.pools` is assigned, since that assignment copies the
  // pool and would miss a later append.
  d.meshes.push_back(kit::sda::append(pool, kit::sda::cube({0, 0, 0}, mat)));
  // Two placements of one cube tell stored triangles from placed ones: 12 are stored and 2 x 12 =
  // 24 are placed. The second starts at x = 2, so the bounds reach x = 3.
  d.instances = {kit::sda::placed(kit::sda::id(4, 4), {0, 0, 0}), kit::sda::placed(kit::sda::id(5, 4), {2, 0, 0})};
  a.pools = {pool};
  a.definitions = {d};
  kit::sda::Material m;
  m.id = mat;
  a.materials = {m};
  const auto sda = write(dir, "sda.bimx", kit::book::with_model(kit::sda::write(a), true));

  kit::zres::Model z;
  z.materials = {kit::zres::Material{}};
  // No instance is given here, so the quad's 2 triangles count as placed once, beside 0 instances.
  z.elements = {{kit::zres::guid(1), 0, {kit::zres::quad({0, 0, 0})}}};
  const auto bare = write(dir, "bare.bimx", kit::zres::package(kit::zres::build(z)));

  const auto tool = std::string(KESTRIN_BUILD_DIR) + "/bin/vornet-bimx-dump";
  // The missing file must not hide the reports of the two good packages; its failure shows only in
  // the exit code and on standard error.
  auto r = kit::run_process({tool, sda, bare, (dir / "missing.bimx").string()});
  EXPECT_EQ(r.exit_code, 1) << r.err;  // the missing file
  EXPECT_NE(r.out.find("model 0: 1 meshes, 8 vertices, 12 triangles, 2 instances (24 placed triangles), 1 materials, "
                       "0 textures\n  bounds min 0,0,0 max 3,1,1 m\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("model 0: 1 meshes, 4 vertices, 2 triangles, 0 instances (2 placed triangles), 1 materials, "
                       "0 textures\n  bounds min 0,-1,0 max 1,0,0 m\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("missing.bimx: cannot open"), std::string::npos);
}

TEST(BimxDump, ABookThatCannotBeOpenedOrAModelThatFailsFailsTheRun) {
  kit::IsolatedHome home;
  kit::TempDir dir;
  const auto tool = std::string(KESTRIN_BUILD_DIR) + "/bin/vornet-bimx-dump";
  // This file exists and can be read, so the failure comes from opening it as a package and is
  // reported on standard output, unlike a missing file.
  const auto text = write(dir, "text.bimx", std::vector<std::uint8_t>(64, 'x'));
  auto r = kit::run_process({tool, text});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("not opened: "), std::string::npos) << r.out;

  // A model entry whose payload is not an SDA archive at all.
  const auto broken = write(dir, "broken.bimx", kit::book::with_model(std::vector<std::uint8_t>(256, 0x5a), true));
  // The book itself opens; only its model entry fails, and that alone must give exit code 1.
  auto m = kit::run_process({tool, broken});
  EXPECT_EQ(m.exit_code, 1) << m.out;
  EXPECT_NE(m.out.find("model 0: error: "), std::string::npos) << m.out;
}

// The report is the whole answer: one that cannot be written fails the run.
TEST(BimxDump, AReportThatCannotBeWrittenFailsTheRun) {
  kit::IsolatedHome home;
  kit::TempDir dir;
  const auto tool = std::string(KESTRIN_BUILD_DIR) + "/bin/vornet-bimx-dump";
  kit::sda::Archive a;
  kit::sda::Pool pool;
  pool.id = kit::sda::id(1, 1);
  const auto mat = kit::sda::id(2, 3);
  kit::sda::Definition d;
  d.id = kit::sda::id(3, 2);
  d.meshes.push_back(kit::sda::append(pool, kit::sda::cube({0, 0, 0}, mat)));
  d.instances = {kit::sda::placed(kit::sda::id(4, 4), {0, 0, 0})};
  a.pools = {pool};
  a.definitions = {d};
  kit::sda::Material m;
  m.id = mat;
  a.materials = {m};
  const auto sda = write(dir, "sda.bimx", kit::book::with_model(kit::sda::write(a), true));
  auto shown = kit::run_process({tool, sda});
  // This run is the control: with the book known to give exit code 0, the failure below can come
  // only from the output device.
  ASSERT_EQ(shown.exit_code, 0) << shown.out << shown.err;  // the same book, written
  auto r = kit::run_process({tool, sda}, {}, std::chrono::seconds(60), "/dev/full");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // Finding the prefix at position 0 means that nothing else was printed to standard error before
  // it.
  EXPECT_EQ(r.err.rfind("vornet-bimx-dump: cannot write the report: ", 0), 0u) << r.err;
}

}  // namespace
