// One word for one thing: the messages that name a concept must use the
// catalog's chosen term, the word a review found misleading must not come
// back, and a word chosen for one concept must not be taken by another.
// A concept's messages are found by their English text, so a sibling that
// shares the concept is checked with the message that was fixed. Terms are
// stems, so inflected forms match.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin_build_paths.hpp"

namespace {

using Messages = std::map<std::string, std::string>;

// Every message of one catalog by identifier; the lines of a multi-line
// value (selectors, blocks) are joined with '\n'.
Messages catalog(const std::string& code) {
  std::ifstream in(std::string(KESTRIN_SOURCE_DIR) + "/resources/l10n/" + code + ".ftl");
  Messages out;
  std::string current;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == ' ' && !current.empty()) {
      out[current] += "\n" + line;
      continue;
    }
    current.clear();
    const auto eq = line.find(" =");
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    current = line.substr(0, eq);
    out[current] = eq + 3 <= line.size() ? line.substr(eq + 3) : "";
  }
  return out;
}

const Messages& english_catalog() {
  static const Messages m = catalog("en");
  return m;
}

std::size_t occurrences(const std::string& text, const std::string& term) {
  std::size_t n = 0;
  for (auto at = text.find(term); at != std::string::npos; at = text.find(term, at + term.size())) ++n;
  return n;
}

std::string lowered_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether the (lower-case) English text holds the stem at the start of a word.
bool names_at_word_start(const std::string& text, const std::string& stem) {
  const auto key = lowered_ascii(stem);
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]))) return true;
  }
  return false;
}

struct Term {
  std::string catalog;
  std::string concept_name;
  std::vector<std::string> english = {};    // stems whose English messages name the concept
  std::vector<std::string> also = {};       // messages that name it in other English words
  std::vector<std::string> except = {};     // messages whose English stem means something else
  std::vector<std::string> required = {};   // each message holds one of these
  std::vector<std::string> forbidden = {};  // no message of the concept holds any of these
  std::string reserved = {};                // no message outside the concept holds this
  std::size_t times = 1;                    // how often each message holds its required term
};

std::set<std::string> members(const Term& term) {
  std::set<std::string> out(term.also.begin(), term.also.end());
  static const Messages lowered = [] {
    Messages m;
    for (const auto& [id, text] : english_catalog()) m[id] = lowered_ascii(text);
    return m;
  }();
  for (const auto& [id, text] : lowered) {
    for (const auto& stem : term.english) {
      if (names_at_word_start(text, stem)) out.insert(id);
    }
  }
  for (const auto& id : term.except) out.erase(id);
  return out;
}

const std::vector<std::string> kInspectElsewhere = {
    "ui-unlit-inspection",                                                       // a lighting mode
    "ui-session-and-storage-messages-appear-here-when-available-open-a-proje"};  // "inspect details"
const std::vector<std::string> kCutAlso = {"ui-drawing-section", "ui-section-fill", "ui-still-drawing"};
const std::vector<std::string> kViewer = {"ui-viewer", "ui-viewer-warning", "ui-viewer-lighting",
                                          "ui-viewer-frame-rate"};
const std::vector<std::string> kLeftDrag = {"left drag", "left /"};
const std::vector<std::string> kMouseDragPair = {"ui-shift-left-middle-drag"};
const std::vector<std::string> kTags = {"tag", "untagged"};
const std::vector<std::string> kTagsElsewhere = {"language-unavailable"};  // a language tag
const std::vector<std::string> kLabels = {"ui-sheet-labels", "ui-toggle-label-marks"};
const std::vector<std::string> kFineCue = {"ui-measure-cue-fine", "ui-measure-cue-fine-macos"};
const std::vector<std::string> kStills = {"ui-still-render",      "ui-still-drawing",
                                          "ui-still-failed",      "ui-still-options",
                                          "ui-failure-still-unavailable", "ui-agents-did-render",
                                          "ui-agents-doing-render"};

