// Seeded mutations of the sample files: whatever the damage, every read ends in
// one of the reader's errors (never an internal stop) or a model, within limits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "fixtures.hpp"
#include "sample_files.hpp"
#include "kit/temp_env.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-skp/thumbnail.hpp"
#include "vornet-skp/zip.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using namespace vornet_skp;
using namespace skp_test;

void mutate(std::mt19937& rng, ByteVec& bytes) {
  if (bytes.empty()) return;
  auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  switch (pick(4)) {
    case 0:  // flip a few bytes
      for (std::size_t i = 0, n = 1 + pick(8); i < n; ++i) bytes[pick(bytes.size())] ^= static_cast<unsigned char>(1 + pick(255));
      break;
    case 1:  // cut the tail
      bytes.resize(pick(bytes.size()));
      break;
    case 2: {  // repeat a slice in place
      const std::size_t from = pick(bytes.size());
      const std::size_t len = std::min<std::size_t>(1 + pick(64), bytes.size() - from);
      ByteVec slice(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + len));
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size())), slice.begin(), slice.end());
      break;
    }
    default:  // plant large or tiny length fields
      for (std::size_t i = 0, n = 1 + pick(4); i < n && bytes.size() >= 4; ++i) {
        const std::size_t at = pick(bytes.size() - 3);
        const std::uint32_t v = pick(2) ? 0xFFFFFFF0u + static_cast<std::uint32_t>(pick(16)) : static_cast<std::uint32_t>(pick(64));
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<unsigned char>(v >> (8 * k));
      }
  }
}

