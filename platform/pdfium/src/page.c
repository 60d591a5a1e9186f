/* Pages: loading, size and rotation, and the mapping to device pixels. */
#include <math.h>

#include "internal.h"

/* Quarter turns clockwise (0-3) that a page transform applies: where the
 * page's x axis points in the display space, whose y axis points down. */
static int quarter_turns(fz_matrix ctm) {
  if (fabsf(ctm.a) >= fabsf(ctm.b)) return ctm.a >= 0 ? 0 : 2;
  return ctm.b > 0 ? 1 : 3;
}

/* The images decoded to draw a page live in the store, where the next tile of
 * the same page finds them. Like the library this stands in for, which keeps
 * a page's decoded images with the page, they go once no page is open any
 * more: a caller that closes its pages when it rests gets that memory back. */
static int g_open_pages = 0;

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || document == NULL || page_index < 0) return NULL;
  pdf_page* page = NULL;
  struct fpdf_page_t* handle = NULL;
  fz_var(page);
  fz_var(handle);
  fz_try(ctx) {
    page = pdf_load_page(ctx, document->doc, page_index);
    handle = fz_malloc_struct(ctx, struct fpdf_page_t);
    handle->owner = document;
    handle->page = page;
    /* A /UserUnit must be a positive number. MuPDF scales the page by any
     * value it finds, so a negative one would make the page that many times
     * larger and zero would leave it without area; such a value is dropped
     * from the page as read, which then has the default unit. */
    pdf_obj* unit_entry = pdf_dict_get(ctx, page->obj, PDF_NAME(UserUnit));
    if (unit_entry != NULL) {
      float given = pdf_to_real(ctx, unit_entry);
      if (!(isfinite(given) && given > 0)) pdf_dict_del(ctx, page->obj, PDF_NAME(UserUnit));
    }
    fz_rect box;
    fz_matrix own_ctm;
    pdf_page_transform(ctx, page, &box, &own_ctm);
    /* MuPDF scales the display space by /UserUnit; sizes are reported in points. */
    float unit = pdf_dict_get_real(ctx, page->obj, PDF_NAME(UserUnit));
    handle->user_unit = isfinite(unit) && unit > 0 ? unit : 1.0f;
    /* /Rotate counts whole quarter turns, cut toward zero: 45 is no turn and
     * 135 one turn. MuPDF rounds to the nearest quarter turn instead, so its
     * display space is turned on to ours where the two disagree. */
    int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
    handle->rotation = (rotate / 90) % 4;
    if (handle->rotation < 0) handle->rotation += 4;
    int turn = (handle->rotation - quarter_turns(own_ctm) + 4) % 4;
    handle->ctm = own_ctm;
    handle->fix = fz_identity;
    if (turn != 0) {
      fz_matrix turned = fz_concat(own_ctm, fz_rotate(90.0f * (float)turn));
      fz_rect moved = fz_transform_rect(box, turned);
      handle->ctm = fz_concat(turned, fz_translate(-moved.x0, -moved.y0));
      handle->fix = fz_concat(fz_invert_matrix(own_ctm), handle->ctm);
    }
    handle->bounds = fz_transform_rect(box, handle->ctm);
  }
  fz_catch(ctx) {
    fz_free(ctx, handle);
    fz_drop_page(ctx, (fz_page*)page);
    return NULL;
  }
  ++g_open_pages;
  return handle;
}

void FPDF_ClosePage(FPDF_PAGE page) {
  fz_context* ctx = kp_ctx;
  if (ctx == NULL || page == NULL) return;
  fz_drop_display_list(ctx, page->lists[0]);
  fz_drop_display_list(ctx, page->lists[1]);
  fz_drop_page(ctx, (fz_page*)page->page);
  fz_free(ctx, page);
  if (--g_open_pages == 0) fz_empty_store(ctx);
}

float FPDF_GetPageWidthF(FPDF_PAGE page) {
  if (page == NULL) return 0.0f;
  return (page->bounds.x1 - page->bounds.x0) / page->user_unit;
}

float FPDF_GetPageHeightF(FPDF_PAGE page) {
  if (page == NULL) return 0.0f;
  return (page->bounds.y1 - page->bounds.y0) / page->user_unit;
}

int FPDFPage_GetRotation(FPDF_PAGE page) { return page == NULL ? -1 : page->rotation; }

int kp_device_matrix(const struct fpdf_page_t* page, int start_x, int start_y, int size_x, int size_y, int rotate,
                     fz_matrix* out) {
  float bw = page->bounds.x1 - page->bounds.x0;
  float bh = page->bounds.y1 - page->bounds.y0;
  if (!(bw > 0) || !(bh > 0)) return 0;
  float sx = (float)start_x, sy = (float)start_y, w = (float)size_x, h = (float)size_y;
  /* Normalised page coordinates u = x / bw, v = y / bh are turned clockwise
   * within the unit square and then stretched over the device rectangle. */
  fz_matrix m;
  switch (((rotate % 4) + 4) % 4) {
    case 1: m = fz_make_matrix(0, h / bw, -w / bh, 0, sx + w, sy); break;
    case 2: m = fz_make_matrix(-w / bw, 0, 0, -h / bh, sx + w, sy + h); break;
    case 3: m = fz_make_matrix(0, -h / bw, w / bh, 0, sx, sy + h); break;
    default: m = fz_make_matrix(w / bw, 0, 0, h / bh, sx, sy); break;
  }
  *out = fz_concat(fz_translate(-page->bounds.x0, -page->bounds.y0), m);
  return 1;
}

static int round_to_int(double v, int* out) {
  if (!isfinite(v) || v > 2147483647.0 || v < -2147483648.0) return 0;
  *out = (int)lround(v);
  return 1;
}

FPDF_BOOL FPDF_PageToDevice(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate,
                            double page_x, double page_y, int* device_x, int* device_y) {
  if (page == NULL || device_x == NULL || device_y == NULL) return 0;
  fz_matrix to_device;
  if (!kp_device_matrix(page, start_x, start_y, size_x, size_y, rotate, &to_device)) return 0;
  fz_matrix m = fz_concat(page->ctm, to_device);
  /* Double precision keeps fine device grids exact for large pages. */
  double x = page_x * m.a + page_y * m.c + m.e;
  double y = page_x * m.b + page_y * m.d + m.f;
  int dx, dy;
  if (!round_to_int(x, &dx) || !round_to_int(y, &dy)) return 0;
  *device_x = dx;
  *device_y = dy;
  return 1;
}