const std::vector<Term> kTerms = {
    // A story elevation is a level, not the height between floors.
    {.catalog = "de", .concept_name = "story elevation", .english = {"story elevation"}, .required = {"Höhenkote"},
     .forbidden = {"Geschosshöhe"}},
    {.catalog = "nl", .concept_name = "story elevation", .english = {"story elevation"},
     .required = {"verdiepingspeil"}, .forbidden = {"verdiepingshoogte"}},
    {.catalog = "sv", .concept_name = "story elevation", .english = {"story elevation"},
     .required = {"våningsplansnivå"}, .forbidden = {"våningshöjd"}},
    {.catalog = "fi", .concept_name = "story elevation", .english = {"story elevation"},
     .required = {"korkeusasema"}, .forbidden = {"kerroskorkeu"}},
    {.catalog = "cs", .concept_name = "story elevation", .english = {"story elevation"}, .required = {"kótu"},
     .forbidden = {"výšku podlaží"}},
    {.catalog = "hu", .concept_name = "story elevation", .english = {"story elevation"}, .required = {"szintkóta"},
     .forbidden = {"szintmagasság"}},
    {.catalog = "ja", .concept_name = "story elevation", .english = {"story elevation"}, .required = {"レベル"},
     .forbidden = {"階の高さ"}},
    // 레벨 ends in a consonant, so its subject particle is 이.
    {.catalog = "ko", .concept_name = "story elevation", .english = {"story elevation"},
     .required = {"레벨(표고)이"}, .forbidden = {"층 높이"}},

    // Inspecting an element is not an investigation.
    {.catalog = "ru", .concept_name = "inspect", .english = {"inspect"}, .except = kInspectElsewhere,
     .required = {"смотр"}, .forbidden = {"сслед"}},
    {.catalog = "pl", .concept_name = "inspect", .english = {"inspect"}, .except = kInspectElsewhere,
     .required = {"prawd"}, .forbidden = {"bada"}},
    {.catalog = "cs", .concept_name = "inspect", .english = {"inspect"}, .except = kInspectElsewhere,
     .required = {"rohl"}, .forbidden = {"zkoum"}},
    {.catalog = "ja", .concept_name = "inspect", .english = {"inspect"}, .except = kInspectElsewhere,
     .required = {"検査"}, .forbidden = {"調"}},
    {.catalog = "zh-CN", .concept_name = "inspect", .english = {"inspect"}, .except = kInspectElsewhere,
     .required = {"检查"}, .forbidden = {"查看"}},
    // The unlit lighting mode is a view, not an examination.
    {.catalog = "pl", .concept_name = "unlit view", .also = {"ui-unlit-inspection"}, .required = {"Podgląd"},
     .forbidden = {"Oględziny"}},

    // Looking around with the mouse is neither Inspect nor Explore.
    {.catalog = "ru", .concept_name = "look around", .english = {"look around", "look /"},
     .forbidden = {"Осмотр", "осмотр", "сматрива"}},
    {.catalog = "ko", .concept_name = "look around", .english = {"look around", "look /"}, .required = {"시점"},
     .forbidden = {"둘러"}},

    // The 3D cut has one name.
    {.catalog = "ru", .concept_name = "cut", .english = {"cut"}, .also = kCutAlso, .required = {"азрез"},
     .forbidden = {"ечени"}},
    {.catalog = "es", .concept_name = "cut", .english = {"cut"}, .also = kCutAlso, .required = {"orte", "ortar"},
     .forbidden = {"secci"}},
    {.catalog = "ja", .concept_name = "cut", .english = {"cut"}, .also = kCutAlso, .required = {"断面"},
     .forbidden = {"切断"}},

    // Exploring is not the navigation settings, mouse-look or a cost estimate.
    {.catalog = "ko", .concept_name = "explore", .english = {"explor"}, .required = {"둘러보기"},
     .forbidden = {"탐색"}, .reserved = "둘러"},
    {.catalog = "ko", .concept_name = "navigation", .also = {"ui-navigation"}, .required = {"탐색"},
     .forbidden = {"둘러보기"}},
    {.catalog = "tr", .concept_name = "explore", .english = {"explor"}, .required = {"dolaşım"},
     .forbidden = {"Keşi", "Keşf", "keşi", "keşf"}},

    // Raster tiles are not floor slabs or ceramic tiles.
    {.catalog = "tr", .concept_name = "drawing tiles", .english = {"tile"}, .required = {"karo"},
     .forbidden = {"döşeme"}},
    {.catalog = "ru", .concept_name = "drawing tiles", .english = {"tile"}, .required = {"айл"},
     .forbidden = {"лит"}},
    {.catalog = "tr", .concept_name = "schedule", .also = {"ui-schedule-row"}, .required = {"Çizelge"},
     .forbidden = {"Metraj"}},

    // One walks on floors, not on slabs or ceilings.
    {.catalog = "pl", .concept_name = "floors", .english = {"floor"}, .required = {"podłog"},
     .forbidden = {"strop"}},
    {.catalog = "hu", .concept_name = "floors", .english = {"floor"}, .required = {"padló"},
     .forbidden = {"födém"}},
    {.catalog = "tr", .concept_name = "floors", .english = {"floor"}, .required = {"zemin"},
     .forbidden = {"döşeme"}},
    {.catalog = "zh-CN", .concept_name = "floors", .english = {"floor"}, .required = {"地面"},
     .forbidden = {"楼板"}},
    {.catalog = "zh-TW", .concept_name = "floors", .english = {"floor"}, .required = {"地面"},
     .forbidden = {"樓板"}},

    // A face is neither a wall nor an elevation.
    {.catalog = "pl", .concept_name = "face", .english = {"face"}, .required = {"Powierzchnia"},
     .forbidden = {"Ścian"}},
    {.catalog = "el", .concept_name = "face", .english = {"face"}, .required = {"Επιφάνεια"},
     .forbidden = {"Όψη"}},

    // Dragging with the left button is not "to the left", and each half of
    // the mouse-shortcut pair says what is dragged.
    {.catalog = "fr", .concept_name = "left drag", .english = kLeftDrag, .required = {"lisser"},
     .forbidden = {"à gauche"}},
    {.catalog = "ru", .concept_name = "left drag", .english = kLeftDrag, .required = {"еретаскиван"}},
    {.catalog = "pl", .concept_name = "left drag", .english = kLeftDrag, .required = {"rzeciągani"}},
    {.catalog = "cs", .concept_name = "left drag", .english = kLeftDrag, .required = {"ažení"}},
    {.catalog = "fr", .concept_name = "drag pair", .also = kMouseDragPair, .required = {"glisser"}, .times = 2},
    {.catalog = "es", .concept_name = "drag pair", .also = kMouseDragPair, .required = {"arrastrar"}, .times = 2},
    {.catalog = "pt-BR", .concept_name = "drag pair", .also = kMouseDragPair, .required = {"arrastar"}, .times = 2},
    {.catalog = "it", .concept_name = "drag pair", .also = kMouseDragPair, .required = {"trascina"}, .times = 2},
    {.catalog = "cs", .concept_name = "drag pair", .also = kMouseDragPair, .required = {"tažení"}, .times = 2},
    {.catalog = "pl", .concept_name = "drag pair", .also = kMouseDragPair, .required = {"przeciąganie"},
     .times = 2},
    {.catalog = "el", .concept_name = "drag pair", .also = kMouseDragPair, .required = {"σύρσιμο"}, .times = 2},
    {.catalog = "sv", .concept_name = "drag pair", .also = kMouseDragPair, .required = {"dra med"}, .times = 2},

    // Quality presets: one part of speech, and only the top preset is the highest.
    {.catalog = "ko", .concept_name = "fast presets", .also = {"ui-quality-faster", "ui-quality-fastest"},
     .required = {"빠름"}, .forbidden = {"빠르게"}},
    {.catalog = "ja", .concept_name = "best preset", .also = {"ui-quality-best"}, .required = {"最高"},
     .reserved = "最高"},

    // A daylight study is neither years at university, research nor an office.
    {.catalog = "de", .concept_name = "sun study", .english = {"study"}, .required = {"Studie", "studie"},
     .forbidden = {"Studienzeit"}},
    {.catalog = "nl", .concept_name = "sun study", .english = {"study"}, .required = {"studie"},
     .forbidden = {"studietijd"}},
    {.catalog = "it", .concept_name = "sun study", .english = {"study"}, .except = {"ui-study-location"},
     .required = {"studio solare"}},
    {.catalog = "it", .concept_name = "site time", .also = {"ui-study-location"}, .required = {"sito"},
     .forbidden = {"studio"}},
    {.catalog = "es", .concept_name = "sun study", .english = {"study"}, .required = {"estudio"},
     .forbidden = {"luz diurna"}},
    {.catalog = "ru", .concept_name = "sun study", .english = {"study"}, .required = {"инсоляци"},
     .forbidden = {"сслед"}},
    {.catalog = "hu", .concept_name = "sun study", .english = {"study"}, .required = {"enapozásvizsgálat"}},
    {.catalog = "ko", .concept_name = "sun study", .english = {"study"}, .required = {"분석"},
     .forbidden = {"연구"}},
    {.catalog = "zh-CN", .concept_name = "sun study", .english = {"study"}, .required = {"分析"},
     .forbidden = {"研究"}},
    {.catalog = "zh-TW", .concept_name = "sun study", .english = {"study"}, .required = {"分析"},
     .forbidden = {"研究"}},

    // SketchUp tags (3D) and sheet labels (2D) are two things.
    {.catalog = "fr", .concept_name = "tags", .english = kTags, .except = kTagsElsewhere, .required = {"alise"},
     .forbidden = {"tiquette"}},
    {.catalog = "fr", .concept_name = "labels", .also = kLabels, .required = {"tiquette"}, .reserved = "tiquette"},
    {.catalog = "nl", .concept_name = "tags", .english = kTags, .except = kTagsElsewhere,
     .required = {"Tag", "tag"}, .forbidden = {"Label", "label"}},
    {.catalog = "nl", .concept_name = "labels", .also = kLabels, .required = {"Label"}},
    {.catalog = "tr", .concept_name = "tags", .english = kTags, .except = kTagsElsewhere, .required = {"tiket"}},
    {.catalog = "tr", .concept_name = "labels", .also = kLabels, .required = {"aşlık"}, .forbidden = {"tiket"}},
    {.catalog = "el", .concept_name = "tags", .english = kTags, .except = kTagsElsewhere, .required = {"τικέτ"},
     .forbidden = {"πιγραφ"}},
    {.catalog = "el", .concept_name = "labels", .also = kLabels, .required = {"πιγραφ"}, .forbidden = {"τικέτ"}},
    {.catalog = "fi", .concept_name = "tags", .english = kTags, .except = kTagsElsewhere, .required = {"agi"},
     .forbidden = {"unnist"}},
    {.catalog = "fi", .concept_name = "labels", .also = kLabels, .required = {"imiö"}, .forbidden = {"unnus"}},

    // The viewer is the program, not a view or an elevation.
    {.catalog = "de", .concept_name = "viewer", .also = kViewer, .required = {"Viewer"}, .forbidden = {"Ansicht"}},
    {.catalog = "fr", .concept_name = "viewer", .also = kViewer, .required = {"isionneuse"},
     .forbidden = {"Vue", "la vue"}},
    {.catalog = "el", .concept_name = "viewer", .also = kViewer, .required = {"Πρόγραμμα", "προγράμματος"}},

    // A scene is not a view.
    {.catalog = "fi", .concept_name = "scene", .english = {"scene"}, .required = {"ohtau"}, .forbidden = {"äkym"}},

    // A measurement segment is a segment, not a page, a prism edge or an aside.
    {.catalog = "fi", .concept_name = "segment", .english = {"segment", "on a side"}, .required = {"jan"},
     .forbidden = {"sivu"}},
    {.catalog = "hu", .concept_name = "segment", .english = {"segment", "on a side"}, .required = {"szakasz"},
     .forbidden = {"oldal"}},
    {.catalog = "cs", .concept_name = "segment", .english = {"segment", "on a side"}, .required = {"úsek"},
     .forbidden = {"hran"}},
    {.catalog = "de", .concept_name = "segment", .english = {"segment", "on a side"}, .required = {"Segment"},
     .forbidden = {"Seite"}},
    {.catalog = "ja", .concept_name = "segment", .english = {"segment"}, .required = {"線分"},
     .forbidden = {"区間"}},
    {.catalog = "tr", .concept_name = "side", .english = {"on a side"}, .required = {"kenar üzerine"},
     .forbidden = {"kenara"}},
    {.catalog = "hu", .concept_name = "midpoint", .english = {"midpoint"}, .required = {"elezőpont"},
     .forbidden = {"oldalfelező"}},

    // Fitting to the window is not aligning; hiding the drawing is not deleting it.
    {.catalog = "hu", .concept_name = "fit", .english = {"fit"}, .required = {"blakhoz igazít"}},
    {.catalog = "hu", .concept_name = "clear drawing",
     .also = {"ui-clear", "ui-clear-drawing-cut", "ui-still-drawing"}, .forbidden = {"törl", "Törl"}},

    // Keys are named in the catalog's language.
    {.catalog = "ja", .concept_name = "space key", .english = {"space"}, .required = {"スペース"},
     .forbidden = {"Space"}},

    // Rendering a still is not "creating" it.
    {.catalog = "tr", .concept_name = "render", .also = kStills, .required = {"ender"}, .forbidden = {"luştur"}},

    // Smoothing edges is not sanding them.
    {.catalog = "it", .concept_name = "edge smoothing", .also = {"ui-edge-smoothing"},
     .required = {"Antialiasing"}, .forbidden = {"Levigatura"}},
    // Fine aim is precise, not nice or thin.
    {.catalog = "it", .concept_name = "fine measuring cue", .also = kFineCue, .required = {"Preciso"},
     .forbidden = {"Fine"}},
    {.catalog = "es", .concept_name = "fine measuring cue", .also = kFineCue, .required = {"Preciso"},
     .forbidden = {"Fino"}},
    {.catalog = "sv", .concept_name = "fine measuring cue", .also = kFineCue, .required = {"Exakt"},
     .forbidden = {"Fin "}},
    {.catalog = "el", .concept_name = "fine measuring cue", .also = kFineCue, .required = {"Ακριβώς"},
     .forbidden = {"Λεπτομερώς"}},

    // The GPU limit is a shadow resolution.
    {.catalog = "de", .concept_name = "shadow resolution", .also = {"ui-shadow-limit"},
     .required = {"Schattenauflösung"}},
    {.catalog = "tr", .concept_name = "shadow resolution", .also = {"ui-shadow-limit"},
     .required = {"çözünürlüğü"}},
};

