// Many converters at once: the query, reboot and configuration requests of addp.h for a whole site, in
// flight together over a few shared sockets, for kt4ctl. The window keeps the single-converter functions.
//
// Each request does what its single-converter function does (AddpQueryDevice, AddpReboot, AddpSetNetwork,
// AddpSetDhcp): with several local addresses a request other than a query first asks for the converter on
// every interface and goes out on the one that answered (with one address too when it asks to:
// BatchRequest::query_first); it waits up to the context's request wait (7.5 s) for its reply. Replies carry
// no request number, so a reply is taken for the request in flight to its MAC whose reply type it has and on
// whose socket it arrived; one MAC never has two requests at once, and a reply that matches no request in
// flight (an ended one, another program's) is dropped. Until Run ends it remembers the converter that
// answered each exchange, so that an answer from another converter with the MAC, later than the exchange took
// its own, is still told (BatchSummary::late_twins).
//
// Bounds: at most `window` requests are in flight; every request waiting its turn costs a few dozen bytes,
// and as many again once answered, until Run ends; the sockets are a few per interface (each carries as
// many requests as its receive buffer surely holds the replies of), opened when needed and closed when Run
// ends. Datagrams leave at a bounded pace, so that neither the converters nor this computer must take a
// whole site's traffic in one burst.
//
// The sockets are read on a thread of their own (receiver.h), so that a `done` that waits on its output
// keeps no reply from being read.
//
// Lost replies: when the kernel reports that it dropped datagrams on a socket (its receive buffer was
// full), or memory had no room for them, the unanswered requests on it go out again (a query or a
// configuration does the same thing twice; a reboot is never repeated: its result says instead that its reply
// may have been lost), and that socket carries half as many from then on. A reply never heard is never a
// success.
//
// Threads: one object per thread; `done` runs on the thread that called Run. The context's last result is
// left alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addp/addp.h"
#include "platform/base/clock.h"
#include "platform/net/address.h"

