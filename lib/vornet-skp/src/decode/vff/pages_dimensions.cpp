/*
 * Turns page records into pages with their cameras, and finds dimensions by searching the model's
 * raw bytes for their two-byte tag. Both go through Listing, which checks one level of records at
 * a time, so damage inside one level empties that level and leaves its neighbours readable. A
 * dimension's end either stores its point or names a vertex, and perhaps an instance, by id;
 * endpoint resolves these through two maps keyed by hex ids. The tree walks at the end of the file
 * fill those maps, and must have run before parse_dimensions or such ends stay unresolved and
 * their dimensions are dropped.
 */
#include "decode/vff/pages_dimensions.hpp"

#include <cstring>

#include "decode/vff/geometry.hpp"
#include "decode/vff/sections_shadow.hpp"
#include "le.hpp"
#include "vornet-skp/decoded/strconv.hpp"
#include "vornet-skp/decoded/transforms.hpp"

namespace vornet_skp::decode::vff::pages_dimensions {

namespace {

using records::Field;

// A flat listing of a payload's records, checked once and read in place: any
// malformed child (short header, overrun, tag 0) makes the whole listing empty.
// It holds views only, so listing a large payload allocates nothing.
class Listing {
 public:
  explicit Listing(Bytes payload, std::uint64_t* steps = nullptr) : payload_(payload) {
    std::size_t at = 0;
    while (at < payload.size()) {
      if (steps != nullptr) ++*steps;
      // The order matters: the size test comes first so that reading the length stays in bounds
      // and the subtraction of 6 cannot wrap. With 10 bytes left, a length of 4 fits and a length
      // of 5 empties the listing.
      if (payload.size() - at < 6 || le::u32(payload, at + 2) > payload.size() - at - 6 ||
          (payload[at] == 0 && payload[at + 1] == 0)) {
        payload_ = {};
        return;
      }
      at += 6 + static_cast<std::size_t>(le::u32(payload, at + 2));
    }
  }

  class Iterator {
   public:
    // Does no bounds checks of its own and relies on the constructor having walked the same bytes;
    // it must not be dereferenced or advanced at the end.
    explicit Iterator(Bytes rest) : rest_(rest) {}
    Field operator*() const {
      return Field{Tag::from_bytes(rest_[0], rest_[1]), rest_.subspan(6, le::u32(rest_, 2))};
    }
    Iterator& operator++() {
      rest_ = rest_.subspan(6 + static_cast<std::size_t>(le::u32(rest_, 2)));
      return *this;
    }
    // Comparing the sizes left is enough because both iterators run over the same payload, and the
    // end iterator has nothing left.
    bool operator!=(const Iterator& other) const { return rest_.size() != other.rest_.size(); }

   private:
    Bytes rest_;
  };

  [[nodiscard]] bool empty() const { return payload_.empty(); }
  [[nodiscard]] Iterator begin() const { return Iterator(payload_); }
  [[nodiscard]] Iterator end() const { return Iterator(payload_.subspan(payload_.size())); }