TEST(CatalogTerminology, EachConceptKeepsItsTermAcrossMessages) {
  ASSERT_FALSE(english_catalog().empty()) << "en.ftl could not be read";
  std::map<std::string, Messages> catalogs;
  for (const auto& term : kTerms) {
    const auto& messages = catalogs.try_emplace(term.catalog, catalog(term.catalog)).first->second;
    ASSERT_FALSE(messages.empty()) << term.catalog << ".ftl could not be read";
    const auto group = members(term);
    EXPECT_FALSE(group.empty()) << term.catalog << " " << term.concept_name << ": no message names it";
    for (const auto& id : group) {
      SCOPED_TRACE(term.catalog + " " + id + " (" + term.concept_name + ")");
      const auto found = messages.find(id);
      ASSERT_NE(found, messages.end()) << "message missing";
      const auto& text = found->second;
      if (!term.required.empty()) {
        std::size_t most = 0;
        for (const auto& r : term.required) most = std::max(most, occurrences(text, r));
        EXPECT_GE(most, term.times) << "\"" << text << "\" should use \"" << term.required.front() << "\"";
      }
      for (const auto& f : term.forbidden) {
        EXPECT_EQ(occurrences(text, f), 0U) << "\"" << text << "\" uses \"" << f << "\"";
      }
    }
    if (term.reserved.empty()) continue;
    for (const auto& [id, text] : messages) {
      if (group.count(id)) continue;
      EXPECT_EQ(occurrences(text, term.reserved), 0U) << term.catalog << " " << id << ": \"" << text
                                                      << "\" takes \"" << term.reserved << "\", the word for "
                                                      << term.concept_name;
    }
  }
}

