/*
 * Runs multistream-select over a ByteStream, from either the dialer's side or the listener's.
 * MessageReader collects bytes from the stream and cuts them into messages with decode_message,
 * keeping any bytes it read past them. Once a protocol is agreed, those leftover bytes go into a
 * ReplayStream, which serves them before any new read from the inner stream. For a single
 * proposal, dial returns a LazyDialerStream at once; that stream checks the listener's header and
 * answer at its first read. listen holds its replies in a buffer and writes them only when no
 * further proposal is already waiting.
 */
#include "net/multistream/negotiation.h"

#include <algorithm>
#include <array>
#include <optional>

#include "net/multistream/wire.h"

namespace orvik::net::multistream {

namespace {

// Supplies the texts behind Error values for the error_code returned by category() and
// make_error_code.
class MultistreamCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "multistream"; }
  std::string message(int e) const override {
    switch (static_cast<Error>(e)) {
      case Error::kMalformedMessage: return "malformed multistream message";
      case Error::kNoCommonProtocol: return "no protocol in common";
      case Error::kUnexpectedAnswer: return "unexpected multistream answer";
      case Error::kClosed: return "stream closed during protocol negotiation";
    }
    // Reached for any value outside the enum.
    return "multistream error";
  }
};

constexpr std::size_t kReadChunk = 4096;

// Reads whole messages from a stream, keeping what it read beyond them.
class MessageReader {
 public:
  explicit MessageReader(ByteStream& stream) : stream_(stream) {}

  // A message is available without reading more.
  bool has_message() const {
    // kInvalid counts as available, so next() reports the error at once instead of reading more.
    return decode_message(buffer_).status != FrameStatus::kIncomplete;
  }

  asio::awaitable<std::error_code> next(std::string& text) {
    for (;;) {
      auto frame = decode_message(buffer_);
      if (frame.status == FrameStatus::kInvalid) co_return Error::kMalformedMessage;
      if (frame.status == FrameStatus::kMessage) {
        // Only the decoded message is removed; following bytes stay for the next call or
        // take_rest().
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frame.consumed));
        text = std::move(frame.text);
        co_return std::error_code{};
      }
      const std::size_t old = buffer_.size();
      // The buffer grows by one chunk for the read and shrinks back to the bytes actually
      // received, or to its old size on error.
      buffer_.resize(old + kReadChunk);
      auto r = co_await stream_.read_some(std::span(buffer_).subspan(old));
      buffer_.resize(old + r.value_or(0));
      if (!r) co_return r.error();
      // A zero-byte read means the peer ended the stream before a full message arrived.
      if (*r == 0) co_return Error::kClosed;
    }
  }

  // Moving out leaves the buffer empty, so the reader holds no bytes afterwards.
  std::vector<std::uint8_t> take_rest() { return std::move(buffer_); }

 private:
  ByteStream& stream_;
  std::vector<std::uint8_t> buffer_;
};

// A stream whose first reads return bytes already taken from `inner`.
class ReplayStream final : public ByteStream {
 public:
  ReplayStream(ByteStreamPtr inner, std::vector<std::uint8_t> pending)
      : inner_(std::move(inner)), pending_(std::move(pending)) {}

  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<ReadResult> read_some(std::span<std::uint8_t> buffer) override {
    // Pending bytes are served until used up, and only then does the inner stream get read.
    if (offset_ < pending_.size()) co_return take_pending(buffer);
    co_return co_await inner_->read_some(buffer);
  }
  asio::awaitable<std::error_code> write_all(std::span<const std::uint8_t> data) override {
    return inner_->write_all(data);
  }
  asio::awaitable<std::error_code> shutdown_write() override { return inner_->shutdown_write(); }
  void abort() override { inner_->abort(); }

 private:
  ReadResult take_pending(std::span<std::uint8_t> buffer) {
    // The caller's buffer bounds each copy, e.g. 10 pending bytes and a 4-byte buffer give reads
    // of 4, 4 and 2.
    const std::size_t n = std::min(buffer.size(), pending_.size() - offset_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(offset_), n, buffer.begin());
    offset_ += n;
    // Releases the replayed bytes and resets the offset once all have been handed out.
    if (offset_ == pending_.size()) {
      pending_.clear();
      pending_.shrink_to_fit();
      offset_ = 0;
    }
    return n;
  }

  ByteStreamPtr inner_;
  std::vector<std::uint8_t> pending_;
  std::size_t offset_ = 0;
};

// The lazy dialer's stream: the header and proposal are already written; the
// first read takes the listener's header and answer, then replays the rest.
class LazyDialerStream final : public ByteStream {
 public:
  LazyDialerStream(ByteStreamPtr inner, std::string protocol)
      : inner_(std::move(inner)), protocol_(std::move(protocol)) {}

