/*
 * Runs one HTTP/2 connection on top of an nghttp2 server session. Bytes read from the connection
 * go to nghttp2_session_mem_recv, dispatch hands a finished stream's request to the handler under
 * its stream id, and complete submits the handler's response, which flush then sends. Output from
 * nghttp2 is gathered into output_ and swapped into writing_, so at most one write is in flight
 * and none starts while nghttp2 is still parsing input. The read deadline spares a connection
 * while its handlers work; otherwise it sends GOAWAY and, at the next expiry, closes.
 */
#include "service/src/httpd/transport/h2_session.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "service/src/httpd/transport/session_responder.hpp"
#include "service/src/httpd/transport/wire_rules.hpp"
#include "utils/src/ascii_case.hpp"
#include "utils/src/log.hpp"

#include <boost/asio/buffer.hpp>

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "zv_service::httpd";
// nghttp2 output gathered into one write; more waits for the next.
constexpr std::size_t kMaxWriteSize = 64 * 1024;
// The lingering close waits 2 seconds or the read time-out, whichever is shorter.
constexpr std::chrono::milliseconds kMaxLinger{2000};

// nghttp2_nv takes non-const pointers; the two strings must stay alive until the call given the
// pair returns.
nghttp2_nv make_nv(const std::string& name, const std::string& value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

H2Session::H2Session(std::unique_ptr<Connection> connection,
                     std::shared_ptr<const SessionContext> context, std::string_view received)
    : connection_(std::move(connection)),
      context_(std::move(context)),
      deadline_(connection_->executor(), context_->options.read_timeout),
      received_(received) {}

H2Session::~H2Session() {
  nghttp2_session_del(session_);
}

void H2Session::start() {
  // If the session or its settings cannot be set up, the connection is closed before any deadline
  // is started.
  if (!start_nghttp2()) {
    close();
    return;
  }
  deadline_.start(weak_from_this(), [this] { return on_deadline(); });
  // Moving into a local leaves received_ empty while the local keeps the bytes valid for the whole
  // call to feed.
  const std::string received = std::move(received_);
  feed(reinterpret_cast<const std::uint8_t*>(received.data()), received.size());
}

bool H2Session::start_nghttp2() {
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    return false;
  }
  // Rapid-reset and CONTINUATION floods end the connection instead of eating the server.
  nghttp2_option_set_stream_reset_rate_limit(option, 1000, 33);
  nghttp2_option_set_max_continuations(option, 8);
  const int created = nghttp2_session_server_new2(&session_, callbacks(), this, option);
  nghttp2_option_del(option);
  if (created != 0) {
    log::error(kLogTarget, "Unable to create an HTTP/2 session: {}", nghttp2_strerror(created));
    return false;
  }
  // The settings advertise the stream cap and a header list size taken from the same header_limit
  // that bounds HTTP/1.1 heads.
  const std::array<nghttp2_settings_entry, 2> settings = {{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, context_->options.h2_max_concurrent_streams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
       static_cast<std::uint32_t>(context_->options.header_limit)},
  }};
  return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) ==
         0;
}

void H2Session::feed(const std::uint8_t* data, std::size_t size) {
  // While this is set, any flush reached from inside mem_recv returns at once; the flush after it
  // sends everything nghttp2 queued.
  receiving_ = true;
  const ssize_t used = nghttp2_session_mem_recv(session_, data, size);
  receiving_ = false;
  if (used < 0) {
    log::debug(kLogTarget, "Invalid HTTP/2 input from {}: {}", connection_->remote_address(),
               nghttp2_strerror(static_cast<int>(used)));
    // Terminating queues GOAWAY with PROTOCOL_ERROR; the flush below sends it, and once nghttp2
    // wants neither to read nor to write, flush closes the connection.
    nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
  }
  flush();
  // After GOAWAY nghttp2 may stop wanting input, and then no further read is started.
  if (!closed_ && !reading_ && nghttp2_session_want_read(session_)) {
    do_read();
  }
}

void H2Session::do_read() {
  reading_ = true;
  connection_->async_read_some(
      boost::asio::buffer(read_buffer_),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        self->on_read(ec, n);
      });
}

void H2Session::on_read(const boost::system::error_code& ec, std::size_t n) {
  reading_ = false;
  if (closed_) {
    return;
  }
  if (ec) {
    fail(ec, "read");  // HTTP/2 has no half-closed connections: the client is gone
    return;
  }
  feed(read_buffer_.data(), n);
}

// Sends what nghttp2 has queued; closes once nghttp2 wants neither to read nor to write (after
// GOAWAY).
void H2Session::flush() {
  // A write already in flight will flush again from on_write, so nothing is lost by returning
  // here.
  if (closed_ || receiving_ || !writing_.empty()) {
    return;
  }
  // The limit is checked before each pull, so one frame can carry the batch past it: 60 KiB
  // gathered plus a 16 KiB frame makes 76 KiB, and the loop stops.
  while (output_.size() < kMaxWriteSize) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      log::debug(kLogTarget, "HTTP/2 send failed: {}", nghttp2_strerror(static_cast<int>(n)));
      close();
      return;
    }
    if (n == 0) {
      break;
    }
    // The data is only valid until the next call.
    output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  if (output_.empty()) {
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
      closed_ = true;
      deadline_.stop();
      connection_->linger_close(shared_from_this(),
                                std::min(kMaxLinger, context_->options.read_timeout));
    }
    return;
  }
  // Since writing_ is empty here, the swap leaves output_ empty, and writing_ keeps the bytes
  // alive until the write completes.
  writing_.swap(output_);
  connection_->async_write(boost::asio::buffer(writing_),
                           [self = shared_from_this()](const boost::system::error_code& ec,
                                                       std::size_t) { self->on_write(ec); });
}

