// A host that unloads the quote API library while its API objects still
// live (dlclose without DeleteApi): the library ends their threads and
// closes their connections while it is being unloaded, so that nothing of it
// runs once its code is gone.
//
// The library is loaded with dlopen, as such a host does, and reached only
// through CreateApi (looked up by name) and the virtual interface; this
// program does not link it, so dlclose really unloads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "ZentrelApi.h"
#include "quotesim/QuoteSimulator.h"
#include "testsupport/Ports.h"
#include "testsupport/Threads.h"
#include "testsupport/Wait.h"

namespace {

using testsupport::kWaitLimit;
using testsupport::ThreadCount;
using testsupport::WaitUntil;

struct LiveApiCase {
  const char* name;
  // Brings the fresh API object into the state it is unloaded in.
  std::function<void(CZentrelApi& api, quotesim::QuoteSimulator& sim)> bringUp;
  // After the unload: whatever would wake a thread the library left behind.
  std::function<void(quotesim::QuoteSimulator& sim)> wakeLeftovers;
};

class LiveApiUnloadTest : public ::testing::TestWithParam<LiveApiCase> {
 protected:
  void SetUp() override {
    quotesim::Options options;
    options.require_login = false;
    sim_.reset(new quotesim::QuoteSimulator(options));
    ASSERT_TRUE(sim_->Start()) << sim_->LastError();
  }
  void TearDown() override { sim_->Stop(); }

  std::unique_ptr<quotesim::QuoteSimulator> sim_;
};

TEST_P(LiveApiUnloadTest, UnloadingEndsTheThreadsOfLiveApiObjects) {
  const LiveApiCase& c = GetParam();
  const int threadsBefore = ThreadCount();

  void* library = dlopen(ZENTREL_API_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using CreateApi = CZentrelApi* (*)();
  auto create = reinterpret_cast<CreateApi>(dlsym(library, "_ZN11CZentrelApi9CreateApiEv"));
  ASSERT_NE(create, nullptr) << dlerror();
  CZentrelApi* api = create();
  ASSERT_NE(api, nullptr);
  c.bringUp(*api, *sim_);
  if (HasFatalFailure()) return;

  // No DeleteApi: the object is still alive when its library goes.
  ASSERT_EQ(dlclose(library), 0) << dlerror();

  c.wakeLeftovers(*sim_);
  // Every thread of the library has ended; none is left to run in code
  // that is no longer there.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore; }))
      << ThreadCount() << " threads, " << threadsBefore << " before the library was loaded";
  EXPECT_TRUE(sim_->WaitForNoConnections(kWaitLimit)) << "the connection was left open";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes may keep an instrumented library mapped.
  EXPECT_EQ(dlopen(ZENTREL_API_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
#endif
}

// The simulator answers heartbeats, so a connected object's I/O thread has
// frames to read up to the unload, and a frame pushed afterwards reaches it
// if it is still there.
const LiveApiCase kCases[] = {
    {"NeverConnected", [](CZentrelApi&, quotesim::QuoteSimulator&) {}, [](quotesim::QuoteSimulator&) {}},
    {"ConnectionRefused",
     [](CZentrelApi& api, quotesim::QuoteSimulator&) {
       ASSERT_EQ(api.Connect("127.0.0.1", testsupport::UnusedPort()), 0);
     },
     [](quotesim::QuoteSimulator&) {}},
    {"StillConnecting",
     [](CZentrelApi& api, quotesim::QuoteSimulator& sim) {
       ASSERT_TRUE(sim.SetHandshakeStall(true));
       ASSERT_EQ(api.Connect("127.0.0.1", sim.Port()), 0);
       ASSERT_TRUE(WaitUntil([&] { return sim.GetCounters().handshakes_held == 1; }));
     },
     // Ends the held connection under the client's feet.
     [](quotesim::QuoteSimulator& sim) { sim.SetHandshakeStall(false); }},
    {"ConnectedWithFramesInFlight",
     [](CZentrelApi& api, quotesim::QuoteSimulator& sim) {
       ASSERT_EQ(api.Connect("127.0.0.1", sim.Port()), 0);
       ASSERT_TRUE(sim.WaitForConnections(1, kWaitLimit));
       // Open on the client's side too once a request is taken.
       ASSERT_TRUE(WaitUntil([&] { return api.ReqHeartBeat(nullptr, "before") == 0; }));
       ASSERT_TRUE(sim.WaitForReceived(quotesim::method::kReqHeartbeat, 1, kWaitLimit));
       for (int i = 0; i < 100; ++i) api.ReqHeartBeat(nullptr, "in flight");
     },
     [](quotesim::QuoteSimulator& sim) { sim.SendGarbage(); }},
};

INSTANTIATE_TEST_SUITE_P(States, LiveApiUnloadTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LiveApiCase>& info) { return info.param.name; });

}  // namespace
