/* What a drawing meets in an area, learnt before it is drawn: how much there
 * is to draw (which decides how many bands share the drawing), and the
 * images, decoded whole.
 *
 * Drawn in bands or tiles, each piece asks MuPDF only for the part of an image
 * it covers; a compressed image cannot be decoded in part, so every piece
 * decompressed the stream again up to its last row and kept a piece of its
 * own in the store. Decoded whole once, the image is in the store for every
 * later piece, which MuPDF looks up before decoding a part: its lookup takes
 * a decoding at the reduction asked for or any finer one. A stream whose
 * decoder works at full size whatever the reduction (Flate, LZW, run length)
 * costs the same decompression at every level of a sheet: it is decoded once
 * and kept (images.c), and each level's reduction is made from that; JPEG and
 * JPEG 2000 decode reduced sizes natively, much faster, and are decoded at
 * the reduction the drawing asks for. The images met are decoded side by
 * side on the drawing's threads. */
#include <math.h>

#include "internal.h"

/* An image larger than this, decoded, is left to MuPDF's decoding by parts: a
 * quarter of the store, so that a view's images stay in it together. */
#define KP_WHOLE_IMAGE_LIMIT ((size_t)FZ_STORE_DEFAULT / 4)
/* The glyphs of a text that cost about as much as one path. */
#define KP_GLYPHS_A_MARK 8

/* An image met, to be decoded at a reduction once the walk is done. */
typedef struct {
  fz_image* image; /* kept */
  int l2factor;
} kp_wanted;

typedef struct {
  fz_device super;
  int decode; /* KP_SURVEY_COUNT, _DECODE or _AHEAD */
  kp_survey found;
  kp_wanted* wanted;
  int wanted_count, wanted_capacity;
} kp_survey_device;

static void count(fz_device* dev, int marks) { ((kp_survey_device*)dev)->found.marks += marks; }

static int text_marks(const fz_text* text) {
  int glyphs = 0;
  for (const fz_text_span* span = text == NULL ? NULL : text->head; span != NULL; span = span->next) glyphs += span->len;
  return 1 + glyphs / KP_GLYPHS_A_MARK;
}

/* The reduction MuPDF's own lookup chooses for an image drawn at w x h device
 * pixels: the largest power of two, up to 64, that keeps it at least that size. */
static int reduction(const fz_image* image, int w, int h) {
  int l2factor = 0;
  if (w > image->w) w = image->w;
  if (h > image->h) h = image->h;
  if (w <= 0 || h <= 0) return 0;
  while ((image->w >> (l2factor + 1)) >= w + 2 && (image->h >> (l2factor + 1)) >= h + 2 && l2factor < 6) ++l2factor;
  return l2factor;
}

/* The decoded size of the image at a reduction, in bytes (with an alpha). */
static size_t decoded_bytes(const fz_image* image, int l2factor) {
  return (size_t)(image->w >> l2factor) * (size_t)(image->h >> l2factor) * ((size_t)image->n + 1);
}

/* Whether the image's decoder reduces the size natively. */
static int reduces_natively(fz_context* ctx, fz_image* image) {
  fz_compressed_buffer* buffer = fz_compressed_image_buffer(ctx, image);
  return buffer != NULL && (buffer->params.type == FZ_IMAGE_JPEG || buffer->params.type == FZ_IMAGE_JPX);
}

