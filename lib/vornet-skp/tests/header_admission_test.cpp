// Header recognition, admission against the byte budget, and the conversion of
// parse failures into the reader's public error.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vornet-skp/admission.hpp"
#include "vornet-skp/header.hpp"

namespace {

using namespace vornet_skp;
using namespace skp_test;

ByteVec concat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct HeaderCase {
  const char* label;
  ByteVec input;
  const char* error;  // nullptr: parses
  std::uint32_t major;
  bool vff;
};

TEST(Header, ParsesOrRefusesWithItsMessage) {
  const ByteVec product = kit::mfc_string(u"SketchUp Model");
  ByteVec long_count{0xFF, 0xFE, 0xFF, 65};
  long_count.resize(4 + 130, 'a');
  const HeaderCase cases[] = {
      {"empty", {}, "missing Unicode string marker", 0, false},
      {"marker only", {0xFF, 0xFE, 0xFF}, "truncated string length", 0, false},
      {"count over 64", long_count, "string is too long", 0, false},
      {"short text", {0xFF, 0xFE, 0xFF, 3, 'a', 0}, "truncated string", 0, false},
      {"case differs", concat({kit::mfc_string(u"SketchUp model"), kit::mfc_string(u"{8.0}")}), "model name differs", 0,
       false},
      {"trailing space", concat({kit::mfc_string(u"SketchUp Model "), kit::mfc_string(u"{8.0}")}),
       "model name differs", 0, false},
      {"empty braces", concat({product, kit::mfc_string(u"{}")}), "version has no leading number", 0, false},
      {"lone brace", concat({product, kit::mfc_string(u"{")}), "version is not braced", 0, false},
      {"no braces", concat({product, kit::mfc_string(u"8.0")}), "version is not braced", 0, false},
      {"too big", concat({product, kit::mfc_string(u"{4294967296.0}")}), "version has no leading number", 0, false},
      {"space in major", concat({product, kit::mfc_string(u"{ 8.0}")}), "version has no leading number", 0, false},
      {"unpaired surrogate", concat({product, kit::mfc_string(u"{8\xD800}")}), "invalid UTF-16 text", 0, false},
      {"legacy", concat({product, kit::mfc_string(u"{8.0.3117}"), kit::bytes_of("XYZ")}), nullptr, 8, false},
      {"vff marker", concat({product, kit::mfc_string(u"{8.0.3117}"), kit::bytes_of("VFF")}), nullptr, 8, true},
      {"plus sign", concat({product, kit::mfc_string(u"{+9.1}")}), nullptr, 9, false},
      {"no dot", concat({product, kit::mfc_string(u"{21}")}), nullptr, 21, true},
  };
  for (const auto& c : cases) {
    auto parsed = header::Header::parse(view(c.input));
    if (c.error != nullptr) {
      ASSERT_FALSE(parsed) << c.label;
      EXPECT_EQ(parsed.error().text, c.error) << c.label;
    } else {
      ASSERT_TRUE(parsed) << c.label << ": " << parsed.error().text;
      EXPECT_EQ(parsed->major, c.major) << c.label;
      EXPECT_EQ(parsed->vff, c.vff) << c.label;
    }
  }
}

TEST(Header, RecordsVersionAndBodyOffset) {
  const ByteVec file = kit::vff_file("24.0.594", {});
  auto parsed = header::Header::parse(view(file));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, "24.0.594");
  EXPECT_EQ(parsed->body_offset, kit::skp_header("24.0.594").size());
  EXPECT_EQ(file[parsed->body_offset], 'V');
  auto surrogate_pair = header::mfc_string(view(kit::mfc_string(u"\U0001F600")));
  ASSERT_TRUE(surrogate_pair);
  EXPECT_EQ(surrogate_pair->first, "\xF0\x9F\x98\x80");
}

// A source whose validation fails on a chosen call.
class FlakySource final : public source::ReadAt {
 public:
  FlakySource(ByteVec bytes, int fail_on_validate) : bytes_(std::move(bytes)), fail_on_(fail_on_validate) {}
  std::uint64_t length() const override { return bytes_.size(); }
  std::expected<void, SkpError> validate() const override {
    if (++validations_ == fail_on_) return std::unexpected(SkpError{"file changed", SkpErrorKind::SourceChanged});
    return {};
  }
  std::expected<void, SkpError> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    ++reads_;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
    return {};
  }
  mutable int validations_ = 0;
  mutable int reads_ = 0;

 private:
  ByteVec bytes_;
  int fail_on_;
};

