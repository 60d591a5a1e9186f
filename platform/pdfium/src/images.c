/* Large images whose decoder works at full size whatever the reduction asked
 * (Flate, LZW, run length, uncompressed) are decoded once per document and
 * kept here; every reduction a drawing asks for is made from that decoding.
 *
 * MuPDF's store looks up a decoding at the reduction asked for or any finer
 * one. Kept in the store at full size, one decoding served every level of a
 * sheet, but each tile then scaled the full image down again, which on a sheet
 * of large scans cost as much as decoding it. Each image's decoder is
 * replaced by one that hands out the kept decoding: the store then keeps one
 * reduced copy per level, made once, that every tile of the level scales. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdlib.h>

#include "internal.h"

/* The kept decodings of all documents together stay below half the store. */
#define KP_KEPT_LIMIT ((size_t)FZ_STORE_DEFAULT / 2)

typedef struct {
  fz_image* image;                /* kept */
  const struct fpdf_document_t* owner;
  fz_image_get_pixmap_fn* decode; /* the image's own decoder */
  size_t bytes;                   /* of the decoding */
  fz_pixmap* full;                /* the decoding, once made */
  pthread_mutex_t decoding;       /* held while it is made */
} kp_kept_image;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static kp_kept_image** g_kept = NULL;
static int g_count = 0, g_capacity = 0;
static size_t g_bytes = 0;
static unsigned long g_decodes = 0;

static kp_kept_image* find(const fz_image* image) {
  kp_kept_image* found = NULL;
  pthread_mutex_lock(&g_lock);
  for (int i = 0; i < g_count && found == NULL; ++i) {
    if (g_kept[i]->image == image) found = g_kept[i];
  }
  pthread_mutex_unlock(&g_lock);
  return found;
}

/* The image's decoder while it is kept: the whole image at full size, which
 * the caller reduces by *l2factor itself. */
static fz_pixmap* from_kept(fz_context* ctx, fz_image* image, fz_irect* subarea, int w, int h, int* l2factor) {
  (void)w, (void)h;
  kp_kept_image* kept = find(image);
  if (kept == NULL) fz_throw(ctx, FZ_ERROR_GENERIC, "image no longer kept");
  fz_irect whole = {0, 0, image->w, image->h};
  fz_pixmap* full = NULL;
  pthread_mutex_lock(&kept->decoding);
  if (kept->full == NULL) {
    fz_var(full);
    fz_try(ctx) {
      int none = 0;
      fz_irect area = whole;
      full = kept->decode(ctx, image, &area, image->w, image->h, &none);
      kept->full = full;
      pthread_mutex_lock(&g_lock);
      ++g_decodes;
      pthread_mutex_unlock(&g_lock);
    }
    fz_catch(ctx) {
      pthread_mutex_unlock(&kept->decoding);
      fz_rethrow(ctx);
    }
  }
  full = fz_keep_pixmap(ctx, kept->full);
  pthread_mutex_unlock(&kept->decoding);
  if (subarea != NULL) *subarea = whole;
  if (*l2factor == 0) return full;
  /* The caller reduces what it gets in place: it gets a copy. */
  fz_pixmap* copy = NULL;
  fz_try(ctx) copy = fz_clone_pixmap(ctx, full);
  fz_always(ctx) fz_drop_pixmap(ctx, full);
  fz_catch(ctx) fz_rethrow(ctx);
  return copy;
}

int kp_keep_image(fz_context* ctx, const struct fpdf_document_t* owner, fz_image* image) {
  if (owner == NULL || image == NULL || image->scalable || image->decoded || image->w <= 0 || image->h <= 0) return 0;
  if (image->get_pixmap == from_kept) return 1;
  fz_compressed_buffer* buffer = fz_compressed_image_buffer(ctx, image);
  if (buffer == NULL) return 0;
  switch (buffer->params.type) {
    case FZ_IMAGE_FLATE:
    case FZ_IMAGE_LZW:
    case FZ_IMAGE_RLD:
    case FZ_IMAGE_RAW: break;
    default: return 0;
  }
  /* An indexed image is decoded to its base colours (four at most, CMYK);
   * room for an alpha. */
  fz_colorspace* space = image->colorspace;
  const size_t components =
      (space != NULL && fz_colorspace_is_indexed(ctx, space) ? 4 : (size_t)(space != NULL ? fz_colorspace_n(ctx, space) : 1)) + 1;
  const size_t bytes = (size_t)image->w * (size_t)image->h * components;
  int kept = 0;
  pthread_mutex_lock(&g_lock);
  if (bytes <= KP_KEPT_LIMIT - g_bytes) {
    if (g_count == g_capacity) {
      const int capacity = g_capacity == 0 ? 16 : g_capacity * 2;
      kp_kept_image** grown = realloc(g_kept, (size_t)capacity * sizeof *grown);
      if (grown != NULL) {
        g_kept = grown;
        g_capacity = capacity;
      }
    }
    kp_kept_image* entry = g_count < g_capacity ? calloc(1, sizeof *entry) : NULL;
    if (entry != NULL) {
      entry->image = fz_keep_image(ctx, image);
      entry->owner = owner;
      entry->decode = image->get_pixmap;
      entry->bytes = bytes;
      pthread_mutex_init(&entry->decoding, NULL);
      g_kept[g_count++] = entry;
      g_bytes += bytes;
      image->get_pixmap = from_kept;
      kept = 1;
    }
  }
  pthread_mutex_unlock(&g_lock);
  return kept;
}

void kp_release_images(fz_context* ctx, const struct fpdf_document_t* owner) {
  pthread_mutex_lock(&g_lock);
  int left = 0;
  for (int i = 0; i < g_count; ++i) {
    kp_kept_image* entry = g_kept[i];
    if (owner != NULL && entry->owner != owner) {
      g_kept[left++] = entry;
      continue;
    }
    /* Whoever still holds the image decodes it as it always did. */
    entry->image->get_pixmap = entry->decode;
    g_bytes -= entry->bytes;
    fz_drop_pixmap(ctx, entry->full);
    fz_drop_image(ctx, entry->image);
    pthread_mutex_destroy(&entry->decoding);
    free(entry);
  }
  g_count = left;
  if (g_count == 0) {
    free(g_kept);
    g_kept = NULL;
    g_capacity = 0;
  }
  pthread_mutex_unlock(&g_lock);
}

unsigned long KP_ImageDecodes(void) {
  pthread_mutex_lock(&g_lock);
  const unsigned long decodes = g_decodes;
  pthread_mutex_unlock(&g_lock);
  return decodes;
}
