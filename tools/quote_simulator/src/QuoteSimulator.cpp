/*
 * Runs an in-process WebSocket server that stands in for a quote service, so that a client can be
 * exercised against it. Impl owns a websocketpp server whose event loop runs on one I/O thread. It
 * answers binary request envelopes and, on timers, streams generated quotes, tickers and depth to
 * the connections subscribed to them. Other threads call the public methods: those that touch
 * sockets are handed to the I/O thread through RunOnIo, while settings, counters, the request log
 * and per-connection state sit under one mutex whose condition variable the WaitFor methods block
 * on. Start must come before any traffic. Stop cancels the timers, drops connections and joins the
 * thread, and a stopped simulator can be started again on the same port.
 */
#include "quotesim/QuoteSimulator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "MarketData.h"
#include "SilentAcceptor.h"
#include "WireCodec.h"

namespace quotesim {
namespace {

// websocketpp decides the byte order of 64-bit frame lengths at its first
// call and keeps it in an unguarded function-local static, so two server
// threads sending their first long frames at once race on it. Deciding it
// while the library loads leaves every later call only reading it.
[[maybe_unused]] const uint64_t kByteOrderDecidedAtLoad = websocketpp::lib::net::_htonll(1);

// Simulators not destroyed yet. Trivially destructible, so it is still
// there when the unload entry runs.
std::atomic<int> g_liveSimulators{0};

// When the library is unloaded (dlclose, or the end of the process): the
// schema runtime frees its tables, so that loading and unloading the
// library again and again leaves nothing behind. Not while a simulator
// lives: its I/O thread may still be encoding or parsing frames.
__attribute__((destructor)) void QuoteSimOnUnload() {
  if (g_liveSimulators.load() == 0) {
    google::protobuf::ShutdownProtobufLibrary();
  }
}

using Server = websocketpp::server<websocketpp::config::asio>;
using Hdl = websocketpp::connection_hdl;
using Clock = std::chrono::steady_clock;
using Timer = boost::asio::steady_timer;

// Bounds of the waits inside the simulator itself.
constexpr auto kIoCallTimeout = std::chrono::seconds(5);
// Stop waits this long for the event loop to run out of work by itself before it stops the loop
// outright.
constexpr auto kStopDrainTimeout = std::chrono::seconds(2);
// The quote stream ticks at least this often, and at most every millisecond.
constexpr long kMaxStreamTickMs = 50;
// A stream that fell behind (a busy machine) catches up by at most this many
// quotes per contract and tick instead of flooding the client.
constexpr std::uint64_t kMaxBurstPerTick = 256;
// A connection with more than this many bytes queued but unwritten is
// skipped by the quote stream until it has caught up.
constexpr std::size_t kMaxBufferedBytes = 256 * 1024;
// Number of bars a history request gets when it names neither a count nor a begin or end time.
constexpr std::uint64_t kDefaultHistoryCount = 100;
// The quote flood ticks this often and catches up by at most this many
// ticks' worth of quotes after a late tick.
constexpr long kFloodTickMs = 5;
// For example, at 2000 quotes per second a late flood tick may send at most 2000*5/1000*4+1 = 41
// quotes; the rest of what is owed is dropped.
constexpr double kFloodCatchUp = 4;
// Depth subscriptions are clamped to this many levels, and a request for level 0 gets all of them.
constexpr std::uint32_t kMaxDepthLevels = 5;
// Time values above this are taken as milliseconds and turned into seconds.
constexpr std::uint64_t kMillisecondThreshold = 100000000000ULL;
// Subscription modes the stream acts on: a ticker-mode reader gets a ticker frame after each
// quote, and the login answer advertises modes 1 through kModeDepth.
constexpr int kModeTicker = 3;
constexpr int kModeDepth = 5;
// Error code for a contract code the catalog does not know; it is used by history, money flow and,
// as text, by subscribe.
constexpr int kUnknownContract = 1004;
constexpr std::size_t kGarbagePrefix = 11;  // an overlong varint: never a valid envelope

// Message texts sent with the matching error codes in answers; they go out as they stand.
const char* const kBadCredentialsText = "用户名或密码错误";
const char* const kNotLoggedInText = "未登录";
const char* const kBadRequestText = "请求数据错误";
const char* const kUnknownContractText = "合约不存在";
const char* const kBadPeriodText = "不支持的K线周期";

// Monotonic milliseconds used to stamp received frames; they are not wall time, so only
// differences between stamps mean anything.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// For example, 200000000000 is above the threshold and becomes 200000000 seconds, while 5000 stays
// 5000 seconds and 0 stays 0.
std::uint64_t ToSeconds(std::uint64_t t) { return t > kMillisecondThreshold ? t / 1000 : t; }

// Keeps what follows the last slash, e.g. "x/pkg.Msg" gives "pkg.Msg"; a URL without a slash is
// returned whole.
std::string TypeName(const std::string& type_url) {
  const auto slash = type_url.rfind('/');
  return slash == std::string::npos ? type_url : type_url.substr(slash + 1);
}

// The request message of a received frame; false when it has none or one of
// another type.
bool Unpack(const ReceivedRequest& r, google::protobuf::Message* m) {
  // Comparing the full message name refuses a payload of another message type even when its bytes
  // would happen to parse as this one.
  if (!r.has_data || TypeName(r.type_url) != m->GetDescriptor()->full_name()) return false;
  return m->ParseFromString(r.payload);
}

// Per-connection state, kept under mutex_ in connections_ and keyed by handle; login and
// subscriptions are lost with the entry when the connection closes or the server stops.
struct Connection {
  // Taken from connection_ids_, so ids start at 1 and are not reused within a simulator; it links
  // the entry to its record in connection_log_.
  std::uint64_t id = 0;
  bool logged_in = false;
  std::map<std::string, int> quote_modes;             // subscribed code -> mode
  std::map<std::string, std::uint32_t> depth_levels;  // depth-subscribed code -> levels
};

// Pacing of one contract's stream: quotes sent since `start`.
struct Pace {
  // Reset, together with sent, whenever paces_ is cleared, so counting restarts from that moment.
  Clock::time_point start;
  std::uint64_t sent = 0;
};

// One frame waiting for SendAll. quote marks it for the quotes_sent counter. Built with only a
// handle and bytes, it is a binary frame that does not count as a quote.
struct Outgoing {
  Hdl hdl;
  std::string bytes;
  bool binary = true;
  bool quote = false;
};

}  // namespace

// Holds the whole simulator state. Public methods may run on any thread, while handlers and timer
// callbacks run on the I/O thread.
class QuoteSimulator::Impl {
 public:
  // The catalog falls back to the built-in commodities when the options list none; credentials and
  // quote rate start from the options and can be changed later.
  explicit Impl(Options options)
      : options_(std::move(options)),
        catalog_(options_.commodities.empty() ? BuiltInCommodities() : options_.commodities),
        bars_(options_.seed, options_.max_history),
        user_(options_.user),
        password_(options_.password),
        rate_(options_.quote_rate) {}

  // Stopping first means no handler or timer can still run against members that are being
  // destroyed.
  ~Impl() { Stop(); }

  // ---- lifecycle ------------------------------------------------------------

