// The decoded geometry maps: ordered by id whatever the insertion order, with
// nodes that stay valid as the maps are copied, moved, swapped and emptied.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "vornet-skp/decoded/model.hpp"

namespace {

using namespace vornet_skp::decoded;

RawFace face_of(Id id) {
  RawFace face;
  face.loops = {{{id, 1}, {id + 1, -1}}};
  face.layer_text = "layer of face number " + std::to_string(id);  // past the short-string size
  return face;
}

void expect_faces(const IdMap<RawFace>& faces, Id first, Id last) {
  ASSERT_EQ(faces.size(), static_cast<std::size_t>(last - first + 1));
  Id expected = first;
  for (const auto& [id, face] : faces) {
    ASSERT_EQ(id, expected++);
    ASSERT_EQ(face.loops.size(), 1u);
    EXPECT_EQ(face.loops[0][1].edge, id + 1);
    EXPECT_EQ(face.layer_text, "layer of face number " + std::to_string(id));
  }
}

TEST(IdMaps, OrderedAndValidThroughCopiesMovesAndSwaps) {
  std::optional<GeometryBuilder> source(std::in_place);
  // Ids arrive out of order, twice over: the later value replaces the earlier.
  for (Id id = 999; id >= 0; id -= 2) source->faces.insert_or_assign(source->faces.end(), id, RawFace{});
  for (Id id = 0; id < 1000; ++id) source->faces.insert_or_assign(source->faces.end(), id, face_of(id));
  for (Id id = 0; id < 300; ++id) source->vertices[id] = Point{double(id), 0, 0};
  expect_faces(source->faces, 0, 999);

  GeometryBuilder copy = *source;
  GeometryBuilder moved = std::move(*source);
  source.reset();  // the moved nodes came from the source's pool
  expect_faces(moved.faces, 0, 999);
  expect_faces(copy.faces, 0, 999);

  // Freed nodes are reused by later ones; the copy is untouched by this.
  for (Id id = 0; id < 500; ++id) moved.faces.erase(id);
  for (Id id = 1000; id < 1500; ++id) moved.faces[id] = face_of(id);
  expect_faces(moved.faces, 500, 1499);
  expect_faces(copy.faces, 0, 999);

  std::swap(moved.faces, copy.faces);
  expect_faces(copy.faces, 500, 1499);
  {
    GeometryBuilder assigned;
    assigned.faces[5] = face_of(5);
    assigned = copy;  // element copies into the target's own pool
    copy = GeometryBuilder{};
    expect_faces(assigned.faces, 500, 1499);
    moved.faces = std::move(assigned.faces);
  }
  expect_faces(moved.faces, 500, 1499);
  ASSERT_EQ(moved.vertices.size(), 300u);
  EXPECT_EQ(moved.vertices.at(299)[0], 299.0);
  EXPECT_TRUE(copy.faces.empty());
}

}  // namespace
