// Temporary stand-in until the WebSocket engine lands: an object that never
// connects.
#include "ZentrelApi.h"

namespace {
class StubApi final : public CZentrelApi
{
public:
    // Same codes as CZentrelApiImp::Connect: -3 for a null host, -1 for a connection that cannot
    // be made.
    int Connect(const char* host, unsigned int) override { return host ? -1 : -3; }
    // The callback object is ignored, so no callback ever runs.
    void RegisterSpi(CZentrelSpi*) override {}
    // Each request returns -3 for a null id and otherwise -2, the code CZentrelApiImp::SendRequest
    // gives while not connected.
    int ReqLogin(const yb::pb::zentrel2::ReqLoginField*, const char* id) override { return id ? -2 : -3; }
    int ReqLogout(const char* id) override { return id ? -2 : -3; }
    int ReqQryCommodity(const yb::pb::zentrel2::ReqQryCommodityField*, const char* id) override { return id ? -2 : -3; }
    int ReqQryCommodityDetail(const yb::pb::zentrel2::ReqQryCommodityField*, const char* id) override
    {
        return id ? -2 : -3;
    }
    int ReqQryHistory(const yb::pb::zentrel2::ReqQryHistoryField*, const char* id) override { return id ? -2 : -3; }
    int ReqQryMoneyFlow(const yb::pb::zentrel2::ReqHisMoneyFlowField*, const char* id) override { return id ? -2 : -3; }
    int ReqSubscribe(const yb::pb::zentrel2::ReqSubscribedField*, const char* id) override { return id ? -2 : -3; }
    int ReqUnSubscribe(const yb::pb::zentrel2::ReqUnSubscribedField*, const char* id) override { return id ? -2 : -3; }
    int ReqHeartBeat(const yb::pb::zentrel2::HeartBeatField*, const char* id) override { return id ? -2 : -3; }
};
}  // namespace

CZentrelApi* CZentrelApi::CreateApi() { return new StubApi; }
// Only pointers from this CreateApi may come here, because of the cast. A null pointer stays null
// through the cast, and deleting it does nothing.
void CZentrelApi::DeleteApi(CZentrelApi* api) { delete static_cast<StubApi*>(api); }