 private:
  Bytes payload_;
};

Listing listing(Bytes payload, std::uint64_t* steps = nullptr) { return Listing(payload, steps); }

// The earliest match wins when a tag is repeated. The tag is written as four upper-case hex digits
// in file byte order, so the bytes CD 5B are "CD5B". The field returned is a view of the payload
// and may outlive the listing.
std::optional<Field> first(const Listing& list, std::string_view tag) {
  for (const Field f : list) {
    if (f.tag.as_str() == tag) return f;
  }
  return std::nullopt;
}

std::optional<decoded::Point> triple(const std::optional<Field>& f) {
  // Three 8-byte doubles; a payload of another size counts as absent instead of being read in
  // part.
  if (!f || f->payload.size() != 24) return std::nullopt;
  return decoded::Point{le::f64(f->payload, 0), le::f64(f->payload, 8), le::f64(f->payload, 16)};
}

// The key of an entity from its 1500 payload: the 1502 inside when well formed, else the whole payload.
std::string entity_key(Bytes identity) {
  // The result has to equal the hex of the bare id bytes that endpoint looks up, which is why the
  // DE05 header is stripped here. Only the first record is examined.
  records::Records it(identity, 0);
  auto r = it.next();
  if (r && *r && (*r)->tag.as_str() == "DE05") return hex_upper((*r)->payload);
  return hex_upper(identity);
}

const flat::Node* find_in_subtree(const flat::Node& node, std::uint16_t tag) {
  return flat::find(flat::children(node), tag);
}

// The position of the next 0xCC byte (the first of a dimension tag) at or after
// `at`, or the size: memchr skips the bytes that cannot start one.
std::size_t next_marker(Bytes model, std::size_t at) {
  // Needs `at` to be no larger than the size, or the length given to memchr would wrap; the loop
  // conditions of both callers see to that.
  const void* found = std::memchr(model.data() + at, 0xCC, model.size() - at);
  return found == nullptr ? model.size() : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - model.data());
}

// Follows 0852 to one of two forms: a point stored in 0A52, or an attachment through 0B52, FC53
// and FD53 to a vertex id. A missing link or an unknown vertex gives nullopt, and the caller then
// drops the dimension. Every listing adds to `steps`, so the nested records count against the
// scan's budget too.
std::optional<decoded::Point> endpoint(Bytes payload, const VertexPositions& vertices,
                                       const InstanceTransforms& instances, std::uint64_t& steps) {
  const auto outer = listing(payload, &steps);
  auto anchor = first(outer, "0852");
  if (!anchor) return std::nullopt;
  const auto fields = listing(anchor->payload, &steps);
  auto kind = first(fields, "0952");
  // A kind of 1 settles the choice: the point is returned as stored, with no instance transform,
  // and if 0A52 is missing or malformed the attachment is not tried instead.
  if (kind && kind->payload.size() == 4 && le::u32(kind->payload, 0) == 1) {
    return triple(first(fields, "0A52"));
  }
  auto attached = first(fields, "0B52");
  if (!attached) return std::nullopt;
  const auto attached_list = listing(attached->payload, &steps);
  auto vertex_ref = first(attached_list, "FC53");
  if (!vertex_ref) return std::nullopt;
  const auto refs = listing(vertex_ref->payload, &steps);
  auto vertex = first(refs, "FD53");
  if (!vertex) return std::nullopt;
  auto position = vertices.find(hex_upper(vertex->payload));
  if (position == vertices.end()) return std::nullopt;
  // The holder is a length byte and that many id bytes: 02 A1 B2 looks up the key "A1B2". A bad
  // length, an unknown instance or an empty transform is no failure; the vertex position is then
  // returned untransformed.
  if (auto holder = first(refs, "FE53"); holder && !holder->payload.empty()) {
    const std::size_t n = holder->payload[0];
    if (n >= 1 && n <= holder->payload.size() - 1) {
      auto transform = instances.find(hex_upper(holder->payload.subspan(1, n)));
      if (transform != instances.end() && !transform->second.empty()) {
        return decoded::transforms::transform_point(transform->second, position->second);
      }
    }
  }
  return position->second;
}

}  // namespace

// A malformed item ends the list, and the ids read before it are kept. The bytes 02 34 12 01 07
// give 0x1234 and then 7; a following 00 would stop the loop there.
std::vector<decoded::Id> id_list(Bytes payload) {
  std::vector<decoded::Id> out;
  std::size_t at = 0;
  while (at < payload.size()) {
    const std::size_t n = payload[at];
    if (n == 0 || n > 8 || payload.size() - at - 1 < n) break;
    std::uint64_t v = 0;
    // The cast must come before the shift, since a byte promoted to int could not be shifted by up
    // to 56 bits.
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(payload[at + 1 + i]) << (8 * i);
    out.push_back(static_cast<decoded::Id>(v));
    at += 1 + n;
  }
  return out;
}