static void decode_whole(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm) {
  kp_survey_device* self = (kp_survey_device*)dev;
  ++self->found.images;
  ++self->found.marks;
  if (self->decode == KP_SURVEY_COUNT) return;
  /* Scalable images are drawn afresh at every size and decoded ones hold
   * their pixels already: MuPDF caches neither. */
  if (image == NULL || image->scalable || image->decoded || image->w <= 0 || image->h <= 0) return;
  /* The drawing fits an image's corners to whole pixels before it asks for
   * the image, which can make it a pixel or two larger: the size it asks
   * for is the fitted one. */
  const fz_matrix fitted = fz_gridfit_matrix(0, ctm);
  const int w = (int)sqrtf(fitted.a * fitted.a + fitted.b * fitted.b);
  const int h = (int)sqrtf(fitted.c * fitted.c + fitted.d * fitted.d);
  const int drawn = reduction(image, w, h);
  /* A kept image makes the reduction drawn from its one decoding; a stream
   * that is not kept but is decoded at full size whatever the reduction is
   * decoded at full size, which serves every level. */
  int l2factor = drawn;
  const int kept = kp_keep_image(ctx, image);
  if (self->decode == KP_SURVEY_AHEAD) {
    /* Only the whole decoding is made ahead; its reductions when asked for. */
    if (!kept) return;
    l2factor = 0;
  } else if (!kept && !reduces_natively(ctx, image)) {
    l2factor = 0;
    while (l2factor < drawn && decoded_bytes(image, l2factor) > KP_WHOLE_IMAGE_LIMIT) ++l2factor;
  }
  if (decoded_bytes(image, l2factor) > KP_WHOLE_IMAGE_LIMIT) return;
  /* The same image drawn again at the same size is one decoding. */
  for (int i = 0; i < self->wanted_count; ++i) {
    if (self->wanted[i].image == image && self->wanted[i].l2factor == l2factor) return;
  }
  if (self->wanted_count == self->wanted_capacity) {
    const int capacity = self->wanted_capacity == 0 ? 16 : self->wanted_capacity * 2;
    self->wanted = fz_realloc(ctx, self->wanted, (size_t)capacity * sizeof *self->wanted);
    self->wanted_capacity = capacity;
  }
  self->wanted[self->wanted_count++] = (kp_wanted){fz_keep_image(ctx, image), l2factor};
}

/* The images met, shared out among threads: each takes the next one left. */
typedef struct {
  kp_wanted* wanted;
  int count;
  int next;
} kp_decodes;

static void decode_some(void* arg, fz_context* ctx) {
  kp_decodes* decodes = (kp_decodes*)arg;
  for (;;) {
    const int i = __atomic_fetch_add(&decodes->next, 1, __ATOMIC_RELAXED);
    if (i >= decodes->count) return;
    fz_image* image = decodes->wanted[i].image;
    const int l2factor = decodes->wanted[i].l2factor;
    /* Asked for a size whose reduction is `l2factor` and for no part, the
     * lookup decodes and keeps the whole image at that reduction. */
    fz_matrix scale = fz_scale((float)(image->w >> (l2factor + 1)), (float)(image->h >> (l2factor + 1)));
    fz_pixmap* pixmap = NULL;
    fz_var(pixmap);
    fz_try(ctx) { pixmap = fz_get_pixmap_from_image(ctx, image, NULL, &scale, NULL, NULL); }
    fz_catch(ctx) {
      /* A piece that needs the image reports the failure when it is drawn. */
    }
    fz_drop_pixmap(ctx, pixmap);
  }
}

static void decode_wanted(fz_context* ctx, kp_survey_device* dev) {
  kp_decodes decodes = {dev->wanted, dev->wanted_count, 0};
  void* args[KP_MAX_WORKERS + 1];
  int jobs = dev->wanted_count < KP_MAX_WORKERS + 1 ? dev->wanted_count : KP_MAX_WORKERS + 1;
  for (int i = 0; i < jobs; ++i) args[i] = &decodes;
  kp_run_jobs(ctx, decode_some, args, jobs);
}

static void fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                      fz_colorspace* space, const float* color, float alpha, fz_color_params params) {
  (void)ctx, (void)path, (void)even_odd, (void)ctm, (void)space, (void)color, (void)alpha, (void)params;
  count(dev, 1);
}

static void stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_colorspace* space, const float* color, float alpha, fz_color_params params) {
  (void)ctx, (void)path, (void)stroke, (void)ctm, (void)space, (void)color, (void)alpha, (void)params;
  count(dev, 1);
}

