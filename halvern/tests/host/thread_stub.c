/* A stand-in process for the stray-process tests: starts the number of extra
 * threads given as its argument and then sleeps until it is killed (or for
 * at most a minute, so that a failed test leaves nothing behind). */
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

static void* Sleeper(void* unused) {
  (void)unused;
  sleep(60);
  return NULL;
}

int main(int argc, char** argv) {
  int extra = argc > 1 ? atoi(argv[1]) : 0;
  for (int i = 0; i < extra; ++i) {
    pthread_t thread;
    pthread_create(&thread, NULL, Sleeper, NULL);
  }
  sleep(60);
  return 0;
}
