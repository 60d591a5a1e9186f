/* Large images whose decoder works at full size whatever the reduction asked
 * (Flate, LZW, run length, uncompressed) are decoded once and the decoding
 * kept here; every reduction a drawing asks for is made from it.
 *
 * MuPDF's store looks up a decoding at the reduction asked for or any finer
 * one. Kept in the store at full size, one decoding served every level of a
 * sheet, but each tile then scaled the full image down again, which on a sheet
 * of large scans cost as much as decoding it. Each such image's decoder is
 * replaced by one that hands out the kept decoding, so that the store keeps
 * one reduced copy per level, made once, that every tile of the level scales.
 *
 * An image's entry lives as long as the image: its cleanup is wrapped too.
 * The decodings held together stay within a budget; past it, those used
 * longest ago are given up and made again if they are needed again. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

/* The kept decodings together stay below half the store. */
#define KP_KEPT_LIMIT ((size_t)FZ_STORE_DEFAULT / 2)
/* Smaller images (of fewer samples) decode in a moment: MuPDF's own way does. */
#define KP_KEPT_SMALLEST ((size_t)64 * 1024)

typedef struct {
  fz_image* image;                /* not kept: the entry goes with the image */
  fz_image_get_pixmap_fn* decode; /* the image's own decoder */
  fz_drop_image_fn* drop;         /* and its own cleanup */
  fz_pixmap* full;                /* the decoding, once made; under g_lock */
  unsigned long used;             /* when the decoding was last handed out */
  pthread_mutex_t decoding;       /* held while the decoding is made */
} kp_kept_image;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static kp_kept_image** g_kept = NULL;
static int g_count = 0, g_capacity = 0;
static size_t g_bytes = 0;          /* of the decodings held */
static unsigned long g_clock = 0;   /* counts hand-outs */
static unsigned long g_decodes = 0; /* decodings made */
static unsigned long g_handed = 0;  /* decodings handed out, each for one reduction */

/* Under g_lock. */
static int index_of(const fz_image* image) {
  for (int i = 0; i < g_count; ++i) {
    if (g_kept[i]->image == image) return i;
  }
  return -1;
}

static size_t pixmap_bytes(fz_context* ctx, fz_pixmap* pixmap) {
  return (size_t)fz_pixmap_stride(ctx, pixmap) * (size_t)fz_pixmap_height(ctx, pixmap);
}

static kp_kept_image* find(const fz_image* image) {
  pthread_mutex_lock(&g_lock);
  const int i = index_of(image);
  kp_kept_image* found = i < 0 ? NULL : g_kept[i];
  pthread_mutex_unlock(&g_lock);
  return found;
}

/* Gives up decodings used longest ago, other than `self`'s, until the held
 * ones fit the budget; those being made or handed out just now are passed. */
static void trim(fz_context* ctx, const kp_kept_image* self) {
  for (;;) {
    fz_pixmap* given_up = NULL;
    pthread_mutex_lock(&g_lock);
    if (g_bytes > KP_KEPT_LIMIT) {
      kp_kept_image* oldest = NULL;
      for (int i = 0; i < g_count; ++i) {
        kp_kept_image* e = g_kept[i];
        if (e != self && e->full != NULL && (oldest == NULL || e->used < oldest->used)) oldest = e;
      }
      if (oldest != NULL) {
        given_up = oldest->full;
        oldest->full = NULL;
        g_bytes -= pixmap_bytes(ctx, given_up);
      }
    }
    pthread_mutex_unlock(&g_lock);
    if (given_up == NULL) return;
    fz_drop_pixmap(ctx, given_up);
  }
}

/* The decoding reduced 2^l2factor times in each direction, each pixel the
 * mean of the block it stands for (truncated, as MuPDF's own reduction; the
 * blocks at the right and bottom edges may be smaller). Made into a new
 * pixmap: reducing a copy in place, as MuPDF does, cost as much again in
 * copying and in the reduction's own slower walk. */
