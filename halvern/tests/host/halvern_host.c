/* A minimal host program of the adapter library, written in C as hosts are:
 * it loads the library with dlopen, registers its callbacks, calls Init,
 * reads the source records and ends in the way its mode names:
 *   uninit              UnInit, then dlclose
 *   unload              dlclose without UnInit
 *   uninit-return       UnInit, then return from main without dlclose
 *   exit-flowing        BeginReceiveQuote, wait for quotes, exit(0) while
 *                       they flow, without UnInit or dlclose
 *   exit-thread         the same, but another thread calls exit(0) while
 *                       main sleeps
 * It prints what it saw, one fact per line:
 *   STATUS <code> <source id> <text as hex>
 *   INIT <result>
 *   SOURCES <count>
 *   SOURCE <record as hex>
 *   QUOTES <count>          quotes received before the end began
 *   UNINIT <result>
 *   DLCLOSE <result>
 *   THREADS <before load> <after Init> <at the end>
 *   LATE <count>            callbacks that came after the end
 * For the exit modes "the end" is the host's own exit handler, registered
 * before the library is loaded, so that it runs after the library's.
 * Usage: halvern_host <path of libHalvern.so> <mode> <report file>
 * The facts go to the report file, since the library's logger echoes its
 * lines to standard output. */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Halvern.h"

typedef int (*IntFunction)(void);
typedef int (*GetQuoteSourcesFunction)(tagQuoteSourceInfo*, int);
typedef void (*SetStatusNotifyFunction)(StatusNotifyCallback);
typedef void (*SetQuoteNotifyFunction)(QuoteNotifyCallback);
typedef void (*VoidFunction)(void);

#define MAX_SOURCES 8

static FILE* g_report;
static atomic_int g_quotes;
/* Set once the end is over: a callback after it is a fault. */
static atomic_int g_ended;
static atomic_int g_late;
static int g_threadsBefore = -1;
static int g_threadsAfterInit = -1;
static int g_expectedAtExit = -1;

static void PrintHex(const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) fprintf(g_report, "%02x", bytes[i]);
}

/* Reports come from several session threads at once and while main()
 * writes its own facts: hold the stream for the whole line. */
static void OnStatus(int code, int sourceId, const char* text) {
  if (atomic_load(&g_ended)) atomic_fetch_add(&g_late, 1);
  flockfile(g_report);
  fprintf(g_report, "STATUS %d %d ", code, sourceId);
  PrintHex((const unsigned char*)text, strlen(text));
  fprintf(g_report, "\n");
  fflush(g_report);
  funlockfile(g_report);
}

static void OnQuote(const tagQuoteData* quote) {
  (void)quote;
  if (atomic_load(&g_ended)) atomic_fetch_add(&g_late, 1);
  atomic_fetch_add(&g_quotes, 1);
}

static int CountThreads(void) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return -1;
  struct dirent* entry;
  while ((entry = readdir(tasks)) != NULL) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

/* A thread that has been joined may stay listed for a moment while the
 * kernel finishes it; give it up to two seconds. */
static int SettledThreadCount(int expected) {
  struct timespec pause = {0, 10 * 1000 * 1000};
  int count = CountThreads();
  for (int i = 0; i < 200 && count > expected; ++i) {
    nanosleep(&pause, NULL);
    count = CountThreads();
  }
  return count;
}

/* The host's exit handler: the library's own has run by now. */
static void ReportAtExit(void) {
  if (g_expectedAtExit < 0) return;
  atomic_store(&g_ended, 1);
  int atEnd = SettledThreadCount(g_expectedAtExit);
  flockfile(g_report);
  fprintf(g_report, "THREADS %d %d %d\n", g_threadsBefore, g_threadsAfterInit, atEnd);
  fprintf(g_report, "LATE %d\n", atomic_load(&g_late));
  fflush(g_report);
  funlockfile(g_report);
}

static void Pause(long milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
  nanosleep(&pause, NULL);
}

/* Waits up to 10 s for the first quotes. */
static void WaitForQuotes(void) {
  for (int i = 0; i < 1000 && atomic_load(&g_quotes) < 20; ++i) Pause(10);
  fprintf(g_report, "QUOTES %d\n", atomic_load(&g_quotes));
  fflush(g_report);
}

static void* NoWork(void* unused) { return unused; }

static void* ExitFromThread(void* unused) {
  (void)unused;
  exit(0);
}