  bool Start() {
    // The lifecycle lock is held for the whole start, so a RunOnIo from another thread waits until
    // server_ is set or the start has failed.
    std::lock_guard<std::mutex> life(lifecycle_mutex_);
    // SetError returns false, so a second Start reports failure and leaves the running server
    // alone.
    if (server_) return SetError("already running");
    auto server = std::make_unique<Server>();
    try {
      // All logging channels are cleared, so the library prints nothing of its own.
      server->clear_access_channels(websocketpp::log::alevel::all);
      server->clear_error_channels(websocketpp::log::elevel::all);
      server->init_asio();
      server->set_reuse_addr(true);
      // Each handler is wrapped in Guard, so an exception from an answer override or an encoder is
      // printed rather than escaping into the event loop; validation is not wrapped.
      server->set_open_handler([this](Hdl h) { Guard([&] { OnOpen(h); }); });
      server->set_close_handler([this](Hdl h) { Guard([&] { OnClose(h); }); });
      server->set_validate_handler([this](Hdl h) { return OnValidate(h); });
      server->set_message_handler([this](Hdl h, Server::message_ptr m) { Guard([&] { OnMessage(h, m); }); });
      std::uint16_t port = options_.port;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Port 0 in the options takes a free port on the first start, and port_ remembers it. For
        // example, if the first start gets 41234, a restart asks for 41234 again, so clients can
        // reconnect to the same URL.
        if (port == 0) port = port_;  // a restart keeps the port it had
      }
      // Each failure below returns with server_ still null; the local server object is destroyed
      // and no thread has been started.
      boost::system::error_code aec;
      const auto address = boost::asio::ip::make_address(options_.host, aec);
      if (aec) return SetError("bad host " + options_.host + ": " + aec.message());
      websocketpp::lib::error_code ec;
      server->listen(boost::asio::ip::tcp::endpoint(address, port), ec);
      if (ec) return SetError("listen failed: " + ec.message());
      server->start_accept(ec);
      if (ec) return SetError("accept failed: " + ec.message());
      // Reading the bound endpoint gives the real port when port 0 was asked for.
      const auto local = server->get_local_endpoint(aec);
      if (aec) return SetError("no local endpoint: " + aec.message());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        port_ = local.port();
        // These are reset under the mutex because handlers and waiters read them. Clearing the
        // paces makes the new run begin with one quote per code rather than a backlog from the
        // last run.
        stopping_ = false;
        io_finished_ = false;
        ResetPacesLocked();
      }
      // The timers and the acceptor share the server's io_service, so their callbacks run on the
      // same I/O thread as the handlers.
      stream_timer_ = std::make_unique<Timer>(server->get_io_service());
      flood_timer_ = std::make_unique<Timer>(server->get_io_service());
      // The callback counts each connection the acceptor holds and wakes waiters.
      silent_ = std::make_unique<SilentAcceptor>(server->get_io_service(), [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.handshakes_held;
        cv_.notify_all();
      });
    } catch (const std::exception& e) {
      silent_.reset();
      stream_timer_.reset();
      return SetError(std::string("start failed: ") + e.what());
    }
    // server_ is set only after every step above succeeded, and before the ticks are scheduled and
    // the thread starts, because their callbacks dereference it.
    server_ = std::move(server);
    ScheduleStreamTick();
    ScheduleFloodTick();
    // The pending timer waits keep the loop busy even when no client is connected, so run() does
    // not return until Stop.
    io_thread_ = std::thread([this] { RunIo(); });
    return true;
  }

  void Stop() {
    std::lock_guard<std::mutex> life(lifecycle_mutex_);
    // Stopping a simulator that is not running, or stopping it twice, does nothing.
    if (!server_) return;
    // The teardown runs on the I/O thread, where the server, timers and acceptor are touched.
    // stopping_ is set first so that the tick schedulers stop rescheduling and new handshakes are
    // refused.
    RunOnIoLocked([this] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
      }
      websocketpp::lib::error_code ec;
      if (server_->is_listening()) server_->stop_listening(ec);
      // An orderly shutdown of each socket rather than a reset.
      DropAllOnIo(false);
      silent_->Close();
      stream_timer_->cancel();
      flood_timer_->cancel();
      // Cancelled answer and drop timers run their callbacks with an error code and return without
      // sending.
      for (const auto& t : answer_timers_) t->cancel();
      return std::size_t{0};
    });
    {
      // Let the dropped connections and cancelled timers wind down, so the
      // event loop runs out of work by itself.
      std::unique_lock<std::mutex> lock(mutex_);
      // io_finished_ is set when server_->run() returns. If that has not happened within the
      // bound, the loop is stopped outright below.
      cv_.wait_for(lock, kStopDrainTimeout, [this] { return io_finished_; });
    }
    // Forces run() to return if work is still queued, so the join below cannot hang.
    server_->stop();
    if (io_thread_.joinable()) io_thread_.join();
    // Cleared only after the join, because timer callbacks erase themselves from this set on the
    // I/O thread.
    answer_timers_.clear();
    silent_.reset();
    stream_timer_.reset();
    flood_timer_.reset();
    server_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    io_thread_id_ = std::thread::id();  // a later thread may get the same id
    connections_.clear();
    // Connections whose close handler never ran are recorded as closed with the abnormal close
    // code.
    for (ConnectionInfo& info : connection_log_) {
      if (!info.open) continue;
      info.open = false;
      info.client_close_code = websocketpp::close::status::abnormal_close;
    }
    // With connections_ emptied and the waiters notified, WaitForNoConnections returns at once;
    // accepted counts and the connection log are kept.
    counters_.connections_open = 0;
    cv_.notify_all();
  }

  // Takes the lifecycle lock, so it blocks while a Start or Stop is under way and then reports the
  // outcome.
  bool Running() const {
    std::lock_guard<std::mutex> life(lifecycle_mutex_);
    return server_ != nullptr;
  }

  // Still the last bound port after Stop; 0 before the first successful start.
  std::uint16_t Port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
  }

  std::string LastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_error_;
  }

  // ---- observation -----------------------------------------------------------

  std::vector<ReceivedRequest> Received(int method, bool filter) const {
    // Without the filter the whole log comes back, unparsed frames included. With it, only parsed
    // frames of that method are kept, so an unparsed frame never matches, not even method 0.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!filter) return received_;
    std::vector<ReceivedRequest> out;
    for (const auto& r : received_)
      if (r.parsed && r.method == method) out.push_back(r);
    return out;
  }

  // mutex_ must be held; it also serves as the predicate of WaitForReceived.
  std::size_t ReceivedCountLocked(int method, bool filter) const {
    if (!filter) return received_.size();
    return static_cast<std::size_t>(
        std::count_if(received_.begin(), received_.end(),
                      [method](const ReceivedRequest& r) { return r.parsed && r.method == method; }));
  }

  std::size_t ReceivedCount(int method, bool filter) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ReceivedCountLocked(method, filter);
  }

  // counters_.frames_received is not reset, so ReceivedCount and GetCounters can differ after a
  // clear.
  void ClearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }

  template <typename Pred>
  bool WaitFor(std::chrono::milliseconds timeout, Pred pred) const {
    // Each state change these predicates read is followed by cv_.notify_all, and the predicate is
    // rechecked under mutex_. The result is the predicate's last value, so it is false on timeout.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, pred);
  }

  bool WaitForReceived(int method, bool filter, std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitFor(timeout, [&] { return ReceivedCountLocked(method, filter) >= count; });
  }

  bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
    // Counts every connection accepted since construction, not those open now; Stop does not reset
    // it, so a count reached in an earlier run is already met.
    return WaitFor(timeout, [&] { return counters_.connections_accepted >= count; });
  }

  bool WaitForNoConnections(std::chrono::milliseconds timeout) const {
    return WaitFor(timeout, [&] { return connections_.empty(); });
  }

  // The set removes duplicates and sorts, so a code subscribed by two connections appears once.
  std::vector<std::string> SubscribedCodesLocked() const {
    std::set<std::string> codes;
    for (const auto& c : connections_)
      for (const auto& s : c.second.quote_modes) codes.insert(s.first);
    return std::vector<std::string>(codes.begin(), codes.end());
  }

  std::vector<std::string> SubscribedCodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return SubscribedCodesLocked();
  }

  // Only quote subscriptions count; a code subscribed for depth alone does not satisfy this wait.
  bool WaitForSubscribed(const std::string& code, std::chrono::milliseconds timeout) const {
    return WaitFor(timeout, [&] {
      for (const auto& c : connections_)
        if (c.second.quote_modes.count(code) != 0) return true;
      return false;
    });
  }

  Counters GetCounters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
  }

  std::vector<ConnectionInfo> Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_log_;
  }

  // catalog_ is const after construction, so it is read without a lock.
  const MarketCatalog& Catalog() const { return catalog_; }

  std::vector<BarFields> Bars(const std::string& code, int period, std::uint64_t begin_s,
                              std::uint64_t end_s) {
    // An unknown code gives an empty vector. The bars are built under mutex_ because AnchorLocked
    // may create and start the code's quote walk, which the stream also advances.
    const CommodityDefinition* c = catalog_.Find(code);
    if (c == nullptr) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    return bars_.Range(*c, code, period, begin_s, end_s, AnchorLocked(code));
  }

  std::vector<BarFields> LatestBars(const std::string& code, int period, std::uint64_t count,
                                    std::uint64_t end_s) {
    const CommodityDefinition* c = catalog_.Find(code);
    if (c == nullptr) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    return bars_.Latest(*c, code, period, count, end_s, AnchorLocked(code));
  }

  // ---- pushes ---------------------------------------------------------------

  std::size_t Broadcast(const std::string& bytes, bool binary, bool quote) {
    // The single frame goes through the same path as a batch.
    return BroadcastMany({Frame{binary, bytes}}, quote);
  }

  // Queues every frame to every open connection, frames in order; returns
  // the number of connections.
  std::size_t BroadcastMany(const std::vector<Frame>& frames, bool quotes) {
    // A connection counts as reached only when every one of its frames was accepted by send. The
    // result is 0 when the server is not running or the I/O thread did not get to the work in
    // time.
    return RunOnIo([&] {
      std::size_t reached = 0;
      std::vector<Outgoing> out;
      out.reserve(frames.size());
      // Handles is a snapshot taken under mutex_; out is reused for each connection.
      for (const Hdl& h : Handles()) {
        out.clear();
        for (const Frame& f : frames) out.push_back(Outgoing{h, f.bytes, f.binary, quotes});
        if (SendAll(out) == out.size()) ++reached;
      }
      return reached;
    });
  }

  // ---- behaviour ----------------------------------------------------------------

  void SetCredentials(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    user_ = user;
    password_ = password;
  }
  void SetRejectLogin(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    reject_login_code_ = code;
    reject_login_message_ = message;
  }
  void SetDropAfterLogin(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A zero or negative delay turns the drop off.
    drop_after_login_ = delay.count() > 0 ? delay : std::chrono::milliseconds(0);
  }
  void SetAnswerDelay(int m, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A zero or negative delay removes the entry, so that method is answered at once again.
    if (delay.count() <= 0)
      answer_delays_.erase(m);
    else
      answer_delays_[m] = delay;
  }
  void SetNoAnswer(int m, bool never) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (never)
      no_answer_.insert(m);
    else
      no_answer_.erase(m);
  }
  void SetAnswerError(int m, int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Error code 0 clears the forced error for that method.
    if (code == 0)
      answer_errors_.erase(m);
    else
      answer_errors_[m] = std::make_pair(code, message);
  }
  void SetAnswerOverride(int m, AnswerOverride f) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty function clears the override.
    if (f)
      answer_overrides_[m] = std::move(f);
    else
      answer_overrides_.erase(m);
  }
  void SetRefusedCodes(const std::vector<std::string>& codes, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each call replaces the whole set rather than adding to it.
    refused_codes_ = std::set<std::string>(codes.begin(), codes.end());
    refused_reason_ = reason;
  }
  void SetIgnoredCodes(const std::vector<std::string>& codes) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignored_codes_ = std::set<std::string>(codes.begin(), codes.end());
  }
  void SetQuoteRate(double rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing the paces restarts each code's count from now, so a higher rate does not owe quotes
    // for the time already spent at the old rate.
    rate_ = rate;
    ResetPacesLocked();
  }
  void SetStalled(bool stalled) {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = stalled;
    // A stall must not be followed by a burst of the quotes it held back.
    ResetPacesLocked();
  }
  void SetRejectHandshake(bool reject) {
    std::lock_guard<std::mutex> lock(mutex_);
    reject_handshake_ = reject;
  }

  // ---- hostile modes: unasked answers ----
  void SetAnswerRepeats(int m, std::size_t extra_copies) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero extra copies removes the entry.
    if (extra_copies == 0)
      answer_repeats_.erase(m);
    else
      answer_repeats_[m] = extra_copies;
  }

  void CloseAll(int code, const std::string& reason) {
    RunOnIo([&] {
      for (const Hdl& h : Handles()) {
        websocketpp::lib::error_code ec;
        // Sends a close frame with the given code and reason. The connection leaves connections_
        // only when its close handler runs.
        server_->close(h, static_cast<websocketpp::close::status::value>(code), reason, ec);
      }
      return std::size_t{0};
    });
  }

  void DropAll(bool reset) {
    RunOnIo([&] {
      DropAllOnIo(reset);
      return std::size_t{0};
    });
  }

  void StopListening() {
    RunOnIo([&] {
      StopListeningOnIo();
      return std::size_t{0};
    });
  }

  bool ResumeListening() {
    // The flag travels through RunOnIo's size_t result as 1 or 0, so a timeout reads as failure.
    return RunOnIo([&] { return ListenOnIo() ? std::size_t{1} : std::size_t{0}; }) == 1;
  }

  bool SetHandshakeStall(bool stall) {
    return RunOnIo([&] {
             // Turning the stall off serves WebSockets on the port again. Turning it on closes the
             // listener and opens the silent acceptor on the same port, whose callback counts
             // handshakes_held.
             if (!stall) return ListenOnIo() ? std::size_t{1} : std::size_t{0};
             StopListeningOnIo();
             std::string error;
             // This overload throws on a bad host. When the work was posted from another thread,
             // the task catches the exception and the call returns false.
             const auto address = boost::asio::ip::make_address(options_.host);
             if (silent_->Open(boost::asio::ip::tcp::endpoint(address, Port()), &error))
               return std::size_t{1};
             std::lock_guard<std::mutex> lock(mutex_);
             last_error_ = error;
             return std::size_t{0};
           }) == 1;
  }

  // ---- quote flood ------------------------------------------------------------

  void SetQuoteFlood(const std::vector<std::string>& codes, double rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    flood_codes_ = codes;
    // An empty code list or a negative rate turns the flood off. The start time and count restart
    // with every call, so a new rate owes nothing from before.
    flood_rate_ = codes.empty() ? 0 : std::max(0.0, rate);
    flood_start_ = Clock::now();
    flood_sent_ = 0;
  }

 private:
  // Reschedules itself after each tick. The chain ends when stopping_ is set or when the timer is
  // cancelled, which sets ec.
  void ScheduleFloodTick() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    // The wait is measured from now, so time spent in FloodTick stretches the interval; the
    // elapsed-time count in FloodTick makes up for it.
    flood_timer_->expires_after(std::chrono::milliseconds(kFloodTickMs));
    flood_timer_->async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      Guard([&] { FloodTick(); });
      ScheduleFloodTick();
    });
  }

  // Sends the flood's quotes that fell due since the last tick.
  void FloodTick() {
    std::vector<Outgoing> out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // While the server is stalled no flood quotes go out. The time still counts, so the catch-up
      // cap below bounds what follows.
      if (flood_rate_ <= 0 || stalled_ || stopping_) return;
      const double elapsed = std::chrono::duration<double>(Clock::now() - flood_start_).count();
      // For example, at rate 1000 and 0.0123 s since the start, due is 12; with 10 already sent, n
      // is 2.
      const auto due = static_cast<std::uint64_t>(elapsed * flood_rate_);
      std::uint64_t n = due > flood_sent_ ? due - flood_sent_ : 0;
      // A tick that came late does not make up for more than a bounded burst.
      const auto cap = static_cast<std::uint64_t>(flood_rate_ * kFloodTickMs / 1000.0 * kFloodCatchUp) + 1;
      // For example, at 1000 per second the cap is 21. If 100 are owed after the loop was held up,
      // flood_sent_ jumps to due - 21 and only 21 go out.
      if (n > cap) {
        flood_sent_ = due - cap;
        n = cap;
      }
      // Readers are logged-in connections whose unwritten bytes are under the bound. Unlike the
      // stream, the flood ignores subscriptions.
      std::vector<Hdl> readers;
      for (const auto& c : connections_) {
        websocketpp::lib::error_code ec;
        auto con = server_->get_con_from_hdl(c.first, ec);
        if (ec || !con || !c.second.logged_in || con->get_buffered_amount() > kMaxBufferedBytes) continue;
        readers.push_back(c.first);
      }
      const std::uint64_t now_ms = WallMs();
      for (std::uint64_t i = 0; i < n; ++i) {
        // Serials run across the code list. With codes A and B, serial 5 picks B (5 % 2 is 1) in
        // round 2, giving price 102 and volume 3.
        const std::uint64_t serial = flood_sent_ + i;
        QuoteFields q;
        q.contract_code = flood_codes_[serial % flood_codes_.size()];
        const std::uint64_t round = serial / flood_codes_.size();
        q.time_flag = now_ms;
        q.last = q.open = q.high = q.low = 100 + static_cast<double>(round % 100);
        q.volume = static_cast<double>(round + 1);
        q.last_vol = 1;
        q.src_type = "SIM";
        pb::QuoteDetailField quote;
        FillQuote(q, &quote);
        // Each flood quote is encoded once and shared by every reader.
        const std::string bytes = SerializeAnswer(method::kRtnQuote, "", 0, "", &quote);
        for (const Hdl& h : readers) out.push_back(Outgoing{h, bytes, true, true});
      }
      // Quotes count as sent even when no reader took them, so nothing piles up while nobody is
      // logged in.
      flood_sent_ += n;
    }
    // Sending happens after the lock is released, because SendAll takes mutex_ itself for the
    // counters.
    SendAll(out);
  }

  void StopListeningOnIo() {
    websocketpp::lib::error_code ec;
    if (server_->is_listening()) server_->stop_listening(ec);
    silent_->Close();
  }

  // Serves WebSocket connections on the server's port again.
  bool ListenOnIo() {
    silent_->Close();
    // Listening already counts as success. Otherwise the port of the last start is bound again.
    if (server_->is_listening()) return true;
    boost::system::error_code aec;
    const auto address = boost::asio::ip::make_address(options_.host, aec);
    // A bad host becomes an invalid_argument error, so both kinds of failure share the reporting
    // path below.
    websocketpp::lib::error_code ec =
        aec ? std::make_error_code(std::errc::invalid_argument) : websocketpp::lib::error_code();
    if (!ec) server_->listen(boost::asio::ip::tcp::endpoint(address, Port()), ec);
    if (!ec) server_->start_accept(ec);
    if (!ec) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = "listen failed: " + ec.message();
    return false;
  }

  // Returns false so that a caller can record the error and fail in one statement.
  bool SetError(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = text;
    return false;
  }

  // Handlers run on the I/O thread; an exception (from an answer override,
  // say) is reported and the server keeps serving.
  template <typename F>
  void Guard(F&& f) {
    try {
      // Only std::exception is caught; any other thrown type still leaves the handler.
      f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quote_simulator: handler failed: %s\n", e.what());
    }
  }

  void RunIo() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded so that OnIoThread can recognise calls made from handlers, which must run their
      // work directly instead of posting it and then waiting on themselves.
      io_thread_id_ = std::this_thread::get_id();
    }
    for (;;) {
      // An exception escaping run() is printed and the loop is entered again, so one failing
      // handler does not end the server; only a normal return from run() leaves the loop.
      try {
        server_->run();
        break;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "quote_simulator: event loop error: %s\n", e.what());
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Lets the drain wait in Stop end early.
    io_finished_ = true;
    cv_.notify_all();
  }

  bool OnIoThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return io_thread_id_ == std::this_thread::get_id();
  }

  // Runs `f` on the I/O thread and returns its result; 0 when the server is
  // not running or the I/O thread does not get to it within the bound.
  // Callers other than Stop hold the lifecycle lock, so the server cannot go
  // away meanwhile.
  template <typename F>
  std::size_t RunOnIo(F&& f) {
    if (OnIoThread()) return f();  // the server outlives its own I/O thread
    std::lock_guard<std::mutex> life(lifecycle_mutex_);
    return RunOnIoLocked(std::forward<F>(f));
  }

  template <typename F>
  std::size_t RunOnIoLocked(F&& f) {
    // When no server is running, 0 comes back without posting anything.
    if (!server_) return 0;
    // Posting from the I/O thread and then waiting would deadlock, so f runs inline.
    if (OnIoThread()) return f();
    // `f` lives on this stack: a task that starts late must not run it.
    struct Call {
      std::mutex mutex;
      bool cancelled = false;
      std::promise<std::size_t> result;
    };
    // call is shared with the posted task so it outlives this frame. fn points into this frame and
    // is used only while call->mutex shows the call was not cancelled.
    auto call = std::make_shared<Call>();
    auto* fn = &f;
    auto future = call->result.get_future();
    boost::asio::post(server_->get_io_service(), [call, fn] {
      std::lock_guard<std::mutex> lock(call->mutex);
      if (call->cancelled) return;
      std::size_t value = 0;
      try {
        value = (*fn)();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "quote_simulator: task failed: %s\n", e.what());
      }
      call->result.set_value(value);
    });
    // Waits up to kIoCallTimeout. For example, if the loop is busy for 6 s, this gives up and the
    // work is cancelled.
    if (future.wait_for(kIoCallTimeout) == std::future_status::ready) return future.get();
    // Under call->mutex the task has either finished, and its result is taken, or has not yet
    // started, and it is cancelled. It cannot be halfway through, since it runs wholly under that
    // mutex.
    std::lock_guard<std::mutex> lock(call->mutex);
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return future.get();
    call->cancelled = true;
    return 0;
  }

  // A copy taken under mutex_, so the caller can then send or close without holding the lock that
  // SendAll takes.
  std::vector<Hdl> Handles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Hdl> out;
    for (const auto& c : connections_) out.push_back(c.first);
    return out;
  }

  // Ends one connection at the TCP level after `delay`, without a close frame.
  void ScheduleDropOnIo(Hdl h, std::chrono::milliseconds delay) {
    // The timer is held both by answer_timers_ and by its own callback's capture, so it lives
    // until the callback runs and Stop can cancel it.
    auto timer = std::make_shared<Timer>(server_->get_io_service(), delay);
    answer_timers_.insert(timer);
    timer->async_wait([this, h, timer](const boost::system::error_code& ec) {
      answer_timers_.erase(timer);
      if (ec) return;
      websocketpp::lib::error_code wec;
      auto con = server_->get_con_from_hdl(h, wec);
      // The connection may have closed before the delay ran out; then nothing is done.
      if (wec || !con) return;
      boost::system::error_code sec;
      // Shutting down the raw socket ends the TCP stream without a WebSocket close frame.
      con->get_raw_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, sec);
    });
  }

  void DropAllOnIo(bool reset) {
    for (const Hdl& h : Handles()) {
      websocketpp::lib::error_code ec;
      auto con = server_->get_con_from_hdl(h, ec);
      if (ec || !con) continue;
      boost::system::error_code sec;
      auto& socket = con->get_raw_socket();
      // With reset, lingering on with a zero timeout makes close send a TCP reset. Without it,
      // both directions are shut down in order.
      if (reset) {
        socket.set_option(boost::asio::socket_base::linger(true, 0), sec);
        socket.close(sec);
      } else {
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, sec);
      }
    }
  }

  std::size_t SendAll(const std::vector<Outgoing>& out) {
    std::size_t sent = 0, quotes = 0;
    for (const Outgoing& o : out) {
      websocketpp::lib::error_code ec;
      // A failed send is skipped rather than retried, and it is not counted.
      server_->send(o.hdl, o.bytes,
                    o.binary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text, ec);
      if (ec) continue;
      ++sent;
      if (o.quote) ++quotes;
    }
    // Counters are updated once per batch under mutex_, so callers must not hold mutex_ when
    // calling this.
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.frames_sent += sent;
    counters_.quotes_sent += quotes;
    return sent;
  }

  bool OnValidate(Hdl h) {
    bool reject;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Handshakes are also refused once Stop has begun, so no connection opens during teardown.
      reject = reject_handshake_ || stopping_;
    }
    if (reject) {
      websocketpp::lib::error_code ec;
      auto con = server_->get_con_from_hdl(h, ec);
      // A refused handshake is answered with 403 Forbidden, and returning false refuses the
      // upgrade.
      if (!ec && con) con->set_status(websocketpp::http::status_code::forbidden);
    }
    return !reject;
  }

  void OnOpen(Hdl h) {
    ConnectionInfo info;
    websocketpp::lib::error_code ec;
    auto con = server_->get_con_from_hdl(h, ec);
    if (!ec && con) {
      // Request details are copied before mutex_ is taken and stored in the connection log below.
      info.resource = con->get_resource();
      info.user_agent = con->get_request_header("User-Agent");
      info.handshake = con->get_request().raw();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A trading day begins with the first connection after a time without
    // any: the day's figures then never start anew under a connection.
    if (connections_.empty()) trading_day_s_ = QuoteWalk::UtcDay(WallMs());
    Connection c;
    // Ids keep counting across restarts, because connection_ids_ is never reset.
    c.id = ++connection_ids_;
    info.id = c.id;
    connection_log_.push_back(info);
    // connections_ is keyed with owner_less because handles are weak pointers that have no
    // ordering of their own.
    connections_[h] = c;
    ++counters_.connections_accepted;
    ++counters_.connections_open;
    cv_.notify_all();
  }

  void OnClose(Hdl h) {
    int close_code = websocketpp::close::status::abnormal_close;
    websocketpp::lib::error_code ec;
    auto con = server_->get_con_from_hdl(h, ec);
    // The close code stays abnormal_close when the library no longer knows the connection.
    if (!ec && con) close_code = con->get_remote_close_code();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(h);
    // A handle already gone from connections_, such as after Stop cleared them, changes nothing
    // but still wakes waiters.
    if (it != connections_.end()) {
      for (ConnectionInfo& info : connection_log_) {
        if (info.id != it->second.id) continue;
        info.open = false;
        info.client_close_code = close_code;
      }
      connections_.erase(it);
      // The guard keeps the unsigned count from wrapping below zero.
      if (counters_.connections_open > 0) --counters_.connections_open;
    }
    cv_.notify_all();
  }

  void OnMessage(Hdl h, Server::message_ptr msg) {
    ReceivedRequest r;
    r.binary = msg->get_opcode() == websocketpp::frame::opcode::binary;
    r.raw = msg->get_payload();
    r.received_ms = SteadyMs();
    // Text frames are logged unparsed; only binary frames are decoded as envelopes.
    if (r.binary) {
      pb::YbBaseMessage request;
      // A frame that does not parse is logged with parsed false and gets no answer.
      r.parsed = request.ParseFromString(r.raw);
      if (r.parsed) {
        r.method = static_cast<int>(request.method());
        r.req_id = request.req_id();
        r.has_data = request.has_data();
        if (r.has_data) {
          r.type_url = request.data().type_url();
          r.payload = request.data().value();
        }
      }
    }
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = connections_.find(h);
      // connection_id 0 marks a frame from a connection that is no longer in connections_.
      r.connection_id = it == connections_.end() ? 0 : it->second.id;
      received_.push_back(r);
      ++counters_.frames_received;
      cv_.notify_all();
      // No answer goes out when the frame did not parse, the server is stalled or the method is
      // silenced; the frame has still been logged and counted above.
      if (!r.parsed || stalled_ || no_answer_.count(r.method) != 0) return;
      auto d = answer_delays_.find(r.method);
      if (d != answer_delays_.end()) delay = d->second;
    }
    // Without a delay, the answer is built and sent at once on the I/O thread.
    if (delay.count() == 0) {
      Answer(h, r);
      return;
    }
    // A delayed answer keeps its own copy of the request. It is dropped if Stop cancelled the
    // timer or if, when it falls due, the server is stalled or stopping.
    auto timer = std::make_shared<Timer>(server_->get_io_service(), delay);
    answer_timers_.insert(timer);
    timer->async_wait([this, h, r, timer](const boost::system::error_code& ec) {
      answer_timers_.erase(timer);
      if (ec) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stalled_ || stopping_) return;
      }
      // Guard is needed here because this runs from a timer, outside the Guard that wrapped
      // OnMessage.
      Guard([&] { Answer(h, r); });
    });
  }

  void Answer(Hdl h, const ReceivedRequest& r) {
    AnswerOverride override_answer;
    std::pair<int, std::string> forced_error{0, std::string()};
    std::size_t extra_copies = 0;
    {
      // Settings are copied out under mutex_ and used after it is released, so an override runs
      // without the lock held.
      std::lock_guard<std::mutex> lock(mutex_);
      auto o = answer_overrides_.find(r.method);
      if (o != answer_overrides_.end()) override_answer = o->second;
      auto e = answer_errors_.find(r.method);
      if (e != answer_errors_.end()) forced_error = e->second;
      auto repeats = answer_repeats_.find(r.method);
      if (repeats != answer_repeats_.end()) extra_copies = repeats->second;
    }
    std::vector<Outgoing> out;
    // Precedence: an override wins over a forced error, which wins over the normal answer. A
    // forced error applies only to request methods.
    if (override_answer) {
      // Frames from an override never count as quotes.
      for (Frame& f : override_answer(r)) out.push_back(Outgoing{h, std::move(f.bytes), f.binary, false});
    } else if (forced_error.first != 0 && IsRequest(r.method)) {
      // The answer goes to the request method plus one and echoes req_id; a forced error carries
      // no payload.
      out.push_back(Outgoing{
          h, SerializeAnswer(r.method + 1, r.req_id, forced_error.first, forced_error.second, nullptr)});
    } else {
      DefaultAnswer(h, r, &out);
    }
    // Copies are added to whatever answer was built, override or forced error included.
    AppendUnaskedCopies(extra_copies, &out);
    SendAll(out);
  }

  // The hostile mode of SetAnswerRepeats: the answer's frames again, as if
  // sent by themselves.
  static void AppendUnaskedCopies(std::size_t extra_copies, std::vector<Outgoing>* out) {
    // For example, a two-frame answer A B with two extra copies becomes A B A B A B. An empty
    // answer gets no copies.
    if (extra_copies == 0 || out->empty()) return;
    const std::size_t answer_frames = out->size();
    // Reserving first keeps the references to out's own elements valid while their copies are
    // pushed.
    out->reserve(answer_frames * (extra_copies + 1));
    for (std::size_t copy = 0; copy < extra_copies; ++copy)
      for (std::size_t i = 0; i < answer_frames; ++i) out->push_back((*out)[i]);
  }

  static bool IsRequest(int m) {
    // Requests are the odd methods from login to money flow, plus heartbeat. AddAnswer answers
    // each on method + 1.
    return (m >= method::kReqLogin && m <= method::kReqMoneyFlow && m % 2 == 1) || m == method::kReqHeartbeat;
  }

  void AddAnswer(std::vector<Outgoing>* out, Hdl h, const ReceivedRequest& r, int code,
                 const std::string& text, const google::protobuf::Message* message) {
    out->push_back(Outgoing{h, SerializeAnswer(r.method + 1, r.req_id, code, text, message)});
  }

  // The normal behaviour of the server; runs on the I/O thread when the
  // answer is due.
  void DefaultAnswer(Hdl h, const ReceivedRequest& r, std::vector<Outgoing>* out) {
    if (!IsRequest(r.method)) return;  // unknown methods get no answer
    // mutex_ stays held for the whole answer, so connection state, credentials and code sets are
    // read as one consistent view.
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = connections_.find(h);
    // A connection that closed before a delayed answer fell due gets nothing.
    if (it == connections_.end()) return;
    Connection& con = it->second;
    // With require_login, only login, logout and heartbeat are answered normally before login;
    // every other request gets the not-logged-in error.
    if (options_.require_login && !con.logged_in && r.method != method::kReqLogin &&
        r.method != method::kReqLogout && r.method != method::kReqHeartbeat) {
      AddAnswer(out, h, r, error::kNotLoggedIn, kNotLoggedInText, nullptr);
      return;
    }
    switch (r.method) {
      case method::kReqLogin: {
        pb::ReqLoginField req;
        const bool have = Unpack(r, &req);
        // A configured rejection wins even over correct credentials.
        if (reject_login_code_ != 0) {
          AddAnswer(out, h, r, reject_login_code_, reject_login_message_, nullptr);
        } else if (!have || req.user_name() != user_ || req.password() != password_) {
          AddAnswer(out, h, r, error::kBadCredentials, kBadCredentialsText, nullptr);
        } else {
          // The limits below are sent as fixed values; nothing in this server enforces them.
          con.logged_in = true;
          pb::RspLoginField rsp;
          rsp.set_user_name(req.user_name());
          rsp.set_pass_word(req.password());
          rsp.set_limit_his(false);
          rsp.set_limit_sub_num(200);
          rsp.set_limit_subdepth_num(20);
          rsp.set_limit_login_num(5);
          // Advertises every mode from 1 to kModeDepth.
          for (int mode = 1; mode <= kModeDepth; ++mode)
            rsp.add_can_sub_modes(static_cast<pb::EnumSubMode>(mode));
          AddAnswer(out, h, r, 0, "", &rsp);
          // The drop is scheduled after the successful answer has been queued, and the answer is
          // sent before the timer can fire.
          if (drop_after_login_.count() > 0) ScheduleDropOnIo(h, drop_after_login_);
        }
        return;
      }
      case method::kReqLogout:
        // Logout also clears the connection's subscriptions, so the stream stops serving it from
        // the next tick.
        con.logged_in = false;
        con.quote_modes.clear();
        con.depth_levels.clear();
        cv_.notify_all();
        AddAnswer(out, h, r, 0, "", nullptr);
        return;
      case method::kReqCommodityList:
      case method::kReqCommodityDetail: {
        pb::ReqQryCommodityField req;
        Unpack(r, &req);  // absent: every commodity
        // A nonzero security type keeps only the commodities of that type.
        const int type = static_cast<int>(req.security_type());
        pb::RspQryCommodityField list;
        pb::RspQryCommodityDetailField details;
        for (const CommodityDefinition& c : catalog_.Commodities()) {
          if (type != 0 && c.security_type != type) continue;
          if (r.method == method::kReqCommodityList)
            FillSimpleCommodity(c, list.add_commodity_list());
          else
            FillCommodity(c, details.add_commodity_list());
        }
        if (r.method == method::kReqCommodityList)
          AddAnswer(out, h, r, 0, "", &list);
        else
          AddAnswer(out, h, r, 0, "", &details);
        return;
      }
      case method::kReqHistory: {
        pb::ReqQryHistoryField req;
        // History needs a payload; unlike subscribe, a missing or mistyped one is a bad request.
        if (!Unpack(r, &req)) {
          AddAnswer(out, h, r, error::kBadRequest, kBadRequestText, nullptr);
          return;
        }
        pb::RspReqQryHistoryField rsp;
        rsp.set_contract_code(req.contract_code());
        rsp.set_period(req.period());
        const CommodityDefinition* c = catalog_.Find(req.contract_code());
        const int period = static_cast<int>(req.period());
        if (c == nullptr) {
          // Unknown contracts and unsupported periods still carry the code and period back in the
          // answer body.
          AddAnswer(out, h, r, kUnknownContract, kUnknownContractText, &rsp);
          return;
        }
        // A period for which PeriodSeconds gives 0 is refused.
        if (PeriodSeconds(period) == 0) {
          AddAnswer(out, h, r, error::kBadRequest, kBadPeriodText, &rsp);
          return;
        }
        const HistoryAnchor anchor = AnchorLocked(req.contract_code());
        // A nonzero end time may be given in seconds or milliseconds; 0 means up to the anchor's
        // current second.
        const std::uint64_t end = req.end_time() != 0 ? ToSeconds(req.end_time()) : anchor.now_s;
        std::vector<BarFields> lines;
        // A count wins over a time range, and with neither the latest kDefaultHistoryCount bars
        // are sent. For example, count 0, begin 0 and end 5000 give the range from second 0 to
        // 5000.
        if (req.count() != 0)
          lines = bars_.Latest(*c, req.contract_code(), period, req.count(), end, anchor);
        else if (req.begin_time() != 0 || req.end_time() != 0)
          lines = bars_.Range(*c, req.contract_code(), period, ToSeconds(req.begin_time()), end, anchor);
        else
          lines = bars_.Latest(*c, req.contract_code(), period, kDefaultHistoryCount, end, anchor);
        for (const BarFields& b : lines) FillBar(b, rsp.add_lines());
        AddAnswer(out, h, r, 0, "", &rsp);
        return;
      }
      case method::kReqMoneyFlow: {
        pb::ReqHisMoneyFlowField req;
        if (!Unpack(r, &req)) {
          AddAnswer(out, h, r, error::kBadRequest, kBadRequestText, nullptr);
          return;
        }
        pb::RspHisMoneyFlowField rsp;
        rsp.set_contract_code(req.contract_code());
        // The answer for an unknown contract still carries the contract code.
        if (catalog_.Find(req.contract_code()) == nullptr) {
          AddAnswer(out, h, r, kUnknownContract, kUnknownContractText, &rsp);
          return;
        }
        for (const MoneyFlowEntry& e :
             MoneyFlow(options_.seed, req.contract_code(), req.count(), WallMs() / 1000)) {
          auto* item = rsp.add_data_list();
          item->set_time_flag(e.time_flag);
          item->set_money_inflow(e.money_inflow);
        }
        AddAnswer(out, h, r, 0, "", &rsp);
        return;
      }
      case method::kReqSubscribe:
      case method::kReqSubscribeDepth: {
        std::vector<std::string> codes;
        int mode = 0;
        // For example, a request for level 8 is clamped to 5, level 2 stays 2, and level 0 keeps
        // the default of 5.
        std::uint32_t levels = kMaxDepthLevels;
        if (r.method == method::kReqSubscribe) {
          pb::ReqSubscribedField req;
          // An absent payload leaves the request empty, which subscribes nothing but is still
          // answered with empty lists.
          Unpack(r, &req);
          mode = static_cast<int>(req.mode());
          codes.assign(req.contract_list().begin(), req.contract_list().end());
        } else {
          pb::ReqSubscribedDepthField req;
          Unpack(r, &req);
          if (req.level() > 0) levels = std::min<std::uint32_t>(req.level(), kMaxDepthLevels);
          codes.assign(req.contract_list().begin(), req.contract_list().end());
        }
        pb::RspSubscribedField rsp;
        for (const std::string& code : codes) {
          // Ignored codes appear in neither list, so the client hears nothing about them.
          if (ignored_codes_.count(code) != 0) continue;
          std::string reason;
          // The refusal check comes before the catalog check, so even known codes can be refused
          // with the configured reason.
          if (refused_codes_.count(code) != 0)
            reason = refused_reason_;
          else if (catalog_.Find(code) == nullptr)
            reason = kUnknownContractText;
          if (!reason.empty()) {
            auto* fail = rsp.add_fail_list();
            fail->set_contract_code(code);
            fail->set_err_msg(reason);
            continue;
          }
          rsp.add_succ_list(code);
          // Subscribing again overwrites the mode or the levels stored for that code.
          if (r.method == method::kReqSubscribe)
            con.quote_modes[code] = mode;
          else
            con.depth_levels[code] = levels;
        }
        // Wakes WaitForSubscribed and any other waiter.
        cv_.notify_all();
        AddAnswer(out, h, r, 0, "", &rsp);
        return;
      }
      case method::kReqUnsubscribe:
      case method::kReqUnsubscribeDepth: {
        std::vector<std::string> codes;
        if (r.method == method::kReqUnsubscribe) {
          pb::ReqUnSubscribedField req;
          Unpack(r, &req);
          codes.assign(req.contract_list().begin(), req.contract_list().end());
        } else {
          // The depth unsubscribe is read as the depth subscribe message; only its contract list
          // is used.
          pb::ReqSubscribedDepthField req;
          Unpack(r, &req);
          codes.assign(req.contract_list().begin(), req.contract_list().end());
        }
        // Codes that were not subscribed are passed over, and the answer reports success either
        // way.
        for (const std::string& code : codes) {
          if (r.method == method::kReqUnsubscribe)
            con.quote_modes.erase(code);
          else
            con.depth_levels.erase(code);
        }
        cv_.notify_all();
        AddAnswer(out, h, r, 0, "", nullptr);
        return;
      }
      case method::kReqHeartbeat: {
        pb::HeartBeatField req;
        Unpack(r, &req);
        // The heartbeat payload is echoed back as received.
        AddAnswer(out, h, r, 0, "", &req);
        return;
      }
      default:
        return;
    }
  }

  // ---- quote stream ---------------------------------------------------------

  void ResetPacesLocked() { paces_.clear(); }

  void ScheduleStreamTick() {
    long tick_ms;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      // The tick follows the rate: rate 20 gives 50 ms, rate 5 gives 200 ms cut to 50, and rate
      // 2000 gives 0 raised to 1 ms. How many quotes a tick sends comes from the elapsed time, not
      // from the tick count.
      tick_ms = rate_ > 0 ? static_cast<long>(1000.0 / rate_) : kMaxStreamTickMs;
    }
    tick_ms = std::max(1L, std::min(kMaxStreamTickMs, tick_ms));
    stream_timer_->expires_after(std::chrono::milliseconds(tick_ms));
    stream_timer_->async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      Guard([&] { StreamTick(); });
      ScheduleStreamTick();
    });
  }

  std::uint64_t WallMs() const {
    // The clock_ms option lets a test fix wall time; without it, NowMs is used.
    return static_cast<std::uint64_t>(options_.clock_ms ? options_.clock_ms() : NowMs());
  }

  // The start of the trading day whose figures the quotes carry: the UTC day
  // in which the current run of connections began (never after today).
  std::uint64_t TradingDayLocked(std::uint64_t now_ms) const {
    const std::uint64_t today = QuoteWalk::UtcDay(now_ms);
    // For example, connections that began on day D and are still open on day D+1 keep carrying day
    // D's figures.
    return trading_day_s_ != 0 ? std::min(trading_day_s_, today) : today;
  }

  QuoteWalk& WalkLocked(const std::string& code) {
    // Walks are made on first use and kept for the simulator's whole life, across restarts.
    // Callers pass only codes the catalog knows.
    auto it = walks_.find(code);
    if (it == walks_.end()) {
      const CommodityDefinition* c = catalog_.Find(code);
      it = walks_.emplace(code, QuoteWalk(options_.seed, *c, code)).first;
    }
    return it->second;
  }

  // The history of `code` (a known code) ends where its live quotes go on:
  // at the price of the next quote of its walk. Called with mutex_ held, so
  // no quote of the stream slips in between.
  HistoryAnchor AnchorLocked(const std::string& code) {
    // The anchor keeps the walk's address; map entries are never erased, so that address stays
    // valid.
    const std::uint64_t now_ms = WallMs();
    QuoteWalk& walk = WalkLocked(code);
    walk.Start(now_ms, TradingDayLocked(now_ms));
    return HistoryAnchor{now_ms / 1000, &walk};
  }

  void StreamTick() {
    std::vector<Outgoing> out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A zero or negative rate turns the stream off.
      if (stalled_ || rate_ <= 0 || stopping_) return;
      // Who gets which code. A connection whose earlier frames are still
      // unwritten gets nothing this tick: the stream then runs at the rate
      // the connection really takes instead of piling frames up in memory.
      std::map<std::string, std::vector<std::pair<Hdl, const Connection*>>> readers;
      // Codes subscribed by any connection, congested or not, so their pacing still advances.
      std::set<std::string> subscribed;
      for (const auto& c : connections_) {
        websocketpp::lib::error_code ec;
        auto con = server_->get_con_from_hdl(c.first, ec);
        // A connection the library no longer knows counts as congested.
        const bool congested = ec || !con || con->get_buffered_amount() > kMaxBufferedBytes;
        for (const auto& s : c.second.quote_modes) {
          // Codes outside the catalog have no walk and are skipped.
          if (catalog_.Find(s.first) == nullptr) continue;
          subscribed.insert(s.first);
          if (!congested) readers[s.first].emplace_back(c.first, &c.second);
        }
      }
      // Paces of codes that nobody subscribes any more are dropped, so a later subscription starts
      // fresh with one quote instead of a backlog.
      for (auto p = paces_.begin(); p != paces_.end();) {
        if (subscribed.count(p->first) == 0)
          p = paces_.erase(p);
        else
          ++p;
      }
      const auto now = Clock::now();
      const std::uint64_t now_ms = WallMs();
      const std::uint64_t trading_day = TradingDayLocked(now_ms);
      for (const std::string& code : subscribed) {
        const auto found = readers.find(code);
        auto pace = paces_.find(code);
        if (pace == paces_.end()) pace = paces_.emplace(code, Pace{now, 0}).first;
        const double elapsed = std::chrono::duration<double>(now - pace->second.start).count();
        // One quote at once, then `rate` per second.
        const std::uint64_t due = static_cast<std::uint64_t>(std::floor(elapsed * rate_)) + 1;
        // For example, at rate 10 with 0.35 s elapsed, due is floor(3.5)+1 = 4; with 3 sent, n is
        // 1.
        std::uint64_t n = due > pace->second.sent ? due - pace->second.sent : 0;
        if (found == readers.end()) {  // every reader is congested: no backlog either
          pace->second.sent = due;
          continue;
        }
        // For example, if the loop was held up until 1000 quotes are owed, sent jumps to due - 256
        // and only 256 go out now.
        if (n > kMaxBurstPerTick) {
          pace->second.sent = due - kMaxBurstPerTick;
          n = kMaxBurstPerTick;
        }
        const auto& targets = found->second;
        QuoteWalk& walk = WalkLocked(code);
        for (std::uint64_t i = 0; i < n; ++i) {
          // All readers of a code get the same quotes, each encoded once; the walk advances once
          // per quote, not once per reader.
          const QuoteFields q = walk.Next(now_ms, trading_day);
          pb::QuoteDetailField quote;
          FillQuote(q, &quote);
          const std::string bytes = SerializeAnswer(method::kRtnQuote, "", 0, "", &quote);
          for (const auto& reader : targets) {
            out.push_back(Outgoing{reader.first, bytes, true, true});
            const auto mode = reader.second->quote_modes.find(code);
            // Ticker frames go only to readers in ticker mode, right after each quote, and they do
            // not count as quotes.
            if (mode != reader.second->quote_modes.end() && mode->second == kModeTicker)
              out.push_back(Outgoing{reader.first, TickerFor(q), true, false});
          }
          ++pace->second.sent;
        }
        // Depth follows the quotes of codes that are also depth-subscribed.
        if (n > 0) {
          for (const auto& reader : targets) {
            auto d = reader.second->depth_levels.find(code);
            if (d == reader.second->depth_levels.end()) continue;
            // Depth uses the walk's latest quote once per tick and level; for example, 3 levels
            // add three frames after that tick's quotes.
            for (std::uint32_t level = 1; level <= d->second; ++level)
              out.push_back(Outgoing{reader.first, DepthFor(walk.Current(), level), true, false});
          }
        }
      }
    }
    SendAll(out);
  }

  std::string TickerFor(const QuoteFields& q) const {
    pb::TickerField t;
    t.set_contract_code(q.contract_code);
    t.set_time_flag(q.time_flag);
    // The direction is ask when last is at or above the ask price, allowing 1e-9 for rounding.
    t.set_dir(q.last >= q.ask_price - 1e-9 ? pb::TICKDIR_ASK : pb::TICKDIR_BID);
    t.set_price(q.last);
    t.set_volume(q.last_vol);
    t.set_turnover(q.turnover);
    t.set_buy_vol(q.bid_vol);
    t.set_sell_vol(q.ask_vol);
    return SerializeAnswer(method::kRtnTicker, "", 0, "", &t);
  }

  std::string DepthFor(const QuoteFields& q, std::uint32_t level) const {
    const CommodityDefinition* c = catalog_.Find(q.contract_code);
    // Prices of an unknown code step by 1.
    const double tick = c != nullptr ? c->mini_ticker_size : 1;
    pb::DepthQuoteField d;
    d.set_contract_code(q.contract_code);
    d.set_time_flag(q.time_flag);
    d.set_level(level);
    // Level n moves prices n-1 ticks away from the best. With ask 100, bid 99 and tick 0.5, level
    // 3 gives ask 101 and bid 98, with volumes ask_vol+9 and bid_vol+6.
    d.set_ask_price(q.ask_price + (level - 1) * tick);
    d.set_bid_price(q.bid_price - (level - 1) * tick);
    d.set_ask_vol(q.ask_vol + level * 3);
    d.set_bid_vol(q.bid_vol + level * 2);
    return SerializeAnswer(method::kRtnDepth, "", 0, "", &d);
  }

  // These const members are fixed at construction and read without a lock.
  const Options options_;
  const MarketCatalog catalog_;
  const BarSource bars_;

  mutable std::mutex lifecycle_mutex_;  // serialises Start and Stop
  mutable std::mutex mutex_;            // guards everything below but the I/O objects
  mutable std::condition_variable cv_;
  // Every frame received, parsed or not, in arrival order; it grows until ClearReceived.
  std::vector<ReceivedRequest> received_;
  Counters counters_;
  // Open connections only; Stop clears it.
  std::map<Hdl, Connection, std::owner_less<Hdl>> connections_;
  // One record for each connection ever opened, kept after close with its close code.
  std::vector<ConnectionInfo> connection_log_;
  std::uint64_t connection_ids_ = 0;
  std::string user_, password_;
  int reject_login_code_ = 0;
  std::string reject_login_message_;
  std::map<int, std::chrono::milliseconds> answer_delays_;
  std::chrono::milliseconds drop_after_login_{0};  // 0: connections stay
  // Methods whose requests are logged but never answered.
  std::set<int> no_answer_;
  std::map<int, std::pair<int, std::string>> answer_errors_;
  std::map<int, AnswerOverride> answer_overrides_;
  std::set<std::string> refused_codes_;
  std::string refused_reason_;
  std::set<std::string> ignored_codes_;
  std::map<int, std::size_t> answer_repeats_;  // request method -> unasked copies of each answer
  double rate_;
  bool stalled_ = false;
  bool reject_handshake_ = false;
  bool stopping_ = false;
  bool io_finished_ = false;
  std::map<std::string, QuoteWalk> walks_;
  std::uint64_t trading_day_s_ = 0;  // see TradingDayLocked
  // Per-code pacing of the stream. It is cleared on start and on rate or stall changes, and pruned
  // of codes nobody subscribes.
  std::map<std::string, Pace> paces_;
  std::vector<std::string> flood_codes_;
  double flood_rate_ = 0;
  Clock::time_point flood_start_;
  // Flood serials already generated since flood_start_.
  std::uint64_t flood_sent_ = 0;
  std::uint16_t port_ = 0;
  std::string last_error_;
  // A default id, matching no thread, when the loop is not running.
  std::thread::id io_thread_id_;

  // I/O objects: made by Start, released by Stop; the timers are touched only
  // on the I/O thread while it runs.
  std::unique_ptr<Server> server_;
  std::unique_ptr<Timer> stream_timer_;
  std::unique_ptr<Timer> flood_timer_;
  std::unique_ptr<SilentAcceptor> silent_;
  // Pending answer-delay and drop timers, held here so Stop can cancel them.
  std::set<std::shared_ptr<Timer>> answer_timers_;
  std::thread io_thread_;
};