static fz_pixmap* reduce(fz_context* ctx, fz_pixmap* full, int l2factor) {
  const int f = 1 << l2factor, n = full->n, w = full->w, h = full->h;
  const int rw = (w + f - 1) >> l2factor, rh = (h + f - 1) >> l2factor;
  fz_pixmap* out = fz_new_pixmap(ctx, full->colorspace, rw, rh, full->seps, full->alpha);
  out->x = full->x;
  out->y = full->y;
  out->xres = full->xres;
  out->yres = full->yres;
  out->flags = (unsigned char)((out->flags & ~FZ_PIXMAP_FLAG_INTERPOLATE) | (full->flags & FZ_PIXMAP_FLAG_INTERPOLATE));
  const size_t row = (size_t)w * (size_t)n;
  uint32_t* sums = NULL;
  fz_try(ctx) sums = fz_malloc(ctx, row * sizeof *sums);
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, out);
    fz_rethrow(ctx);
  }
  for (int oy = 0; oy < rh; ++oy) {
    const int y0 = oy << l2factor, rows = h - y0 < f ? h - y0 : f;
    memset(sums, 0, row * sizeof *sums);
    for (int y = y0; y < y0 + rows; ++y) {
      const unsigned char* src = full->samples + (size_t)y * (size_t)full->stride;
      for (size_t i = 0; i < row; ++i) sums[i] += src[i];
    }
    unsigned char* dst = out->samples + (size_t)oy * (size_t)out->stride;
    for (int ox = 0; ox < rw; ++ox) {
      const int x0 = ox << l2factor, cols = w - x0 < f ? w - x0 : f;
      const uint32_t count = (uint32_t)(rows * cols);
      for (int c = 0; c < n; ++c) {
        uint32_t v = 0;
        for (int k = 0; k < cols; ++k) v += sums[(size_t)(x0 + k) * (size_t)n + (size_t)c];
        *dst++ = (unsigned char)(count == (uint32_t)(f * f) ? v >> (2 * l2factor) : v / count);
      }
    }
  }
  fz_free(ctx, sums);
  return out;
}

/* The kept image's whole decoding, made now when it is not held (and, when
 * `ahead`, only if it fits the budget: NULL when it does not). */
static fz_pixmap* kept_full(fz_context* ctx, kp_kept_image* kept, int ahead) {
  fz_image* image = kept->image;
  fz_pixmap* full = NULL;
  int made = 0;
  /* One thread decodes; another that needs the same image waits for it. */
  pthread_mutex_lock(&kept->decoding);
  pthread_mutex_lock(&g_lock);
  if (kept->full != NULL) full = fz_keep_pixmap(ctx, kept->full);
  const size_t guess = (size_t)image->w * (size_t)image->h * (size_t)image->n;
  const int room = guess <= KP_KEPT_LIMIT - (g_bytes < KP_KEPT_LIMIT ? g_bytes : KP_KEPT_LIMIT);
  pthread_mutex_unlock(&g_lock);
  if (full == NULL && ahead && !room) {
    /* Decoding ahead never pushes out a decoding already held. */
    pthread_mutex_unlock(&kept->decoding);
    return NULL;
  }
  if (full == NULL) {
    fz_try(ctx) {
      int none = 0;
      fz_irect area = {0, 0, image->w, image->h};
      full = kept->decode(ctx, image, &area, image->w, image->h, &none);
    }
    fz_catch(ctx) {
      pthread_mutex_unlock(&kept->decoding);
      fz_rethrow(ctx);
    }
    made = 1;
  }
  pthread_mutex_lock(&g_lock);
  if (made) {
    kept->full = fz_keep_pixmap(ctx, full);
    g_bytes += pixmap_bytes(ctx, full);
    ++g_decodes;
  }
  if (!ahead) {
    kept->used = ++g_clock;
    ++g_handed;
  }
  pthread_mutex_unlock(&g_lock);
  pthread_mutex_unlock(&kept->decoding);
  if (made) trim(ctx, kept);
  return full;
}

