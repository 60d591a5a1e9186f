// The export draft: which sheets, the range text in step with the custom
// selection, and the reader request the choices make.
#include <vornet-desk/sheet_export/parts.hpp>

#include <algorithm>
#include <charconv>

#include "vornet-base/utf8.hpp"

namespace vornet::ui::sheet_export {

namespace draft_detail {

using Row = app::reader::Row;

// Keeps the choices of an export and turns them into a reader request. Draft::make gathers the
// exportable project rows in `sheets`; `selected` holds positions in that list, while `current`,
// `preview` and the results of single and occurrences are project rows, so the two must not be
// mixed. check writes the range text from the selection and apply_range reads the selection from
// the text. Both move a full Custom selection to All, and request picks the export call from the
// resulting scope.
bool exportable(const Row& row) { return row.kind == Row::Kind::Sheet && row.available; }

// Unicode white space at either end, as UTF-8.
std::string_view trim(std::string_view s) {
  // Answers the byte length of the space found, or 0, which ends the trimming loops. Whole
  // sequences are removed, so a three-byte space such as U+3000 never leaves stray bytes behind.
  auto space_at = [](std::string_view t, bool front) -> std::size_t {
    static constexpr std::string_view kSpaces[] = {
        " ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
        "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
        "\u202f", "\u205f", "\u3000"};
    for (auto sp : kSpaces)
      if (front ? t.starts_with(sp) : t.ends_with(sp)) return sp.size();
    return 0;
  };
  for (std::size_t n; (n = space_at(s, true));) s.remove_prefix(n);
  for (std::size_t n; (n = space_at(s, false));) s.remove_suffix(n);
  return s;
}

// Accepts one leading plus, which from_chars does not take itself. Digits must fill the rest: " +7
// " gives 7, while "+ 7", "12x" and a value beyond 64 bits give nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  s = trim(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace draft_detail

// Turns one-based inclusive ranges into zero-based positions. Blank text is a valid empty
// selection, while one bad part rejects the whole text. With a count of 5, "3, 1-2" becomes the
// pairs (2,3) and (0,2) and then the set {0, 1, 2}; overlaps collapse in the set.
std::optional<std::set<std::size_t>> parse_range(std::string_view text, std::size_t count) {
  using namespace draft_detail;
  text = trim(text);
  std::set<std::size_t> out;
  if (text.empty()) return out;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    // Rejects "1,,2" and also a trailing comma, since "1," leaves an empty last part.
    if (trim(part).empty()) return std::nullopt;
    // The first hyphen-minus or en dash splits start from end.
    const std::size_t hyphen = part.find('-'), en = part.find("\u2013");
    std::optional<std::uint64_t> start, end;
    if (hyphen == std::string_view::npos && en == std::string_view::npos) {
      start = end = number(part);
    } else {
      // npos is the largest size_t, so the comparison also holds when only one of the two dashes
      // is present.
      const bool by_hyphen = hyphen < en;
      const std::size_t at = by_hyphen ? hyphen : en;
      start = number(part.substr(0, at));
      // The en dash takes three bytes in UTF-8. A second dash stays in the end text and makes
      // number fail, so "1-2-3" is rejected.
      end = number(part.substr(at + (by_hyphen ? 1 : 3)));
    }
    // The bounds are checked before any range is expanded, so a huge typed number cannot make the
    // insertion loop run past `count`.
    if (!start || !end || *start < 1 || *start > count || *end < *start || *end > count) return std::nullopt;
    // Stored half-open from zero: "2-4" becomes (1, 4) and later inserts 1, 2 and 3.
    parts.emplace_back(*start - 1, *end);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  std::sort(parts.begin(), parts.end());
  for (auto [a, b] : parts)
    for (std::uint64_t p = a; p < b; ++p) out.insert(std::size_t(p));
  return out;
}

// The reverse of parse_range, relying on the set's ascending order: {0, 1, 2, 4} gives "1-3, 5".
std::string range_text(const std::set<std::size_t>& selected) {
  std::string out;
  for (auto it = selected.begin(); it != selected.end();) {
    const std::size_t first = *it;
    std::size_t last = first;
    // Walks to the end of the consecutive run and leaves `it` on the first position after it,
    // where the outer loop goes on.
    for (++it; it != selected.end() && *it == last + 1; ++it) last = *it;
    if (!out.empty()) out += ", ";
    out += std::to_string(first + 1);
    if (last != first) out += "-" + std::to_string(last + 1);
  }
  return out;
}

std::optional<Draft> Draft::make(const Application& app) {
  const auto& reader = app.state().reader;
  const auto& project = reader.project();
  if (!project) return std::nullopt;
  Draft d;
  const auto& rows = project->rows;
  // The current sheet need only be a sheet row, not an available one, so `current` can be a row
  // that is missing from `sheets`.
  if (project->displayed && !project->displayed->model && !app.state().model_view && reader.shown_sheet())
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].entry == project->displayed->index && rows[i].kind == app::reader::Row::Kind::Sheet) d.current = i;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (draft_detail::exportable(rows[i])) d.sheets.push_back(i);
  if (!d.current && d.sheets.empty()) return std::nullopt;
  const auto selection = reader.selection();
  // Without a current sheet `sheets` cannot be empty here, because that case has returned above,
  // so front() has an element.
  if (d.current) d.preview = *d.current;
  else if (selection && std::find(d.sheets.begin(), d.sheets.end(), *selection) != d.sheets.end()) d.preview = *selection;
  else d.preview = d.sheets.front();
  d.scope = d.current ? Scope::Current : Scope::Custom;
  d.document = project->session ? project->session->number : 0;
  return d;
}

