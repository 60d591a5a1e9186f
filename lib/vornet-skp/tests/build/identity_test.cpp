// Identities, affine helpers and face lookup.
#include <gtest/gtest.h>

#include "vornet-skp/build/axes.hpp"
#include "vornet-skp/build/faces.hpp"
#include "vornet-skp/build/identity.hpp"

namespace {

using namespace vornet_skp;

TEST(Identity, HashedExamples) {
  // Literal digests pin the hash: a change to the label handling or byte order breaks these
  // strings even if the hasher still agrees with itself.
  EXPECT_EQ(identity::hashed("path").to_string(), "626abc8e-0775-8170-4fd9-83af98f416f7");
  EXPECT_EQ(identity::Hasher("material").u64(0).finish().to_string(), "80a80aae-43a4-586c-9781-ffeeea6fb6ba");
  EXPECT_EQ(identity::guid("abc").to_string(), "dcf08a21-9133-1137-439b-65cd0e49428d");
  // "abc" is not 32 hex digits, so guid hashes the text under the "guid" label. The result
  // therefore equals the hand-built Hasher chain.
  EXPECT_EQ(identity::guid("abc"), identity::Hasher("guid").text("abc").finish());
  // Parts are concatenated with nothing between them.
  EXPECT_EQ(identity::Hasher("mesh").text("ab").text("c").finish(), identity::Hasher("mesh").text("abc").finish());
  EXPECT_NE(identity::Hasher("mesh").text("abc").finish(), identity::Hasher("mesh").text("abd").finish());
}

TEST(Identity, GuidTextForms) {
  const auto braced = identity::guid("{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  EXPECT_EQ(braced.to_string(), "0123abcd-4567-89ef-0123-456789abcdef");
  EXPECT_EQ(braced.bytes[0], 0x01);
  // Case, hyphens and braces carry no meaning, wherever they stand. The last form has a misplaced
  // hyphen and a lone closing brace, yet its 32 hex digits still give the same id.
  for (const char* same : {"0123abcd-4567-89ef-0123-456789abcdef", "0123ABCD456789EF0123456789ABCDEF",
                           "{0123abcd456789ef0123456789abcdef}", "0-123abcd456789ef0123456789abcdef}"}) {
    EXPECT_EQ(identity::guid(same), braced) << same;
  }
  // Near misses fall back to hashing the raw text: 31 digits, 33 digits, an inner space, nothing,
  // a "g", and 30 digits plus a two-byte character. That last one is 32 bytes long, so a length
  // test alone would accept it.
  for (const char* hashed : {"0123abcd456789ef0123456789abcde", "0123abcd456789ef0123456789abcdef0",
                             "0123abcd 456789ef0123456789abcdef", "", "0123abcd456789ef0123456789abcdeg",
                             "0123abcd456789ef0123456789abcd\xc3\xa9"}) {
    EXPECT_EQ(identity::guid(hashed), identity::Hasher("guid").text(hashed).finish()) << hashed;
  }
}

TEST(Axes, ApplyAndCompose) {
  const axes::Point p{1.5, -2, 3};
  EXPECT_EQ(axes::apply(axes::kIdentity, p), p);
  const axes::Rows a{{{2, 1, 0, 5}, {0, 3, 1, 6}, {1, 0, 4, 7}}};
  // t shifts x by 1, so composing adds the first column of a to its translation: (5, 6, 7) becomes
  // (7, 6, 8). The 3x3 part stays as it was.
  const axes::Rows t{{{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const auto c = axes::compose(a, t);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c[i][3], a[i][3] + a[i][0]);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(c[i][j], a[i][j]);
  }
  // B acts first: apply(A·B, p) == apply(A, apply(B, p)).
  const axes::Rows b{{{0, -1, 0, 2}, {1, 0, 0, -1}, {0, 0, 2, 0.5}}};
  const auto ab = axes::apply(axes::compose(a, b), p);
  const auto step = axes::apply(a, axes::apply(b, p));
  for (std::size_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(ab[k], step[k]);
}

TEST(Faces, RunLookup) {
  faces::Faces lookup;
  const auto mesh = identity::hashed("mesh");
  auto m = [](const char* name) { return std::make_shared<const faces::FaceMaterials>(faces::FaceMaterials{name, {}}); };
  // A run holds its materials, first triangle and side, and reaches up to the start of the next
  // run: a covers 0 to 3, b covers 4 to 9, and c is open-ended, so even 500 finds it. Runs are
  // listed by ascending start.
  lookup.runs[mesh] = {{m("a"), 0, 0}, {m("b"), 4, 1}, {m("c"), 10, 2}};
  const std::vector<std::pair<std::uint64_t, std::string>> cases{{3, "a"}, {4, "b"}, {9, "b"}, {10, "c"}, {500, "c"}};
  for (const auto& [triangle, name] : cases) {
    const auto hit = lookup.at(mesh, triangle);
    ASSERT_TRUE(hit) << triangle;
    EXPECT_EQ(hit->materials->front, name) << triangle;
  }
  EXPECT_EQ(lookup.at(mesh, 4)->side, 1);
  // Two runs starting at 4 mean the earlier one covers no triangles, so the later one must win.
  lookup.runs[mesh] = {{m("a"), 0, 0}, {m("empty"), 4, 0}, {m("c"), 4, 0}};
  EXPECT_EQ(lookup.at(mesh, 4)->materials->front, "c");
  EXPECT_FALSE(lookup.at(identity::hashed("other"), 0));
  lookup.runs[mesh].clear();
  EXPECT_FALSE(lookup.at(mesh, 0));
  // Triangle 2 lies before the first run, so there is no hit rather than the nearest run.
  lookup.runs[mesh] = {{m("late"), 5, 0}};
  EXPECT_FALSE(lookup.at(mesh, 2));
}

}  // namespace
