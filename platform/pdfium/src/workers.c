/* Threads that draw the bands of a large bitmap beside the caller. They are
 * started on first use and kept until the library is released, each with a
 * context cloned once: starting a thread and cloning a context for every tile
 * cost about as much as a band of light drawing. */
#include <pthread.h>
#include <semaphore.h>

#include "internal.h"

typedef struct {
  pthread_t thread;
  fz_context* ctx;
  sem_t go;       /* posted when a job (or the stop) is waiting */
  kp_job job;
  void* arg;
} kp_worker;

static kp_worker g_workers[KP_MAX_WORKERS];
static int g_worker_count = 0; /* started so far */
static int g_stopping = 0;
static sem_t g_done;           /* posted once per finished job */
static int g_done_ready = 0;
/* One caller at a time hands out jobs; another finds the workers busy and
 * runs its jobs itself. */
static pthread_mutex_t g_busy = PTHREAD_MUTEX_INITIALIZER;

static void* worker_main(void* arg) {
  kp_worker* self = (kp_worker*)arg;
  for (;;) {
    while (sem_wait(&self->go) != 0) {
    }
    if (g_stopping) return NULL;
    self->job(self->arg, self->ctx);
    sem_post(&g_done);
  }
}

/* Starts one more worker; 0 when no thread or context could be had. */
static int start_worker(fz_context* ctx) {
  if (g_worker_count >= KP_MAX_WORKERS) return 0;
  if (!g_done_ready) {
    if (sem_init(&g_done, 0, 0) != 0) return 0;
    g_done_ready = 1;
  }
  kp_worker* w = &g_workers[g_worker_count];
  w->ctx = fz_clone_context(ctx);
  if (w->ctx == NULL) return 0;
  if (sem_init(&w->go, 0, 0) != 0) {
    fz_drop_context(w->ctx);
    w->ctx = NULL;
    return 0;
  }
  if (pthread_create(&w->thread, NULL, worker_main, w) != 0) {
    sem_destroy(&w->go);
    fz_drop_context(w->ctx);
    w->ctx = NULL;
    return 0;
  }
  ++g_worker_count;
  return 1;
}

void kp_run_jobs(fz_context* ctx, kp_job job, void** args, int count) {
  if (count <= 0) return;
  int handed = 0;
  const int have_workers = count > 1 && pthread_mutex_trylock(&g_busy) == 0;
  if (have_workers) {
    while (g_worker_count < count - 1 && start_worker(ctx)) {
    }
    handed = count - 1 < g_worker_count ? count - 1 : g_worker_count;
    for (int i = 0; i < handed; ++i) {
      g_workers[i].job = job;
      g_workers[i].arg = args[i + 1];
      sem_post(&g_workers[i].go);
    }
  }
  job(args[0], ctx);
  /* Jobs no worker took are run here, one after another. */
  for (int i = handed + 1; i < count; ++i) job(args[i], ctx);
  for (int i = 0; i < handed; ++i) {
    while (sem_wait(&g_done) != 0) {
    }
  }
  if (have_workers) pthread_mutex_unlock(&g_busy);
}

void kp_stop_workers(void) {
  pthread_mutex_lock(&g_busy);
  g_stopping = 1;
  for (int i = 0; i < g_worker_count; ++i) sem_post(&g_workers[i].go);
  for (int i = 0; i < g_worker_count; ++i) {
    pthread_join(g_workers[i].thread, NULL);
    sem_destroy(&g_workers[i].go);
    fz_drop_context(g_workers[i].ctx);
    g_workers[i].ctx = NULL;
  }
  g_worker_count = 0;
  g_stopping = 0;
  pthread_mutex_unlock(&g_busy);
}
