// Shared pieces of the loopback tests: a connected fixture against the quote
// simulator; the owning API pointer and bounded waiting come from the
// suite's test support.
#ifndef ZENTRELAPI_TESTS_API_TEST_SUPPORT_H
#define ZENTRELAPI_TESTS_API_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "RecordingSpi.h"
#include "ZentrelApi.h"
#include "quotesim/QuoteSimulator.h"
#include "testsupport/ApiPtr.h"
#include "testsupport/Wait.h"

constexpr auto kWait = std::chrono::seconds(10);

using testsupport::ApiPtr;
using testsupport::WaitUntil;

// A simulator without quote stream and an API object connected to it.
class ConnectedApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quotesim::Options options;
    options.quote_rate = 0;
    sim = std::make_unique<quotesim::QuoteSimulator>(options);
    ASSERT_TRUE(sim->Start()) << sim->LastError();
    api.reset(CZentrelApi::CreateApi());
    ASSERT_NE(api, nullptr);
    api->RegisterSpi(&spi);
    ASSERT_EQ(api->Connect("127.0.0.1", sim->Port()), 0);
    ASSERT_TRUE(spi.WaitFor("OnConnect", 1));
    ioThread = spi.CallsOf("OnConnect")[0].thread;
    ASSERT_NE(ioThread, std::this_thread::get_id());
    ASSERT_TRUE(sim->WaitForConnections(1, kWait));
  }
  void TearDown() override {
    api.reset();
    if (sim) sim->Stop();
  }

  RecordingSpi spi;  // outlives the API object
  std::unique_ptr<quotesim::QuoteSimulator> sim;
  ApiPtr api;
  std::thread::id ioThread;
};

#endif  // ZENTRELAPI_TESTS_API_TEST_SUPPORT_H