// Fields are read independently: one that is missing or has the wrong size leaves its member as
// RawCamera initialises it, and a malformed payload leaves all of them so.
decoded::RawCamera parse_camera(Bytes payload) {
  decoded::RawCamera camera;
  const auto list = listing(payload);
  if (list.empty()) return camera;
  camera.eye = triple(first(list, "BD34"));
  camera.target = triple(first(list, "BE34"));
  camera.up = triple(first(list, "BF34"));
  if (auto fov = first(list, "C434"); fov && fov->payload.size() == 8) {
    camera.field_of_view = le::f64(fov->payload, 0);
  }
  if (auto second = first(list, "C334"); second && second->payload.size() == 8) {
    camera.second_real = le::f64(second->payload, 0);
  }
  if (auto ortho = first(list, "C234"); ortho && !ortho->payload.empty()) {
    // The sense is inverted: a zero byte means orthographic.
    camera.orthographic = ortho->payload[0] == 0;
  }
  return camera;
}

std::vector<decoded::RawPage> parse_pages(const TlvNode* document) {
  if (document == nullptr) return {};
  return parse_page_list(document->payload);
}

// Walks 606D groups, their 616D lists and the 4871 records in those, appending pages in stored
// order. The selected page's id belongs to the group, so it is fetched once before the group's
// lists are walked.
std::vector<decoded::RawPage> parse_page_list(Bytes document) {
  std::vector<decoded::RawPage> pages;
  for (const Field group : listing(document)) {
    if (group.tag.as_str() != "606D") continue;
    const auto group_list = listing(group.payload);
    auto selected_ref = first(group_list, "626D");
    for (const Field page_list : group_list) {
      if (page_list.tag.as_str() != "616D") continue;
      for (const Field page_record : listing(page_list.payload)) {
        if (page_record.tag.as_str() != "4871") continue;
        const auto fields = listing(page_record.payload);
        if (fields.empty()) continue;
        decoded::RawPage page;
        if (auto header = first(fields, "546F")) {
          const auto header_list = listing(header->payload);
          if (auto name = first(header_list, "556F")) page.name = decoded::text(name->payload);
          if (auto identity = first(header_list, "DC05")) {
            const auto identity_list = listing(identity->payload);
            if (auto id = first(identity_list, "DE05"); id && selected_ref) {
              // The sizes are compared first because this form of std::equal reads as many bytes
              // from the second range as the first one has.
              page.selected = id->payload.size() == selected_ref->payload.size() &&
                              std::equal(id->payload.begin(), id->payload.end(), selected_ref->payload.begin());
            }
          }
        }
        if (auto view = first(fields, "4A71")) {
          const auto view_list = listing(view->payload);
          if (auto camera = first(view_list, "BC34")) page.camera = parse_camera(camera->payload);
        }
        std::uint32_t flags = 0;
        if (auto f = first(fields, "4971"); f && f->payload.size() >= 4) flags = le::u32(f->payload, 0);
        // With bit 0x40 set the list is assigned even if 5171 is missing, as an empty one; without
        // the bit 5171 is ignored and the member keeps its initial state.
        if (flags & 0x40) {
          auto planes = first(fields, "5171");
          page.section_plane_ids = planes ? id_list(planes->payload) : std::vector<decoded::Id>{};
        }
        // Only the presence of 5B71 counts, its payload is not read. The size test on 5A71 has to
        // precede the dereference of short_id's result; an id that is missing, empty or longer
        // than 8 bytes is recorded as StoredWithoutId.
        if (first(fields, "5B71")) {
          auto env = first(fields, "5A71");
          if (env && !env->payload.empty() && env->payload.size() <= 8) {
            page.environment_ref = {decoded::EnvironmentRef::State::Id, *short_id(env->payload)};
          } else {
            page.environment_ref = {decoded::EnvironmentRef::State::StoredWithoutId, 0};
          }
        }
        if (auto shadow_record = first(fields, "4E71")) page.shadow_time = shadow::time(shadow_record->payload);
        // The two separate bits take precedence over the combined bit 0x10. Flags of 0x90 set the
        // first member to true and the second to false, while 0x10 alone sets both to true.
        if (flags & 0x180) {
          page.hide_entities_first = (flags & 0x80) != 0;
          page.hide_entities_second = (flags & 0x100) != 0;
        } else if (flags & 0x10) {
          page.hide_entities_first = page.hide_entities_second = true;
        }
        if (auto hidden = first(fields, "4B71")) page.hidden_entity_ids = id_list(hidden->payload);
        if (auto layers = first(fields, "5071")) page.hidden_layer_ids = id_list(layers->payload);
        pages.push_back(std::move(page));
      }
    }
  }
  return pages;
}

