// Developer tool: prints the catalog, the metadata summary and the resident
// model of every model entry of each BIMx package (or bare ZRES model) named on
// the command line, so that a package can be checked by hand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <memory>
#include <variant>

#include "vornet-bimx/document.hpp"
#include "vornet-bimx/model/resident.hpp"

namespace {

namespace bimx = vornet::bimx;
namespace bm = vornet::bimx::model;
namespace vm = vornet::model;

// The file read with pread; a changed size or modification time counts as a changed source.
class FileSource final : public bimx::source::ReadAt {
 public:
  // Returns null when the file cannot be opened or its status cannot be read. The status taken
  // here is the baseline that validate() compares with. The descriptor belongs to the new object
  // from its construction on; before that, a failure has to close it by hand.
  static std::unique_ptr<FileSource> open(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<FileSource>(new FileSource(fd, st));
  }
  ~FileSource() override { ::close(fd_); }
  // A copy would close the same descriptor a second time, so the source cannot be copied.
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // The size is the one seen at opening and stays fixed even if the file grows; validate() is what
  // notices the difference.
  [[nodiscard]] std::uint64_t length() const override { return static_cast<std::uint64_t>(stat_.st_size); }
  // Asks the open descriptor, not the path, for the current status. Comparing the modification
  // time down to the nanosecond also catches a rewrite that leaves the size as it was.
  bimx::Status validate() override {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return bimx::error::fail(bimx::IssueKind::Io, "cannot stat the file");
    if (now.st_size != stat_.st_size || now.st_mtim.tv_sec != stat_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != stat_.st_mtim.tv_nsec)
      return bimx::error::fail(bimx::IssueKind::SourceChanged, "the file changed while it was read");
    return {};
  }
  // Fills the whole buffer or fails. pread may return fewer bytes than asked, so the loop goes on
  // from there: if 60 of 100 bytes arrive, the next call asks for 40 at offset + 60. The end of
  // the file (0) and a read error (-1) both end as "short read", and an empty buffer succeeds
  // without a read.
  bimx::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) return bimx::error::fail(bimx::IssueKind::Io, "short read");
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  FileSource(int fd, struct stat st) : fd_(fd), stat_(st) {}
  int fd_;
  struct stat stat_;
};

const char* kind_of(const bimx::catalog::Entry& e) {
  if (std::holds_alternative<bimx::catalog::Sheet>(e.kind)) return "sheet";
  // A model entry is labelled by the payload the catalog selected for it; anything but SDA or
  // legacy reads as "no payload".
  if (const auto* m = std::get_if<bimx::catalog::Model>(&e.kind))
    return m->selected == bimx::catalog::PayloadKind::Sda      ? "model (SDA)"
           : m->selected == bimx::catalog::PayloadKind::Legacy ? "model (legacy ZRES)"
                                                               : "model (no payload)";
  if (std::holds_alternative<bimx::catalog::Folder>(e.kind)) return "folder";
  return "unsupported";
}

void print_model(std::size_t index, const vm::ModelGeometry& g, std::size_t zones, std::size_t outlines) {
  std::uint64_t vertices = 0, triangles = 0, placed = 0;
  // Counts the instances of each mesh, so that the loop below can tell which meshes have none.
  std::vector<std::uint64_t> uses(g.meshes.size(), 0);
  for (const auto& i : g.instances)
    if (i.mesh < g.meshes.size()) {
      // An instance with a mesh index out of range adds no placed triangles, though it is still
      // part of the printed instance count.
      ++uses[i.mesh];
      placed += g.meshes[i.mesh].triangles.size();
    }
  for (std::size_t m = 0; m < g.meshes.size(); ++m) {
    vertices += g.meshes[m].positions.size();
    triangles += g.meshes[m].triangles.size();
    // A cube of 12 triangles with two instances has already given 24 and adds nothing here; a quad
    // of 2 triangles without instances adds 2.
    if (uses[m] == 0) placed += g.meshes[m].triangles.size();  // placed without instances
  }
  fmt::print("  model {}: {} meshes, {} vertices, {} triangles, {} instances ({} placed triangles), {} materials, {} "
             "textures\n",
             index, g.meshes.size(), vertices, triangles, g.instances.size(), placed, g.appearance.materials.size(),
             g.appearance.textures.size());
  // Adding zero prints a negative zero as 0.
  const auto& b = g.bounds;
  fmt::print("  bounds min {},{},{} max {},{},{} m\n", b.min[0] + 0.0, b.min[1] + 0.0, b.min[2] + 0.0, b.max[0] + 0.0,
             b.max[1] + 0.0, b.max[2] + 0.0);
  fmt::print("    zone elements {}, zone outlines {}\n", zones, outlines);
  if (g.home_camera) {
    const auto& c = *g.home_camera;
    fmt::print("    home camera eye {},{},{} direction {},{},{}\n", c.eye[0], c.eye[1], c.eye[2], c.direction[0],
               c.direction[1], c.direction[2]);
  } else {
    fmt::print("    no home camera: {}\n", g.camera_remark.value_or(""));
  }
  if (g.environment.background) fmt::print("    background {}\n", vm::name(*g.environment.background));
  for (const auto& n : g.environment.notes) fmt::print("    environment note: {}\n", n);
  for (const auto& n : g.appearance.notes) fmt::print("    model note: {}\n", n);
}