// ---- QuoteSimulator ----------------------------------------------------------------

QuoteSimulator::QuoteSimulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // The live count keeps the unload hook from shutting down the schema runtime while this object
  // exists.
  g_liveSimulators.fetch_add(1);
}

QuoteSimulator::~QuoteSimulator() {
  // impl_ is reset first, which stops the server and joins its thread, and only then does the
  // count drop.
  impl_.reset();
  g_liveSimulators.fetch_sub(1);
}

bool QuoteSimulator::Start() { return impl_->Start(); }
void QuoteSimulator::Stop() { impl_->Stop(); }
bool QuoteSimulator::Running() const { return impl_->Running(); }
std::uint16_t QuoteSimulator::Port() const { return impl_->Port(); }
// The URL names the loopback address whatever host the options gave.
std::string QuoteSimulator::Url() const { return "ws://127.0.0.1:" + std::to_string(Port()); }
std::string QuoteSimulator::LastError() const { return impl_->LastError(); }

std::vector<CommodityDefinition> QuoteSimulator::DefaultCommodities() { return BuiltInCommodities(); }
std::vector<CommodityDefinition> QuoteSimulator::Commodities() const {
  return impl_->Catalog().Commodities();
}
std::vector<std::string> QuoteSimulator::MainContractCodes() const {
  return impl_->Catalog().MainContractCodes();
}
std::vector<std::string> QuoteSimulator::AllContractCodes() const {
  return impl_->Catalog().AllContractCodes();
}
std::vector<std::string> QuoteSimulator::SubscribedCodes() const { return impl_->SubscribedCodes(); }