// Damage aimed at the legacy stream: string lengths, object tags (slot-table
// references), and counts before lists.
void mutate_legacy(std::mt19937& rng, ByteVec& bytes) {
  auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<std::size_t> markers;
  for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xFE && bytes[i + 2] == 0xFF) markers.push_back(i);
  }
  switch (pick(3)) {
    case 0:  // a string's length byte
      if (markers.empty()) return;
      bytes[markers[pick(markers.size())] + 3] = static_cast<unsigned char>(pick(2) ? 0xFF : pick(256));
      break;
    case 1: {  // object tags: new classes, class references and back-references to any slot
      for (std::size_t i = 0, n = 1 + pick(6); i < n && bytes.size() >= 2; ++i) {
        const std::size_t at = pick(bytes.size() - 1);
        static constexpr std::uint16_t kTags[] = {0xFFFF, 0x7FFF, 0x8001, 0x8000, 0x0001, 0x0000};
        const std::uint16_t tag = pick(2) ? kTags[pick(6)] : static_cast<std::uint16_t>(pick(65536));
        bytes[at] = static_cast<unsigned char>(tag);
        bytes[at + 1] = static_cast<unsigned char>(tag >> 8);
      }
      break;
    }
    default:  // a count or length in front of a string or list
      if (markers.empty()) return;
      const std::size_t m = markers[pick(markers.size())];
      if (m < 4) return;
      const std::uint32_t v = pick(2) ? 0xFFFFFFF0u + static_cast<std::uint32_t>(pick(16))
                                      : static_cast<std::uint32_t>(pick(2) ? pick(8) : 100'000 + pick(10));
      for (int k = 0; k < 4; ++k) bytes[m - 4 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
  }
}

// The reader's verdict must be a model or one of its documented refusals.
void expect_contained(const ByteVec& file, std::mt19937& rng, const std::string& label) {
  source::BytesSource source{file};
  int polls = 0;
  const int cancel_after = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? std::uniform_int_distribution<int>(1, 40)(rng) : -1;
  Cancel cancel = [&polls, cancel_after] { return cancel_after >= 0 && ++polls > cancel_after; };
  auto model = decode::decode_source(source, SkpLimits::resident(), cancel);
  auto thumb = thumbnail::thumbnail(source, SkpLimits::preview(), {});
  auto check = [&label](const SkpError& e) {
    EXPECT_FALSE(e.message.empty()) << label;
    EXPECT_NE(e.kind, SkpErrorKind::Internal) << label << ": " << e.message;
    EXPECT_NE(e.kind, SkpErrorKind::Io) << label << ": " << e.message;
  };
  if (!model) check(model.error());
  if (!thumb) check(thumb.error());
}

// The entries of a sample's container, so damage can be planted behind valid CRCs.
std::vector<std::pair<std::string, ByteVec>> entries_of(const ByteVec& file) {
  std::vector<std::pair<std::string, ByteVec>> out;
  auto header = header::Header::parse(view(file));
  if (!header) return out;
  auto zip = zip::ZipArchive::from_vff(*header);
  if (!zip) return out;
  zip::ExtractContext context{{}, 1 << 28};
  for (std::uint32_t i = 0; i < zip->entry_count(); ++i) {
    auto st = zip->stat(i);
    auto bytes = zip->extract(i, context);
    if (st && bytes) out.emplace_back(std::string(st->name.begin(), st->name.end()), std::move(*bytes));
  }
  return out;
}

// Runs `body` on a named thread with the stack a reader thread gets.
template <typename F>
void on_reader_thread(F body) {
  auto joined = vornet::spawn_named("skp-mutation", std::move(body), vornet::ThreadOptions{kDecodeStackBytes}).join();
  ASSERT_TRUE(joined) << joined.error().message;
}

TEST(Mutation, DamagedFilesEndInTheReadersErrors) {
  if (!sample("face.skp")) GTEST_SKIP() << "sample files not found (KESTRIN_SAMPLES_DIR)";
  on_reader_thread([] {
  std::mt19937 rng(20'261'216);
  const std::pair<const char*, int> raw_runs[] = {
      {"missing_material.skp", 40}, {"skp-vff-soft-block.skp", 8}, {"2021_lc.skp", 3},
      {"face.skp", 10},             {"SU99.skp", 5},                {"invalid.skp", 5},
      {"skp-v6.skp", 10},           {"ui-textured.skp", 10},        {"2020.skp", 6},
  };
  for (const auto& [name, runs] : raw_runs) {
    const ByteVec original = *sample(name);
    for (int i = 0; i < runs; ++i) {
      ByteVec file = original;
      mutate(rng, file);
      expect_contained(file, rng, fmt::format("{} raw #{}", name, i));
    }
  }
  });
}

TEST(Mutation, DamagedLegacyStreamsEndInTheReadersErrors) {
  if (!sample("face.skp")) GTEST_SKIP() << "sample files not found (KESTRIN_SAMPLES_DIR)";
  on_reader_thread([] {
    std::mt19937 rng(16'016);
    const std::pair<const char*, int> runs[] = {
        {"face.skp", 30}, {"ExtrudedCircle.skp", 20}, {"test.skp", 20}, {"Cube.skp", 20},
        {"ui-textured.skp", 15}, {"SU17.skp", 30}, {"2020.skp", 8},
    };
    for (const auto& [name, count] : runs) {
      const ByteVec original = *sample(name);
      for (int i = 0; i < count; ++i) {
        ByteVec file = original;
        mutate_legacy(rng, file);
        if (i % 3 == 0) mutate(rng, file);
        expect_contained(file, rng, fmt::format("{} legacy #{}", name, i));
      }
    }
  });
}

TEST(Mutation, DamagedEntriesBehindValidChecksums) {
  if (!sample("face.skp")) GTEST_SKIP() << "sample files not found (KESTRIN_SAMPLES_DIR)";
  on_reader_thread([] {
  std::mt19937 rng(7'919);
  const std::pair<const char*, int> entry_runs[] = {
      {"missing_material.skp", 50}, {"skp-vff-soft-block.skp", 10}, {"2021_lc.skp", 2}};
  for (const auto& [name, runs] : entry_runs) {
    const auto entries = entries_of(*sample(name));
    EXPECT_FALSE(entries.empty()) << name;
    if (entries.empty()) return;
    std::size_t model_index = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].first == "model.dat") model_index = i;
    }
    std::vector<ByteVec> packed;  // compressed once; only the damaged entry is packed again
    for (const auto& entry : entries) packed.push_back(kit::deflate_raw(entry.second));
    for (int run = 0; run < runs; ++run) {
      // Mostly the record stream; sometimes a side file.
      const std::size_t target = std::uniform_int_distribution<int>(0, 3)(rng) != 0
                                     ? model_index
                                     : std::uniform_int_distribution<std::size_t>(0, entries.size() - 1)(rng);
      kit::ZipWriter zip;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        ByteVec data = entries[i].second;
        if (i == target) mutate(rng, data);
        auto& entry = zip.add(entries[i].first, data, 8);
        entry.compressed_override = i == target ? kit::deflate_raw(data) : packed[i];
      }
      const auto version = header::Header::parse(view(*sample(name)))->version;
      expect_contained(kit::vff_file(version, zip.finish()), rng,
                       fmt::format("{} entry {} #{}", name, entries[target].first, run));
    }
  }
  });
}