// A listed identifier that no longer exists would leave its concept unchecked.
TEST(CatalogTerminology, EveryListedMessageExists) {
  for (const auto& term : kTerms) {
    for (const auto* list : {&term.also, &term.except}) {
      for (const auto& id : *list) EXPECT_TRUE(english_catalog().count(id)) << term.concept_name << ": " << id;
    }
  }
}

// French puts a narrow no-break space before ; : ? and !, so the mark stays
// with its word and keeps its thin spacing. "?" as a key name is no punctuation.
TEST(CatalogTerminology, FrenchHighPunctuationTakesANarrowNoBreakSpace) {
  const auto messages = catalog("fr");
  ASSERT_FALSE(messages.empty());
  const std::set<std::string> key_names = {"ui-h-or-for-help"};
  std::size_t narrow = 0;
  for (const auto& [id, text] : messages) {
    narrow += occurrences(text, "\u202f");
    if (key_names.count(id)) continue;
    for (const char* mark : {" ;", " :", " ?", " !", "\u00a0;", "\u00a0:", "\u00a0?", "\u00a0!"}) {
      EXPECT_EQ(occurrences(text, mark), 0U)
          << id << ": \"" << text << "\" has a breaking space before '" << std::string(mark).back() << "'";
    }
  }
  EXPECT_GT(narrow, 0U);
}

}  // namespace
