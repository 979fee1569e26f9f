// Out-of-line members of the two exported classes: the default callback
// bodies and the special members, so that a caller's class refers to this
// library's copies and the virtual tables live here.
#include "ZentrelApi.h"

CZentrelSpi::CZentrelSpi() = default;
CZentrelSpi::CZentrelSpi(const CZentrelSpi&) = default;
CZentrelSpi::~CZentrelSpi() = default;
CZentrelSpi& CZentrelSpi::operator=(const CZentrelSpi&) = default;

// Each default body does nothing, so a callback object that overrides only some callbacks has the
// other events dropped.
void CZentrelSpi::OnConnect() {}
// CZentrelApiImp passes -1 from its notification thread when a connection attempt fails, and -2
// when an open connection closes or the I/O thread ends.
void CZentrelSpi::OnDisconnect(int) {}
// Runs on the quote worker, and the message pointed to is reused for the next quote, so whatever
// is kept must be copied during the call.
void CZentrelSpi::OnRtnQuotation(const yb::pb::zentrel2::QuoteDetailField*, const tagRspExParam&) {}
void CZentrelSpi::OnRtnCommodity(const yb::pb::zentrel2::CommodityField*, const tagRspExParam&) {}
void CZentrelSpi::OnRtnDepthQuotation(const yb::pb::zentrel2::DepthQuoteField*, const tagRspExParam&) {}
void CZentrelSpi::OnRtnTickerQuotation(const yb::pb::zentrel2::TickerField*, const tagRspExParam&) {}
void CZentrelSpi::OnLoginRsp(const yb::pb::zentrel2::RspLoginField&, const tagRspExParam&) {}
// Takes only the envelope's values, matching the slot type of FrameHandler::DeliverBare.
void CZentrelSpi::OnLogoutRsp(const tagRspExParam&) {}
void CZentrelSpi::OnQryCommodityRsp(const yb::pb::zentrel2::RspQryCommodityField&, const tagRspExParam&) {}
void CZentrelSpi::OnQryCommodityDetailRsp(const yb::pb::zentrel2::RspQryCommodityDetailField&,
                                          const tagRspExParam&) {}
void CZentrelSpi::OnQryHistoryRsp(const yb::pb::zentrel2::RspReqQryHistoryField&, const tagRspExParam&) {}
void CZentrelSpi::OnQryMoneyFlowRsp(const yb::pb::zentrel2::RspHisMoneyFlowField&, const tagRspExParam&) {}
void CZentrelSpi::OnSubscribeRsp(const yb::pb::zentrel2::RspSubscribedField&, const tagRspExParam&) {}
void CZentrelSpi::OnUnSubscribeRsp(const tagRspExParam&) {}
void CZentrelSpi::OnRspHeartBeat(const yb::pb::zentrel2::HeartBeatField&, const tagRspExParam&) {}

// Objects come from CreateApi and must go back through DeleteApi.
CZentrelApi::CZentrelApi() = default;
CZentrelApi::CZentrelApi(const CZentrelApi&) = default;
CZentrelApi::~CZentrelApi() = default;
CZentrelApi& CZentrelApi::operator=(const CZentrelApi&) = default;
