/*
 * Halvern: quote adapter library, the interface a host program sees.
 *
 * A host loads libHalvern.so, registers its callbacks, calls Init and then
 * reads sources, commodities, quotes and K-lines through the functions below.
 * The header is valid C11 and C++; every record is byte-packed, little-endian
 * and built from fixed-width types only, so its layout is the same for every
 * compiler that builds a host.
 *
 * Calling order: SetStatusNotify and SetQuoteNotify (Init already reports),
 * Init, GetQuoteSourceSize / GetQuoteSources, GetCommoditySize then
 * GetCommoditys, BeginReceiveQuote, then at any time GetKlines,
 * GetKlinesByCount, IsInTradingTime, GetQuoteSources and the commodity pair
 * again; UnInit last.
 *
 * Calls from inside a callback (status or quote): a callback runs on a
 * thread that a source or the quote delivery needs, so nothing called from
 * it may wait for the library's own threads.
 *   - These work as from any other thread: GetQuoteSourceSize,
 *     GetQuoteSources, GetCommoditySize, GetCommoditys, IsInTradingTime,
 *     SetQuoteNotify, SetStatusNotify, KillInvalidProcess, and
 *     BeginReceiveQuote (it only hands the request to the library's
 *     subscription thread and returns).
 *   - These return at once, do nothing and write a log line: GetKlines and
 *     GetKlinesByCount (0, no request is sent), Init (-1) and UnInit (0).
 *
 * Ending: a host may end with UnInit and dlclose, with dlclose alone, or by
 * returning from main or calling exit (from any thread, with or without
 * UnInit). At exit the library's exit handler ends every thread of the
 * library before anything of it is destroyed; no callback comes after it.
 * Exiting from inside a callback leaves the library's threads running.
 */
#ifndef HALVERN_H
#define HALVERN_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define HALVERN_API __attribute__((visibility("default")))
#else
#define HALVERN_API
#endif

#ifdef __cplusplus
#define HALVERN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define HALVERN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Status codes of StatusNotifyCallback. */
enum EnumHalvernStatus {
  STATUS_INFO = 1,        /* progress and result notes */
  STATUS_READY = 2,       /* a source became ready again after a retry or reconnection */
  STATUS_DISCONNECTED = 3 /* a source's open connection was lost; reconnection starts */
};

#pragma pack(push, 1)

/* One configured quote source (172 bytes). Texts are NUL-terminated; a text
 * that does not fit its field is left empty. */
typedef struct tagQuoteSourceInfo {
  uint16_t index; /* 1-based position in config.xml: the source id */
  uint16_t port;
  char name[50]; /* ANSI code page */
  char username[50];
  char password[50];
  char ip[16];
  uint16_t status; /* 1 while the source is ready, else 0 */
} tagQuoteSourceInfo;

/* One commodity of the merged table of all sources (196 bytes). */
typedef struct tagCommodityInfo {
  uint16_t security_type;
  char commodity_no[20];
  char main_contract_no[20];
  char commodity_name[50]; /* ANSI code page */
  double mini_ticker_size;
  double contract_size;
  int32_t source_ids[20]; /* sources listing the commodity; free slots hold 0 */
  uint32_t index;         /* sort key of the table */
  uint32_t dot_size;      /* decimal places of prices */
} tagCommodityInfo;

/* One pushed quote (228 bytes); valid only during the quote callback. */
typedef struct tagQuoteData {
  uint16_t source_id;
  double last;
  double volume;
  uint64_t time_flag; /* milliseconds since 1970-01-01 UTC */
  double open;
  char commodity_no[20];
  char contract_no[20];
  double ask_price;
  double bid_price;
  double position;
  double ask_vol;
  double bid_vol;
  double pre_settle;
  double pre_closing;
  double last_vol;
  char contract_code[30];
  char src_type[20];
  uint64_t gw_recv_time;
  uint64_t gw_send_time;
  uint64_t front_recv_time;
  uint64_t server_ts;
  uint64_t local_recv_time; /* milliseconds since 1970-01-01 UTC */
} tagQuoteData;

/* One K-line bar (48 bytes). */
typedef struct tagKlineData {
  uint64_t time_flag; /* seconds since 1970-01-01 UTC */
  double close;
  double open;
  double low;
  double high;
  double volume;
} tagKlineData;

#pragma pack(pop)

HALVERN_STATIC_ASSERT(sizeof(tagQuoteSourceInfo) == 172, "tagQuoteSourceInfo size");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteSourceInfo, index) == 0, "tagQuoteSourceInfo.index");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteSourceInfo, port) == 2, "tagQuoteSourceInfo.port");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteSourceInfo, name) == 4, "tagQuoteSourceInfo.name");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteSourceInfo, username) == 54, "tagQuoteSourceInfo.username");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteSourceInfo, password) == 104, "tagQuoteSourceInfo.password");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteSourceInfo, ip) == 154, "tagQuoteSourceInfo.ip");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteSourceInfo, status) == 170, "tagQuoteSourceInfo.status");

HALVERN_STATIC_ASSERT(sizeof(tagCommodityInfo) == 196, "tagCommodityInfo size");
HALVERN_STATIC_ASSERT(offsetof(tagCommodityInfo, security_type) == 0, "tagCommodityInfo.security_type");
HALVERN_STATIC_ASSERT(offsetof(tagCommodityInfo, commodity_no) == 2, "tagCommodityInfo.commodity_no");
HALVERN_STATIC_ASSERT(offsetof(tagCommodityInfo, main_contract_no) == 22,
                      "tagCommodityInfo.main_contract_no");
HALVERN_STATIC_ASSERT(offsetof(tagCommodityInfo, commodity_name) == 42, "tagCommodityInfo.commodity_name");
HALVERN_STATIC_ASSERT(offsetof(tagCommodityInfo, mini_ticker_size) == 92,
                      "tagCommodityInfo.mini_ticker_size");
