/* Bitmaps of four bytes per pixel (blue, green, red, alpha or unused) and
 * drawing pages into them. */
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include "internal.h"

/* The largest buffer the library allocates for a bitmap. */
#define KP_BITMAP_LIMIT ((size_t)1 << 30)

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
  if (width <= 0 || height <= 0) return NULL;
  if (format != FPDFBitmap_BGRA && format != FPDFBitmap_BGRx) return NULL;
  if (width > INT_MAX / 4) return NULL;
  int min_stride = width * 4;
  struct fpdf_bitmap_t* bitmap = calloc(1, sizeof *bitmap);
  if (bitmap == NULL) return NULL;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->format = format;
  if (first_scan != NULL) {
    if (stride == 0) stride = min_stride;
    if (stride < min_stride) {
      free(bitmap);
      return NULL;
    }
    bitmap->stride = stride;
    bitmap->buffer = first_scan;
    return bitmap;
  }
  if ((size_t)min_stride * (size_t)height > KP_BITMAP_LIMIT) {
    free(bitmap);
    return NULL;
  }
  bitmap->stride = min_stride;
  bitmap->buffer = calloc((size_t)min_stride * (size_t)height, 1);
  if (bitmap->buffer == NULL) {
    free(bitmap);
    return NULL;
  }
  bitmap->owned = 1;
  return bitmap;
}

FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color) {
  if (bitmap == NULL || width <= 0 || height <= 0) return 0;
  long long x0 = left < 0 ? 0 : left, y0 = top < 0 ? 0 : top;
  long long x1 = (long long)left + width, y1 = (long long)top + height;
  if (x1 > bitmap->width) x1 = bitmap->width;
  if (y1 > bitmap->height) y1 = bitmap->height;
  const uint32_t pixel = (uint32_t)color; /* B, G, R, A in memory on a little-endian machine */
  const size_t count = (size_t)(x1 - x0);
  for (long long y = y0; y < y1; ++y) {
    unsigned char* row = bitmap->buffer + (size_t)y * (size_t)bitmap->stride + (size_t)x0 * 4;
    if (pixel == 0 || pixel == 0xFFFFFFFFu) {
      memset(row, (int)(pixel & 0xFF), count * 4);
    } else {
      for (size_t x = 0; x < count; ++x) memcpy(row + x * 4, &pixel, 4);
    }
  }
  if (x0 == 0 && y0 == 0 && x1 == bitmap->width && y1 == bitmap->height) bitmap->opaque = (color >> 24) == 0xFF;
  return 1;
}

void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) { return bitmap == NULL ? NULL : bitmap->buffer; }

int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return bitmap == NULL ? 0 : bitmap->stride; }

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  if (bitmap == NULL) return;
  if (bitmap->owned) free(bitmap->buffer);
  free(bitmap);
}

/* The page's content entry names something that is not there: an object lost
 * from the file, or one that is no content stream. A page without the entry
 * (or with a null one) is blank by design. */
static int contents_lost(fz_context* ctx, pdf_obj* page_obj) {
  pdf_obj* contents = pdf_dict_get(ctx, page_obj, PDF_NAME(Contents));
  if (contents == NULL || pdf_is_stream(ctx, contents)) return 0;
  if (pdf_is_array(ctx, contents)) {
    int n = pdf_array_len(ctx, contents);
    for (int i = 0; i < n; ++i) {
      if (!pdf_is_stream(ctx, pdf_array_get(ctx, contents, i))) return 1;
    }
    return 0;
  }
  return pdf_is_indirect(ctx, contents) || !pdf_is_null(ctx, contents);
}

