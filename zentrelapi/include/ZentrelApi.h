// Public interface of the quote API library: the request interface
// CZentrelApi, the callback base CZentrelSpi and the record that comes with
// every answer and push.
//
// The schema classes come from the including module's own generated copy of
// yb.pb.zentrel2.proto; this library exports none of them.
#ifndef ZENTREL_API_H
#define ZENTREL_API_H

#include <cstdint>

#include "yb.pb.zentrel2.pb.h"

#if defined(_WIN32)
#if defined(ZENTREL_API_BUILDING)
#define ZENTREL_API_EXPORT __declspec(dllexport)
#else
#define ZENTREL_API_EXPORT __declspec(dllimport)
#endif
#else
#define ZENTREL_API_EXPORT __attribute__((visibility("default")))
#endif

// Envelope fields of an answer or push. The two texts are never NULL and,
// like the record itself, are valid only until the callback returns: copy
// what you keep.
struct tagRspExParam {
  const char* req_id;         // the request id echoed by the server; empty for pushes without one
  int32_t error_code;         // 0 is success
  const char* error_message;  // the server's text, bytes as received (UTF-8)
  int64_t ts;                 // the server's time stamp, unchanged
};

// Callback base. Every callback has an empty default body, so a caller
// overrides only what it needs. Payload objects and the tagRspExParam belong
// to the library and are valid only until the callback returns.
//
// Threads: OnRtnQuotation runs on the API object's quote delivery worker,
// OnDisconnect(-1) on a short-lived thread of its own, every other callback on
// the API object's I/O thread. A callback must not throw.
class ZENTREL_API_EXPORT CZentrelSpi {
 public:
  CZentrelSpi();
  CZentrelSpi(const CZentrelSpi& other);
  virtual ~CZentrelSpi();
  CZentrelSpi& operator=(const CZentrelSpi& other);

  virtual void OnConnect();
  // reason: -2 the open connection was closed, -1 the connection attempt failed.
  virtual void OnDisconnect(int reason);
  virtual void OnRtnQuotation(const yb::pb::zentrel2::QuoteDetailField* quote, const tagRspExParam& param);
  virtual void OnRtnCommodity(const yb::pb::zentrel2::CommodityField* commodity, const tagRspExParam& param);
  virtual void OnRtnDepthQuotation(const yb::pb::zentrel2::DepthQuoteField* depth,
                                   const tagRspExParam& param);
  virtual void OnRtnTickerQuotation(const yb::pb::zentrel2::TickerField* ticker, const tagRspExParam& param);
  virtual void OnLoginRsp(const yb::pb::zentrel2::RspLoginField& rsp, const tagRspExParam& param);
  virtual void OnLogoutRsp(const tagRspExParam& param);
  virtual void OnQryCommodityRsp(const yb::pb::zentrel2::RspQryCommodityField& rsp,
                                 const tagRspExParam& param);
  virtual void OnQryCommodityDetailRsp(const yb::pb::zentrel2::RspQryCommodityDetailField& rsp,
                                       const tagRspExParam& param);
  virtual void OnQryHistoryRsp(const yb::pb::zentrel2::RspReqQryHistoryField& rsp,
                               const tagRspExParam& param);
  virtual void OnQryMoneyFlowRsp(const yb::pb::zentrel2::RspHisMoneyFlowField& rsp,
                                 const tagRspExParam& param);
  virtual void OnSubscribeRsp(const yb::pb::zentrel2::RspSubscribedField& rsp, const tagRspExParam& param);
  virtual void OnUnSubscribeRsp(const tagRspExParam& param);
  virtual void OnRspHeartBeat(const yb::pb::zentrel2::HeartBeatField& rsp, const tagRspExParam& param);
};

// Request interface of one connection to one quote server.
//
// Usage: CreateApi, RegisterSpi, Connect, wait for OnConnect (or
// OnDisconnect(-1)), send requests from any thread, and finally DeleteApi.
// An object connects at most once; to connect again, delete it and create a
// new one.
//
// Unloading: delete every object before the library is unloaded. Unloading
// it (the last dlclose) with objects alive deletes them as DeleteApi does,
// so that no thread of the library outlives its code; the objects and their
// callbacks are gone afterwards. That unload runs under the loader's lock
// and waits for callbacks under way, so such a callback must not wait for
// the unloading thread nor load a module (dlopen, and what may call it:
// iconv, host-name look-ups). Never unload the library from inside a
// callback. At process exit objects not deleted are left running until the
// process is gone.
//
// Results: 0 success; Connect: -1 the address was refused, -3 no host, and a
// negative code for a second Connect; requests: -2 not connected, -3 no
// request id (tested first), and a negative code when the connection refuses
// the frame. Treat every non-zero result as failure. No exception leaves the
// interface.
class ZENTREL_API_EXPORT CZentrelApi {
 public:
  // Returns a new API object, or NULL when it cannot be created.
  static CZentrelApi* CreateApi();
  // Unregisters the callback object and destroys the API object. It waits
  // for the object's threads: it stops the I/O thread's event loop and
  // waits for that thread (a callback running on it completes first), for
  // the thread of an OnDisconnect(-1) (that callback completes first) and
  // for the quote worker (an OnRtnQuotation under way completes; quotes
  // still queued are dropped). When it returns, no callback of the object
  // runs or will run. Called from inside OnDisconnect(-1) it does not wait
  // for that callback's own thread, which touches nothing of the object
  // afterwards. Never call it from a callback on the object's own I/O
  // thread or quote worker: it would wait for itself. NULL is ignored.
  static void DeleteApi(CZentrelApi* api);

  CZentrelApi();
  CZentrelApi(const CZentrelApi& other);
  CZentrelApi& operator=(const CZentrelApi& other);

 protected:
  virtual ~CZentrelApi();

 public:
  virtual int Connect(const char* host, unsigned int port) = 0;
  // NULL unregisters. Allowed at any time, also from inside a callback.
  virtual void RegisterSpi(CZentrelSpi* spi) = 0;
  // A NULL message sends the envelope without a payload.
  virtual int ReqLogin(const yb::pb::zentrel2::ReqLoginField* req, const char* req_id) = 0;
  virtual int ReqLogout(const char* req_id) = 0;
  virtual int ReqQryCommodity(const yb::pb::zentrel2::ReqQryCommodityField* req, const char* req_id) = 0;
  virtual int ReqQryCommodityDetail(const yb::pb::zentrel2::ReqQryCommodityField* req,
                                    const char* req_id) = 0;
  virtual int ReqQryHistory(const yb::pb::zentrel2::ReqQryHistoryField* req, const char* req_id) = 0;
  virtual int ReqQryMoneyFlow(const yb::pb::zentrel2::ReqHisMoneyFlowField* req, const char* req_id) = 0;
  virtual int ReqSubscribe(const yb::pb::zentrel2::ReqSubscribedField* req, const char* req_id) = 0;
  virtual int ReqUnSubscribe(const yb::pb::zentrel2::ReqUnSubscribedField* req, const char* req_id) = 0;
  virtual int ReqHeartBeat(const yb::pb::zentrel2::HeartBeatField* req, const char* req_id) = 0;
};

#endif  // ZENTREL_API_H