// Where a failed legacy walk stopped: " | tag=NAME | offset=0x..", NAME a
// class this reader knows or the list it was reading, never bytes of the file.
void expect_located(const std::string& message, const std::string& label) {
  static const std::set<std::string> kNames = {
      "CVertex", "CEdge", "CEdgeUse", "CLoop", "CFace", "CCurve", "CArcCurve", "CAttributeContainer",
      "CAttributeNamed", "CLayer", "CMaterial", "CDib", "CFaceTextureCoords", "CImage", "CRelationship",
      "CConstructionLine", "CConstructionPoint", "CSectionPlane", "CDimensionLinear", "CText",
      "CComponentDefinition", "CComponentInstance", "CGroup", "CThumbnail", "CSkFont", "CCamera",
      "root entity list"};
  if (message.find("stage=legacy_walk") == std::string::npos) return;
  const auto tag = message.find(" | tag=");
  const auto offset = message.find(" | offset=0x");
  ASSERT_NE(tag, std::string::npos) << label << ": " << message;
  ASSERT_NE(offset, std::string::npos) << label << ": " << message;
  ASSERT_LT(tag, offset) << label << ": " << message;
  const std::string name = message.substr(tag + 7, offset - tag - 7);
  EXPECT_TRUE(kNames.contains(name)) << label << ": " << message;
}

// Files cut anywhere, and legacy streams with damaged class names: a walk
// that fails says which record and which byte, whatever was cut or changed.
TEST(Mutation, CutAndRenamedLegacyStreamsNameTheRecordAndTheByte) {
  if (!sample("face.skp")) GTEST_SKIP() << "sample files not found (KESTRIN_SAMPLES_DIR)";
  on_reader_thread([] {
    std::mt19937 rng(25'104);
    for (const char* name : {"LiveComponent.skp", "face.skp", "Cube.skp", "SU17.skp", "2020.skp"}) {
      const ByteVec original = *sample(name);
      auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
      for (int i = 0; i < 24; ++i) {
        ByteVec file = original;
        std::string label;
        if (i % 2 == 0) {
          // Cut: before, inside and after the class tables.
          file.resize(i < 8 ? 40 + pick(600) : pick(original.size()));
          label = fmt::format("{} cut at {}", name, file.size());
        } else {
          // A byte of a class declaration's name changed.
          std::vector<std::size_t> names;
          for (std::size_t p = 0; p + 8 < file.size(); ++p)
            if (file[p] == 0xFF && file[p + 1] == 0xFF && file[p + 6] == 'C') names.push_back(p + 7);
          if (names.empty()) continue;
          const std::size_t at = names[pick(names.size())] + pick(4);
          file[at] = static_cast<unsigned char>(' ' + pick(64));
          label = fmt::format("{} class name byte {:#x}", name, at);
        }
        source::BytesSource source{file};
        auto model = decode::decode_source(source, SkpLimits::resident(), {});
        if (!model) expect_located(model.error().message, label);
      }
    }
  });
}

// What recognition makes of a file that fails the header test: a SketchUp file
// cut inside its banner or with a bit of it flipped still resembles one (and is
// told as damaged); a text file, even one that talks of SketchUp, does not.
TEST(Mutation, DamagedBannersResembleSketchUpAndTextDoesNot) {
  if (!sample("face.skp")) GTEST_SKIP() << "sample files not found (KESTRIN_SAMPLES_DIR)";
  const ByteVec original = *sample("Cube.skp");
  auto detect = [](const ByteVec& file) {
    source::BytesSource source{file};
    return signature::detect(source);
  };
  ASSERT_TRUE(detect(original));
  for (std::size_t n = 3; n < 36; ++n) {
    const ByteVec cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n));
    const auto found = detect(cut);
    ASSERT_FALSE(found) << n;
    EXPECT_EQ(found.error().kind, SkpErrorKind::NotSketchUp) << n;
    EXPECT_TRUE(signature::resembles(view(cut))) << "cut at " << n;
  }
  for (std::size_t byte = 0; byte < 35; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      ByteVec file = original;
      file[byte] ^= static_cast<unsigned char>(1 << bit);
      const auto found = detect(file);
      if (found) continue;  // a flip the header still reads (none in the name; some in a count)
      EXPECT_TRUE(signature::resembles(view(ByteVec(file.begin(), file.begin() + 256))))
          << "byte " << byte << " bit " << bit << ": " << found.error().message;
      EXPECT_EQ(signature::damaged(found.error()).kind, SkpErrorKind::Malformed);
    }
  }
  for (const char* name : {"invalid.skp", "not_a_sketchup_file.skp"}) {
    const ByteVec file = *sample(name);
    EXPECT_FALSE(detect(file)) << name;
    EXPECT_FALSE(signature::resembles(view(file))) << name;
  }
  for (std::string_view text : {"SketchUp Model 8.0", "\xFF\xFE", "", "%PDF-1.7 SketchUp"}) {
    EXPECT_FALSE(signature::resembles(vornet_skp::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        << text;
  }
}

}  // namespace