TEST(Signature, DetectsAndPassesSourceFailuresThrough) {
  FlakySource good(kit::vff_file("22.0.0", {}), 0);
  auto sig = signature::detect(good);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->version, "22.0.0");
  EXPECT_EQ(sig->major, 22u);
  EXPECT_TRUE(sig->vff);

  FlakySource empty({}, 0);
  auto none = signature::detect(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, SkpErrorKind::NotSketchUp);
  EXPECT_EQ(none.error().message, "not a SketchUp model: missing Unicode string marker");

  FlakySource changed(kit::vff_file("22.0.0", {}), 2);  // fails after the read
  auto refused = signature::detect(changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SkpErrorKind::SourceChanged);
  EXPECT_EQ(refused.error().message, "file changed");
}

TEST(Admission, ChecksCancellationSignatureAndBudgetInOrder) {
  const ByteVec skp = kit::vff_file("24.0.594", ByteVec(1000, 0));
  SkpLimits limits;
  limits.file_bytes = skp.size();

  FlakySource at_once(skp, 0);
  auto cancelled = admit(at_once, limits, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, SkpErrorKind::Cancelled);
  EXPECT_EQ(cancelled.error().message, "SketchUp reading cancelled");
  EXPECT_EQ(at_once.reads_, 0);

  FlakySource exact(skp, 0);
  auto admitted = admit(exact, limits, {});
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->size(), skp.size());

  limits.file_bytes = skp.size() - 1;
  FlakySource over(skp, 0);
  auto refused = admit(over, limits, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SkpErrorKind::ResourceLimit);
  EXPECT_EQ(refused.error().message,
            fmt::format("SketchUp file has {} bytes; the budget is {} bytes", skp.size(), skp.size() - 1));

  // Not a SketchUp file and over the budget: the signature failure wins.
  FlakySource other(ByteVec(5000, 'x'), 0);
  limits.file_bytes = 10;
  auto foreign = admit(other, limits, {});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, SkpErrorKind::NotSketchUp);

  int polls = 0;
  FlakySource late(skp, 0);
  limits.file_bytes = skp.size();
  auto after_read = admit(late, limits, [&polls] { return ++polls == 3; });
  ASSERT_FALSE(after_read);
  EXPECT_EQ(after_read.error().kind, SkpErrorKind::Cancelled);
}

TEST(ParseFailure, ChoosesKindFromCauseThenVersion) {
  auto header_of = [](const char* version) {
    static ByteVec keep;
    keep = kit::skp_header(version);
    return *header::Header::parse(view(keep));
  };
  struct Case {
    const char* version;
    std::optional<parse_error::Cause> cause;
    SkpErrorKind kind;
  };
  const Case cases[] = {
      {"26.1.0", std::nullopt, SkpErrorKind::Malformed},
      {"27.0.1", std::nullopt, SkpErrorKind::Unsupported},
      {"27.0.1", zip::ZipError::OutputLimit, SkpErrorKind::ResourceLimit},
      {"8.0", zip::ZipError::Cancelled, SkpErrorKind::Cancelled},
      {"8.0", zip::ZipError::CrcCheckFailed, SkpErrorKind::Malformed},
      {"30.0", decoded::Error{decoded::ErrorKind::ResourceLimit, "x"}, SkpErrorKind::ResourceLimit},
      {"30.0", decoded::Error{decoded::ErrorKind::Cancelled, "x"}, SkpErrorKind::Cancelled},
      {"30.0", decoded::Error{decoded::ErrorKind::Overflow, "x"}, SkpErrorKind::Unsupported},
  };
  for (const auto& c : cases) {
    SkpParseError error("boom");
    if (c.cause) {
      std::visit([&error](const auto& cause) { static_cast<void>(std::move(error).with_cause(cause)); }, *c.cause);
    }
    const auto h = header_of(c.version);
    const SkpError converted = parse_failure(h, error);
    EXPECT_EQ(converted.kind, c.kind) << c.version;
    EXPECT_EQ(converted.message, fmt::format("SketchUp {}: boom", c.version));
  }
}

TEST(ParseError, DisplaysPresentPartsInOrder) {
  SkpParseError e = SkpParseError("Failed").with_stage(parse_error::Stage::TlvWalk);
  e->record_index = 3;
  e->record_count = 7;
  e->tag = "DC05";
  EXPECT_EQ(e.display(), "Failed | stage=tlv_walk | record=3/7 | tag=DC05");
  e->offset = 0x1A2B;
  e->definition_id = -4;
  EXPECT_EQ(e.display(), "Failed | stage=tlv_walk | record=3/7 | tag=DC05 | offset=0x1a2b | definitionId=-4");
  SkpParseError index_only("Only");
  index_only->record_index = 1;
  EXPECT_EQ(index_only.display(), "Only");
  EXPECT_EQ((decoded::Error{decoded::ErrorKind::Overflow, "a \"b\""}.debug()),
            "Error { kind: Overflow, message: \"a \\\"b\\\"\" }");
}

}  // namespace
