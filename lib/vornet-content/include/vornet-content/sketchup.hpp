#pragma once
// The session's adapter for SketchUp files: recognition, the one-entry catalog,
// the title and the embedded thumbnail. The file is decoded by the SketchUp
// reader; this adapter feeds it the session's source and maps its failures.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-content/error.hpp"
#include "vornet-content/resident/prepared.hpp"
#include "vornet-content/saved_views.hpp"
#include "vornet-content/source_reader.hpp"
#include "vornet-document/catalog.hpp"
#include "vornet-document/project.hpp"
#include "vornet-model/location.hpp"
#include "vornet-skp/build/elements.hpp"
#include "vornet-skp/error.hpp"

namespace vornet::content::sketchup {

inline constexpr std::string_view kOneModel = "SketchUp files have one model";
inline constexpr std::string_view kNoThumbnail = "SketchUp file has no thumbnail";

class Document;

// Recognition's three outcomes: the source handed back, a document, or an error.
struct NotSketchUp {
  std::unique_ptr<source::Reader> source;
  // Present when the file begins as a SketchUp file does but its header fails:
  // what is wrong with it, should no other format take the file.
  std::optional<Error> damage;
};
using Recognition = std::variant<NotSketchUp, std::unique_ptr<Document>, Error>;

class Document {
 public:
  explicit Document(std::unique_ptr<source::Reader> source) : source_(std::move(source)) {}

  static Recognition recognize(std::unique_ptr<source::Reader> source);

  [[nodiscard]] document::Catalog catalog() const;
  static std::string file_title(const std::string& file_name);

  // The embedded thumbnail's encoded bytes and whether they are JPEG.
  struct PreviewBytes {
    std::vector<std::uint8_t> bytes;
    bool jpeg = false;
  };
  Result<PreviewBytes> preview_bytes(std::uint64_t entry) const;
  Result<document::ProjectPreview> project_preview(const CancelCheck& cancel) const;

  source::Reader& source() { return *source_; }

  // The model made resident with its textures (resident/sketchup_resident.cpp).
  // Leaves the element table, location, saved views, active cut and tags here
  // for later queries. The texture formats are asked for once the geometry is read.
  Result<ResidentModel> resident_model(std::uint64_t entry, const textures::TextureFormats& formats,
                                       const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel);

  // What the last resident model left behind; empty before the first.
  [[nodiscard]] const std::shared_ptr<const vornet_skp::elements::Elements>& elements() const { return elements_; }
  [[nodiscard]] const std::optional<model::ProjectLocation>& location() const { return location_; }
  [[nodiscard]] const std::vector<saved_views::SavedView>& saved_views() const { return saved_views_; }
  [[nodiscard]] const std::optional<saved_views::Plane>& active_cut() const { return active_cut_; }
  [[nodiscard]] const saved_views::ModelTags& tags() const { return tags_; }

 private:
  std::unique_ptr<source::Reader> source_;
  std::shared_ptr<const vornet_skp::elements::Elements> elements_;
  std::optional<model::ProjectLocation> location_;
  std::vector<saved_views::SavedView> saved_views_;
  std::optional<saved_views::Plane> active_cut_;
  saved_views::ModelTags tags_;
};

// The reader's failure as a content error, after recognition.
Error from_skp(const vornet_skp::SkpError& error);

}  // namespace vornet::content::sketchup
