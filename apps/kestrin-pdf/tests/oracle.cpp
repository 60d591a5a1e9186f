/*
 * Runs three command-line tools on a PDF and turns what they print into plain structs. Text from
 * pdfinfo is parsed line by line, JSON from qpdf is walked as a tree, and the image pdftoppm
 * writes is read back from disk. A failed pdfinfo or qpdf run looks like a document with nothing
 * to report, while a failed raster gives nullopt. Link extraction needs the page facts first:
 * their count bounds the pages it visits and their heights flip its coordinates.
 */
#include "oracle.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kit/process.hpp"

namespace kestrin_pdf::oracle {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kPdfinfo = "/usr/bin/pdfinfo";
const char* const kPdftoppm = "/usr/bin/pdftoppm";
const char* const kQpdf = "/usr/bin/qpdf";

// A nonzero exit drops whatever was printed, so callers see either complete output or an empty
// string, which yields no lines and fails to parse as JSON.
std::string run(const std::vector<std::string>& argv) {
  auto result = kit::run_process(argv, {}, std::chrono::seconds(60));
  return result.exit_code == 0 ? result.out : std::string();
}

// qpdf writes text strings as "u:<text>".
std::string text_of(const json& value) {
  if (!value.is_string()) return {};
  std::string s = value.get<std::string>();
  return s.rfind("u:", 0) == 0 ? s.substr(2) : s;
}

// Follows one indirect reference: "12 0 R" is looked up as "obj:12 0 R" and its "value" returned;
// anything else comes back as it is. Null means the reference leads to no object with a value. The
// pointer aims into the arguments, so both must outlive it.
const json* resolve(const json& objects, const json& value) {
  if (value.is_string()) {
    std::string s = value.get<std::string>();
    if (s.size() > 4 && s.ends_with(" R")) {
      auto it = objects.find("obj:" + s);
      if (it == objects.end() || !it->contains("value")) return nullptr;
      return &(*it)["value"];
    }
  }
  return &value;
}

}  // namespace

bool tools_present() {
  return fs::exists(kPdfinfo) && fs::exists(kPdftoppm) && fs::exists(kQpdf);
}

std::string pdfinfo_field(const fs::path& file, const std::string& name) {
  std::istringstream lines(run({kPdfinfo, "-enc", "UTF-8", file.string()}));
  std::string line;
  // The colon stops a name from matching a longer one: "Page" must not pick up the "Pages:" line.
  const std::string key = name + ":";
  while (std::getline(lines, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t\r") - first + 1);
  }
  return {};
}

std::vector<PageFacts> pdfinfo_pages(const fs::path& file) {
  std::string out = run({kPdfinfo, "-f", "1", "-l", "100000", file.string()});
  std::map<int, PageFacts> pages;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // "Page    1 size:  609.714 x 789.041 pts" and "Page    1 rot:  90"
    std::istringstream words(line);
    std::string page_word, what, times;
    int number = 0;
    // Also drops the document-wide lines: "Pages:" is a different first word, and no number
    // follows it in the expected form.
    if (!(words >> page_word >> number >> what) || page_word != "Page") continue;
    if (what == "size:") {
      double w = 0, h = 0;
      if (words >> w >> times >> h) {
        pages[number].width = w;
        pages[number].height = h;
      }
    } else if (what == "rot:") {
      int degrees = 0;
      // Brings any multiple of 90 into 0 to 3, negative ones too: -90 gives -1, then 3; 450 gives
      // 5, then 1.
      if (words >> degrees) pages[number].rotation = ((degrees / 90) % 4 + 4) % 4;
    }
  }
  std::vector<PageFacts> result;
  for (auto& [number, facts] : pages) {
    // Waits until all lines are read, because size and rotation arrive separately. A 612 x 792
    // page turned by 90 becomes 792 x 612.
    if (facts.rotation % 2 == 1) std::swap(facts.width, facts.height);
    result.push_back(facts);
  }
  return result;
}

std::vector<std::optional<std::string>> qpdf_labels(const fs::path& file, std::size_t pages, std::vector<bool>& known) {
  std::vector<std::optional<std::string>> labels(pages);
  known.assign(pages, true);
  // With exceptions off, empty or broken output parses to a discarded value, which the object
  // check below catches.
  json doc = json::parse(run({kQpdf, "--json", "--json-key=pagelabels", file.string()}), nullptr, false);
  if (!doc.is_object()) return labels;
  const json& ranges = doc["pagelabels"];
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    std::size_t first = ranges[r]["index"].get<std::size_t>();
    // A range runs up to the start of the next one, the last to the end of the document: with
    // starts 0 and 4 in 10 pages, they cover 0-3 and 4-9.
    std::size_t end = r + 1 < ranges.size() ? ranges[r + 1]["index"].get<std::size_t>() : pages;
    const json& dict = ranges[r]["label"];
    std::string prefix = dict.contains("/P") ? text_of(dict["/P"]) : "";
    std::string style = dict.contains("/S") ? dict["/S"].get<std::string>() : "";
    long start = dict.contains("/St") ? dict["/St"].get<long>() : 1;
    for (std::size_t p = first; p < end && p < pages; ++p) {
      if (style.empty()) {
        labels[p] = prefix;
      } else if (style == "/D") {
        // With prefix "A-", start 5 and a range beginning at page index 4, index 6 is labelled
        // "A-7".
        labels[p] = prefix + std::to_string(start + static_cast<long>(p - first));
      } else {
        known[p] = false;
      }
    }
  }
  return labels;
}