// Returns 0 when the package and all its models could be read, otherwise 1. Only a file that
// cannot be opened is reported on standard error; later failures are part of the report on
// standard output.
int dump(const char* path) {
  auto file = FileSource::open(path);
  if (!file) {
    fmt::print(stderr, "{}: cannot open\n", path);
    return 1;
  }
  fmt::print("{}\n", path);
  // Ownership of the source passes on here, so `file` must not be used after this line.
  auto document = bimx::BimxDocument::open(std::move(file));
  if (!document) {
    fmt::print("  not opened: {}\n", bimx::to_string(document.error()));
    return 1;
  }
  const auto& catalog = document->catalog();
  fmt::print("  catalog: {} members, {} entries, {} layouts, {} package issues\n", catalog.members.size(),
             catalog.entries.size(), catalog.layouts.size(), catalog.issues.size());
  for (const auto& issue : catalog.issues) fmt::print("    package issue: {}\n", bimx::to_string(issue));
  for (std::size_t i = 0; i < catalog.entries.size(); ++i) {
    const auto& e = catalog.entries[i];
    // The index is the entry's place in the catalog, and the model lines further down use the same
    // one, so "model 3" belongs to "entry 3".
    fmt::print("  entry {}: {} '{}'{}\n", i, kind_of(e), e.title.value_or(""),
               e.issues.empty() ? "" : fmt::format(" ({} issues)", e.issues.size()));
  }
  std::size_t sheets = 0, models = 0;
  for (const auto& e : catalog.entries) {
    sheets += std::holds_alternative<bimx::catalog::Sheet>(e.kind) ? 1 : 0;
    models += std::holds_alternative<bimx::catalog::Model>(e.kind) ? 1 : 0;
  }
  fmt::print("  metadata: {} sheets, {} models, {} preview candidates\n", sheets, models,
             document->project_preview_candidates().size());
  const auto prepare = [](const std::vector<vornet::texture::SourceTexture>& t) { return bm::prepare_rgba(t, {}); };
  int status = 0;  // a model that fails makes the run fail, after the others are shown
  for (std::size_t i = 0; i < catalog.entries.size(); ++i) {
    if (!std::holds_alternative<bimx::catalog::Model>(catalog.entries[i].kind)) continue;
    bm::SdaHooks sda;
    sda.prepare = prepare;
    // There are three outcomes: an error, a model, or a success that holds no model. Only the last
    // goes on to the legacy reader below; an SDA error is reported and not retried as legacy.
    auto resident = bm::resident_sda_geometry(*document, i, sda, {}, {}, {});
    if (!resident) {
      fmt::print("  model {}: error: {}\n", i, bimx::to_string(resident.error()));
      status = 1;
      continue;
    }
    if (*resident) {
      const auto& r = **resident;
      print_model(i, r.geometry, r.zones.size(), r.outlines.size());
      continue;
    }
    bm::LegacyHooks legacy;
    legacy.prepare = prepare;
    auto old = bm::resident_legacy_geometry(*document, i, legacy, {}, {});
    if (!old) {
      fmt::print("  model {}: error: {}\n", i, bimx::to_string(old.error()));
      status = 1;
      continue;
    }
    // The legacy path passes a fixed 0 for the zone outlines.
    print_model(i, old->geometry, old->zones.size(), 0);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // With the signal ignored, writing to a closed pipe returns an error instead of ending the
  // process, so the message and exit code below are reached.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    fmt::print(stderr, "usage: vornet-bimx-dump FILE.bimx...\n");
    // Wrong usage gives 2, which keeps it apart from the 1 of a failed file or report.
    return 2;
  }
  int status = 0;
  // The printed report is the whole answer: output that cannot be written
  // (a full disk, a closed pipe) fails the run.
  try {
    // Every file is dumped even after one has failed, and the failure is kept: 0 | 1 | 0 is 1.
    for (int i = 1; i < argc; ++i) status |= dump(argv[i]);
  } catch (const std::system_error& e) {
    // fmt::print throws when its write fails. The files that remain are skipped, since their
    // reports would go to the same output.
    fmt::print(stderr, "vornet-bimx-dump: cannot write the report: {}\n", e.what());
    return 1;
  }
  // Standard output is buffered, so a short report may meet the device only at this flush, after
  // every print has succeeded. ferror also catches an error left by an earlier write.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fmt::print(stderr, "vornet-bimx-dump: cannot write the report: {}\n", std::strerror(errno));
    return 1;
  }
  return status;
}
