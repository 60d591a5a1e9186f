#pragma once
// A sheet's finished measurements drawn as export marks: outlines with halos,
// light area fills, angle arcs, point dots and pill-shaped labels laid out so
// that they avoid each other. The caller decides the wording of every label.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vornet-content/export/marks.hpp"
#include "vornet-content/export/text.hpp"
#include "vornet-view/measure/geometry.hpp"
#include "vornet-view/measure/session.hpp"

namespace vornet::view::measure {

class Labeller {
 public:
  virtual ~Labeller() = default;
  virtual std::string length(double metres) = 0;
  virtual std::string total(double metres) = 0;
  virtual std::string area(double square_metres) = 0;
  virtual std::string angle(double degrees) = 0;
};

struct Texts {
  std::vector<std::string> lengths;
  std::vector<std::optional<std::string>> angles;
  std::optional<std::string> total;
  std::optional<std::string> area;
};

Texts texts(const Metrics& metrics, Labeller& labeller);

namespace labels {
content::marks::Point centroid(const std::vector<content::marks::Point>& points);
}  // namespace labels

class MeasuredSheet {
 public:
  MeasuredSheet(const SheetMeasurements& sheet, const SheetGeometry& geometry, const Scale& scale,
                Labeller& labeller);

  [[nodiscard]] std::expected<content::marks::Marks, std::string> marks(
      const SheetGeometry& geometry, std::shared_ptr<const content::marks::text::LabelFonts> fonts) const;
  [[nodiscard]] const std::vector<std::pair<Measurement, Texts>>& items() const { return items_; }

 private:
  std::vector<std::pair<Measurement, Texts>> items_;
};

}  // namespace vornet::view::measure
