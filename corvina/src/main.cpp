// The desktop quote program. It reads no command-line options of its own:
// the arguments only reach the Qt application object.
#include <malloc.h>

#include "StartUp.h"

int main(int argc, char** argv) {
#ifdef M_ARENA_MAX
  // Every quote is allocated on the quote API's delivery thread, copied on
  // the quote thread and again into the queued calls that the GUI thread
  // runs and frees. With glibc's default of a heap (arena) per thread, that
  // traffic left each thread's heap with pages kept resident by a few live
  // blocks: at 5,000 quotes/s the resident size kept creeping while the live
  // heap stayed level. One heap for all threads keeps the resident size
  // level; the per-thread caches in front of it keep the lock rarely taken.
  mallopt(M_ARENA_MAX, 1);
#endif
  return RunCorvina(argc, argv);
}