/* Records the page's drawing once, noting whether any of it was lost. */
static void record(fz_context* ctx, struct fpdf_page_t* page, int with_annots) {
  fz_page* own = (fz_page*)page->page;
  fz_display_list* list = fz_new_display_list(ctx, fz_bound_page(ctx, own));
  fz_device* device = NULL;
  fz_cookie cookie = {0};
  int damaged = 0;
  fz_var(device);
  fz_try(ctx) {
    device = fz_new_list_device(ctx, list);
    kp_watch_damage(&damaged, pdf_was_repaired(ctx, page->owner->doc));
    if (with_annots) {
      fz_run_page(ctx, own, device, fz_identity, &cookie);
    } else {
      fz_run_page_contents(ctx, own, device, fz_identity, &cookie);
    }
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    kp_watch_damage(NULL, 0);
    fz_drop_device(ctx, device);
  }
  fz_catch(ctx) {
    fz_drop_display_list(ctx, list);
    fz_rethrow(ctx);
  }
  page->lists[with_annots] = list;
  page->surveys[with_annots] = kp_survey_area(ctx, list, fz_identity, fz_infinite_rect, KP_SURVEY_AHEAD);
  /* An operator that failed (a missing object, a syntax error) leaves a gap
   * that in a file read as it stands is the producer's slip, the rest of the
   * page drawn whole; in a rebuilt file it is data lost with the cut. */
  const int repaired = pdf_was_repaired(ctx, page->owner->doc);
  page->damaged[with_annots] = damaged || contents_lost(ctx, page->page->obj) ||
                               (repaired && (cookie.errors > 0 || cookie.incomplete));
}

/* One horizontal band of a bitmap, drawn from a recorded page, beside the
 * other bands, each with a context of its own. */
typedef struct {
  fz_display_list* list;
  fz_matrix to_device; /* the page to the band's own pixels */
  unsigned char* buffer;
  int width, height, stride;
  int failed;
} kp_band;

static void draw_band(void* arg, fz_context* ctx) {
  kp_band* band = (kp_band*)arg;
  fz_pixmap* pixmap = NULL;
  fz_device* device = NULL;
  fz_var(pixmap);
  fz_var(device);
  fz_try(ctx) {
    pixmap = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), band->width, band->height, NULL, 1, band->stride,
                                     band->buffer);
    device = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_run_display_list(ctx, band->list, device, band->to_device,
                        fz_make_rect(0, 0, (float)band->width, (float)band->height), NULL);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);
  }
  fz_catch(ctx) { band->failed = 1; }
}

/* A large bitmap, or a small one of a dense drawing, is split into bands
 * drawn at once, each by a thread. The bands start on whole pixel rows: a
 * band's edge smooths the shapes it cuts as a tile's edge does. A band is
 * worth its thread when it has a good share of pixels to fill or of marks
 * to draw: a dense drawing costs as much in its paths at a small size as in
 * its pixels at a large one. But every band replays the page's whole
 * recording, taking the shared allocation lock for each path it passes: on
 * a drawing of many small strokes a fourth band cost more in replays and
 * waits than it saved, and the viewer runs two helpers at once, so no more
 * than three, nor more than half the processors, go to one drawing. */
#define KP_MAX_BANDS (KP_MAX_WORKERS + 1)
#define KP_BAND_PIXELS (256 * 256)
#define KP_BAND_MARKS 4000
/* A drawing with fewer marks on its whole page is split by its pixels alone. */
#define KP_SURVEYED_MARKS (2 * KP_BAND_MARKS)

static int band_count(const struct fpdf_bitmap_t* bitmap, int marks) {
  /* Asking the system reads a file each time: once is enough. Bitmaps are
   * drawn by one caller at a time, so the plain static is not raced. */
  static long cpus = 0;
  if (cpus == 0) cpus = sysconf(_SC_NPROCESSORS_ONLN);
  long bands = ((long)bitmap->width * bitmap->height) / KP_BAND_PIXELS;
  if (marks / KP_BAND_MARKS > bands) bands = marks / KP_BAND_MARKS;
  if (bands > KP_MAX_BANDS) bands = KP_MAX_BANDS;
  if (cpus > 1 && bands > cpus / 2) bands = cpus / 2;
  if (bands > bitmap->height) bands = bitmap->height;
  return bands < 1 ? 1 : (int)bands;
}

/* Draws the list into the whole bitmap: 0 on success, 1 when a band failed. */
static int draw_bands(fz_context* ctx, fz_display_list* list, fz_matrix to_device, struct fpdf_bitmap_t* bitmap,
                      int marks) {
  kp_band bands[KP_MAX_BANDS];
  void* args[KP_MAX_BANDS];
  const int count = band_count(bitmap, marks);
  for (int i = 0; i < count; ++i) {
    const int y0 = (int)((long)bitmap->height * i / count), y1 = (int)((long)bitmap->height * (i + 1) / count);
    bands[i] = (kp_band){list, fz_concat(to_device, fz_translate(0, (float)-y0)),
                         bitmap->buffer + (size_t)y0 * (size_t)bitmap->stride, bitmap->width, y1 - y0,
                         bitmap->stride, 0};
    args[i] = &bands[i];
  }
  kp_run_jobs(ctx, draw_band, args, count);
  int failed = 0;
  for (int i = 0; i < count; ++i) failed |= bands[i].failed;
  return failed;
}