// Tries every place where the tag bytes occur, whether or not a record really starts there, and
// lets the length, the framing and the resolved ends weed out chance matches. The search resumes
// one byte further on, not after the record, so a dimension nested inside another candidate is
// found as well. When cancelled or out of budget it returns what it has found so far and sets the
// matching flag in `scan`.
std::vector<decoded::RawDimension> parse_dimensions(Bytes model, const VertexPositions& vertices,
                                                    const InstanceTransforms& instances, DimensionScan& scan) {
  std::vector<decoded::RawDimension> out;
  // Every real dimension costs a handful of headers; the budget allows far more than
  // a genuine model needs while keeping a hostile one linear in its size.
  const std::uint64_t budget = scan.step_budget != 0 ? scan.step_budget : model.size() + 1'048'576;
  constexpr std::uint64_t kPollEvery = 4096;  // hits or listed headers between cancellation checks
  std::uint64_t steps = 0;
  std::uint64_t hits = 0;
  std::uint64_t next_poll = 0;
  if (model.size() < 2) return out;
  for (std::size_t at = 0; at + 2 <= model.size(); ++at) {
    at = next_marker(model, at);
    if (at + 2 > model.size()) break;
    if (model[at + 1] != 0x5B) continue;
    // Hits and steps both drive the polling, since many hits may list nothing and one hit may list
    // a great deal. The first hit polls at once; with no steps taken by then, the next poll comes
    // at 4097.
    if (++hits >= next_poll || steps >= next_poll) {
      if (cancelled(scan.cancel)) {
        scan.cancelled = true;
        return out;
      }
      next_poll = std::max(hits, steps) + kPollEvery;
    }
    // Tested between candidates, so the one in progress is finished and `steps` can end above the
    // budget.
    if (steps >= budget) {
      scan.exhausted = true;
      return out;
    }
    if (model.size() - at < 6) continue;
    const std::uint32_t length = le::u32(model, at + 2);
    // Keep these bounds the same as in has_dimension_candidates; if that check were stricter, it
    // would deny dimensions this search can find.
    if (length < 40 || length > model.size() - at - 6) continue;
    const auto fields = listing(model.subspan(at + 6, length), &steps);
    if (fields.empty()) continue;
    auto start_field = first(fields, "CD5B");
    auto end_field = first(fields, "CE5B");
    if (!start_field || !end_field) continue;
    auto start = endpoint(start_field->payload, vertices, instances, steps);
    if (!start) continue;
    auto end = endpoint(end_field->payload, vertices, instances, steps);
    if (!end) continue;
    decoded::RawDimension dimension;
    dimension.start = *start;
    dimension.end = *end;
    dimension.first_vector = triple(first(fields, "CF5B"));
    dimension.second_vector = triple(first(fields, "D05B"));
    // Must stay ahead of the D15B step, which passes the distance on to constrained_offset_vector.
    if (auto d = first(fields, "D25B"); d && d->payload.size() == 8) {
      dimension.offset_distance = le::f64(d->payload, 0);
    }
    if (auto mode = first(fields, "D15B");
        mode && mode->payload.size() == 4 && dimension.first_vector && dimension.second_vector) {
      dimension.offset = decoded::records::constrained_offset_vector(
          static_cast<std::int32_t>(le::u32(mode->payload, 0)), *dimension.first_vector, *dimension.second_vector,
          dimension.offset_distance);
    }
    out.push_back(std::move(dimension));
  }
  return out;
}