std::vector<BarFields> QuoteSimulator::Bars(const std::string& code, int period, std::uint64_t begin_s,
                                            std::uint64_t end_s) const {
  return impl_->Bars(code, period, begin_s, end_s);
}

std::vector<BarFields> QuoteSimulator::LatestBars(const std::string& code, int period, std::uint64_t count,
                                                  std::uint64_t end_s) const {
  return impl_->LatestBars(code, period, count, end_s);
}

std::vector<ReceivedRequest> QuoteSimulator::Received() const { return impl_->Received(0, false); }
std::vector<ReceivedRequest> QuoteSimulator::ReceivedWithMethod(int m) const {
  return impl_->Received(m, true);
}
std::size_t QuoteSimulator::ReceivedCount() const { return impl_->ReceivedCount(0, false); }
std::size_t QuoteSimulator::ReceivedCount(int m) const { return impl_->ReceivedCount(m, true); }
void QuoteSimulator::ClearReceived() { impl_->ClearReceived(); }
bool QuoteSimulator::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitForReceived(0, false, count, timeout);
}
bool QuoteSimulator::WaitForReceived(int m, std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitForReceived(m, true, count, timeout);
}
bool QuoteSimulator::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitForConnections(count, timeout);
}
bool QuoteSimulator::WaitForNoConnections(std::chrono::milliseconds timeout) const {
  return impl_->WaitForNoConnections(timeout);
}
bool QuoteSimulator::WaitForSubscribed(const std::string& code, std::chrono::milliseconds timeout) const {
  return impl_->WaitForSubscribed(code, timeout);
}
Counters QuoteSimulator::GetCounters() const { return impl_->GetCounters(); }
std::vector<ConnectionInfo> QuoteSimulator::Connections() const { return impl_->Connections(); }