/* Draws the page into the bitmap; FPDF_RENDER_FAILED when some of it could
 * not be drawn. */
static int render(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate,
                  int flags) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || bitmap == NULL || page == NULL || size_x <= 0 || size_y <= 0) return FPDF_RENDER_FAILED;
  fz_matrix to_device;
  if (!kp_device_matrix(page, start_x, start_y, size_x, size_y, rotate, &to_device)) return FPDF_RENDER_FAILED;
  /* The recorded drawing is in MuPDF's display space. */
  to_device = fz_concat(page->fix, to_device);
  int with_annots = (flags & FPDF_ANNOT) != 0;
  int status = FPDF_RENDER_DONE;
  fz_var(status);
  fz_try(ctx) {
    /* The page's drawing is recorded once; each tile replays only what meets it. */
    if (page->lists[with_annots] == NULL) record(ctx, page, with_annots);
    if (page->damaged[with_annots]) status = FPDF_RENDER_FAILED;
  }
  fz_catch(ctx) { status = FPDF_RENDER_FAILED; }
  /* The bands drawn are matched to the marks the bitmap shows: a drawing
   * with images is surveyed where the bitmap shows it, which also decodes the
   * images it meets whole for every band to draw from; for one without, the
   * page's marks are shared out by the part of the page the bitmap covers (a
   * walk of a dense page's drawing costs as much as a band of it). */
  fz_display_list* list = page->lists[with_annots];
  const kp_survey* whole = &page->surveys[with_annots];
  const fz_rect area = fz_make_rect(0, 0, (float)bitmap->width, (float)bitmap->height);
  int marks = 0;
  if (list != NULL && whole->images > 0) {
    marks = kp_survey_area(ctx, list, to_device, area, KP_SURVEY_DECODE).marks;
  } else if (list != NULL && whole->marks >= KP_SURVEYED_MARKS) {
    const fz_rect drawn = fz_transform_rect(fz_bound_display_list(ctx, list), to_device);
    const fz_rect shown = fz_intersect_rect(drawn, area);
    const double page_area = (double)(drawn.x1 - drawn.x0) * (drawn.y1 - drawn.y0);
    const double shown_area = fz_is_empty_rect(shown) ? 0 : (double)(shown.x1 - shown.x0) * (shown.y1 - shown.y0);
    if (page_area > 0) marks = (int)(whole->marks * (shown_area / page_area));
  }
  /* What was drawn before a failure stays; the rest keeps its fill. */
  if (list == NULL || draw_bands(ctx, list, to_device, bitmap, marks) != 0)
    status = FPDF_RENDER_FAILED;
  /* Over an opaque fill every pixel stays opaque, but blending in premultiplied
   * eight-bit steps can leave 254; an unused fourth byte is opaque by rule. */
  if (bitmap->opaque || bitmap->format == FPDFBitmap_BGRx) {
    /* Whole pixels at a time, with the sizes read once: the compiler turns
     * this into wide vector ORs, where byte stores through the buffer would
     * reload the bitmap's fields after every store. */
    const size_t width = (size_t)bitmap->width, stride = (size_t)bitmap->stride;
    const int height = bitmap->height;
    unsigned char* const buffer = bitmap->buffer;
    for (int y = 0; y < height; ++y) {
      unsigned char* row = buffer + (size_t)y * stride;
      for (size_t x = 0; x < width; ++x) {
        uint32_t pixel;
        memcpy(&pixel, row + x * 4, 4);
        pixel |= 0xFF000000u; /* alpha is the fourth byte on a little-endian machine */
        memcpy(row + x * 4, &pixel, 4);
      }
    }
  }
  return status;
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                           int rotate, int flags) {
  (void)render(bitmap, page, start_x, start_y, size_x, size_y, rotate, flags);
}

int FPDF_RenderPageBitmap_Start(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                                int rotate, int flags, IFSDK_PAUSE* pause) {
  (void)pause;
  return render(bitmap, page, start_x, start_y, size_x, size_y, rotate, flags);
}

/* A drawing is finished when FPDF_RenderPageBitmap_Start returns: nothing to end. */
void FPDF_RenderPage_Close(FPDF_PAGE page) { (void)page; }