bool has_dimension_candidates(Bytes model) {
  for (std::size_t at = 0; at + 6 <= model.size(); ++at) {
    at = next_marker(model, at);
    if (at + 6 > model.size()) break;
    if (model[at + 1] != 0x5B) continue;
    const std::uint32_t length = le::u32(model, at + 2);
    if (length >= 40 && length <= model.size() - at - 6) return true;
  }
  return false;
}

void vertex_position_at(const flat::Node& node, VertexPositions& positions) {
  if (!node.is(flat::tag("C409"))) return;
  const flat::Node* identity = find_in_subtree(node, flat::tag("DC05"));
  const flat::Node* position = find_in_subtree(node, flat::tag("C509"));
  if (identity && position && position->size == 24) {
    // A later vertex with the same key replaces the earlier position.
    positions[entity_key(identity->payload())] = {le::f64(position->payload(), 0), le::f64(position->payload(), 8),
                                                  le::f64(position->payload(), 16)};
  }
}

std::vector<double> instance_transform_at(const flat::Node& node, const std::vector<double>& parent,
                                          InstanceTransforms& transforms) {
  // An instance without an identity gets no map entry, but its transform is still returned so that
  // its subtree inherits it.
  std::optional<std::string> key;
  if (const flat::Node* element = find_in_subtree(node, flat::tag("D007"))) {
    if (const flat::Node* identity = find_in_subtree(*element, flat::tag("DC05"))) {
      key = entity_key(identity->payload());
    }
  }
  std::vector<double> combined;
  const flat::Node* own = find_in_subtree(node, flat::tag("6619"));
  // 104 bytes are 13 doubles. An own transform that is missing or of another size leaves the
  // parent's in force unchanged.
  if (own && own->size == 104) {
    std::vector<double> values(13);
    for (std::size_t i = 0; i < 13; ++i) values[i] = le::f64(own->payload(), 8 * i);
    // The parent is the left operand; matrix products depend on the order, so the two cannot be
    // swapped.
    combined = decoded::transforms::multiply_matrices(parent, values);
  } else {
    combined = parent;
  }
  if (key) transforms[*key] = combined;
  return combined;
}

void instance_transforms(const flat::Node& node, const std::vector<double>& parent, InstanceTransforms& transforms) {
  // Instances are rare among the nodes: the subtree is scanned for the next one,
  // which then passes its own transform on to its subtree.
  for (const flat::Node* n = &node; n != node.end();) {
    if (!n->is(flat::tag("6419"))) {
      ++n;
      continue;
    }
    const std::vector<double> combined = instance_transform_at(*n, parent, transforms);
    // Recursion happens only at instances, so its depth follows how deeply they are nested. For B
    // inside A, B receives the parent combined with A and then adds its own.
    for (const flat::Node& child : flat::children(*n)) instance_transforms(child, combined, transforms);
    // Jumps past the whole subtree, which the recursion has just covered; stepping into it would
    // visit nested instances again with the wrong parent.
    n = n->end();
  }
}

namespace scan_vertex_positions {
void visit(const TlvNode& node, VertexPositions& positions) {
  flat::Tree tree;
  // Lays the decoded tree out flat so that one linear pass reaches the nodes at every depth.
  tree.assign(std::span<const TlvNode>(&node, 1));
  for (const flat::Node* n = tree.all().first; n != tree.all().last; ++n) vertex_position_at(*n, positions);
}
}  // namespace scan_vertex_positions

namespace scan_instance_transforms {
void visit(const TlvNode& node, const std::vector<double>& parent, InstanceTransforms& transforms) {
  flat::Tree tree;
  tree.assign(std::span<const TlvNode>(&node, 1));
  instance_transforms(tree.root(), parent, transforms);
}
}  // namespace scan_instance_transforms

}  // namespace vornet_skp::decode::vff::pages_dimensions