static void* Lookup(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) fprintf(g_report, "MISSING %s\n", name);
  return symbol;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <libHalvern.so> <mode> <report file>\n", argv[0]);
    return 2;
  }
  g_report = fopen(argv[3], "w");
  if (g_report == NULL) return 2;
  const char* mode = argv[2];
  int exitMode = strcmp(mode, "exit-flowing") == 0 || strcmp(mode, "exit-thread") == 0;
  atexit(ReportAtExit);
  /* A sanitizer's run time may start a helper thread of its own with the
   * first thread of the process: let it do so before counting. */
  pthread_t first;
  if (pthread_create(&first, NULL, NoWork, NULL) == 0) pthread_join(first, NULL);
  g_threadsBefore = CountThreads();

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(g_report, "DLOPEN %s\n", dlerror());
    return 1;
  }
  SetStatusNotifyFunction setStatusNotify;
  SetQuoteNotifyFunction setQuoteNotify;
  IntFunction init;
  IntFunction unInit;
  IntFunction getQuoteSourceSize;
  GetQuoteSourcesFunction getQuoteSources;
  VoidFunction beginReceiveQuote;
  *(void**)(&setStatusNotify) = Lookup(library, "SetStatusNotify");
  *(void**)(&setQuoteNotify) = Lookup(library, "SetQuoteNotify");
  *(void**)(&init) = Lookup(library, "Init");
  *(void**)(&unInit) = Lookup(library, "UnInit");
  *(void**)(&getQuoteSourceSize) = Lookup(library, "GetQuoteSourceSize");
  *(void**)(&getQuoteSources) = Lookup(library, "GetQuoteSources");
  *(void**)(&beginReceiveQuote) = Lookup(library, "BeginReceiveQuote");
  if (!setStatusNotify || !setQuoteNotify || !init || !unInit || !getQuoteSourceSize || !getQuoteSources ||
      !beginReceiveQuote) {
    return 1;
  }

  setStatusNotify(OnStatus);
  setQuoteNotify(OnQuote);
  fprintf(g_report, "INIT %d\n", init());
  g_threadsAfterInit = CountThreads();

  int size = getQuoteSourceSize();
  tagQuoteSourceInfo sources[MAX_SOURCES];
  int count = getQuoteSources(sources, size < MAX_SOURCES ? size : MAX_SOURCES);
  fprintf(g_report, "SOURCES %d\n", count);
  flockfile(g_report);
  for (int i = 0; i < count; ++i) {
    fprintf(g_report, "SOURCE ");
    PrintHex((const unsigned char*)&sources[i], sizeof(sources[i]));
    fprintf(g_report, "\n");
  }
  fflush(g_report);
  funlockfile(g_report);

  if (exitMode) {
    beginReceiveQuote();
    WaitForQuotes();
    if (strcmp(mode, "exit-flowing") == 0) {
      g_expectedAtExit = g_threadsBefore;
      exit(0);
    }
    /* The exiting thread is still there when the exit handlers run. */
    g_expectedAtExit = g_threadsBefore + 1;
    pthread_t exiter;
    if (pthread_create(&exiter, NULL, ExitFromThread, NULL) != 0) return 1;
    for (;;) Pause(1000);
  }

  if (strcmp(mode, "uninit-return") == 0) {
    fprintf(g_report, "UNINIT %d\n", unInit());
    fflush(g_report);
    atomic_store(&g_ended, 1);
    /* The library is still loaded when main returns; the host's exit
     * handler reports the threads. */
    g_expectedAtExit = g_threadsBefore;
    return 0;
  }

  int atEnd;
  if (strcmp(mode, "unload") == 0) {
    fprintf(g_report, "DLCLOSE %d\n", dlclose(library));
    atEnd = SettledThreadCount(g_threadsBefore);
  } else {
    fprintf(g_report, "UNINIT %d\n", unInit());
    fflush(g_report);
    atEnd = SettledThreadCount(g_threadsBefore);
    fprintf(g_report, "DLCLOSE %d\n", dlclose(library));
  }
  atomic_store(&g_ended, 1);
  fprintf(g_report, "THREADS %d %d %d\n", g_threadsBefore, g_threadsAfterInit, atEnd);
  fprintf(g_report, "LATE %d\n", atomic_load(&g_late));
  fclose(g_report);
  return 0;
}
