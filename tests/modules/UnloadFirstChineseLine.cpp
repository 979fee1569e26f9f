// A fresh process whose first Chinese log line in the quote API library comes
// from the library's I/O thread while the library is being unloaded: the
// loader's lock is held then, so a thread of the library that had to load a
// code-page conversion module at that moment would wait for the unload, and
// the unload for it.
//
// The API object is still in its opening handshake when the unload starts;
// the unload hook of UnloadHold (unloaded first, under the loader's lock)
// drops the connection and waits for the I/O thread to log the failed
// attempt ("ZentrelApi:WebSocket连接失败") and end. Exit 0: it did, and the
// unload finished. Exit 2: the I/O thread did not end within the wait.
//
// The API object's own threads convert Chinese lines as soon as it exists,
// so the hang can only show if the library has not loaded the conversion
// module itself. What the library guarantees is checked first: the module
// is mapped once the library is loaded, before any API object exists (exit
// 4 when it is not), having not been mapped before (exit 5: nothing to
// check then).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "ZentrelApi.h"
#include "testsupport/Threads.h"
#include "testsupport/Wait.h"

namespace {

using testsupport::ThreadCount;

int Fail(const char* what) {
  std::fprintf(stderr, "UnloadFirstChineseLine: %s\n", what);
  return 1;
}

// A code-page conversion module of the C library's iconv (a shared object in
// its gconv folder) is mapped into this process.
bool ConversionModuleMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/gconv/") != std::string::npos && line.size() > 3 &&
        line.compare(line.size() - 3, 3, ".so") == 0)
      return true;
  }
  return false;
}

int g_peer = -1;
int g_threadsWithoutIoThread = 0;

// Under the loader's lock, before the quote API library's unload entry.
void DropTheConnectionAndWaitForTheIoThread() {
  if (ThreadCount() != g_threadsWithoutIoThread + 1) {
    std::fprintf(stderr, "UnloadFirstChineseLine: the I/O thread was gone before the hook ran\n");
    _exit(3);
  }
  ::shutdown(g_peer, SHUT_RDWR);
  ::close(g_peer);
  if (!testsupport::WaitUntil([] { return ThreadCount() == g_threadsWithoutIoThread; })) {
    std::fprintf(stderr,
                 "UnloadFirstChineseLine: the I/O thread did not end while the library was unloaded "
                 "(its first Chinese line waits for the loader)\n");
    _exit(2);
  }
}

}  // namespace

int main() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Fail("no listening socket");
  }

  if (ConversionModuleMapped()) {
    std::fprintf(stderr, "UnloadFirstChineseLine: a conversion module was mapped before the library\n");
    return 5;
  }
  void* library = dlopen(UNLOAD_HOLD_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail(dlerror());
  if (!ConversionModuleMapped()) {
    std::fprintf(stderr, "UnloadFirstChineseLine: the library did not load its log's conversion module\n");
    return 4;
  }
  auto setHook = reinterpret_cast<void (*)(void (*)())>(dlsym(library, "SetUnloadHook"));
  auto create = reinterpret_cast<CZentrelApi* (*)()>(dlsym(library, "HoldCreateApi"));
  if (setHook == nullptr || create == nullptr) return Fail("the hold library's entries are missing");
  CZentrelApi* api = create();
  if (api == nullptr) return Fail("no API object");
  if (api->Connect("127.0.0.1", ntohs(address.sin_port)) != 0) return Fail("Connect refused");

  // The client's handshake request has arrived: it waits for the answer.
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(testsupport::kWaitLimit.count())) != 1)
    return Fail("no connection");
  g_peer = ::accept(listener, nullptr, nullptr);
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd readable{g_peer, POLLIN, 0};
    char chunk[4096];
    if (::poll(&readable, 1, static_cast<int>(testsupport::kWaitLimit.count())) != 1)
      return Fail("no request");
    const ssize_t n = ::recv(g_peer, chunk, sizeof(chunk), 0);
    if (n <= 0) return Fail("the client left");
    request.append(chunk, static_cast<std::size_t>(n));
  }

  // Every thread of the object has started; the I/O thread is the one that
  // ends when the attempt fails.
  g_threadsWithoutIoThread = ThreadCount() - 1;

  // No DeleteApi: the object is alive when its library goes.
  setHook(&DropTheConnectionAndWaitForTheIoThread);
  if (dlclose(library) != 0) return Fail(dlerror());
  ::close(listener);
  std::puts("UnloadFirstChineseLine: unloaded");
  return 0;
}
