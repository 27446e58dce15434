// ConnectionHandler: the per-connection half of a network behaviour. The swarm
// asks the behaviour for one handler per established connection and runs it
// inside that connection's task.
//
// Threads: every call below is made on the connection's strand (the executor
// in HandlerContext), never on the swarm owner's task. Work the handler starts
// itself (reading a stream, say) must run on that executor too. The handler
// meets its behaviour only through messages: poll() hands NotifyBehaviour
// actions to the swarm, and on_behaviour_message() brings the behaviour's
// messages in.
// Wake-ups: whenever poll() would return something it did not have before, the
// handler calls HandlerContext::wake (cheap, any thread); the connection task
// then calls poll() until it returns nothing. No busy polling.
// Lifetime: the connection holds the handler by shared_ptr and drops it after
// on_connection_closed(); work that may outlive that should hold its own
// shared_ptr (enable_shared_from_this).
#ifndef ORVIK_NET_SWARM_CONNECTION_HANDLER_H_
#define ORVIK_NET_SWARM_CONNECTION_HANDLER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "net/core/byte_stream.h"
#include "net/swarm/any_message.h"

namespace orvik::net::swarm {

struct HandlerContext {
  asio::any_io_executor executor;  // the connection's strand
  std::function<void()> wake;      // thread-safe; call when poll() has news
};

// Ask the connection for a new outbound stream negotiated to one of
// `protocols` (first choice first). `info` comes back unchanged with the
// stream or with the failure, so the handler knows which request it was.
// `lazy` (single protocol only): hand the stream over at once and let the
// first read check the answer, saving a round trip; otherwise the stream is
// handed over once the remote has accepted. js-libp2p resets a stream whose
// data and half-close arrive together with a lazy proposal, so a protocol
// that writes its whole request and half-closes must not be lazy.
struct OpenOutboundStream {
  std::vector<std::string> protocols;
  AnyMessage info;
  bool lazy = false;
};

// A message for this connection's behaviour (on_connection_handler_event).
struct NotifyBehaviour {
  AnyMessage message;
};

// Close the whole connection.
struct CloseThisConnection {};

using HandlerAction = std::variant<OpenOutboundStream, NotifyBehaviour, CloseThisConnection>;

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;

  // Called once, before anything else, with the connection's executor and
  // the wake callback. A composed handler passes it on to its parts.
  virtual void attach(HandlerContext context) = 0;

  // Protocols accepted on streams the remote opens, in order of preference.
  // Read once, when the connection is established.
  virtual std::vector<std::string> inbound_protocols() const = 0;

  // A stream the remote opened, negotiated to `protocol` (one of
  // inbound_protocols()). The handler owns the stream from here on.
  virtual void on_inbound_stream(std::string protocol, ByteStreamPtr stream) = 0;

  // The result of an OpenOutboundStream request.
  virtual void on_outbound_stream(std::string protocol, ByteStreamPtr stream, AnyMessage info) = 0;
  virtual void on_outbound_stream_error(std::error_code error, AnyMessage info) = 0;

  // A message from the behaviour (a NotifyHandler action aimed here).
  virtual void on_behaviour_message(AnyMessage message) = 0;

  // True while the handler wants the connection kept open although no stream
  // is open on it. A connection with no open stream and no handler keeping it
  // alive is closed after the swarm's idle time-out, counted from the moment
  // the connection task sees the handler let go: it looks each time poll()
  // has nothing more, so a handler whose keep_alive() turns false calls wake.
  virtual bool keep_alive() const = 0;

  // The next action, or nullopt when there is none (then wake() is called
  // when there is).
  virtual std::optional<HandlerAction> poll() = 0;

  // The connection is closing (remote close, error, idle time-out or a close
  // command). Streams still open fail from here on; no call follows.
  virtual void on_connection_closed() {}
};

using ConnectionHandlerPtr = std::shared_ptr<ConnectionHandler>;

}  // namespace orvik::net::swarm

#endif  // ORVIK_NET_SWARM_CONNECTION_HANDLER_H_
