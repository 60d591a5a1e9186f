/* Opening and closing documents held in the caller's memory. */
#include <string.h>

#include "internal.h"

/* MuPDF reports a security handler it cannot use with these texts. */
static int unsupported_security(const char* message) {
  static const char* const kTexts[] = {
      "unknown encryption handler", "unspecified encryption handler", "unknown encryption version",
      "unknown crypt revision",     "unknown encryption method",
  };
  if (message == NULL) return 0;
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
    if (strstr(message, kTexts[i]) != NULL) return 1;
  }
  return 0;
}

/* The stream reads the caller's bytes in place, so data_buf must stay valid and unchanged until
   FPDF_CloseDocument. A NULL result leaves its reason in the last error, and success resets that
   to FPDF_ERR_SUCCESS. */
FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size, FPDF_BYTESTRING password) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL) {
    kp_set_last_error(FPDF_ERR_UNKNOWN);
    return NULL;
  }
  if (data_buf == NULL && size != 0) {
    kp_set_last_error(FPDF_ERR_FILE);
    return NULL;
  }
  static const unsigned char kEmpty[1] = {0};
  fz_stream* stream = NULL;
  pdf_document* doc = NULL;
  struct fpdf_document_t* handle = NULL;
  unsigned long error = FPDF_ERR_SUCCESS;
  /* fz_try is built on setjmp: without fz_var, values assigned inside the block could be lost when
     an error jumps to fz_catch. */
  fz_var(stream);
  fz_var(doc);
  fz_var(handle);
  fz_var(error);
  fz_try(ctx) {
    stream = fz_open_memory(ctx, data_buf != NULL ? (const unsigned char*)data_buf : kEmpty, size);
    doc = pdf_open_document_with_stream(ctx, stream);
    /* A missing password counts as a wrong one, but only when the document asks for one. */
    if (pdf_needs_password(ctx, doc) && (password == NULL || !pdf_authenticate_password(ctx, doc, password))) {
      error = FPDF_ERR_PASSWORD;
    } else if (pdf_count_pages(ctx, doc) <= 0) {
      /* A file cut short can be repaired into a document without pages; it
       * is as unreadable as no document at all. */
      error = FPDF_ERR_FORMAT;
    } else {
      handle = fz_malloc_struct(ctx, struct fpdf_document_t);
      handle->doc = doc;
    }
  }
  /* The document holds its own reference to the stream, so this one is released whether or not
     opening worked. */
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) {
      error = FPDF_ERR_UNKNOWN;
    } else if (unsupported_security(fz_caught_message(ctx))) {
      error = FPDF_ERR_SECURITY;
    } else {
      error = FPDF_ERR_FORMAT;
    }
    fz_free(ctx, handle);
    handle = NULL;
  }
  if (handle == NULL) {
    /* A refused password or a document without pages throws nothing, so doc can still be open
       here; after a failed open it is NULL, which the drop accepts. */
    pdf_drop_document(ctx, doc);
    kp_set_last_error(error != FPDF_ERR_SUCCESS ? error : FPDF_ERR_UNKNOWN);
    return NULL;
  }
  kp_set_last_error(FPDF_ERR_SUCCESS);
  return handle;
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || document == NULL) return 0;
  /* Zero means no library or no document; -1 means the page tree could not be counted. */
  int count = -1;
  fz_var(count);
  fz_try(ctx) { count = pdf_count_pages(ctx, document->doc); }
  fz_catch(ctx) { count = -1; }
  return count;
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || document == NULL) return;
  kp_drop_labels(document);
  /* The queue is shared by all documents: this also empties it of other documents' images, which
     are then decoded when a drawing needs them. */
  kp_forget_decoding_ahead(ctx);
  pdf_drop_document(ctx, document->doc);
  fz_free(ctx, document);
}

FPDF_BOOL FPDF_DocumentHasValidCrossReferenceTable(FPDF_DOCUMENT document) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || document == NULL) return 0;
  return !pdf_was_repaired(ctx, document->doc);
}

/* Returns the bytes needed, terminator included, whether or not they were copied, so a caller can
   ask with a NULL buffer first. A value of three UTF-16 units has count 6 and returns 8; a missing
   tag returns 2; 0 means failure. */
unsigned long FPDF_GetMetaText(FPDF_DOCUMENT document, FPDF_BYTESTRING tag, void* buffer, unsigned long buflen) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || document == NULL || tag == NULL) return 0;
  unsigned char* units = NULL;
  unsigned char* utf16 = NULL;
  size_t bytes = 0;
  fz_var(units);
  fz_var(utf16);
  fz_try(ctx) {
    pdf_obj* info = pdf_dict_get(ctx, pdf_trailer(ctx, document->doc), PDF_NAME(Info));
    pdf_obj* value = pdf_dict_gets(ctx, info, tag);
    /* A text string gives its UTF-16 units, with a terminator after them;
     * anything that is no string reads as empty. */
    size_t count = 0;
    if (pdf_is_string(ctx, value)) units = kp_text_units(ctx, value, &count);
    bytes = count + 2;
    utf16 = fz_malloc(ctx, bytes);
    if (count != 0) memcpy(utf16, units, count);
    utf16[count] = 0;
    utf16[count + 1] = 0;
  }
  fz_always(ctx) { fz_free(ctx, units); }
  fz_catch(ctx) {
    fz_free(ctx, utf16);
    return 0;
  }
  /* A buffer that is too small is left untouched, never partly filled. */
  if (buffer != NULL && buflen >= bytes) memcpy(buffer, utf16, bytes);
  fz_free(ctx, utf16);
  return (unsigned long)bytes;
}
