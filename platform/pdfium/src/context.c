/* Library set-up: the MuPDF context, a bounded allocator and the last error. */
#define _GNU_SOURCE /* adaptive mutexes */
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

fz_context* kp_ctx = NULL;

static unsigned long g_last_error = FPDF_ERR_SUCCESS;

void kp_set_last_error(unsigned long error) { g_last_error = error; }

unsigned long FPDF_GetLastError(void) { return g_last_error; }

/* Every allocation of the engine is counted against one ceiling, so a document
 * that asks for absurd amounts of memory fails cleanly instead of exhausting the
 * machine. Each block carries its size in a header of one maximal alignment. */
#define KP_HEADER 16
static const size_t kp_memory_limit = (size_t)3 << 30;
static size_t g_in_use = 0;

static void* kp_malloc(void* user, size_t size) {
  (void)user;
  if (size > kp_memory_limit - g_in_use) return NULL;
  unsigned char* block = malloc(size + KP_HEADER);
  if (block == NULL) return NULL;
  memcpy(block, &size, sizeof size);
  g_in_use += size;
  return block + KP_HEADER;
}

static void kp_free(void* user, void* ptr) {
  (void)user;
  if (ptr == NULL) return;
  unsigned char* block = (unsigned char*)ptr - KP_HEADER;
  size_t size;
  memcpy(&size, block, sizeof size);
  g_in_use -= size;
  free(block);
}

static void* kp_realloc(void* user, void* ptr, size_t size) {
  if (ptr == NULL) return kp_malloc(user, size);
  if (size == 0) {
    kp_free(user, ptr);
    return NULL;
  }
  unsigned char* block = (unsigned char*)ptr - KP_HEADER;
  size_t old;
  memcpy(&old, block, sizeof old);
  if (size > old && size - old > kp_memory_limit - g_in_use) return NULL;
  unsigned char* grown = realloc(block, size + KP_HEADER);
  if (grown == NULL) return NULL;
  memcpy(grown, &size, sizeof size);
  g_in_use = g_in_use - old + size;
  return grown + KP_HEADER;
}

static fz_alloc_context kp_alloc = {NULL, kp_malloc, kp_realloc, kp_free};

/* Broken files make MuPDF talk a lot; the caller learns of failures from the
 * results, so the messages are not printed. */
static void kp_quiet(void* user, const char* message) {
  (void)user;
  (void)message;
}

static int* g_damage_sink = NULL;
static int g_damage_repaired = 0;

static int mentions(const char* message, const char* const* texts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (strstr(message, texts[i]) != NULL) return 1;
  }
  return 0;
}

/* MuPDF draws what it can of a damaged page and only warns about the rest:
 * these warnings say that some of the page's data is gone. A reference to an
 * object that is not there is a producer's slip in a file read as it stands,
 * whose page still draws whole but for that object; in a rebuilt file it is
 * the mark of data lost with the part that was cut off. */
static void kp_warning(void* user, const char* message) {
  (void)user;
  if (g_damage_sink == NULL || message == NULL) return;
  static const char* const kLost[] = {
      "premature end", "truncated", "read error", "unexpected end", "content stream is not a stream",
  };
  static const char* const kLostInRebuilt[] = {"cannot find", "cannot load", "out of range"};
  if (mentions(message, kLost, sizeof kLost / sizeof kLost[0]) ||
      (g_damage_repaired && mentions(message, kLostInRebuilt, sizeof kLostInRebuilt / sizeof kLostInRebuilt[0]))) {
    *g_damage_sink = 1;
  }
}

void kp_watch_damage(int* sink, int repaired) {
  /* MuPDF holds back a warning equal to the one before it; flushing starts
   * afresh, so the next page's first warning is heard even when the last
   * page ended on the same one. */
  if (kp_ctx != NULL) fz_flush_warnings(kp_ctx);
  g_damage_sink = sink;
  g_damage_repaired = repaired;
}

/* Large bitmaps are drawn in bands on several threads, each with a context
 * cloned from this one; the clones share the allocator, the store and the
 * glyph cache behind these locks. */
static pthread_mutex_t kp_mutexes[FZ_LOCK_MAX];

static void kp_lock(void* user, int lock) {
  (void)user;
  pthread_mutex_lock(&kp_mutexes[lock]);
}

static void kp_unlock(void* user, int lock) {
  (void)user;
  pthread_mutex_unlock(&kp_mutexes[lock]);
}

static fz_locks_context kp_locks = {NULL, kp_lock, kp_unlock};

void FPDF_InitLibrary(void) {
  if (kp_ctx != NULL) return;
  /* The locks guard short steps (an allocation, a glyph cache lookup) that
   * the band threads take all the time: waiting a moment for one is cheaper
   * than going to sleep and being woken. */
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  for (int i = 0; i < FZ_LOCK_MAX; ++i) pthread_mutex_init(&kp_mutexes[i], &attr);
  pthread_mutexattr_destroy(&attr);
  kp_ctx = fz_new_context(&kp_alloc, &kp_locks, FZ_STORE_DEFAULT);
  if (kp_ctx == NULL) return;
  fz_set_warning_callback(kp_ctx, kp_warning, NULL);
  fz_set_error_callback(kp_ctx, kp_quiet, NULL);
}

void FPDF_DestroyLibrary(void) {
  if (kp_ctx == NULL) return;
  kp_stop_decoding_ahead(kp_ctx);
  kp_stop_workers();
  fz_drop_context(kp_ctx);
  kp_ctx = NULL;
}

/* Unloading the library releases the context even when no one asked. */
__attribute__((destructor)) static void kp_unload(void) { FPDF_DestroyLibrary(); }
