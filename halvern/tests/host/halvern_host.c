/* A minimal host program of the adapter library, written in C as hosts are:
 * it loads the library with dlopen, registers its callbacks, calls Init,
 * reads the source records, ends with UnInit (mode "uninit") or unloads
 * without it (mode "unload"), and prints what it saw, one fact per line:
 *   STATUS <code> <source id> <text as hex>
 *   INIT <result>
 *   SOURCES <count>
 *   SOURCE <record as hex>
 *   THREADS <before load> <after Init> <after the end>
 *   DLCLOSE <result>
 * Usage: halvern_host <path of libHalvern.so> uninit|unload <report file>
 * The facts go to the report file, since the library's logger echoes its
 * lines to standard output. */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "Halvern.h"

typedef int (*IntFunction)(void);
typedef int (*GetQuoteSourcesFunction)(tagQuoteSourceInfo*, int);
typedef void (*SetStatusNotifyFunction)(StatusNotifyCallback);
typedef void (*SetQuoteNotifyFunction)(QuoteNotifyCallback);

#define MAX_SOURCES 8

static FILE* g_report;

static void PrintHex(const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) fprintf(g_report, "%02x", bytes[i]);
}

/* Reports come from several session threads at once and while main()
 * writes its own facts: hold the stream for the whole line. */
static void OnStatus(int code, int sourceId, const char* text) {
  flockfile(g_report);
  fprintf(g_report, "STATUS %d %d ", code, sourceId);
  PrintHex((const unsigned char*)text, strlen(text));
  fprintf(g_report, "\n");
  fflush(g_report);
  funlockfile(g_report);
}

static void OnQuote(const tagQuoteData* quote) { (void)quote; }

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

static void* Lookup(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) fprintf(g_report, "MISSING %s\n", name);
  return symbol;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <libHalvern.so> uninit|unload <report file>\n", argv[0]);
    return 2;
  }
  g_report = fopen(argv[3], "w");
  if (g_report == NULL) return 2;
  int unloadOnly = strcmp(argv[2], "unload") == 0;
  int before = CountThreads();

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
  *(void**)(&setStatusNotify) = Lookup(library, "SetStatusNotify");
  *(void**)(&setQuoteNotify) = Lookup(library, "SetQuoteNotify");
  *(void**)(&init) = Lookup(library, "Init");
  *(void**)(&unInit) = Lookup(library, "UnInit");
  *(void**)(&getQuoteSourceSize) = Lookup(library, "GetQuoteSourceSize");
  *(void**)(&getQuoteSources) = Lookup(library, "GetQuoteSources");
  if (!setStatusNotify || !setQuoteNotify || !init || !unInit || !getQuoteSourceSize || !getQuoteSources) {
    return 1;
  }

  setStatusNotify(OnStatus);
  setQuoteNotify(OnQuote);
  fprintf(g_report, "INIT %d\n", init());
  int afterInit = CountThreads();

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

  int atEnd;
  if (unloadOnly) {
    fprintf(g_report, "DLCLOSE %d\n", dlclose(library));
    atEnd = SettledThreadCount(before);
  } else {
    fprintf(g_report, "UNINIT %d\n", unInit());
    fflush(g_report);
    atEnd = SettledThreadCount(before);
    fprintf(g_report, "DLCLOSE %d\n", dlclose(library));
  }
  fprintf(g_report, "THREADS %d %d %d\n", before, afterInit, atEnd);
  fclose(g_report);
  return 0;
}