/* The image's decoder while it is kept: the whole image, reduced as asked. */
static fz_pixmap* from_kept(fz_context* ctx, fz_image* image, fz_irect* subarea, int w, int h, int* l2factor) {
  (void)w, (void)h;
  kp_kept_image* kept = find(image);
  if (kept == NULL) fz_throw(ctx, FZ_ERROR_GENERIC, "kept image without its entry");
  fz_pixmap* full = kept_full(ctx, kept, 0);
  if (subarea != NULL) *subarea = (fz_irect){0, 0, image->w, image->h};
  if (*l2factor == 0) return full;
  fz_pixmap* smaller = NULL;
  fz_try(ctx) smaller = reduce(ctx, full, *l2factor);
  fz_always(ctx) fz_drop_pixmap(ctx, full);
  fz_catch(ctx) fz_rethrow(ctx);
  *l2factor = 0;
  return smaller;
}

/* Decoding ahead: a thread of its own decodes a page's kept images, in the
 * order of its drawing, from the moment the drawing is recorded, while the
 * library answers other calls. A helper whose first call for a page is a
 * small one (which meets none of the images) then has them decoded by the
 * time it is asked for a tile that needs them, instead of starting then. */
static pthread_mutex_t g_ahead_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_ahead_wake = PTHREAD_COND_INITIALIZER;
static pthread_t g_ahead_thread;
static fz_context* g_ahead_ctx = NULL; /* the thread's own; NULL until it runs */
static int g_ahead_stopping = 0;
static fz_image** g_queue = NULL;      /* kept references, first to decode first */
static int g_queued = 0, g_queue_capacity = 0;

static void quiet(void* user, const char* message) {
  (void)user;
  (void)message;
}

static void* ahead_main(void* arg) {
  fz_context* ctx = (fz_context*)arg;
  for (;;) {
    pthread_mutex_lock(&g_ahead_lock);
    while (g_queued == 0 && !g_ahead_stopping) pthread_cond_wait(&g_ahead_wake, &g_ahead_lock);
    if (g_ahead_stopping) {
      pthread_mutex_unlock(&g_ahead_lock);
      return NULL;
    }
    fz_image* image = g_queue[0];
    memmove(g_queue, g_queue + 1, (size_t)(--g_queued) * sizeof *g_queue);
    pthread_mutex_unlock(&g_ahead_lock);
    kp_kept_image* kept = find(image);
    if (kept != NULL) {
      fz_try(ctx) fz_drop_pixmap(ctx, kept_full(ctx, kept, 1));
      fz_catch(ctx) {
        /* A drawing that needs the image reports the failure. */
      }
    }
    fz_drop_image(ctx, image);
  }
}

void kp_decode_ahead(fz_context* ctx, fz_image* const* images, int count) {
  if (count <= 0) return;
  pthread_mutex_lock(&g_ahead_lock);
  if (g_ahead_ctx == NULL) {
    fz_context* own = fz_clone_context(ctx);
    if (own != NULL) {
      /* Its warnings are no drawing's: they must not mark a page being
       * recorded meanwhile as damaged. */
      fz_set_warning_callback(own, quiet, NULL);
      fz_set_error_callback(own, quiet, NULL);
      if (pthread_create(&g_ahead_thread, NULL, ahead_main, own) == 0) {
        g_ahead_ctx = own;
      } else {
        fz_drop_context(own);
      }
    }
  }
  if (g_ahead_ctx != NULL && count <= INT32_MAX - g_queued) {
    if (g_queued + count > g_queue_capacity) {
      const int capacity = g_queued + count;
      fz_image** grown = realloc(g_queue, (size_t)capacity * sizeof *grown);
      if (grown != NULL) {
        g_queue = grown;
        g_queue_capacity = capacity;
      }
    }
    for (int i = 0; i < count && g_queued < g_queue_capacity; ++i) g_queue[g_queued++] = fz_keep_image(ctx, images[i]);
    pthread_cond_signal(&g_ahead_wake);
  }
  pthread_mutex_unlock(&g_ahead_lock);
}

