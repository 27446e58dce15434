/*
 * Combines one connection handler per behaviour member into a single handler, with members indexed
 * by BehaviourMember. attach and on_connection_closed fan out to every member in array order, and
 * inbound streams go to the first member that lists the protocol. poll() wraps each member's
 * stream request or behaviour message in a MemberMessage carrying that member's index, and the
 * callbacks that get it back unwrap the tag to pick the one member to call.
 */
#include "p2p/composed_handler.h"

#include <algorithm>

namespace orvik::p2p {

ComposedHandler::ComposedHandler(std::array<net::swarm::ConnectionHandlerPtr, kBehaviourMemberCount> members)
    : members_(std::move(members)) {}

void ComposedHandler::attach(net::swarm::HandlerContext context) {
  for (auto& m : members_) m->attach(context);
}

// The union of all members' protocols. A protocol listed by two members appears once, at the first
// one's position.
std::vector<std::string> ComposedHandler::inbound_protocols() const {
  std::vector<std::string> all;
  for (const auto& m : members_) {
    for (auto& protocol : m->inbound_protocols()) {
      if (std::find(all.begin(), all.end(), protocol) == all.end()) all.push_back(std::move(protocol));
    }
  }
  return all;
}

// Asks each member for its protocols again on every stream. The first member in array order that
// lists the protocol gets the stream, the same order inbound_protocols() reports.
void ComposedHandler::on_inbound_stream(std::string protocol, net::ByteStreamPtr stream) {
  for (auto& m : members_) {
    const auto accepted = m->inbound_protocols();
    if (std::find(accepted.begin(), accepted.end(), protocol) != accepted.end()) {
      m->on_inbound_stream(std::move(protocol), std::move(stream));
      return;
    }
  }
  // The swarm only negotiates protocols from inbound_protocols(); a stream for
  // none of them has no owner and is dropped.
  if (stream) stream->abort();
}

void ComposedHandler::on_outbound_stream(std::string protocol, net::ByteStreamPtr stream, net::swarm::AnyMessage info) {
  auto* tagged = info.get<MemberMessage>();
  // Info without a member tag cannot be routed, so the stream is aborted.
  if (tagged == nullptr) {
    if (stream) stream->abort();
    return;
  }
  member(tagged->member).on_outbound_stream(std::move(protocol), std::move(stream), std::move(tagged->message));
}

// An error without a member tag has no member to go to and is dropped.
void ComposedHandler::on_outbound_stream_error(std::error_code error, net::swarm::AnyMessage info) {
  if (auto* tagged = info.get<MemberMessage>()) {
    member(tagged->member).on_outbound_stream_error(error, std::move(tagged->message));
  }
}

void ComposedHandler::on_behaviour_message(net::swarm::AnyMessage message) {
  if (auto* tagged = message.get<MemberMessage>()) {
    member(tagged->member).on_behaviour_message(std::move(tagged->message));
  }
}

// The connection is kept if any one member wants it.
bool ComposedHandler::keep_alive() const {
  return std::any_of(members_.begin(), members_.end(), [](const auto& m) { return m->keep_alive(); });
}

// Members are polled in index order and the first action found is returned, so a lower-index
// member with steady work is served ahead of the rest. Only stream requests and behaviour
// notifications are tagged; other actions pass through unchanged.
std::optional<net::swarm::HandlerAction> ComposedHandler::poll() {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    auto action = members_[i]->poll();
    if (!action) continue;
    const auto tag = static_cast<BehaviourMember>(i);
    if (auto* open = std::get_if<net::swarm::OpenOutboundStream>(&*action)) {
      open->info = MemberMessage{tag, std::move(open->info)};
    } else if (auto* notify = std::get_if<net::swarm::NotifyBehaviour>(&*action)) {
      notify->message = MemberMessage{tag, std::move(notify->message)};
    }
    return action;
  }
  return std::nullopt;
}

void ComposedHandler::on_connection_closed() {
  for (auto& m : members_) m->on_connection_closed();
}

}  // namespace orvik::p2p
