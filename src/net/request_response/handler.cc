/*
 * Runs each request-response exchange of one connection as a coroutine, one stream per exchange.
 * Outbound requests come in through on_behaviour_message and wait in awaiting_stream_ until
 * on_outbound_stream delivers the stream tagged with their id; run_outbound then writes,
 * half-closes and reads. Inbound streams go straight to serve_inbound, which reads, parses, hands
 * a ResponseSlot up and writes what comes back. begin and end bracket every exchange, and results
 * reach the member as queued NotifyBehaviour actions that poll hands out one at a time.
 */
#include "net/request_response/handler.h"

#include <algorithm>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

namespace orvik::net::request_response {

// One running exchange, shared by its coroutine and its deadline callback. slot is set only on
// inbound exchanges, once the request has parsed. done tells a deadline completion that is already
// queued to do nothing.
struct Handler::Exchange {
  Exchange(asio::any_io_executor executor, RequestId request, ByteStreamPtr s)
      : id(request), stream(std::move(s)), deadline(executor) {}
  RequestId id;
  ByteStreamPtr stream;
  asio::steady_timer deadline;
  std::shared_ptr<ResponseSlot> slot;
  bool timed_out = false;
  bool done = false;
};

// With limit 150 KiB, the reads ask for at most 64, 64 and then 22 KiB. Once limit bytes have
// arrived before any zero-byte read, no further read is made and ended stays false.
asio::awaitable<base::expected<LimitedRead, std::error_code>> read_to_end_within(ByteStream& stream,
                                                                                 std::size_t limit) {
  // Reads land in one uninitialised chunk and are appended from there, so a
  // small request costs no zero-filled 64 KiB buffer.
  constexpr std::size_t kChunk = 64 * 1024;
  auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  LimitedRead result;
  while (result.bytes.size() < limit) {
    const std::size_t want = std::min(kChunk, limit - result.bytes.size());
    ReadResult r = co_await stream.read_some({chunk.get(), want});
    if (!r) co_return base::unexpected(r.error());
    result.bytes.insert(result.bytes.end(), chunk.get(), chunk.get() + *r);
    // A zero-byte read is the remote's half-close, so the bytes gathered so far are the whole
    // message.
    if (*r == 0) {
      result.ended = true;
      co_return result;
    }
  }
  co_return result;
}

Handler::Handler(std::shared_ptr<const Config> config,
                 std::shared_ptr<std::atomic<std::uint64_t>> request_ids)
    : config_(std::move(config)), request_ids_(std::move(request_ids)) {}

void Handler::attach(swarm::HandlerContext context) { context_ = std::move(context); }

std::vector<std::string> Handler::inbound_protocols() const { return config_->protocols; }

// Exchanges cut by on_connection_closed still count here until their coroutines reach end.
bool Handler::keep_alive() const { return !exchanges_.empty() || !awaiting_stream_.empty(); }

std::optional<swarm::HandlerAction> Handler::poll() {
  if (actions_.empty()) return std::nullopt;
  swarm::HandlerAction action = std::move(actions_.front());
  actions_.pop_front();
  return action;
}

void Handler::notify(swarm::AnyMessage message) {
  // After the connection has closed, nothing more is reported to the member.
  if (closed_) return;
  actions_.push_back(swarm::NotifyBehaviour{std::move(message)});
  if (context_.wake) context_.wake();
}

// The callback holds the exchange alive. On expiry it aborts the stream, so a pending read or
// write fails, and closes the slot, so a waiting serve_inbound resumes; timed_out then turns that
// failure into kTimeout. A cancelled wait (ec set) or a finished exchange is left alone.
std::shared_ptr<Handler::Exchange> Handler::begin(ByteStreamPtr stream, RequestId id) {
  auto exchange = std::make_shared<Exchange>(context_.executor, id, std::move(stream));
  exchanges_.emplace(id, exchange);
  exchange->deadline.expires_after(config_->request_timeout);
  exchange->deadline.async_wait([exchange](std::error_code ec) {
    if (ec || exchange->done) return;
    exchange->timed_out = true;
    exchange->stream->abort();
    if (exchange->slot) exchange->slot->close();
  });
  return exchange;
}

void Handler::end(const std::shared_ptr<Exchange>& exchange) {
  // done is set before the cancel because cancel cannot stop a completion that is already queued;
  // every path of both coroutines ends its exchange here.
  exchange->done = true;
  exchange->deadline.cancel();
  exchanges_.erase(exchange->id);
}

void Handler::on_inbound_stream(std::string, ByteStreamPtr stream) {
  if (closed_ || exchanges_.size() >= config_->max_concurrent_streams) {
    stream->abort();  // over the limit: dropped without a word
    return;
  }
  // Each id comes from incrementing the shared counter, so no two ids drawn from it are equal.
  auto exchange = begin(std::move(stream), RequestId{++*request_ids_});
  asio::co_spawn(context_.executor, serve_inbound(exchange), asio::detached);
}

asio::awaitable<void> Handler::serve_inbound(std::shared_ptr<Exchange> exchange) {
  // Holds the handler alive while the coroutine is suspended.
  auto self = shared_from_this();
  // An abort by the deadline surfaces as an I/O error, so timed_out overrides the kind; the
  // exchange is removed before the member hears of the failure.
  auto fail = [&](RequestFailureKind kind, std::string detail) {
    if (exchange->timed_out) kind = RequestFailureKind::kTimeout;
    exchange->stream->abort();
    end(exchange);
    notify(InboundFailureMessage{exchange->id, {kind, std::move(detail)}});
  };

  auto read = co_await read_to_end_within(*exchange->stream, config_->max_request_bytes);
  // After on_connection_closed the exchange ends without a report.
  if (closed_) co_return end(exchange);
  if (!read) co_return fail(RequestFailureKind::kIo, read.error().message());
  auto parsed = config_->read_request(read->bytes);
  if (!parsed) co_return fail(RequestFailureKind::kMalformed, std::move(parsed.error()));

  exchange->slot = std::make_shared<ResponseSlot>(context_.executor);
  notify(InboundRequestMessage{exchange->id, std::move(*parsed), exchange->slot});
  // Resumes once the owner fulfils or abandons the slot, or the deadline or on_connection_closed
  // closes it.
  co_await exchange->slot->wait();
  if (closed_) co_return end(exchange);
  auto response = exchange->slot->take();
  // No bytes: an abandoned slot means the owner dropped the channel; otherwise the deadline closed
  // it.
  if (!response) {
    co_return fail(exchange->slot->abandoned() ? RequestFailureKind::kResponseOmission
                                               : RequestFailureKind::kTimeout,
                   "no response");
  }
  std::error_code ec = co_await exchange->stream->write_all(
      {reinterpret_cast<const std::uint8_t*>(response->data()), response->size()});
  if (!ec) ec = co_await exchange->stream->shutdown_write();
  if (closed_) co_return end(exchange);
  if (ec) co_return fail(RequestFailureKind::kIo, ec.message());
  end(exchange);
  notify(ResponseSentMessage{exchange->id});
}

void Handler::on_behaviour_message(swarm::AnyMessage message) {
  // Only OutboundRequestMessage is acted on. Its id rides as the stream's info so that
  // on_outbound_stream and on_outbound_stream_error can find the bytes again.
  auto* request = message.get<OutboundRequestMessage>();
  if (!request || closed_) return;
  awaiting_stream_.emplace(request->id, std::move(request->bytes));
  actions_.push_back(swarm::OpenOutboundStream{config_->protocols, swarm::AnyMessage(request->id)});
  if (context_.wake) context_.wake();
}

void Handler::on_outbound_stream(std::string, ByteStreamPtr stream, swarm::AnyMessage info) {
  const RequestId* id = info.get<RequestId>();
  if (!id) return stream->abort();
  auto waiting = awaiting_stream_.find(*id);
  if (waiting == awaiting_stream_.end() || closed_) return stream->abort();
  std::string bytes = std::move(waiting->second);
  awaiting_stream_.erase(waiting);
  // The cap is checked when the stream arrives, so a request that waited for its stream can still
  // be refused; its deadline starts only in begin.
  if (exchanges_.size() >= config_->max_concurrent_streams) {
    stream->abort();
    notify(OutboundFailureMessage{*id, {RequestFailureKind::kIo, "too many exchanges on the connection"}});
    return;
  }
  auto exchange = begin(std::move(stream), *id);
  asio::co_spawn(context_.executor, run_outbound(exchange, std::move(bytes)), asio::detached);
}

void Handler::on_outbound_stream_error(std::error_code error, swarm::AnyMessage info) {
  const RequestId* id = info.get<RequestId>();
  // erase returning 0 means the request is no longer waiting, for example after
  // on_connection_closed cleared the map, and then nothing is reported.
  if (!id || awaiting_stream_.erase(*id) == 0) return;
  notify(OutboundFailureMessage{*id, {RequestFailureKind::kUnsupportedProtocols, error.message()}});
}

asio::awaitable<void> Handler::run_outbound(std::shared_ptr<Exchange> exchange,
                                            std::string request) {
  auto self = shared_from_this();
  auto fail = [&](RequestFailureKind kind, std::string detail) {
    if (exchange->timed_out) kind = RequestFailureKind::kTimeout;
    exchange->stream->abort();
    end(exchange);
    notify(OutboundFailureMessage{exchange->id, {kind, std::move(detail)}});
  };
  std::error_code ec = co_await exchange->stream->write_all(
      {reinterpret_cast<const std::uint8_t*>(request.data()), request.size()});
  if (!ec) ec = co_await exchange->stream->shutdown_write();
  if (closed_) co_return end(exchange);
  if (ec) co_return fail(RequestFailureKind::kIo, ec.message());
  auto read = co_await read_to_end_within(*exchange->stream, config_->max_response_bytes);
  if (closed_) co_return end(exchange);
  if (!read) co_return fail(RequestFailureKind::kIo, read.error().message());
  auto parsed = config_->read_response(read->bytes);
  if (!parsed) co_return fail(RequestFailureKind::kMalformed, std::move(parsed.error()));
  end(exchange);
  notify(ResponseMessage{exchange->id, std::move(*parsed)});
}

// closed_ is set first so that exchanges resumed by the aborts end without reporting; they stay in
// exchanges_ until their coroutines call end. Streams that arrive later for the forgotten requests
// are aborted.
void Handler::on_connection_closed() {
  closed_ = true;
  awaiting_stream_.clear();
  for (auto& [id, exchange] : exchanges_) {
    exchange->stream->abort();
    if (exchange->slot) exchange->slot->close();
  }
}

}  // namespace orvik::net::request_response
