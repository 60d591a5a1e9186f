// Published times and flags, and the producer format of a metadata XML. The
// time readers never fail their caller: an invalid value is absent and leaves
// an issue in the caller's list.
#include <array>

#include "../numbers.hpp"
#include "common.hpp"
#include "vornet-bimx/format.hpp"
#include "vornet-bimx/metadata/published.hpp"

namespace vornet::bimx::metadata {

using namespace detail;

namespace published_time {

namespace {

// Ties the issue to the element's byte range but sets no path, since the element alone does not
// tell which member it came from.
void note(std::vector<Issue>& issues, const xml::Node& element, std::string message) {
  Issue issue = error::make(IssueKind::Malformed, std::move(message));
  const auto r = element.range();
  issue.range = ByteRange{r.start, r.end};
  issues.push_back(std::move(issue));
}

// Passes an absent attribute on as nullopt, so callers can treat absent and unparseable alike when
// a full set of values is needed.
std::optional<std::uint16_t> u16(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return parse_unsigned<std::uint16_t>(*text);
}

}  // namespace

// Absent and invalid both return nullopt; only the added issue tells them apart. The text is not
// trimmed, so " 1" is invalid.
std::optional<bool> flag(const xml::Node& element, std::string_view name, std::vector<Issue>& issues) {
  const auto text = xml::attribute(element, name);
  if (!text) return std::nullopt;
  if (*text == "0") return false;
  if (*text == "1") return true;
  note(issues, element, "Invalid " + std::string(name) + " flag");
  return std::nullopt;
}

// Accepts one fixed layout of 19 characters. A value with a trailing Z or fractional seconds is
// longer and is therefore reported, not cut.
std::optional<vornet::model::LocalDateTime> sun_date_time(const xml::Node& element, std::vector<Issue>& issues) {
  const auto text = xml::attribute(element, "sunDateTime");
  if (!text) return std::nullopt;
  const std::string_view t = *text;
  // Must be called only once the length is known, because substr throws when at lies past the end.
  // The digit test also rules out signs and spaces. "2024" builds up as 2, 20, 202, 2024.
  auto field = [&](std::size_t at, std::size_t n) -> std::optional<unsigned> {
    const auto part = t.substr(at, n);
    if (!all_digits(part)) return std::nullopt;
    unsigned v = 0;
    for (char c : part) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
  };
  // The length test stands first so that the fixed positions after it exist.
  if (t.size() == 19 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':') {
    const auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2), s = field(17, 2);
    // Four digits give at most 9999 and two digits at most 99, so the narrowing casts lose
    // nothing. Whether the parts form a real date and time, such as month 13, is left to
    // LocalDateTime::valid.
    if (y && mo && d && h && mi && s)
      if (auto v = vornet::model::LocalDateTime::valid(static_cast<std::uint16_t>(*y), static_cast<std::uint8_t>(*mo),
                                               static_cast<std::uint8_t>(*d), static_cast<std::uint8_t>(*h),
                                               static_cast<std::uint8_t>(*mi), static_cast<std::uint8_t>(*s)))
        return v;
  }
  note(issues, element, "Invalid or unsupported sunDateTime; need YYYY-MM-DDTHH:MM:SS");
  return std::nullopt;
}

// Neither attribute means no date and no issue; one without the other is reported as incomplete.
std::optional<vornet::model::OrdinalDate> project_ordinal(const xml::Node& element, std::vector<Issue>& issues) {
  const auto day = xml::attribute(element, "dayOfYear"), minute = xml::attribute(element, "minuteOfDay");
  if (!day && !minute) return std::nullopt;
  const auto d = u16(day), m = u16(minute);
  // 1439 is 23 * 60 + 59, the last minute of a day. Day 366 passes for any project, since no year
  // is looked at here.
  if (d && m && *d <= 366 && *m <= 1439) return vornet::model::OrdinalDate{*d, *m};
  note(issues, element, "Invalid or incomplete project dayOfYear/minuteOfDay");
  return std::nullopt;
}

// Needs all six components or none. None is silent; a partial set, a number that does not parse or
// a combination that LocalDateTime::valid refuses adds one issue for the element.
std::optional<vornet::model::LocalDateTime> project_calendar(const xml::Node& element, std::vector<Issue>& issues) {
  static constexpr std::array<const char*, 6> kNames{"year", "month", "day", "hour", "minute", "second"};
  std::array<std::optional<std::string_view>, 6> texts;
  bool any = false;
  // any stands on the right of || on purpose: on the left it would short-circuit after the first
  // attribute found, and the remaining texts would not be read.
  for (std::size_t i = 0; i < 6; ++i) any = (texts[i] = xml::attribute(element, kNames[i])).has_value() || any;
  if (!any) return std::nullopt;
  std::array<std::uint16_t, 6> v{};
  bool ok = true;
  for (std::size_t i = 0; i < 6 && ok; ++i) {
    const auto n = u16(texts[i]);
    // Index 0 is the year and may use all 16 bits. The others are cast to 8 bits below, where a
    // month of 257 would turn into 1, so they must be under 256.
    ok = n && (i == 0 || *n < 256);
    if (ok) v[i] = *n;
  }
  if (ok)
    if (auto dt = vornet::model::LocalDateTime::valid(v[0], static_cast<std::uint8_t>(v[1]), static_cast<std::uint8_t>(v[2]),
                                              static_cast<std::uint8_t>(v[3]), static_cast<std::uint8_t>(v[4]),
                                              static_cast<std::uint8_t>(v[5])))
      return dt;
  note(issues, element, "Invalid or incomplete project calendar components");
  return std::nullopt;
}

}  // namespace published_time

namespace provenance {

// Maps the root element and its version attributes to a producer format. A bimx_metadata root
// without a version attribute follows the rules of Metadata and is reported as that root kind.
Result<ProducerFormat> format(const xml::Node& root) {
  using Root = ProducerFormat::Root;
  // The comparisons below look at the name alone, so a namespaced root is ruled out first.
  if (!root.ns().empty()) return fail(IssueKind::Unsupported, "Unsupported namespaced producer metadata root");
  auto metadata = [&]() -> Result<ProducerFormat> {
    const auto v = xml::attribute(root, "bimxFile_FormatVersion");
    if (v && (*v == "1.0" || *v == "1.1")) return ProducerFormat{Root::Metadata, std::string(*v)};
    return fail(IssueKind::Unsupported, "unsupported bimxFile_FormatVersion: need 1.0 or 1.1");
  };
  const auto name = root.name();
  if (name == "Metadata") return metadata();
  if (name == "PublisherItem") {
    const auto v = xml::attribute(root, "bimxFile_FormatVersion");
    // Parsed only to reject unsupported versions; the result keeps the attribute as written, or an
    // empty string when it is absent and the parser accepted that.
    auto parsed = format::parse_item_xml(v);
    if (!parsed) return std::unexpected(parsed.error());
    return ProducerFormat{Root::PublisherItem, std::string(v.value_or(""))};
  }
  if (name == "bimx_metadata") {
    const auto version = xml::attribute(root, "version");
    // The legacy schema is recognised by version "1" on its own. If bimxFile_FormatVersion is
    // present as well the two conflict, and the next line refuses the root.
    if (version && *version == "1" && !xml::attribute(root, "bimxFile_FormatVersion"))
      return ProducerFormat{Root::LegacyMetadata, "1"};
    if (version) return fail(IssueKind::Unsupported, "Unsupported or conflicting legacy metadata schema");
    return metadata();
  }
  return fail(IssueKind::Unsupported, "Unsupported producer metadata XML root");
}

}  // namespace provenance
}  // namespace vornet::bimx::metadata
