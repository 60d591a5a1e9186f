// One word for one thing: groups of messages that name the same concept must use
// the catalog's chosen term, and the word a review found misleading must not
// come back. Terms are stems, so inflected forms match.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin_build_paths.hpp"

namespace {

// Single-line messages of one catalog, by identifier.
std::map<std::string, std::string> catalog(const std::string& code) {
  std::ifstream in(std::string(KESTRIN_SOURCE_DIR) + "/resources/l10n/" + code + ".ftl");
  std::map<std::string, std::string> out;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || line[0] == ' ' || eq == std::string::npos) continue;
    out[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return out;
}

std::size_t occurrences(const std::string& text, const std::string& term) {
  std::size_t n = 0;
  for (auto at = text.find(term); at != std::string::npos; at = text.find(term, at + term.size())) ++n;
  return n;
}

struct Term {
  std::string catalog;
  std::string concept_name;
  std::vector<std::string> ids;
  std::string required;   // every message of the group contains it
  std::string forbidden;  // no message of the group contains it ("" for none)
  std::size_t times = 1;  // how often each message must contain the term
};

const std::vector<std::string> kInspect = {
    "ui-inspect", "ui-inspect-at-view-center", "ui-inspect-click-a-model-surface", "ui-inspecting-element",
    "ui-clear-inspection", "ui-click-the-model-to-focus-keyboard-controls-enter-inspects-the-center",
    "ui-click-a-model-surface-or-focus-the-view-and-press-enter-to-inspect-i",
    "ui-inspect-from-the-tool-rail-compass-shows-heading"};
const std::vector<std::string> kCut = {"ui-cut", "ui-drawing-section", "ui-section-fill", "ui-still-drawing",
                                       "ui-clear-drawing-cut"};
const std::vector<std::string> kExplore = {"ui-explore", "ui-enter-explore", "ui-leave-explore", "ui-exploring-paused",
                                           "ui-explore-e-move-immediately-escape-releases-the-pointer"};
const std::vector<std::string> kTiles = {
    "ui-reuses-drawing-tiles-between-sessions", "ui-nearby-preparation-tile-rings",
    "ui-cache-cleared-drawing-tiles-will-regenerate-as-needed",
    "ui-generated-drawing-tiles-will-be-removed-and-recreated-when-needed-yo"};
const std::vector<std::string> kLevel = {"ui-drawing-placement-note"};
const std::vector<std::string> kFace = {"ui-element-face"};
const std::vector<std::string> kDrag = {"ui-shift-left-middle-drag"};

const std::vector<Term> kTerms = {
    // A story elevation is a level, not the height between floors.
    {"de", "story elevation", kLevel, "Höhenkote", "Geschosshöhe"},
    {"nl", "story elevation", kLevel, "verdiepingspeil", "verdiepingshoogte"},
    {"sv", "story elevation", kLevel, "våningsplansnivå", "våningshöjd"},
    {"fi", "story elevation", kLevel, "korkeusasema", "kerroskorkeu"},
    {"cs", "story elevation", kLevel, "kótu", "výšku podlaží"},
    {"hu", "story elevation", kLevel, "szintkóta", "szintmagasság"},
    {"ja", "story elevation", kLevel, "レベル", "階の高さ"},
    {"ko", "story elevation", kLevel, "레벨", "층 높이"},
    // Inspecting an element is not an investigation.
    {"ru", "inspect", kInspect, "смотр", "сслед"},
    {"pl", "inspect", kInspect, "prawd", "bada"},
    {"cs", "inspect", kInspect, "rohl", "zkoum"},
    {"ja", "inspect", kInspect, "検査", "調"},
    {"zh-CN", "inspect", kInspect, "检查", "查看"},
    // The 3D cut has one name.
    {"ru", "cut", kCut, "азрез", "ечени"},
    {"ru", "cut", {"ui-cut-at-drawing", "ui-reset-view-r-restore-opening-camera-and-clear-drawing-cut"}, "азрез",
     "ечени"},
    {"es", "cut", kCut, "orte", "secci"},
    // Exploring is not the navigation settings.
    {"ko", "explore", kExplore, "둘러보기", "탐색"},
    {"ko", "navigation", {"ui-navigation"}, "탐색", "둘러보기"},
    // Raster tiles are not floor slabs.
    {"tr", "drawing tiles", kTiles, "karo", "döşeme"},
    {"tr", "schedule", {"ui-schedule-row"}, "Çizelge", "Metraj"},
    // A face is neither a wall nor an elevation.
    {"pl", "face", kFace, "Powierzchnia", "Ścian"},
    {"el", "face", kFace, "Επιφάνεια", "Όψη"},
    // Both halves of the mouse shortcut say what is dragged.
    {"fr", "drag", kDrag, "glisser", "", 2},
    {"es", "drag", kDrag, "arrastrar", "", 2},
    {"pt-BR", "drag", kDrag, "arrastar", "", 2},
    {"it", "fine measuring cue", {"ui-measure-cue-fine", "ui-measure-cue-fine-macos"}, "Preciso", "Fine"},
};

TEST(CatalogTerminology, EachConceptKeepsItsTermAcrossMessages) {
  std::map<std::string, std::map<std::string, std::string>> catalogs;
  for (const auto& term : kTerms) {
    auto& messages = catalogs.try_emplace(term.catalog, catalog(term.catalog)).first->second;
    ASSERT_FALSE(messages.empty()) << term.catalog << ".ftl could not be read";
    for (const auto& id : term.ids) {
      SCOPED_TRACE(term.catalog + " " + id + " (" + term.concept_name + ")");
      const auto found = messages.find(id);
      ASSERT_NE(found, messages.end()) << "message missing";
      EXPECT_GE(occurrences(found->second, term.required), term.times)
          << "\"" << found->second << "\" should use \"" << term.required << "\"";
      if (!term.forbidden.empty()) {
        EXPECT_EQ(occurrences(found->second, term.forbidden), 0U)
            << "\"" << found->second << "\" uses \"" << term.forbidden << "\"";
      }
    }
  }
}

}  // namespace