std::size_t QuoteSimulator::SendFrame(const Frame& frame) {
  // Frames sent this way never count as quotes, whatever they carry.
  return impl_->Broadcast(frame.bytes, frame.binary, false);
}
std::size_t QuoteSimulator::SendEnvelope(const Envelope& envelope) {
  // Counted as a quote only when the envelope's method is the quote push.
  return impl_->Broadcast(EncodeEnvelope(envelope), true, envelope.method == method::kRtnQuote);
}
std::size_t QuoteSimulator::Push(int m, const std::string& type_name, const std::string& payload,
                                 const std::string& req_id) {
  Envelope e;
  e.method = m;
  e.req_id = req_id;
  e.type_name = type_name;
  e.payload = payload;
  return SendEnvelope(e);
}
std::size_t QuoteSimulator::PushQuote(const QuoteFields& quote) {
  return impl_->Broadcast(EncodeQuotePush(quote), true, true);
}
std::size_t QuoteSimulator::PushQuotes(const std::vector<QuoteFields>& quotes) {
  std::vector<Frame> frames;
  frames.reserve(quotes.size());
  for (const QuoteFields& q : quotes) frames.push_back(Frame{true, EncodeQuotePush(q)});
  return impl_->BroadcastMany(frames, true);
}
std::size_t QuoteSimulator::SendFrames(const std::vector<Frame>& frames) {
  return impl_->BroadcastMany(frames, false);
}
std::size_t QuoteSimulator::PushDepth(const DepthFields& depth) {
  pb::DepthQuoteField d;
  FillDepth(depth, &d);
  return impl_->Broadcast(SerializeAnswer(method::kRtnDepth, "", 0, "", &d), true, false);
}
std::size_t QuoteSimulator::PushTicker(const TickerFields& ticker) {
  pb::TickerField t;
  FillTicker(ticker, &t);
  return impl_->Broadcast(SerializeAnswer(method::kRtnTicker, "", 0, "", &t), true, false);
}
std::size_t QuoteSimulator::PushCommodity(const CommodityDefinition& commodity) {
  pb::CommodityField c;
  FillCommodity(commodity, &c);
  return impl_->Broadcast(SerializeAnswer(method::kRtnCommodity, "", 0, "", &c), true, false);
}
std::size_t QuoteSimulator::SendUnknownMethod(int method_number) {
  // The heartbeat payload only gives the envelope a body; the method number is whatever the caller
  // passes.
  pb::HeartBeatField payload;
  payload.set_ref("unknown");
  return impl_->Broadcast(SerializeAnswer(method_number, "", 0, "", &payload), true, false);
}
std::size_t QuoteSimulator::SendText(const std::string& text) { return impl_->Broadcast(text, false, false); }
std::size_t QuoteSimulator::SendGarbage(std::size_t bytes) {
  // Ten 0xff bytes and more make an overlong varint, so the frame can never
  // parse, whatever follows.
  std::string garbage(kGarbagePrefix, '\xff');
  // The rest is seeded from the length, so equal sizes give equal bytes; sizes below
  // kGarbagePrefix still get the whole prefix.
  std::mt19937 rng(static_cast<unsigned>(bytes));
  while (garbage.size() < bytes) garbage.push_back(static_cast<char>(rng() & 0xff));
  return impl_->Broadcast(garbage, true, false);
}
std::size_t QuoteSimulator::SendTruncatedQuote() {
  QuoteFields q;
  const auto codes = impl_->Catalog().MainContractCodes();
  // A fixed code is used when the catalog has no main contracts.
  q.contract_code = codes.empty() ? "FO_CU_2503" : codes.front();
  q.time_flag = static_cast<std::uint64_t>(NowMs());
  q.last = q.open = q.high = q.low = 100;
  q.volume = 10;
  q.src_type = "SIM";
  const std::string payload = EncodeQuote(q);
  const std::string whole = EncodeQuotePush(q);
  // The quote is the last field of the envelope: cutting off half of it
  // leaves a length prefix that runs past the end.
  return impl_->Broadcast(whole.substr(0, whole.size() - payload.size() / 2), true, false);
}

