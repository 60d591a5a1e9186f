#pragma once
// The PDF engine library loaded at run time: the handle from the dynamic loader
// and every function the engine calls, resolved by name.
#include <expected>
#include <memory>
#include <string>

#include "pdfium/api.h"

namespace kestrin_pdf {

#define KESTRIN_PDFIUM_FUNCTIONS(X) \
  X(FPDF_InitLibrary)               \
  X(FPDF_LoadMemDocument64)         \
  X(FPDF_GetLastError)              \
  X(FPDF_GetPageCount)              \
  X(FPDF_DocumentHasValidCrossReferenceTable) \
  X(FPDF_GetMetaText)               \
  X(FPDF_LoadPage)                  \
  X(FPDF_ClosePage)                 \
  X(FPDF_GetPageWidthF)             \
  X(FPDF_GetPageHeightF)            \
  X(FPDFPage_GetRotation)           \
  X(FPDF_GetPageLabel)              \
  X(FPDFLink_Enumerate)             \
  X(FPDFLink_GetAnnotRect)          \
  X(FPDFLink_GetDest)               \
  X(FPDFLink_GetAction)             \
  X(FPDFAction_GetType)             \
  X(FPDFAction_GetDest)             \
  X(FPDFDest_GetDestPageIndex)      \
  X(FPDF_PageToDevice)              \
  X(FPDFBitmap_CreateEx)            \
  X(FPDFBitmap_FillRect)            \
  X(FPDF_RenderPageBitmap_Start)    \
  X(FPDF_RenderPage_Close)          \
  X(FPDFBitmap_GetBuffer)           \
  X(FPDFBitmap_GetStride)           \
  X(FPDFBitmap_Destroy)             \
  X(FPDF_CloseDocument)

struct PdfiumLibrary {
#define KESTRIN_PDFIUM_MEMBER(name) decltype(&::name) name = nullptr;
  KESTRIN_PDFIUM_FUNCTIONS(KESTRIN_PDFIUM_MEMBER)
#undef KESTRIN_PDFIUM_MEMBER

  PdfiumLibrary() = default;
  PdfiumLibrary(const PdfiumLibrary&) = delete;
  PdfiumLibrary& operator=(const PdfiumLibrary&) = delete;
  // Unloads the library; every document and page must be closed by then.
  ~PdfiumLibrary();

  void* handle = nullptr;
};

// Loads the library at `path` with lazy binding and its symbols kept local, and
// resolves every function. The error is the loader's description.
std::expected<std::shared_ptr<const PdfiumLibrary>, std::string> load_pdfium(const std::string& path);

}  // namespace kestrin_pdf
