#pragma once
// A PDF page's plan as the session shares it, by name only: for headers that
// hold or pass plans along without reading PDF documents themselves (the
// adapter itself, with its helpers and the PDF reader beneath it, is
// "vornet-content/pdf.hpp").
#include <memory>

namespace vornet::document {
struct Plan;
}  // namespace vornet::document

namespace vornet::content::pdf {
using SharedPlan = std::shared_ptr<const document::Plan>;
}  // namespace vornet::content::pdf