void QuoteSimulator::SetQuoteFlood(const std::vector<std::string>& codes, double quotes_per_second) {
  impl_->SetQuoteFlood(codes, quotes_per_second);
}
std::size_t QuoteSimulator::PushUnaskedDetails(const std::vector<CommodityDefinition>& commodities,
                                               std::size_t count) {
  pb::RspQryCommodityDetailField details;
  for (const CommodityDefinition& c : commodities) FillCommodity(c, details.add_commodity_list());
  const std::string bytes = SerializeAnswer(method::kRspCommodityDetail, "", 0, "", &details);
  // count identical detail answers with an empty req_id, sent without any request having asked for
  // them.
  return impl_->BroadcastMany(std::vector<Frame>(count, Frame{true, bytes}), false);
}
std::vector<CommodityDefinition> QuoteSimulator::LargeMarket(std::size_t contracts,
                                                             std::size_t per_commodity) {
  return BuildLargeMarket(contracts, per_commodity);
}

void QuoteSimulator::SetCredentials(const std::string& user, const std::string& password) {
  impl_->SetCredentials(user, password);
}
void QuoteSimulator::SetRejectLogin(int error_code, const std::string& error_message) {
  impl_->SetRejectLogin(error_code, error_message);
}
void QuoteSimulator::SetAnswerDelay(int m, std::chrono::milliseconds delay) {
  impl_->SetAnswerDelay(m, delay);
}
void QuoteSimulator::SetNoAnswer(int m, bool never) { impl_->SetNoAnswer(m, never); }
void QuoteSimulator::SetDropAfterLogin(std::chrono::milliseconds delay) { impl_->SetDropAfterLogin(delay); }
void QuoteSimulator::SetAnswerError(int m, int error_code, const std::string& error_message) {
  impl_->SetAnswerError(m, error_code, error_message);
}
void QuoteSimulator::SetAnswerOverride(int m, AnswerOverride override_answer) {
  impl_->SetAnswerOverride(m, std::move(override_answer));
}
void QuoteSimulator::SetRefusedCodes(const std::vector<std::string>& codes, const std::string& reason) {
  impl_->SetRefusedCodes(codes, reason);
}
void QuoteSimulator::SetIgnoredCodes(const std::vector<std::string>& codes) { impl_->SetIgnoredCodes(codes); }
void QuoteSimulator::SetQuoteRate(double rate) { impl_->SetQuoteRate(rate); }
void QuoteSimulator::SetStalled(bool stalled) { impl_->SetStalled(stalled); }
void QuoteSimulator::CloseAll(int close_code, const std::string& reason) {
  impl_->CloseAll(close_code, reason);
}
void QuoteSimulator::DropAll(bool reset) { impl_->DropAll(reset); }
void QuoteSimulator::StopListening() { impl_->StopListening(); }
bool QuoteSimulator::ResumeListening() { return impl_->ResumeListening(); }
void QuoteSimulator::SetRejectHandshake(bool reject) { impl_->SetRejectHandshake(reject); }
bool QuoteSimulator::SetHandshakeStall(bool stall) { return impl_->SetHandshakeStall(stall); }
void QuoteSimulator::SetAnswerRepeats(int request_method, std::size_t extra_copies) {
  impl_->SetAnswerRepeats(request_method, extra_copies);
}
std::vector<CommodityDefinition> QuoteSimulator::ManyCommodities(std::size_t count,
                                                                 std::size_t contracts_per_commodity) {
  return GeneratedCommodities(count, contracts_per_commodity);
}

