/* Shared state of the engine library: one MuPDF context for the process (the
 * interface is single-threaded) and the structures behind the opaque handles. */
#ifndef KESTRIN_PDFIUM_INTERNAL_H
#define KESTRIN_PDFIUM_INTERNAL_H

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "pdfium/api.h"

/* The context made by FPDF_InitLibrary; NULL before it and after unloading. */
extern fz_context* kp_ctx;

void kp_set_last_error(unsigned long error);

/* While a page's drawing is recorded, the engine's warnings that tell of lost
 * data set *sink to 1; `repaired` widens that to the warnings of objects that
 * cannot be found, which in a rebuilt file mean objects lost with the part of
 * the file that was cut off. NULL stops watching. */
void kp_watch_damage(int* sink, int repaired);

/* One range of the document's page labels: pages from `first` on are labelled
 * prefix + the number (start + page - first) in `style` (0 for none). */
typedef struct {
  int first;
  char style;
  int start;
  unsigned char* prefix; /* UTF-16LE units of the prefix, owned; NULL when none */
  size_t prefix_bytes;
} kp_label_range;

struct fpdf_document_t {
  pdf_document* doc;
  int labels_read;
  kp_label_range* labels;
  int label_count;
};

/* What a drawing meets (survey.c): its marks (paths, texts, shadings and
 * images, long texts counting as several) and images within `area` of the
 * device, the list drawn through `to_device`; with `decode`, the images met
 * are decoded whole into the store, where every band and tile drawn after
 * finds them. */
typedef struct {
  int marks;
  int images;
} kp_survey;
#define KP_SURVEY_COUNT 0  /* images are only counted */
#define KP_SURVEY_DECODE 1 /* and decoded before the call returns */
#define KP_SURVEY_AHEAD 2  /* and those kept decoded ahead (images.c) */
kp_survey kp_survey_area(fz_context* ctx, fz_display_list* list, fz_matrix to_device, fz_rect area, int decode);

/* Kept decodings of large images (images.c): makes the image decode once and
 * serve every reduction from that decoding, for as long as it lives; 0 when
 * the image is not of a kind, or not of a size, to keep. */
int kp_keep_image(fz_context* ctx, fz_image* image);
/* Has kept images decoded by a thread of the library's own while the caller
 * goes on; kp_forget_decoding_ahead drops those not yet begun (a document is
 * closing), kp_stop_decoding_ahead ends the thread (before the library's
 * context goes). */
void kp_decode_ahead(fz_context* ctx, fz_image* const* images, int count);
void kp_forget_decoding_ahead(fz_context* ctx);
void kp_stop_decoding_ahead(fz_context* ctx);

struct fpdf_page_t {
  struct fpdf_document_t* owner;
  pdf_page* page;
  fz_matrix ctm;  /* PDF user space to the page's display space (top-left origin, turned) */
  fz_rect bounds; /* the page in display space, origin at (0, 0) */
  fz_matrix fix;  /* MuPDF's own display space to ours: they differ when /Rotate is no quarter turn */
  float user_unit;
  int rotation;
  fz_display_list* lists[2]; /* drawn without and with annotations, made on first use */
  int damaged[2];            /* the recording of lists[i] met missing or cut-short content */
  kp_survey surveys[2];      /* what lists[i] draws on the whole page */
};

struct fpdf_bitmap_t {
  int width;
  int height;
  int stride;
  int format;
  unsigned char* buffer;
  int owned;
  int opaque; /* filled whole with an opaque colour, so drawing keeps every pixel opaque */
};

/* Jobs run at once on threads kept for the library's life (workers.c). */
#define KP_MAX_WORKERS 2
typedef void (*kp_job)(void* arg, fz_context* ctx);
/* Runs job(args[i], a context) for every i below count: the first here with
 * `ctx`, the others on workers with contexts cloned from it (or here, when
 * no worker can be had or another caller has them), and returns when all are
 * done. */
void kp_run_jobs(fz_context* ctx, kp_job job, void** args, int count);
/* Ends the workers and drops their contexts; before the library's context goes. */
void kp_stop_workers(void);

/* Page labels (labels.c). */
void kp_drop_labels(struct fpdf_document_t* doc);

/* The matrix from the page's display space to the device rectangle, turned by
 * `rotate` quarter turns clockwise; 0 when the page has no area. */
int kp_device_matrix(const struct fpdf_page_t* page, int start_x, int start_y, int size_x, int size_y, int rotate,
                     fz_matrix* out);

/* UTF-8 to UTF-16LE with a 2-byte terminator, allocated with fz_malloc. */
unsigned char* kp_utf16le(fz_context* ctx, const char* utf8, size_t* bytes);

/* A PDF text string as UTF-16LE units without a terminator, allocated with
 * fz_malloc (*bytes is their size). A string in UTF-16 (with its byte order
 * mark) gives its units as stored, unpaired surrogates included, as PDFium
 * does; others are decoded from their encoding. */
unsigned char* kp_text_units(fz_context* ctx, pdf_obj* string, size_t* bytes);

#endif