HALVERN_STATIC_ASSERT(offsetof(tagCommodityInfo, contract_size) == 100, "tagCommodityInfo.contract_size");
HALVERN_STATIC_ASSERT(offsetof(tagCommodityInfo, source_ids) == 108, "tagCommodityInfo.source_ids");
HALVERN_STATIC_ASSERT(offsetof(tagCommodityInfo, index) == 188, "tagCommodityInfo.index");
HALVERN_STATIC_ASSERT(offsetof(tagCommodityInfo, dot_size) == 192, "tagCommodityInfo.dot_size");

HALVERN_STATIC_ASSERT(sizeof(tagQuoteData) == 228, "tagQuoteData size");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, source_id) == 0, "tagQuoteData.source_id");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, last) == 2, "tagQuoteData.last");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, volume) == 10, "tagQuoteData.volume");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, time_flag) == 18, "tagQuoteData.time_flag");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, open) == 26, "tagQuoteData.open");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, commodity_no) == 34, "tagQuoteData.commodity_no");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, contract_no) == 54, "tagQuoteData.contract_no");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, ask_price) == 74, "tagQuoteData.ask_price");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, bid_price) == 82, "tagQuoteData.bid_price");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, position) == 90, "tagQuoteData.position");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, ask_vol) == 98, "tagQuoteData.ask_vol");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, bid_vol) == 106, "tagQuoteData.bid_vol");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, pre_settle) == 114, "tagQuoteData.pre_settle");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, pre_closing) == 122, "tagQuoteData.pre_closing");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, last_vol) == 130, "tagQuoteData.last_vol");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, contract_code) == 138, "tagQuoteData.contract_code");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, src_type) == 168, "tagQuoteData.src_type");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, gw_recv_time) == 188, "tagQuoteData.gw_recv_time");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, gw_send_time) == 196, "tagQuoteData.gw_send_time");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, front_recv_time) == 204, "tagQuoteData.front_recv_time");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, server_ts) == 212, "tagQuoteData.server_ts");
HALVERN_STATIC_ASSERT(offsetof(tagQuoteData, local_recv_time) == 220, "tagQuoteData.local_recv_time");

HALVERN_STATIC_ASSERT(sizeof(tagKlineData) == 48, "tagKlineData size");
HALVERN_STATIC_ASSERT(offsetof(tagKlineData, time_flag) == 0, "tagKlineData.time_flag");
HALVERN_STATIC_ASSERT(offsetof(tagKlineData, close) == 8, "tagKlineData.close");
HALVERN_STATIC_ASSERT(offsetof(tagKlineData, open) == 16, "tagKlineData.open");
HALVERN_STATIC_ASSERT(offsetof(tagKlineData, low) == 24, "tagKlineData.low");
HALVERN_STATIC_ASSERT(offsetof(tagKlineData, high) == 32, "tagKlineData.high");
HALVERN_STATIC_ASSERT(offsetof(tagKlineData, volume) == 40, "tagKlineData.volume");

HALVERN_STATIC_ASSERT(sizeof(bool) == 1, "IsInTradingTime returns a one-byte bool");

/* Called once per pushed quote of any source, always on the library's one
 * delivery thread, each source's quotes in arrival order. Every quote the
 * server pushes comes here, whether its contract was subscribed or not. */
typedef void (*QuoteNotifyCallback)(const tagQuoteData* quote);

/* Called for every progress, ready and disconnect event, on the thread where
 * the event happens, never while a library lock is held. text is in the ANSI
 * code page and valid only during the call, always one line: a server's
 * error text in it is escaped (\r, \n, \xhh...) and cut to 256 bytes.
 * sourceId 0: configuration notes; a config.xml that is missing, unreadable
 * or not well-formed is named in one of them with what is wrong. A stray
 * subscription refusal that comes while a subscription request is out is
 * reported as a refusal, though the server may go on sending that
 * contract. */
typedef void (*StatusNotifyCallback)(int code, int sourceId, const char* text);

/* 0 sessions created, -1 config.xml missing or unreadable, -2 no source.
 * Waits for every source's first start-up attempt: up to 10 s for a source
 * that cannot be reached, though the refusal is known at once. */
HALVERN_API int Init(void);
/* Ends every session and every thread of the library; always 0. Waits for a
 * callback that is running on another thread to return. */
HALVERN_API int UnInit(void);
HALVERN_API void BeginReceiveQuote(void);
HALVERN_API int GetQuoteSourceSize(void);
HALVERN_API int GetQuoteSources(tagQuoteSourceInfo* out, int capacity);
HALVERN_API int GetCommoditySize(void);
HALVERN_API void GetCommoditys(tagCommodityInfo* out, int capacity);
/* Both K-line requests block for up to 10 s, the full 10 s when the answer
 * holds no bars (a contract without history). They copy the first bars
 * received, in the order received, up to capacity or count: a server that
 * sends more bars than asked gives the oldest. */
HALVERN_API int GetKlines(int sourceId, const char* contractCode, uint64_t beginTime, uint64_t endTime,
                          int period, tagKlineData* out, int capacity);
HALVERN_API int GetKlinesByCount(int sourceId, const char* contractCode, int period, tagKlineData* out,
                                 int count);
HALVERN_API void SetQuoteNotify(QuoteNotifyCallback callback);
HALVERN_API void SetStatusNotify(StatusNotifyCallback callback);
HALVERN_API void KillInvalidProcess(void);
/* time: seconds since 1970-01-01 UTC. */
HALVERN_API bool IsInTradingTime(int sourceId, const char* contractCode, int64_t time);

#ifdef __cplusplus
}
#endif

#endif /* HALVERN_H */