std::string QuoteSimulator::EncodeEnvelope(const Envelope& envelope) { return SerializeEnvelope(envelope); }
std::string QuoteSimulator::EncodeQuote(const QuoteFields& quote) {
  pb::QuoteDetailField q;
  FillQuote(quote, &q);
  return q.SerializeAsString();
}
std::string QuoteSimulator::EncodeQuotePush(const QuoteFields& quote, std::int64_t ts) {
  Envelope e;
  e.method = method::kRtnQuote;
  e.ts = ts;
  // The type name is the schema package prefix followed by the message name.
  e.type_name = std::string(kSchemaPackage) + "QuoteDetailField";
  e.payload = EncodeQuote(quote);
  return SerializeEnvelope(e);
}
std::string QuoteSimulator::EncodeHistoryAnswer(const std::string& code, int period,
                                                const std::vector<BarFields>& bars) {
  pb::RspReqQryHistoryField rsp;
  rsp.set_contract_code(code);
  rsp.set_period(static_cast<pb::EnumKLineType>(period));
  for (const BarFields& b : bars) FillBar(b, rsp.add_lines());
  return rsp.SerializeAsString();
}
std::string QuoteSimulator::EncodeCommodityDetails(const std::vector<CommodityDefinition>& commodities) {
  pb::RspQryCommodityDetailField rsp;
  for (const CommodityDefinition& c : commodities) FillCommodity(c, rsp.add_commodity_list());
  return rsp.SerializeAsString();
}
std::string QuoteSimulator::EncodeSubscribeAnswer(
    const std::vector<std::string>& succ, const std::vector<std::pair<std::string, std::string>>& fail) {
  pb::RspSubscribedField rsp;
  for (const auto& s : succ) rsp.add_succ_list(s);
  for (const auto& f : fail) {
    auto* item = rsp.add_fail_list();
    item->set_contract_code(f.first);
    item->set_err_msg(f.second);
  }
  return rsp.SerializeAsString();
}
std::string QuoteSimulator::EncodeLoginAnswer(const std::string& user, const std::string& password) {
  pb::RspLoginField rsp;
  rsp.set_user_name(user);
  rsp.set_pass_word(password);
  return rsp.SerializeAsString();
}
std::string QuoteSimulator::EncodeHeartbeat(const std::string& ref) {
  pb::HeartBeatField hb;
  hb.set_ref(ref);
  return hb.SerializeAsString();
}
std::string QuoteSimulator::ContractCode(int security_type, const std::string& commodity_no,
                                         const std::string& contract_no) {
  // For example, commodity "X" with contract "Y" gives "<type>_X_Y", and with an empty contract
  // "<type>_X".
  std::string code = SecurityTypeName(security_type) + "_" + commodity_no;
  if (!contract_no.empty()) code += "_" + contract_no;
  return code;
}

}  // namespace quotesim