  // After the first read the inner stream lives inside replay_.
  asio::any_io_executor executor() override { return stream().executor(); }
  asio::awaitable<ReadResult> read_some(std::span<std::uint8_t> buffer) override {
    // Only the first successful read checks the listener's header and answer; later reads go
    // straight to replay_.
    if (!replay_) {
      // After one failure every read returns that same error without touching the stream again.
      if (failure_) co_return base::unexpected(failure_);
      MessageReader reader(*inner_);
      std::string header;
      std::string answer;
      std::error_code ec = co_await reader.next(header);
      if (!ec && header != kHeader) ec = Error::kMalformedMessage;
      if (!ec) ec = co_await reader.next(answer);
      // "na" maps to kNoCommonProtocol; any other answer that is not the proposal maps to
      // kUnexpectedAnswer.
      if (!ec && answer == kNotAvailable) ec = Error::kNoCommonProtocol;
      if (!ec && answer != protocol_) ec = Error::kUnexpectedAnswer;
      if (ec) {
        failure_ = ec;
        co_return base::unexpected(ec);
      }
      // inner_ is moved into replay_ together with the bytes read past the answer, so stream()
      // switches to replay_ from here on.
      replay_.emplace(std::move(inner_), reader.take_rest());
    }
    co_return co_await replay_->read_some(buffer);
  }
  asio::awaitable<std::error_code> write_all(std::span<const std::uint8_t> data) override {
    return stream().write_all(data);
  }
  asio::awaitable<std::error_code> shutdown_write() override { return stream().shutdown_write(); }
  void abort() override { stream().abort(); }

 private:
  ByteStream& stream() { return replay_ ? static_cast<ByteStream&>(*replay_) : *inner_; }

  ByteStreamPtr inner_;
  std::string protocol_;
  std::optional<ReplayStream> replay_;
  std::error_code failure_;
};

}  // namespace

// A single function-local instance, so error codes of this category compare equal wherever they
// are made.
const std::error_category& category() {
  static const MultistreamCategory category;
  return category;
}

asio::awaitable<base::expected<Negotiated, std::error_code>> dial(ByteStreamPtr stream,
                                                                   std::vector<std::string> protocols) {
  // An empty list fails before anything is written.
  if (protocols.empty()) co_return base::unexpected(make_error_code(Error::kNoCommonProtocol));
  std::vector<std::uint8_t> out;
  // Header and first proposal go out together in one write.
  append_message(out, kHeader);
  append_message(out, protocols.front());
  if (auto ec = co_await stream->write_all(out)) co_return base::unexpected(ec);
  // The single-protocol case returns without waiting for the answer; LazyDialerStream checks it at
  // the first read.
  if (protocols.size() == 1) {
    co_return Negotiated{protocols.front(), std::make_unique<LazyDialerStream>(std::move(stream), protocols.front())};
  }

  MessageReader reader(*stream);
  std::string header;
  std::error_code ec = co_await reader.next(header);
  if (!ec && header != kHeader) ec = Error::kMalformedMessage;
  // i indexes the proposal that is awaiting an answer, e.g. with [A, B] and the answers "na" then
  // "B", the call returns at i = 1.
  for (std::size_t i = 0; !ec; ++i) {
    std::string answer;
    ec = co_await reader.next(answer);
    if (ec) break;
    if (answer == protocols[i]) {
      co_return Negotiated{std::move(answer), std::make_unique<ReplayStream>(std::move(stream), reader.take_rest())};
    }
    if (answer != kNotAvailable) {
      ec = Error::kUnexpectedAnswer;
    } else if (i + 1 == protocols.size()) {
      ec = Error::kNoCommonProtocol;
    } else {
      // A "na" with proposals left sends the next one and loops to read its answer.
      out.clear();
      append_message(out, protocols[i + 1]);
      ec = co_await stream->write_all(out);
    }
  }
  co_return base::unexpected(ec);
}

asio::awaitable<base::expected<Negotiated, std::error_code>> listen(ByteStreamPtr stream,
                                                                     std::vector<std::string> protocols) {
  MessageReader reader(*stream);
  std::string header;
  std::error_code ec = co_await reader.next(header);
  if (!ec && header != kHeader) ec = Error::kMalformedMessage;
  // Answers are gathered and written together whenever reading would wait,
  // so a lazy dialer gets the header and its answer in one write.
  std::vector<std::uint8_t> out;
  // The header is only queued, so it goes out in the same write as the first answer or answers.
  if (!ec) append_message(out, kHeader);
  while (!ec) {
    // Writing waits while a further message is already buffered, e.g. a lazy dialer's header and
    // proposal arrive together, so header and acceptance leave in one write.
    if (!out.empty() && !reader.has_message()) {
      ec = co_await stream->write_all(out);
      out.clear();
      if (ec) break;
    }
    std::string proposal;
    ec = co_await reader.next(proposal);
    if (ec) break;
    // The match is exact; because this runs before the "ls" check, an "ls" listed in `protocols`
    // is accepted rather than answered with the list.
    if (std::find(protocols.begin(), protocols.end(), proposal) != protocols.end()) {
      append_message(out, proposal);
      // The acceptance is written along with any answers still queued before the stream is handed
      // over.
      ec = co_await stream->write_all(out);
      if (ec) break;
      co_return Negotiated{std::move(proposal), std::make_unique<ReplayStream>(std::move(stream), reader.take_rest())};
    }
    if (proposal == kList) {
      // Any proposal other than "ls" that is not in `protocols` gets "na", and the loop waits for
      // the next one.
      append_list(out, protocols);
    } else {
      append_message(out, kNotAvailable);
    }
  }
  co_return base::unexpected(ec);
}

}  // namespace orvik::net::multistream
