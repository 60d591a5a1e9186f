// The ZIP container reader: finding the archive, the end record, the directory
// checks, case-folded lookup and extraction under budget, ratio and CRC checks.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "fixtures.hpp"
#include "vornet-skp/zip.hpp"
#include "zip/crc32.hpp"

namespace {

using namespace vornet_skp;
using namespace vornet_skp::zip;
using namespace skp_test;

// Keeps a copy of the file in a static list, because the archive reads from these bytes after this
// call has returned. Growing the list moves the stored vectors, so the archives opened earlier
// rely on a move handing over the heap buffer instead of copying it. A file header that fails to
// parse is turned into InvalidParameter, which lets every caller compare a single error type.
ZipResult<ZipArchive> open_file(const ByteVec& file) {
  static std::vector<ByteVec> keep;  // archives borrow their bytes
  keep.push_back(file);
  auto header = header::Header::parse(view(keep.back()));
  if (!header) return std::unexpected(ZipError::InvalidParameter);
  return ZipArchive::from_vff(*header);
}

ByteVec one_entry_archive() {
  kit::ZipWriter zip;
  zip.add("model.dat", kit::bytes_of("hello"));
  return zip.finish();
}

// Looks the name up and extracts it with a fresh context, so the budget applies to this one call;
// the empty first member means no cancellation callback. A failed extraction gives an empty
// vector, and the reason reaches the caller only through `error`. A name that is not found fails
// the test here and leaves `error` as it was.
ByteVec extract_named(const ZipArchive& zip, std::string_view name, std::uint64_t budget, ZipError* error = nullptr) {
  auto index = zip.locate(name);
  EXPECT_TRUE(index) << name;
  if (!index) return {};
  ExtractContext context{{}, budget};
  auto out = zip.extract(*index, context);
  if (!out) {
    if (error != nullptr) *error = out.error();
    return {};
  }
  return *out;
}

// Checks both sides of the search limit through the offset of the archive's first byte.
TEST(ZipContainer, SearchIsBoundedToTheFirst4096Bytes) {
  const ByteVec archive = one_entry_archive();
  const std::size_t header_size = kit::skp_header("24.0.594").size();
  struct Case {
    std::size_t pk_offset;  // file offset of the archive's first byte
    bool found;
  };
  // The "VFF" marker takes the three bytes before the archive. For 4095 it lies at 4092 to 4094
  // and is found; for 4096 it lies at 4093 to 4095 and so ends exactly at the limit, which is
  // already too late.
  for (const Case c : {Case{header_size + 3, true}, Case{4095, true}, Case{4096, false}}) {
    // The last argument is the padding: header size + padding + 3 marker bytes gives the wanted
    // offset, so the first case has a padding of 0.
    auto result = open_file(kit::vff_file("24.0.594", archive, c.pk_offset - header_size - 3));
    EXPECT_EQ(result.has_value(), c.found) << c.pk_offset;
    if (!c.found) {
      EXPECT_EQ(result.error(), ZipError::MissingContainer);
    }
  }
  // "VFF" itself ending at offset 4096 or later: missing, whatever follows.
  ByteVec late = kit::skp_header("24.0.594");
  // Padding up to 4093 puts the marker at 4093 to 4095 and the archive at 4096.
  late.resize(4093, 0);
  late.insert(late.end(), {'V', 'F', 'F'});
  late.insert(late.end(), archive.begin(), archive.end());
  auto refused = header::Header::parse(view(late));
  ASSERT_TRUE(refused);
  // The body offset is set by hand to the marker's own position. Even when the body begins right
  // at "VFF", the archive has to be refused.
  refused->body_offset = 4093;
  EXPECT_EQ(ZipArchive::from_vff(*refused).error(), ZipError::MissingContainer);
  EXPECT_EQ(open_file(kit::skp_header("24.0.594")).error(), ZipError::MissingContainer);
}

TEST(ZipDirectory, EndRecordSearchAndChecks) {
  // An end record has at least 22 bytes, so 21 bytes cannot hold one.
  EXPECT_EQ(directory::Directory::read(view(ByteVec(21, 0))).error(), ZipError::NotAnArchive);

  kit::ZipWriter with_comment;
  with_comment.add("a", kit::bytes_of("x"));
  // 65,535 is the longest comment the 16-bit length field can state. The record then starts 22 +
  // 65,535 = 65,557 bytes before the end, the farthest place where a search must still find it.
  with_comment.archive_comment(ByteVec(65'535, 'c'));
  auto found = directory::Directory::read(view(with_comment.finish()));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->entry_count, 1u);

  kit::ZipWriter far;
  far.add("a", kit::bytes_of("x"));
  // 70,000 lies beyond the 65,557 bytes that a record with the longest comment can reach back.
  far.trailing(ByteVec(70'000 - 22, 'z'));  // the record starts 70,000 bytes before the end
  EXPECT_EQ(directory::Directory::read(view(far.finish())).error(), ZipError::FailedFindingCentralDir);

  kit::ZipWriter counts;
  counts.add("a", kit::bytes_of("x"));
  counts.add("b", kit::bytes_of("y"));
  // Two entries were added but the count for this disk says one, which reads as an archive split
  // over several disks.
  counts.entries_on_disk(1);
  EXPECT_EQ(directory::Directory::read(view(counts.finish())).error(), ZipError::UnsupportedMultidisk);

  kit::ZipWriter small;
  for (int i = 0; i < 10; ++i) small.add(std::string(1, static_cast<char>('a' + i)), kit::bytes_of("x"));
  // The fixed part of one directory header is 46 bytes, so ten of them need 460 even with empty
  // names.
  small.directory_size(459);  // below 46 x 10
  EXPECT_EQ(directory::Directory::read(view(small.finish())).error(), ZipError::InvalidHeaderOrCorrupted);

  kit::ZipWriter zip64;
  zip64.add("model.dat", kit::bytes_of("zip64 end record"));
  zip64.zip64_end();
  auto archive = open_file(kit::vff_file("24.0.594", zip64.finish()));
  ASSERT_TRUE(archive);
  EXPECT_EQ(extract_named(*archive, "model.dat", 1000), kit::bytes_of("zip64 end record"));
}

// Changes one 56-byte ZIP64 end record step by step. The record is shared by all the checks, so a
// field that was spoiled for one of them must be put back before the next.
TEST(ZipDirectory, ZipEndRecordFieldRules) {
  ByteVec record(56, 0);
  // The four signature bytes of a ZIP64 end record, "PK" followed by 6 and 6.
  record[0] = 0x50, record[1] = 0x4B, record[2] = 6, record[3] = 6;
  // Writes a 64-bit value in little-endian order, lowest byte first, as ZIP stores its numbers.
  auto with = [&record](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) record[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  // Offset 4 holds the record's own size without the signature and the size field: 56 - 12 = 44 is
  // the smallest valid value, so 43 must fail.
  with(4, 43);
  EXPECT_EQ(directory::EndRecord::read_zip64(view(record), 1).error(), ZipError::InvalidHeaderOrCorrupted);
  with(4, 44);
  EXPECT_EQ(directory::EndRecord::read_zip64(view(record), 2).error(), ZipError::UnsupportedMultidisk);
  // Offset 32 is the total entry count; 4,294,967,296 is one more than 32 bits can hold.
  with(32, 4'294'967'296ULL);
  EXPECT_EQ(directory::EndRecord::read_zip64(view(record), 1).error(), ZipError::TooManyFiles);
  // Back to zero, so that the next check meets the directory size at offset 40 and not the entry
  // count again.
  with(32, 0);
  with(40, 4'294'967'296ULL);
  EXPECT_EQ(directory::EndRecord::read_zip64(view(record), 1).error(), ZipError::UnsupportedCdirSize);
}

TEST(ZipLookup, FoldsCaseAndStopsAtZero) {
  kit::ZipWriter zip;
  zip.add("Meta/Model.DAT", kit::bytes_of("upper"));
  zip.add("materials/b/material.xml", kit::bytes_of("b"));
  // The explicit length of 9 keeps the zero byte and the text after it; building the string from
  // the literal alone would stop at "emb".
  zip.add(std::string("emb\0edded", 9), kit::bytes_of("zero"));
  zip.add("Z", kit::bytes_of("z"));
  auto archive = open_file(kit::vff_file("24.0.594", zip.finish()));
  ASSERT_TRUE(archive);
  EXPECT_EQ(extract_named(*archive, "meta/model.dat", 100), kit::bytes_of("upper"));
  EXPECT_EQ(extract_named(*archive, "MATERIALS/B/MATERIAL.XML", 100), kit::bytes_of("b"));
  EXPECT_EQ(extract_named(*archive, "emb", 100), kit::bytes_of("zero"));
  // The text after the zero differs from the stored "edded", yet the entry is found, since both
  // names end at their zero byte for the lookup.
  EXPECT_EQ(extract_named(*archive, std::string("emb\0other", 9), 100), kit::bytes_of("zero"));
  EXPECT_EQ(extract_named(*archive, "z", 100), kit::bytes_of("z"));
  // One character short of a stored name: a prefix is not a match.
  EXPECT_FALSE(archive->locate(std::string_view("meta/model.da")));
  // Indices follow the order in which the entries were added, so 2 is the third one. With four
  // entries, 4 is the first index out of range.
  auto st = archive->stat(2);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->name, kit::bytes_of("emb"));
  EXPECT_EQ(archive->stat(4).error(), ZipError::InvalidParameter);

  kit::ZipWriter both;
  both.add("Meta/Model.DAT", kit::bytes_of("one"));
  both.add("meta/model.dat", kit::bytes_of("two"));
  auto pair = open_file(kit::vff_file("24.0.594", both.finish()));
  ASSERT_TRUE(pair);
  const auto got = extract_named(*pair, "META/MODEL.DAT", 100);
  // Both names fold to the same key. Either entry may win, and the test leaves open which; it asks
  // only that one of them comes back whole.
  EXPECT_TRUE(got == kit::bytes_of("one") || got == kit::bytes_of("two"));
}

// One bad directory entry makes the whole archive fail to open, before anything is extracted.
TEST(ZipEntries, DirectoryEntryRules) {
  struct Case {
    const char* label;
    void (*tweak)(kit::ZipEntry&);
    ZipError error;
  };
  const Case cases[] = {
      {"stored sizes differ", [](kit::ZipEntry& e) { e.declared_size = 3; }, ZipError::InvalidHeaderOrCorrupted},
      {"masked local header", [](kit::ZipEntry& e) { e.flags = 0x2000; }, ZipError::UnsupportedEncryption},
      {"disk FFFF", [](kit::ZipEntry& e) { e.disk_start = 0xFFFF; }, ZipError::UnsupportedMultidisk},
      {"disk 2", [](kit::ZipEntry& e) { e.disk_start = 2; }, ZipError::UnsupportedMultidisk},
  };
  for (const auto& c : cases) {
    kit::ZipWriter zip;
    // The entry is changed through the reference that add returns, which has to happen before
    // finish writes the archive.
    c.tweak(zip.add("x", kit::bytes_of("hello")));
    auto archive = open_file(kit::vff_file("24.0.594", zip.finish()));
    ASSERT_FALSE(archive) << c.label;
    EXPECT_EQ(archive.error(), c.error) << c.label;
  }
  kit::ZipWriter disk_one;
  // Start disk 1 is accepted, unlike 2 and 0xFFFF in the cases above.
  disk_one.add("x", kit::bytes_of("hello")).disk_start = 1;
  EXPECT_TRUE(open_file(kit::vff_file("24.0.594", disk_one.finish())));
}

// Puts sound and broken entries into one archive. It must open all the same, because these faults
// belong to single entries and show up when each is extracted.
TEST(ZipExtract, OutcomesByEntryShape) {
  ByteVec big(2 * 1024 * 1024, 'a');
  // One byte less than 1 MiB, while `big` is above it.
  ByteVec just_below(1'048'575, 'b');
  const ByteVec text = kit::bytes_of("The quick brown fox jumps over the lazy dog, twice: the quick brown fox.");
  ByteVec longer = text;
  longer.push_back('!');
  ByteVec shorter(text.begin(), text.end() - 1);

  kit::ZipWriter zip;
  zip.add("empty", {});
  // The ratio is about 1,049 to 1. A run of zeros is no valid deflate stream either, because its
  // stored-block length check fails, so OutputLimit can only come back if the guard acts on the
  // sizes before inflating.
  zip.add("ratio", big, 8).compressed_override = ByteVec(2'000, 0);  // 2 MiB from 2,000 bytes
  zip.add_deflated("below-guard", just_below);
  // This stream and the next inflate cleanly, but to one byte more and one byte less than the
  // declared size.
  zip.add("long", text, 8).compressed_override = kit::deflate_raw(longer);
  zip.add("short", text, 8).compressed_override = kit::deflate_raw(shorter);
  zip.add("method12", text, 12);
  zip.add("encrypted", text).flags = 1;
  zip.add_deflated("crc", text).crc = 0x12345678;
  // The first bits of 0xFF select block type 3, which deflate reserves, so inflating fails at the
  // first block.
  zip.add("garbage", text, 8).compressed_override = ByteVec(40, 0xFF);
  zip.add("dir/", {}).external_attributes = 0x10;
  auto& sized = zip.add("zip64-sizes", text);
  sized.zip64_extra = true;
  auto archive = open_file(kit::vff_file("24.0.594", zip.finish()));
  ASSERT_TRUE(archive);

  struct Case {
    const char* name;
    std::optional<ZipError> error;
    std::size_t size;
  };
  const Case cases[] = {
      {"empty", std::nullopt, 0},
      {"ratio", ZipError::OutputLimit, 0},
      {"below-guard", std::nullopt, just_below.size()},
      {"long", ZipError::UnexpectedDecompressedSize, 0},
      {"short", ZipError::UnexpectedDecompressedSize, 0},
      {"method12", ZipError::UnsupportedMethod, 0},
      {"encrypted", ZipError::UnsupportedEncryption, 0},
      {"crc", ZipError::CrcCheckFailed, 0},
      {"garbage", ZipError::DecompressionFailed, 0},
      {"dir/", std::nullopt, 0},
      {"zip64-sizes", std::nullopt, text.size()},
  };
  for (const auto& c : cases) {
    // No case expects InvalidParameter, so an extraction that wrongly succeeds leaves a value that
    // does not match.
    ZipError error = ZipError::InvalidParameter;
    // 64 MiB is far above every entry here, so an OutputLimit cannot stem from the budget.
    const ByteVec out = extract_named(*archive, c.name, 64 << 20, &error);
    if (c.error) {
      EXPECT_EQ(error, *c.error) << c.name;
    } else {
      EXPECT_EQ(out.size(), c.size) << c.name << " failed with " << display(error);
    }
  }
  auto stat = archive->stat(*archive->locate(std::string_view("zip64-sizes")));
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->uncompressed_size, text.size());
  EXPECT_TRUE(archive->stat(*archive->locate(std::string_view("dir/")))->is_directory);
}

TEST(ZipExtract, EmptyEntryClaimingContentIsCorrupt) {
  kit::ZipWriter zip;
  zip.add("five", {}).declared_size = 5;  // compressed 0, uncompressed 5
  ByteVec bytes = zip.finish();
  // The directory walk refuses it before any extraction.
  EXPECT_EQ(open_file(kit::vff_file("24.0.594", bytes)).error(), ZipError::InvalidHeaderOrCorrupted);
}

TEST(ZipExtract, SharedBudgetOnlyShrinks) {
  ByteVec part(150 * 1024, 'q');
  kit::ZipWriter zip;
  zip.add_deflated("first", part);
  zip.add_deflated("second", part);
  auto archive = open_file(kit::vff_file("24.0.594", zip.finish()));
  ASSERT_TRUE(archive);
  // Both extractions draw on this context. The first takes 153,600 of 262,144 bytes and leaves
  // 108,544, too little for the second, which is just as large.
  ExtractContext context{{}, 256 * 1024};
  EXPECT_TRUE(archive->extract(*archive->locate(std::string_view("first")), context));
  EXPECT_EQ(context.remaining, 256u * 1024 - part.size());
  EXPECT_EQ(archive->extract(*archive->locate(std::string_view("second")), context).error(), ZipError::OutputLimit);

  int polls = 0;
  // The callback asks to stop from its third call on, so the extraction has to poll at least three
  // times for this entry. The budget of 1 MiB is ample and cannot be what ends it.
  ExtractContext cancelling{[&polls] { return ++polls > 2; }, 1 << 20};
  EXPECT_EQ(archive->extract(0, cancelling).error(), ZipError::Cancelled);
}

TEST(ZipErrors, DisplayTextsAreExact) {
  EXPECT_EQ(display(ZipError::MissingContainer), "no ZIP container found");
  EXPECT_EQ(display(ZipError::CrcCheckFailed), "CRC-32 check failed");
  EXPECT_EQ(display(ZipError::OutputLimit), "ZIP extraction exceeds the output budget");
  EXPECT_EQ(debug_name(ZipError::UnexpectedDecompressedSize), "UnexpectedDecompressedSize");
}

TEST(ZipCrc, FoldedFormAgreesWithTheTable) {
  // Every length around the 16- and 64-byte steps of the folded form, from
  // every alignment, continuing from a start value or from none.
  std::mt19937 rng(7);
  ByteVec data(1'200);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // Sixteen start offsets in a row cover every alignment modulo 16, whatever address the buffer
  // has.
  for (std::size_t at = 0; at < 16; ++at) {
    // Lengths grow by 1 up to 300 and by 37 after that.
    for (std::size_t n = 0; at + n <= data.size(); n += (n < 300 ? 1 : 37)) {
      const Bytes part(data.data() + at, n);
      for (std::uint32_t start : {0u, 0xCBF43926u}) {
        ASSERT_EQ(zip::crc32(start, part), zip::crc32_portable(start, part)) << at << " " << n;
      }
    }
  }
  const std::string digits = "123456789";
  // 0xCBF43926 is the well-known CRC-32 check value of these nine digits. It ties the result to
  // the standard, where the loop above shows only that the two forms agree.
  EXPECT_EQ(zip::crc32(0, Bytes(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size())), 0xCBF43926u);
  const ByteVec zeros(4'096, 0);
  EXPECT_EQ(zip::crc32(0, view(zeros)), static_cast<std::uint32_t>(crc32_z(0, zeros.data(), zeros.size())));
}

}  // namespace
