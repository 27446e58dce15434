#include "net/gossipsub/handler.h"

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "net/gossipsub/frame.h"
#include "net/gossipsub/settings.h"
#include "net/multistream/negotiation.h"

namespace orvik::net::gossipsub {
namespace {

constexpr std::size_t kReadChunk = 16 * 1024;

// Waits until `timer` is cancelled (a wake-up) or the handler is closed.
asio::awaitable<void> wait_for_wake(asio::steady_timer& timer) {
  std::error_code ignored;
  timer.expires_at(asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

std::optional<Version> version_of(std::string_view protocol) {
  if (protocol == kProtocolV11) return Version::kV11;
  if (protocol == kProtocolV10) return Version::kV10;
  return std::nullopt;
}

void Handler::attach(swarm::HandlerContext context) {
  context_ = std::move(context);
  writer_wake_ = std::make_unique<asio::steady_timer>(context_.executor);
  reader_wake_ = std::make_unique<asio::steady_timer>(context_.executor);
  // We have no identify protocol to learn whether the peer speaks gossip, so
  // we open our stream at once; the peer learns of us from it.
  outbound_ = Outbound::kRequested;
  actions_.emplace_back(swarm::OpenOutboundStream{
      {std::string(kProtocolV11), std::string(kProtocolV10)}, swarm::AnyMessage{}});
  if (context_.wake) context_.wake();
}

std::vector<std::string> Handler::inbound_protocols() const {
  return {std::string(kProtocolV11), std::string(kProtocolV10)};
}

void Handler::on_inbound_stream(std::string protocol, ByteStreamPtr stream) {
  const auto version = version_of(protocol);
  if (closed_ || !version) {
    stream->abort();
    return;
  }
  // One inbound stream per connection: a new one replaces the old.
  if (inbound_stream_) inbound_stream_->abort();
  inbound_stream_ = std::shared_ptr<ByteStream>(std::move(stream));
  notify(StreamOpened{*version, false});
  asio::co_spawn(context_.executor, read_loop(inbound_stream_), asio::detached);
}

void Handler::on_outbound_stream(std::string protocol, ByteStreamPtr stream, swarm::AnyMessage) {
  const auto version = version_of(protocol);
  if (closed_ || !version) {
    stream->abort();
    if (!closed_) {
      outbound_ = Outbound::kFailed;
      send_queue_.clear();
      notify(OutboundFailed{});
    }
    return;
  }
  outbound_ = Outbound::kOpen;
  outbound_stream_ = std::shared_ptr<ByteStream>(std::move(stream));
  notify(StreamOpened{*version, true});
  asio::co_spawn(context_.executor, write_loop(outbound_stream_), asio::detached);
}

void Handler::on_outbound_stream_error(std::error_code error, swarm::AnyMessage) {
  if (closed_) return;
  outbound_ = Outbound::kFailed;
  send_queue_.clear();
  // Only a peer that answered "na" to every gossip protocol lacks gossip; a
  // stream that could not be opened (time-out, connection closing) says
  // nothing about the peer.
  if (error == multistream::Error::kNoCommonProtocol) notify(OutboundFailed{});
}

void Handler::on_behaviour_message(swarm::AnyMessage message) {
  auto* send = message.get<HandlerSend>();
  if (!send || closed_ || outbound_ == Outbound::kFailed) return;
  if (send_queue_.size() >= kMaxQueuedFrames) return;
  send_queue_.push_back(std::move(send->frame));
  if (writer_wake_) writer_wake_->cancel();
}

std::optional<swarm::HandlerAction> Handler::poll() {
  if (actions_.empty()) return std::nullopt;
  swarm::HandlerAction action = std::move(actions_.front());
  actions_.pop_front();
  if (pending_events() < kMaxPendingEvents && reader_wake_) reader_wake_->cancel();
  return action;
}

void Handler::on_connection_closed() {
  closed_ = true;
  send_queue_.clear();
  if (outbound_stream_) outbound_stream_->abort();
  if (inbound_stream_) inbound_stream_->abort();
  if (writer_wake_) writer_wake_->cancel();
  if (reader_wake_) reader_wake_->cancel();
}

void Handler::notify(HandlerEvent event) {
  actions_.emplace_back(swarm::NotifyBehaviour{swarm::AnyMessage(std::move(event))});
  if (context_.wake) context_.wake();
}

std::size_t Handler::pending_events() const {
  std::size_t n = 0;
  for (const auto& a : actions_) n += std::holds_alternative<swarm::NotifyBehaviour>(a) ? 1 : 0;
  return n;
}

asio::awaitable<void> Handler::write_loop(std::shared_ptr<ByteStream> stream) {
  auto self = shared_from_this();
  while (!closed_) {
    if (send_queue_.empty()) {
      co_await wait_for_wake(*writer_wake_);
      continue;
    }
    Bytes frame = std::move(send_queue_.front());
    send_queue_.pop_front();
    if (co_await stream->write_all(frame)) {
      // The stream broke: nothing more can be sent on this connection.
      outbound_ = Outbound::kFailed;
      send_queue_.clear();
      co_return;
    }
  }
}

asio::awaitable<void> Handler::read_loop(std::shared_ptr<ByteStream> stream) {
  auto self = shared_from_this();
  FrameReader reader;
  std::array<std::uint8_t, kReadChunk> buffer;
  Bytes frame;
  for (;;) {
    // Hand out every complete frame, pausing while the behaviour has not
    // taken kMaxPendingEvents RPCs yet (the peer then waits on its window).
    FrameStatus status;
    for (;;) {
      while (pending_events() >= kMaxPendingEvents && !closed_) co_await wait_for_wake(*reader_wake_);
      if (closed_ || inbound_stream_ != stream) co_return;
      status = reader.next(frame);
      if (status != FrameStatus::kFrame) break;
      auto rpc = decode_rpc(frame);
      if (!rpc) {
        stream->abort();
        co_return;
      }
      notify(RpcReceived{std::move(*rpc)});
    }
    if (status != FrameStatus::kNeedMore) {
      stream->abort();
      co_return;
    }
    const ReadResult read = co_await stream->read_some(buffer);
    if (!read || *read == 0 || closed_ || inbound_stream_ != stream) co_return;
    reader.feed(std::span(buffer.data(), *read));
  }
}

}  // namespace orvik::net::gossipsub
