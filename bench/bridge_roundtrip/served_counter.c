/* Counts the replies a program hands to WebKit for custom-scheme requests:
 * preloaded (LD_PRELOAD) into tamble-desktop and echo_webview alike by the
 * round-trip benchmark, which compares the count with the number of calls
 * the page made. The count lives in the 8 bytes of the file named by
 * SERVED_COUNT_FILE, shared with the benchmark, which reads it whenever it
 * likes; the file is mapped on the first reply, so the program's other
 * processes, which hand over none, leave no file. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitURISchemeResponse WebKitURISchemeResponse;
typedef void (*finish_fn)(WebKitURISchemeRequest*, WebKitURISchemeResponse*);

static uint64_t* counter;

static void map_counter(void) {
  const char* path = getenv("SERVED_COUNT_FILE");
  if (!path) return;
  int fd = open(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof *counter) == 0) {
    void* map = mmap(NULL, sizeof *counter, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) counter = map;
  }
  close(fd);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request,
                                                    WebKitURISchemeResponse* response) {
  static finish_fn next;
  /* Replies are handed over on the main thread alone. */
  if (!next) {
    next = (finish_fn)dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish_with_response");
    map_counter();
  }
  if (counter) __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
  next(request, response);
}