std::vector<std::vector<Link>> qpdf_links(const fs::path& file, const std::vector<PageFacts>& facts) {
  std::vector<std::vector<Link>> result(facts.size());
  json doc = json::parse(run({kQpdf, "--json", "--json-key=qpdf", "--json-key=pages", file.string()}), nullptr, false);
  if (!doc.is_object()) return result;
  // The second element of "qpdf" holds the objects by key; the first is a header.
  const json& objects = doc["qpdf"][1];
  std::map<std::string, std::uint32_t> page_of_object;
  for (std::size_t i = 0; i < doc["pages"].size(); ++i) {
    page_of_object[doc["pages"][i]["object"].get<std::string>()] = static_cast<std::uint32_t>(i);
  }
  // Named destinations and their pages, as pdfinfo resolves them.
  std::map<std::string, std::uint32_t> named;
  std::istringstream dests(run({kPdfinfo, "-dests", file.string()}));
  std::string line;
  while (std::getline(dests, line)) {
    // "  14 [ XYZ   72  622 null      ] \"0:subclassing\""
    std::size_t close = line.find(']'), open_quote = line.find('"', line.find(']') + 1);
    if (close == std::string::npos || open_quote == std::string::npos || line.back() != '"') continue;
    std::istringstream head(line.substr(0, close));
    int page = 0;
    if (!(head >> page)) continue;
    // Strips both quotes and makes the page 0-based: the sample line above stores "0:subclassing"
    // as 13.
    named[line.substr(open_quote + 1, line.size() - open_quote - 2)] = static_cast<std::uint32_t>(page - 1);
  }
  // An explicit destination is an array whose first entry is a page reference, matched as text
  // without resolving it. A string is a named destination, looked up after removing its "u:" or
  // "/" mark. An empty result still leaves the link in the list, only without a target.
  auto target_of = [&](const json& dest) -> std::optional<std::uint32_t> {
    const json* d = resolve(objects, dest);
    if (d == nullptr) return std::nullopt;
    if (d->is_array() && !d->empty() && (*d)[0].is_string()) {
      auto it = page_of_object.find((*d)[0].get<std::string>());
      if (it != page_of_object.end()) return it->second;
      return std::nullopt;
    }
    if (d->is_string()) {
      std::string name = d->get<std::string>();
      name = name.rfind("u:", 0) == 0 ? name.substr(2) : name.rfind("/", 0) == 0 ? name.substr(1) : name;
      auto it = named.find(name);
      if (it != named.end()) return it->second;
    }
    return std::nullopt;
  };
  for (std::size_t p = 0; p < facts.size() && p < doc["pages"].size(); ++p) {
    const json* page = resolve(objects, doc["pages"][p]["object"]);
    if (page == nullptr || !page->contains("/Annots")) continue;
    const json* annots = resolve(objects, (*page)["/Annots"]);
    if (annots == nullptr || !annots->is_array()) continue;
    for (const json& entry : *annots) {
      const json* annot = resolve(objects, entry);
      if (annot == nullptr || !annot->is_object() || annot->value("/Subtype", "") != "/Link") continue;
      const json* rect = resolve(objects, (*annot)["/Rect"]);
      if (rect == nullptr || !rect->is_array() || rect->size() != 4) continue;
      std::optional<std::uint32_t> target;
      if (annot->contains("/Dest")) {
        target = target_of((*annot)["/Dest"]);
      } else if (annot->contains("/A")) {
        const json* action = resolve(objects, (*annot)["/A"]);
        // Drops the link altogether, unlike a /GoTo whose destination can't be found.
        if (action == nullptr || action->value("/S", "") != "/GoTo") continue;
        if (action->contains("/D")) target = target_of((*action)["/D"]);
      } else {
        continue;
      }
      double x0 = (*rect)[0].get<double>(), y0 = (*rect)[1].get<double>();
      double x1 = (*rect)[2].get<double>(), y1 = (*rect)[3].get<double>();
      // The oracle covers unrotated pages whose boxes start at the origin.
      double h = facts[p].height;
      // The corners of /Rect may come in either order, hence min and max. PDF measures y upward,
      // so on a page 792 high a link from y 700 to 720 becomes 72 to 92.
      result[p].push_back(Link{std::min(x0, x1), h - std::max(y0, y1), std::max(x0, x1), h - std::min(y0, y1), target});
    }
  }
  return result;
}

std::optional<Raster> pdftoppm_region(const fs::path& file, int page, int dpi, int x, int y, int w, int h,
                                      const fs::path& scratch) {
  // With -singlefile the output is exactly "region.ppm", without a page number. Each call
  // overwrites it, so calls running at once need separate scratch directories.
  fs::path prefix = scratch / "region";
  auto result = kit::run_process({kPdftoppm, "-r", std::to_string(dpi), "-f", std::to_string(page + 1), "-l",
                                  std::to_string(page + 1), "-x", std::to_string(x), "-y", std::to_string(y), "-W",
                                  std::to_string(w), "-H", std::to_string(h), "-singlefile", file.string(),
                                  prefix.string()},
                                 {}, std::chrono::seconds(60));
  if (result.exit_code != 0) return std::nullopt;
  std::ifstream in(prefix.string() + ".ppm", std::ios::binary);
  std::string magic;
  Raster raster;
  int maxval = 0;
  in >> magic >> raster.width >> raster.height >> maxval;
  // Consumes the single white-space byte that ends the header; left in place, it would shift every
  // colour value by one.
  in.get();
  if (magic != "P6" || maxval != 255) return std::nullopt;
  raster.rgb.resize(static_cast<std::size_t>(raster.width) * raster.height * 3);
  in.read(reinterpret_cast<char*>(raster.rgb.data()), static_cast<std::streamsize>(raster.rgb.size()));
  // A file shorter than its header promises sets the stream's fail state, so no partly filled
  // raster is returned.
  if (!in) return std::nullopt;
  return raster;
}

}  // namespace kestrin_pdf::oracle