// `position` counts within `sheets`. The text is rebuilt from the selection, so a typed "3,1"
// becomes "1, 3" and an invalid text is replaced.
void Draft::check(std::size_t position, bool on) {
  if (position >= sheets.size()) return;
  if (on) selected.insert(position);
  else selected.erase(position);
  range = range_text(selected);
  range_invalid = false;
  // A lone sheet stays Custom, so that single can still answer it; All never yields a single
  // sheet.
  if (scope == Scope::Custom && sheets.size() >= 2 && selected.size() == sheets.size()) scope = Scope::All;
}

// A text that fails to parse leaves the last good selection in place and only raises the flag. A
// good one is not rewritten, so it stays as typed.
void Draft::apply_range() {
  auto parsed = parse_range(range, sheets.size());
  if (!parsed) {
    range_invalid = true;
    return;
  }
  selected = std::move(*parsed);
  range_invalid = false;
  if (scope == Scope::Custom && sheets.size() >= 2 && selected.size() == sheets.size()) scope = Scope::All;
}

// An invalid range does not count as the whole set, since `selected` then still holds an earlier
// text's result.
bool Draft::whole_set() const {
  if (scope == Scope::All) return true;
  return scope == Scope::Custom && !range_invalid && sheets.size() >= 2 && selected.size() == sheets.size();
}

std::optional<std::uint64_t> Draft::single() const {
  if (scope == Scope::Current && current) return current;
  if (scope == Scope::All) return std::nullopt;
  if (selected.size() == 1 && *selected.begin() < sheets.size() && !whole_set()) return sheets[*selected.begin()];
  return std::nullopt;
}

// Rows come out in `sheets` order: with sheets {2, 5, 9} and positions {0, 2} selected, the result
// is {2, 9}.
std::vector<std::uint64_t> Draft::occurrences() const {
  if (scope == Scope::Current && current) return {*current};
  if (scope == Scope::All || whole_set()) return sheets;
  if (auto one = single()) return {*one};
  std::vector<std::uint64_t> out;
  for (std::size_t p : selected)
    if (p < sheets.size()) out.push_back(sheets[p]);
  return out;
}

// The order of the cases matters. The chosen format applies only to the current sheet; a single
// custom sheet is PDF. The link option is passed on only for the whole set, which goes out with no
// row list, while a partial set names its rows and uses default options.
std::expected<app::reader::sheet_export::SheetExport, app::Failure> Draft::request(const app::reader::Reader& reader,
                                                                                 bool include_links) const {
  namespace se = app::reader::sheet_export;
  if (scope == Scope::Current && current) return se::export_sheet(reader, *current, format);
  if (scope == Scope::Custom && !whole_set())
    if (auto one = single()) return se::export_sheet(reader, *one, SheetFormat::Pdf);
  if (whole_set()) {
    se::PaperOptions options;
    options.links = include_links;
    return se::export_set(reader, std::nullopt, options);
  }
  return se::export_set(reader, occurrences(), se::PaperOptions{});
}

}  // namespace vornet::ui::sheet_export
