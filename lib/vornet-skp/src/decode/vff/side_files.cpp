/*
 * Turns small XML documents and a few tagged records into decoded structs. The material, style and
 * environment readers share one path: parse the bytes into a Doc, take the first element of the
 * wanted name at any depth, then read its attributes and children through the lookup and number
 * helpers. Element names match without regard to ASCII case. The environment list and the unit
 * text come from tagged records instead, walked level by level.
 */
#include "decode/vff/side_files.hpp"

#include <charconv>
#include <cmath>

#include "decode/vff/records.hpp"
#include "decode/vff/sections_shadow.hpp"
#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::decode::vff::xml {

namespace {

using vornet::xml::Node;
constexpr vornet::xml::Budget kSideFileBudget{1'048'576, 131'072, 16'384};

// Folds ASCII letters only, by adding 32 ('M' 77 becomes 'm' 109); other bytes must be identical,
// so the result does not depend on the locale.
bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool named(const Node& node, std::string_view name) { return node.is_element() && equal_folded(node.name(), name); }

// The first element of that name below `node`, in document order.
std::optional<Node> descendant(const Node& node, std::string_view name) {
  for (auto child = node.first_child(); child; child = child->next_sibling()) {
    if (named(*child, name)) return child;
    // The search goes into a child before its next sibling, so a match nested in an earlier
    // sibling wins over a later sibling. Recursion goes as deep as the elements nest.
    if (auto found = descendant(*child, name)) return found;
  }
  return std::nullopt;
}

// Appends all matches in document order. A matching element is searched as well, so matches nested
// inside it follow it in the list.
void descendants(const Node& node, std::string_view name, std::vector<Node>& out) {
  for (auto child = node.first_child(); child; child = child->next_sibling()) {
    if (named(*child, name)) out.push_back(*child);
    descendants(*child, name, out);
  }
}

// Looks at immediate children only, for places where a deeper element of the same name must not be
// taken.
std::optional<Node> direct(const Node& node, std::string_view name) {
  for (auto child = node.first_child(); child; child = child->next_sibling()) {
    if (named(*child, name)) return child;
  }
  return std::nullopt;
}

std::optional<std::int32_t> usable_int(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = decoded::strconv::decimal_integer(*text);
  // The range is checked before narrowing: 2147483648 gives none instead of wrapping to a negative
  // number.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

double real_or_zero(const std::optional<std::string>& text) {
  if (!text) return 0.0;
  return decoded::strconv::c_stod(*text).value_or(0.0);
}

std::string text_of(const Node& node) { return node.child_text(); }

// Vertical tab is not in this set, whereas trim_unicode does remove it.
bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// The variant's inner source text: between the first unquoted '>' and the last "</".
std::string inner_source(const Doc& doc, const Node& node) {
  const auto range = node.range();
  // The range must lie inside the source, since substr throws when its start is past the end.
  if (range.end > doc.source.size() || range.start > range.end) return {};
  const std::string_view src = std::string_view(doc.source).substr(range.start, range.end - range.start);
  const auto close = src.rfind("</");
  // A self-closing element has no closing tag, so its inner text is empty.
  if (close == std::string_view::npos) return {};
  // Holds the quote character while inside an attribute value, so the '>' in a="x>y" does not end
  // the opening tag. The other kind of quote inside a value is ignored.
  char quote = 0;
  for (std::size_t i = 0; i < close; ++i) {
    const char c = src[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return std::string(trim_ascii(src.substr(i + 1, close - i - 1)));
    }
  }
  return {};
}

std::optional<decoded::records::StyleWatermark> watermark(const Node& screen) {
  decoded::records::StyleWatermark out;
  out.name = attr(screen, "name").value_or("");
  // A screen with this name yields no watermark, and the style reader leaves it out of the list.
  if (out.name == "<MODEL SPACE>") return std::nullopt;
  for (const auto& a : screen.attributes()) {
    std::string written = a.prefix.empty() ? a.local : a.prefix + ":" + a.local;
    // The plain attribute is already kept as the watermark's name. The comparison is exact, so a
    // prefixed or differently cased spelling still goes into the properties.
    if (written == "name") continue;
    out.properties[written] = a.value;
  }
  std::optional<Node> image;
  // The first image found ends the loop, whether it is a direct child or sits in an "images"
  // wrapper. A wrapper without an image leaves the search running.
  for (auto child = screen.first_child(); child && !image; child = child->next_sibling()) {
    if (named(*child, "image")) {
      image = child;
    } else if (named(*child, "images")) {
      image = direct(*child, "image");
    }
  }
  if (image) {
    out.path = attr(*image, "path").value_or("");
    out.file_name = attr(*image, "file_name").value_or("");
  }
  return out;
}

std::optional<float> trimmed_f32(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_f32(trim_unicode(*text));
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  // Length of a white-space character at `at` (0 when none).
  auto space_at = [](std::string_view t, std::size_t at) -> std::size_t {
    const auto u = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    const unsigned char c = u(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // These are UTF-8 sequences: C2 85 and C2 A0 are U+0085 and U+00A0, and E1 9A 80 is U+1680.
    // The length checks keep a sequence cut off at the end of the text from being read past it.
    if (c == 0xC2 && at + 1 < t.size() && (u(at + 1) == 0x85 || u(at + 1) == 0xA0)) return 2;
    if (c == 0xE1 && at + 2 < t.size() && u(at + 1) == 0x9A && u(at + 2) == 0x80) return 3;
    if (c == 0xE2 && at + 2 < t.size()) {
      const unsigned char b = u(at + 1), d = u(at + 2);
      if (b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
      if (b == 0x81 && d == 0x9F) return 3;
    }
    if (c == 0xE3 && at + 2 < t.size() && u(at + 1) == 0x80 && u(at + 2) == 0x80) return 3;
    return 0;
  };
  while (!s.empty()) {
    const std::size_t n = space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  for (;;) {
    bool trimmed = false;
    // The start of the last character is unknown from the end, so lengths 1 to 3 are tried, and a
    // match must reach exactly to the end. For "1" followed by C2 A0, length 1 sees A0 and fails,
    // then length 2 sees C2 A0 and removes both bytes.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (space_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return s;
}

std::optional<float> parse_f32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  // std::from_chars does not accept a leading plus, so it is removed here. A second sign is
  // refused, otherwise "+-1" would read as -1.
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  }
  // Only digits, one point, an exponent, or the words inf, infinity and nan.
  for (char c : body) {
    // Without this, from_chars would accept a nan followed by a bracketed suffix.
    if (c == '(' || c == ')' || c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
  }
  float value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Trailing characters make the whole text invalid, including white space, so callers trim first.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as a decimal parser rounds.
    const bool negative = body.front() == '-';
    const auto e_at = body.find_first_of("eE");
    const bool big = e_at == std::string_view::npos || body[e_at + 1] != '-';
    value = big ? (negative ? -INFINITY : INFINITY) : (negative ? -0.0f : 0.0f);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

std::optional<Doc> document(Bytes bytes) {
  Doc doc;
  // Node ranges are later used as offsets into this string, so it must stay unchanged as long as
  // the tree is read.
  doc.source.assign(bytes.begin(), bytes.end());
  auto parsed = vornet::xml::parse_bounded(doc.source, kSideFileBudget);
  if (!parsed) return std::nullopt;
  doc.tree = std::move(*parsed);
  return doc;
}

// An exact match on the local name wins over a folded one, wherever it stands: with ID="1" id="2",
// asking for "id" gives "2". The exact pass ignores namespaces; the folded pass takes only
// attributes without one.
std::optional<std::string> attr(const Node& node, std::string_view name) {
  if (!node.is_element()) return std::nullopt;
  for (const auto& a : node.attributes()) {
    if (a.local == name) return a.value;
  }
  for (const auto& a : node.attributes()) {
    if (a.ns.empty() && equal_folded(a.local, name)) return a.value;
  }
  return std::nullopt;
}

// Returns the material with the path of its image, which is empty when there is none. Only an
// unparsable document or a missing material element gives no result; bad single values fall back
// to defaults.
std::optional<std::pair<decoded::RawMaterial, std::string>> material(Bytes bytes) {
  auto doc = document(bytes);
  if (!doc) return std::nullopt;
  auto element = descendant(doc->tree.document(), "material");
  if (!element) return std::nullopt;
  decoded::RawMaterial m;
  m.name = attr(*element, "name").value_or("");
  if (m.name.empty()) m.name = "unknown";
  // Opacity is the complement of trans and is set only when the switch is exactly "1": trans 0.25
  // gives 0.75, and 1.5 is clamped to 0.
  if (attr(*element, "useTrans") == std::optional<std::string>("1")) {
    double trans = real_or_zero(attr(*element, "trans"));
    // std::clamp would let a NaN through, so it is replaced first.
    if (std::isnan(trans)) trans = 0.0;
    m.opacity = std::clamp(1.0 - trans, 0.0, 1.0);
  }
  // Each channel falls back to 128 by itself, so one unreadable value does not disturb the other
  // two.
  m.color = {usable_int(attr(*element, "colorRed")).value_or(128), usable_int(attr(*element, "colorGreen")).value_or(128),
             usable_int(attr(*element, "colorBlue")).value_or(128), 255};
  m.colorize_type = usable_int(attr(*element, "colorizeType")).value_or(0);
  m.type_two = attr(*element, "type") == std::optional<std::string>("2");
  if (auto texture = descendant(*element, "texture")) {
    decoded::RawTexture t;
    t.file_name = attr(*texture, "textureFilename").value_or("");
    t.x_scale = real_or_zero(attr(*texture, "xScale"));
    t.y_scale = real_or_zero(attr(*texture, "yScale"));
    m.texture = std::move(t);
  }
  std::string image_path;
  if (auto image = descendant(*element, "image")) image_path = attr(*image, "path").value_or("");
  if (auto pbr = direct(*element, "pbrmr")) {
    // Gives a factor only when its enable element reads "1" and the number lies in 0 to 1. A value
    // such as 1.2 is dropped, not clamped, which leaves the field unset.
    auto factor = [&pbr](std::string_view enable, std::string_view value) -> std::optional<float> {
      auto flag = direct(*pbr, enable);
      if (!flag || trim_unicode(text_of(*flag)) != "1") return std::nullopt;
      auto factor_node = direct(*pbr, value);
      if (!factor_node) return std::nullopt;
      auto v = parse_f32(trim_unicode(text_of(*factor_node)));
      if (!v || std::isnan(*v) || *v < 0.0f || *v > 1.0f) return std::nullopt;
      return v;
    };
    m.roughness = factor("enable_roughness", "roughnessFactor");
    m.metalness = factor("enable_metalness", "metallicFactor");
  }
  return std::pair{std::move(m), std::move(image_path)};
}

std::optional<decoded::RawStyle> style(Bytes bytes) {
  auto doc = document(bytes);
  if (!doc) return std::nullopt;
  auto element = descendant(doc->tree.document(), "style");
  if (!element) return std::nullopt;
  decoded::RawStyle s;
  s.name = attr(*element, "name").value_or("");
  s.description = attr(*element, "desc").value_or("");
  for (auto item = element->first_child(); item; item = item->next_sibling()) {
    if (!named(*item, "item")) continue;
    auto id_text = attr(*item, "id");
    auto id = id_text ? decoded::strconv::decimal_integer(*id_text) : std::nullopt;
    // Items with no child node or an id outside 0 to INT32_MAX are skipped one by one; the rest of
    // the style is still read.
    if (!id || *id < 0 || *id > INT32_MAX || !item->first_child()) continue;
    auto variant = direct(*item, "variant");
    if (!variant) continue;
    const auto item_id = static_cast<std::int32_t>(*id);
    if (item_id == 2002 || item_id == 2003) {
      if (auto v = decoded::strconv::decimal_integer(text_of(*variant))) {
        const auto bits = static_cast<std::uint64_t>(*v);
        // The number packs red in the lowest byte, then green, then blue: 65408 is hex FF80 and
        // gives red 128, green 255, blue 0.
        decoded::Rgb rgb{static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>((bits >> 8) & 0xFF),
                         static_cast<std::uint8_t>((bits >> 16) & 0xFF)};
        (item_id == 2002 ? s.color_2002 : s.color_2003) = rgb;
      }
    }
    if (item_id == 5001) {
      // A repeated item replaces the earlier watermarks instead of adding to them, just as a
      // repeated id overwrites its entry in the item map.
      s.watermarks.clear();
      std::vector<Node> screens;
      descendants(*variant, "screenimage", screens);
      for (const Node& screen : screens) {
        if (auto w = watermark(screen)) s.watermarks.push_back(std::move(*w));
      }
    }
    // Colour and watermark items are stored here too, so the map holds the source text of those as
    // well.
    decoded::records::StyleItem styled;
    styled.value_type = usable_int(attr(*variant, "type")).value_or(0);
    styled.text = inner_source(*doc, *variant);
    s.items[item_id] = std::move(styled);
  }
  return s;
}

std::optional<EnvironmentSettings> environment(Bytes bytes) {
  auto doc = document(bytes);
  if (!doc) return std::nullopt;
  auto element = descendant(doc->tree.document(), "environment");
  if (!element) return std::nullopt;
  EnvironmentSettings out;
  std::optional<std::string> source = attr(*element, "ibl_filename");
  // An empty attribute counts as missing and lets the image element supply the name. There,
  // file_name is used only when path is absent, not when it is empty.
  if (!source || source->empty()) {
    source.reset();
    if (auto image = direct(*element, "ibl_image")) {
      source = attr(*image, "path");
      if (!source) source = attr(*image, "file_name");
    }
  }
  if (source) {
    // Keeps what follows the last slash or backslash: "a\b/sky.hdr" gives "sky.hdr". The names "."
    // and ".." are refused because they mean directories.
    const auto cut = source->find_last_of("/\\");
    std::string last = cut == std::string::npos ? *source : source->substr(cut + 1);
    if (last != "." && last != "..") out.ibl_file_name = std::move(last);
  }
  // Three outcomes: true for "1", false for "0", and none for other text, which makes the lighting
  // below stay unset.
  auto flag = [&element](std::string_view name) -> std::optional<bool> {
    auto v = attr(*element, name);
    if (v == std::optional<std::string>("1")) return true;
    if (v == std::optional<std::string>("0")) return false;
    return std::nullopt;
  };
  auto ibl = flag("ibl_enabled");
  auto skybox = flag("skybox_enabled");
  auto rotation = trimmed_f32(attr(*element, "rotation_angle"));
  auto skybox_gain = trimmed_f32(attr(*element, "skybox_gain"));
  auto reflection_gain = trimmed_f32(attr(*element, "reflection_gain"));
  auto gain_ok = [](const std::optional<float>& g) { return g && std::isfinite(*g) && *g >= 0.0f; };
  // Lighting is set as a whole or not at all; one missing, non-finite or negative gain is enough
  // to leave it out, while the file name is kept.
  if (ibl && skybox && rotation && std::isfinite(*rotation) && gain_ok(skybox_gain) && gain_ok(reflection_gain)) {
    // std::fmod keeps the sign of its first argument, hence the added turn: -90 becomes 270, and
    // 725 becomes 5.
    float degrees = std::fmod(*rotation, 360.0f);
    if (degrees < 0) degrees += 360.0f;
    out.lighting = vornet_skp::environments::Lighting{*ibl, *skybox, degrees, *skybox_gain, *reflection_gain};
  }
  return out;
}

}  // namespace vornet_skp::decode::vff::xml

namespace vornet_skp::decode::vff::environments {

// Appends to the list and sets the active id, which the caller owns. A framing error in a nested
// sequence ends only that sequence, and the walk goes on with the next record outside it.
void collect(Bytes payload, std::vector<decoded::RawEnvironment>& list, std::optional<std::int64_t>& active) {
  records::Records top(payload, 0);
  for (;;) {
    auto r = top.next();
    if (!r || !*r) return;
    if ((*r)->tag.as_str() != "1879" || (*r)->payload.empty()) continue;
    records::Records children((*r)->payload, 0);
    for (;;) {
      auto c = children.next();
      if (!c || !*c) break;
      const auto tag = (*c)->tag.as_str();
      if (tag == "1A79") {
        // The last such record decides, and an unusable payload resets the id to none.
        active = short_id((*c)->payload);
      } else if (tag == "1979") {
        records::Records entries((*c)->payload, 0);
        for (;;) {
          auto e = entries.next();
          if (!e || !*e) break;
          if ((*e)->tag.as_str() != "0C7B") continue;
          const Bytes body = (*e)->payload;
          auto identity = records::first_field(body, "DC05");
          if (!identity) continue;
          auto id_bytes = records::first_field(*identity, "DE05");
          auto id = id_bytes ? short_id(*id_bytes) : std::nullopt;
          // An entry without a readable id is left out, even if it has a name.
          if (!id) continue;
          decoded::RawEnvironment env;
          env.id = *id;
          if (auto name = records::first_field(body, "0D7B")) env.name = decoded::text(*name);
          if (auto place = records::first_field(body, "0E7B"); place && !place->empty()) {
            if (auto path_bytes = records::first_field(*place, "3421")) {
              const std::string path = decoded::text(*path_bytes);
              constexpr std::string_view kPrefix = "environments/";
              if (path.size() >= 13 && path.starts_with(kPrefix)) {
                // The folder is what lies between the prefix and the last slash:
                // "environments/sky/a.hdr" gives "sky". With no further slash it stays empty and
                // the name is used below.
                const std::string rest = path.substr(kPrefix.size());
                const auto slash = rest.rfind('/');
                if (slash != std::string::npos) env.folder = rest.substr(0, slash);
              }
            }
          }
          if (env.folder.empty()) env.folder = env.name;
          list.push_back(std::move(env));
        }
      }
    }
  }
}

}  // namespace vornet_skp::decode::vff::environments

namespace vornet_skp::decode::vff::metadata {

// Goes down through nested 6400 records and reads the units at the innermost level reached. A 6D00
// beside a 6400 is ignored, because the nested record is tried first.
std::optional<std::string> read_meta_units(Bytes bytes) {
  Bytes level = bytes;
  for (int descents = 0;; ++descents) {
    if (auto inner = records::first_field(level, "6400")) {
      // Up to 64 levels are entered; one more gives no result, which bounds the work on deeply
      // nested input.
      if (descents == 64) return std::nullopt;
      level = *inner;
      continue;
    }
    if (auto units = records::first_field(level, "6D00")) return decoded::text(*units);
    return std::nullopt;
  }
}

}  // namespace vornet_skp::decode::vff::metadata