static void clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                      fz_rect scissor) {
  (void)ctx, (void)path, (void)even_odd, (void)ctm, (void)scissor;
  count(dev, 1);
}

static void clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                             fz_matrix ctm, fz_rect scissor) {
  (void)ctx, (void)path, (void)stroke, (void)ctm, (void)scissor;
  count(dev, 1);
}

static void fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* space,
                      const float* color, float alpha, fz_color_params params) {
  (void)ctx, (void)ctm, (void)space, (void)color, (void)alpha, (void)params;
  count(dev, text_marks(text));
}

static void stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_colorspace* space, const float* color, float alpha, fz_color_params params) {
  (void)ctx, (void)stroke, (void)ctm, (void)space, (void)color, (void)alpha, (void)params;
  count(dev, text_marks(text));
}

static void clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
  (void)ctx, (void)ctm, (void)scissor;
  count(dev, text_marks(text));
}

static void clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                             fz_matrix ctm, fz_rect scissor) {
  (void)ctx, (void)stroke, (void)ctm, (void)scissor;
  count(dev, text_marks(text));
}

static void fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                       fz_color_params params) {
  (void)ctx, (void)shade, (void)ctm, (void)alpha, (void)params;
  count(dev, 1);
}

static void fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                       fz_color_params params) {
  (void)alpha, (void)params;
  decode_whole(ctx, dev, image, ctm);
}

static void fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* space,
                            const float* color, float alpha, fz_color_params params) {
  (void)space, (void)color, (void)alpha, (void)params;
  decode_whole(ctx, dev, image, ctm);
}

static void clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
  (void)scissor;
  decode_whole(ctx, dev, image, ctm);
}

kp_survey kp_survey_area(fz_context* ctx, fz_display_list* list, fz_matrix to_device, fz_rect area, int decode) {
  kp_survey_device* dev = NULL;
  kp_survey found = {0, 0};
  fz_var(dev);
  fz_var(found);
  fz_try(ctx) {
    dev = fz_new_derived_device(ctx, kp_survey_device);
    dev->decode = decode;
    dev->super.fill_path = fill_path;
    dev->super.stroke_path = stroke_path;
    dev->super.clip_path = clip_path;
    dev->super.clip_stroke_path = clip_stroke_path;
    dev->super.fill_text = fill_text;
    dev->super.stroke_text = stroke_text;
    dev->super.clip_text = clip_text;
    dev->super.clip_stroke_text = clip_stroke_text;
    dev->super.fill_shade = fill_shade;
    dev->super.fill_image = fill_image;
    dev->super.fill_image_mask = fill_image_mask;
    dev->super.clip_image_mask = clip_image_mask;
    fz_run_display_list(ctx, list, &dev->super, to_device, area, NULL);
    fz_close_device(ctx, &dev->super);
    found = dev->found;
    /* Images are decoded side by side: one at a time, a sheet of scans took
     * as long as all their decodings together before its first tile. */
    if (dev->wanted_count > 0 && decode == KP_SURVEY_DECODE) decode_wanted(ctx, dev);
    if (dev->wanted_count > 0 && decode == KP_SURVEY_AHEAD) {
      fz_image* images[64];
      for (int i = 0; i < dev->wanted_count; i += 64) {
        const int n = dev->wanted_count - i < 64 ? dev->wanted_count - i : 64;
        for (int k = 0; k < n; ++k) images[k] = dev->wanted[i + k].image;
        kp_decode_ahead(ctx, images, n);
      }
    }
  }
  fz_always(ctx) {
    if (dev != NULL) {
      for (int i = 0; i < dev->wanted_count; ++i) fz_drop_image(ctx, dev->wanted[i].image);
      fz_free(ctx, dev->wanted);
    }
    fz_drop_device(ctx, dev == NULL ? NULL : &dev->super);
  }
  fz_catch(ctx) {
    /* Nothing learnt: the drawing decides as it would without, and the
     * pieces decode what they need themselves. */
    found.marks = 0;
    found.images = 0;
  }
  return found;
}
