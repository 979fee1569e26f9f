// Fuzz target of the frame handler: every incoming WebSocket message goes
// through it. The first byte chooses binary (odd) or text (even); the rest is
// the message. Quotes go through the real quote delivery and its worker.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "FrameHandler.h"
#include "FuzzHelp.h"
#include "QuoteDelivery.h"

namespace {

// Touches every field it is handed, so that the sanitizers see any read of
// a half-built or freed payload.
class ReadingSpi : public CZentrelSpi {
 public:
  void OnRtnQuotation(const yb::pb::zentrel2::QuoteDetailField* quote, const tagRspExParam& param) override {
    Read(*quote, param);
  }
  void OnRtnCommodity(const yb::pb::zentrel2::CommodityField* m, const tagRspExParam& p) override {
    Read(*m, p);
  }
  void OnRtnDepthQuotation(const yb::pb::zentrel2::DepthQuoteField* m, const tagRspExParam& p) override {
    Read(*m, p);
  }
  void OnRtnTickerQuotation(const yb::pb::zentrel2::TickerField* m, const tagRspExParam& p) override {
    Read(*m, p);
  }
  void OnLoginRsp(const yb::pb::zentrel2::RspLoginField& m, const tagRspExParam& p) override { Read(m, p); }
  void OnLogoutRsp(const tagRspExParam& p) override { Read(yb::pb::zentrel2::HeartBeatField(), p); }
  void OnQryCommodityRsp(const yb::pb::zentrel2::RspQryCommodityField& m, const tagRspExParam& p) override {
    Read(m, p);
  }
  void OnQryCommodityDetailRsp(const yb::pb::zentrel2::RspQryCommodityDetailField& m,
                               const tagRspExParam& p) override {
    Read(m, p);
  }
  void OnQryHistoryRsp(const yb::pb::zentrel2::RspReqQryHistoryField& m, const tagRspExParam& p) override {
    Read(m, p);
  }
  void OnQryMoneyFlowRsp(const yb::pb::zentrel2::RspHisMoneyFlowField& m, const tagRspExParam& p) override {
    Read(m, p);
  }
  void OnSubscribeRsp(const yb::pb::zentrel2::RspSubscribedField& m, const tagRspExParam& p) override {
    Read(m, p);
  }
  void OnUnSubscribeRsp(const tagRspExParam& p) override { Read(yb::pb::zentrel2::HeartBeatField(), p); }
  void OnRspHeartBeat(const yb::pb::zentrel2::HeartBeatField& m, const tagRspExParam& p) override {
    Read(m, p);
  }

 private:
  // Quotes arrive on the quote worker, everything else on the fuzzing
  // thread: each thread reads into its own buffer.
  static void Read(const google::protobuf::Message& message, const tagRspExParam& param) {
    thread_local std::string sink;
    sink = message.SerializeAsString();
    sink += param.req_id;
    sink += param.error_message;
    sink += std::to_string(param.error_code + param.ts);
  }
};

struct Harness {
  ReadingSpi spi;
  std::atomic<CZentrelSpi*> registered{&spi};
  zentrelapi::QuoteDelivery quotes{registered};
  zentrelapi::FrameHandler frames{registered, quotes};
};

Harness* g_harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (AskedForHelp(*argc, *argv)) {
    std::printf(
        "usage: %s [libFuzzer flags] [CORPUS_FOLDER...]\n"
        "Feeds each input to the quote API's frame handler: the first byte chooses a binary (odd)\n"
        "or text (even) frame, the rest is the frame. -help=1 lists libFuzzer's own flags;\n"
        "tools/fuzz/run_fuzz.sh builds the target and runs it on a seed corpus.\n",
        (*argv)[0]);
    std::exit(0);
  }
  // Invalid UTF-8 is an expected input; the runtime's log of it is noise here.
  google::protobuf::SetLogHandler(nullptr);
  g_harness = new Harness;  // lives for the whole run: its worker keeps delivering
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  g_harness->frames.HandleFrame(binary, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