void H2Session::on_write(const boost::system::error_code& ec) {
  writing_.clear();
  if (ec) {
    fail(ec, "write");
    return;
  }
  flush();
}

void H2Session::dispatch(std::int32_t stream_id, Stream& stream) {
  // A dispatched stream has its whole request in; on_deadline treats any undispatched stream as
  // the client still owing bytes.
  stream.dispatched = true;
  ++awaiting_handler_;
  deadline_.extend();
  HttpRequest request = std::move(stream.request);
  // HTTP/2 carries the host in :authority, so it is added as a host header unless the client also
  // sent one.
  if (!stream.authority.empty() && !request.header("host")) {
    request.headers.emplace_back("host", std::move(stream.authority));
  }
  request.http2 = true;
  request.remote_address = connection_->remote_address();
  call_handler(*context_, shared_from_this(), stream_id, std::move(request));
}

void H2Session::complete(std::int32_t stream_id, HttpResponse response) {
  Stream* stream = find_stream(stream_id);
  // A late or repeated answer is dropped: the stream is gone, or it was answered already.
  if (closed_ || !stream || stream->answered) {
    return;
  }
  stream->answered = true;
  --awaiting_handler_;
  if (response.drop_connection) {
    close();
    return;
  }
  deadline_.extend();
  // The response lives in the stream because read_body reads the body from it after
  // submit_response has returned.
  stream->response = std::move(response);
  submit_response(stream_id, *stream);
  flush();
}

void H2Session::submit_response(std::int32_t stream_id, Stream& stream) {
  const HttpResponse& response = stream.response;
  const unsigned status = response.status >= 100 && response.status <= 999 ? response.status : 500;
  const bool has_body = status_allows_body(status);
  // The strings first, then the name-value pairs pointing into them.
  std::vector<std::string> texts;
  // Two strings per header plus three pairs for status, date and content-length.
  texts.reserve(2 * response.headers.size() + 6);
  texts.emplace_back(":status");
  texts.emplace_back(std::to_string(status));
  bool has_date = false;
  for (const auto& [name, value] : response.headers) {
    if (is_framing_header(name) || !is_writable_header(name, value)) {
      continue;
    }
    has_date = has_date || utils::equals_ignoring_ascii_case(name, "date");
    // Names are lowercased because HTTP/2 field names must be lowercase.
    texts.push_back(utils::ascii_lower(name));
    texts.push_back(value);
  }
  if (!has_date) {
    texts.emplace_back("date");
    texts.emplace_back(http_date());
  }
  if (has_body) {
    texts.emplace_back("content-length");
    texts.emplace_back(std::to_string(response.body.size()));
  }
  std::vector<nghttp2_nv> fields;
  fields.reserve(texts.size() / 2);
  for (std::size_t i = 0; i < texts.size(); i += 2) {
    fields.push_back(make_nv(texts[i], texts[i + 1]));
  }
  nghttp2_data_provider body{};
  body.source.ptr = &stream;
  body.read_callback = &H2Session::read_body;
  // With no data provider, nghttp2 ends the stream with the HEADERS frame; that covers HEAD, empty
  // bodies and statuses that allow none.
  const bool send_body = has_body && !stream.head_request && !response.body.empty();
  const int rv = nghttp2_submit_response(session_, stream_id, fields.data(), fields.size(),
                                         send_body ? &body : nullptr);
  if (rv != 0) {
    log::debug(kLogTarget, "Unable to submit an HTTP/2 response: {}", nghttp2_strerror(rv));
  }
}

// Spares a connection whose client waits for a handler; otherwise says GOAWAY, and closes
// outright if the client has not gone one time-out later.
bool H2Session::on_deadline() {
  if (closed_) {
    return false;
  }
  // A stream not yet dispatched is a request still being received, so the time-out applies to it.
  const bool incomplete_requests =
      std::ranges::any_of(streams_, [](const auto& entry) { return !entry.second.dispatched; });
  if (awaiting_handler_ > 0 && writing_.empty() && !incomplete_requests) {
    return true;
  }
  // The first expiry sent GOAWAY; if the client is still here one time-out later, the connection
  // is cut.
  if (going_away_) {
    close();
    return false;
  }
  log::debug(kLogTarget, "Closing HTTP/2 connection from {} after the read time-out",
             connection_->remote_address());
  going_away_ = true;
  nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
  flush();
  // True keeps the deadline running so a second expiry can close, unless flush has already closed
  // the connection.
  return !closed_;
}

void H2Session::fail(const boost::system::error_code& ec, std::string_view what) {
  if (!is_harmless_connection_error(ec)) {
    log::debug(kLogTarget, "HTTP/2 connection from {}: {} failed: {}",
               connection_->remote_address(), what, ec.message());
  }
  close();
}

void H2Session::close() {
  closed_ = true;
  deadline_.stop();
  connection_->close();
}

H2Session::Stream* H2Session::find_stream(std::int32_t stream_id) {
  const auto it = streams_.find(stream_id);
  return it == streams_.end() ? nullptr : &it->second;
}

}  // namespace zv::service::httpd