namespace kt4::addp {

// Requests in flight at once: a hundred converters that never answer then cost one wait together.
inline constexpr std::size_t kBatchWindow = 256;
// How long the first answer to a request that looks for twins (BatchRequest::check_twins) waits for a
// second converter answering with the same MAC: two devices that hear one multicast request answer within
// milliseconds of each other.
inline constexpr clock::Duration kTwinWait = std::chrono::milliseconds(200);

// BatchResult::result beyond what a converter's result flag can say.
// A configuration or reboot reply without its result field: it proves nothing, so it is no success.
inline constexpr int kReplyCutShort = kAddpReplyCutShort;
// Two converters answered with the request's MAC (told apart by their addresses): a request to that MAC
// reaches both.
inline constexpr int kTwoConverters = 257;

enum class BatchOperation : std::uint8_t {
  kQuery,       // AddpQueryDevice
  kReboot,      // AddpReboot
  kSetNetwork,  // AddpSetNetwork
  kSetDhcp,     // AddpSetDhcp
};

struct BatchRequest {
  BatchOperation operation = BatchOperation::kQuery;
  std::array<std::uint8_t, 6> mac{};
  std::uint32_t ip = 0, netmask = 0, gateway = 0;  // kSetNetwork, network byte order
  std::uint8_t dhcp = 1;                           // kSetDhcp: 1 = obtain the address by DHCP
  // The request's first exchange (its query, the query for its interface, or with one interface the
  // request itself) listens kTwinWait past its first answer for a second converter with the MAC; one
  // heard ends the request with kTwoConverters, before its request is sent when there was a query first.
  bool check_twins = false;
  // A configuration or a reboot asks for its converter first with one interface too (as it does with
  // several), at the cost of a datagram and a round trip: with check_twins a second converter that
  // answers with the MAC is then heard before the request goes out, and the request reaches neither (a
  // reboot of a device nobody meant, say).
  bool query_first = false;
};

// How one request ended.
struct BatchResult {
  std::size_t tag = 0;  // the caller's, from Submit
  BatchRequest request;
  // What the single-converter function gives: a query 0 (answered) or -1; the others the reply's result
  // flag (0 = done, 1..255 = refused) or -1 when no reply came. And for any request kTwoConverters, for
  // a reboot or configuration kReplyCutShort.
  int result = -1;
  int error_code = 0;        // the reply's error code; 0 when it has none
  std::string message;       // the reply's result message as received (Windows-1250); empty when none
  AddpDevice device{};       // a query's record when result is 0
  std::uint32_t source = 0;  // the address the answer came from, network byte order; 0 when none came
  unsigned sends = 0;        // datagrams sent for it on its way (interface query, request, repeats)
  // No reply, while the kernel dropped datagrams on a socket that this request was waiting on: the
  // converter may have answered (a reboot that it may have taken, for instance).
  bool replies_lost = false;
  // kTwoConverters: the two answers' ConverterAddress (a discovery reply's IP address, else the address
  // it came from), and whether the request itself had gone out (then both converters had it).
  std::array<std::uint32_t, 2> twins{};
  bool request_sent = false;
};

// A second converter that answered with a request's MAC after that exchange had taken its answer (past
// kTwinWait, or at once without check_twins), from another address: the request's result stays as it was
// given to `done`, but a request to that MAC reaches both converters.
struct LateTwin {
  std::size_t tag = 0;  // the request whose exchange it answered, as given to Submit
  BatchRequest request;
  // The ConverterAddress of the answer that the exchange took, and of the later one.
  std::array<std::uint32_t, 2> twins{};
  // It answered the request itself (a configuration or a reboot, which then reached both converters),
  // not a query (the request's own, or the one that found its interface).
  bool answered_request = false;
};

// The local addresses that a search or a batch sends on: `interfaces` when given (kt4ctl's --interface),
// else the client's own choice, net::LocalIpv4Addresses (KT4_ADDP_INTERFACES when it is set, else every
// interface that is up). Reads the environment: call it on the thread that owns it.
std::vector<net::Ipv4> SendingAddresses(const std::vector<net::Ipv4>& interfaces);

struct BatchOptions {
  std::size_t window = kBatchWindow;
  // 0: the sockets keep the receive buffer the client asks for (4 MB, as the kernel grants it). Tests
  // and benchmarks give a smaller one to see what a stock kernel does.
  int receive_buffer_bytes = 0;
  // 0: as many requests per socket as its receive buffer surely holds the replies of. Tests give more,
  // to make the kernel drop replies on purpose.
  std::size_t requests_per_socket = 0;
  // 0: as many replies are kept in memory at once as records wait in the window's queue (65 536). Tests
  // give fewer, to lose replies on purpose.
  std::size_t queue_capacity = 0;
  // For tests: as SiteSearchOptions::before_reading, on the reading thread of every Run.
  const std::function<void()>* before_reading = nullptr;
  // The local addresses to send on; empty: the client's own choice (see SendingAddresses).
  std::vector<net::Ipv4> interfaces{};
};

struct BatchSummary {
  bool stopped = false;       // `stop` said so before every request had ended
  std::size_t finished = 0;   // requests that ended (and were handed to `done`)
  std::size_t in_flight = 0;  // when stopped: sent and not yet answered (they may have reached converters)
  std::size_t unsent = 0;     // when stopped: never sent
  std::size_t repeated = 0;   // requests sent again after the kernel dropped replies
  std::size_t most_sockets = 0;
  std::uint64_t dropped = 0;         // datagrams the kernel dropped on the sockets
  std::vector<LateTwin> late_twins;  // in the order heard
};

// One reply as kt4ctl hears it: its record, and where it came from.
struct HeardReply {
  AddpDevice device{};       // the reply's record (a configuration's or a reboot's holds little but its MAC)
  std::uint32_t source = 0;  // the address it came from, network byte order
  bool discovery = true;     // a discovery reply; false for a configuration's or a reboot's
};

// The address that tells apart converters that answer with one MAC (a cloned module, a wrong label): the
// IP address a discovery reply reports, else the address the reply came from. Network byte order.
std::uint32_t ConverterAddress(const HeardReply& reply);
// Whether two replies with one MAC come from one converter (a reply repeated, or heard on two
// interfaces), as the batch and the search's callers tell converters apart: they give one
// ConverterAddress. The MACs themselves are not compared.
bool SameConverter(const HeardReply& a, const HeardReply& b);

// One search of a whole site, for kt4ctl: a single discovery request to every converter
// (ff:ff:ff:ff:ff:ff) on every local interface, then each accepted reply handed to `heard` on the calling
// thread; a converter that answers on two interfaces, or twice, is heard twice. The sockets are read on a
// thread of their own (see receiver.h), so that a `heard` that waits (on a full pipe, say) loses no reply.
// Unlike AddpStartSearch the waits go through the clock service, so a test's virtual time counts `wait`
// exactly and finds every reply of an in-process simulator that was due.
struct SiteSearchOptions {
  // 0: the sockets keep the receive buffer the client asks for. Tests give a smaller one to make the
  // kernel drop replies, or a stock kernel's to show that none is lost.
  int receive_buffer_bytes = 0;
  // 0: as many datagrams are kept in memory at once as records wait in the window's queue (65 536):
  // those waiting and those being handed to `heard`. Tests give fewer, to see that a reply dropped for
  // want of room is counted.
  std::size_t queue_capacity = 0;
  // Once `heard` has given false, replies that came for this long (nominal) after the one it gave false
  // for still go to it: a second converter that answers with a MAC already heard is seen before the
  // search ends.
  clock::Duration linger{};
  // For tests: when given, called on the reading thread before it reads anything (see Receiver), to make
  // the kernel drop replies on purpose. It must outlive the search.
  const std::function<void()>* before_reading = nullptr;
  // The local addresses to search on; empty: the client's own choice (see SendingAddresses).
  std::vector<net::Ipv4> interfaces{};
};

// For tests and benchmarks: the receive buffer and the queue's capacity of every search whose options
// leave them 0 (kt4ctl's commands), to try a stock kernel's receive buffer or a full queue through a
// whole command. Zeros put the client's own back. Set it while no search runs.
void SetSiteSearchDefaults(int receive_buffer_bytes, std::size_t queue_capacity);

struct SiteSearchSummary {
  bool searched = false;  // sockets were opened and the request sent
  bool stopped = false;   // `stop` ended it
  // Replies that were sent and never read: datagrams the kernel dropped on the search's sockets (a full
  // receive buffer), and those dropped for want of room in memory. A converter not heard may still be
  // there.
  std::uint64_t dropped = 0;
  // Of `dropped`, those that found no room in memory: more replies waited at once than the receiver keeps
  // (while `heard` was slower than they came), which no receive buffer cures.
  std::uint64_t dropped_in_memory = 0;
};

// Ends when `heard` has given false (once the datagrams already read have been handed on, and after
// `linger`), when `wait` (nominal) has passed, or when `stop` gives true (asked before every look at the
// sockets, which is at least every search slice, 200 ms: a caller may do its own timed work there).
// Every reply that came within the wait (or the linger) goes to `heard`, however long `heard` itself
// took: the replies read into memory meanwhile are handed on after the wait has passed; a reply later
// than that is not.
// Nothing is searched for a context that is not live or a computer without a usable local address. The
// local addresses are the options' interfaces, or read when it starts.
SiteSearchSummary SearchSite(AddpContext* context, clock::Duration wait,
                             const std::function<bool(const HeardReply&)>& heard,
                             const std::function<bool()>& stop = {}, SiteSearchOptions options = {});
// The same, for a caller that needs the record alone.
SiteSearchSummary SearchSite(AddpContext* context, clock::Duration wait,
                             const std::function<bool(const AddpDevice&)>& heard,
                             const std::function<bool()>& stop = {}, SiteSearchOptions options = {});

class RequestBatch {
 public:
  // For a live context (AddpInit) that outlives the batch. `password`, Windows-1250, goes with every
  // reboot and configuration request; it is wiped when the batch goes.
  RequestBatch(AddpContext* context, std::string_view password, BatchOptions options = {});
  ~RequestBatch();
  RequestBatch(const RequestBatch&) = delete;
  RequestBatch& operator=(const RequestBatch&) = delete;

  // Queues a request, to go out no sooner than `delay` (nominal, on the clock service) from now. False,
  // and nothing queued, for a context that is not live, the MAC ff:ff:ff:ff:ff:ff, a password over 255
  // bytes with a request that carries it, or a MAC that already has a request queued or in flight.
  bool Submit(std::size_t tag, const BatchRequest& request, clock::Duration delay = {});

  // Sends the queued requests and waits for their replies until every one has ended, or until `stop`
  // (asked at least every request slice, 200 ms) gives true: then nothing more is sent and Run returns at
  // once. `done` is called once for each request as it ends, on this thread; it may Submit more requests
  // (the next poll of a restarting converter), which this Run then serves too. The local addresses are
  // the options' interfaces, or read when Run starts.
  BatchSummary Run(const std::function<void(const BatchResult&)>& done,
                   const std::function<bool()>& stop = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kt4::addp