void kp_forget_decoding_ahead(fz_context* ctx) {
  pthread_mutex_lock(&g_ahead_lock);
  fz_image** left = g_queue;
  const int count = g_queued;
  g_queue = NULL;
  g_queued = g_queue_capacity = 0;
  pthread_mutex_unlock(&g_ahead_lock);
  for (int i = 0; i < count; ++i) fz_drop_image(ctx, left[i]);
  free(left);
}

void kp_stop_decoding_ahead(fz_context* ctx) {
  pthread_mutex_lock(&g_ahead_lock);
  fz_context* own = g_ahead_ctx;
  g_ahead_stopping = 1;
  pthread_cond_signal(&g_ahead_wake);
  pthread_mutex_unlock(&g_ahead_lock);
  if (own != NULL) pthread_join(g_ahead_thread, NULL);
  kp_forget_decoding_ahead(ctx);
  fz_drop_context(own);
  pthread_mutex_lock(&g_ahead_lock);
  g_ahead_ctx = NULL;
  g_ahead_stopping = 0;
  pthread_mutex_unlock(&g_ahead_lock);
}

/* The image's cleanup while it is kept: the entry goes first. */
static void drop_kept(fz_context* ctx, fz_image* image) {
  kp_kept_image* entry = NULL;
  pthread_mutex_lock(&g_lock);
  const int i = index_of(image);
  if (i >= 0) {
    entry = g_kept[i];
    g_kept[i] = g_kept[--g_count];
    if (entry->full != NULL) g_bytes -= pixmap_bytes(ctx, entry->full);
    if (g_count == 0) {
      free(g_kept);
      g_kept = NULL;
      g_capacity = 0;
    }
  }
  pthread_mutex_unlock(&g_lock);
  if (entry == NULL) return; /* cannot be: the cleanup is only ever set with its entry */
  fz_drop_pixmap(ctx, entry->full);
  fz_drop_image_fn* drop = entry->drop;
  pthread_mutex_destroy(&entry->decoding);
  free(entry);
  image->drop_image = drop;
  image->get_pixmap = NULL;
  if (drop != NULL) drop(ctx, image);
}

int kp_keep_image(fz_context* ctx, fz_image* image) {
  if (image == NULL || image->scalable || image->decoded || image->w <= 0 || image->h <= 0) return 0;
  if (image->get_pixmap == from_kept) return 1;
  if ((size_t)image->w * (size_t)image->h * (size_t)image->n < KP_KEPT_SMALLEST) return 0;
  fz_compressed_buffer* buffer = fz_compressed_image_buffer(ctx, image);
  if (buffer == NULL) return 0;
  switch (buffer->params.type) {
    case FZ_IMAGE_FLATE:
    case FZ_IMAGE_LZW:
    case FZ_IMAGE_RLD:
    case FZ_IMAGE_RAW: break;
    default: return 0;
  }
  kp_kept_image* entry = calloc(1, sizeof *entry);
  if (entry == NULL) return 0;
  entry->image = image;
  entry->decode = image->get_pixmap;
  entry->drop = image->drop_image;
  pthread_mutex_init(&entry->decoding, NULL);
  int kept = 0;
  pthread_mutex_lock(&g_lock);
  if (g_count == g_capacity) {
    const int capacity = g_capacity == 0 ? 16 : g_capacity * 2;
    kp_kept_image** grown = realloc(g_kept, (size_t)capacity * sizeof *grown);
    if (grown != NULL) {
      g_kept = grown;
      g_capacity = capacity;
    }
  }
  if (g_count < g_capacity) {
    g_kept[g_count++] = entry;
    image->get_pixmap = from_kept;
    image->drop_image = drop_kept;
    kept = 1;
  }
  pthread_mutex_unlock(&g_lock);
  if (!kept) {
    pthread_mutex_destroy(&entry->decoding);
    free(entry);
  }
  return kept;
}

unsigned long KP_ImageDecodes(int reductions) {
  pthread_mutex_lock(&g_lock);
  const unsigned long count = reductions ? g_handed : g_decodes;
  pthread_mutex_unlock(&g_lock);
  return count;
}
