#include "service/src/httpd/transport/h1_session.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "service/src/httpd/transport/session_responder.hpp"
#include "service/src/httpd/transport/wire_rules.hpp"
#include "utils/src/log.hpp"

#include <boost/beast/http/error.hpp>

namespace zv::service::httpd {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kLogTarget = "zv_service::httpd";
constexpr std::size_t kReadSize = 8192;
constexpr std::chrono::milliseconds kMaxLinger{2000};

}  // namespace

H1Session::H1Session(std::unique_ptr<Connection> connection,
                     std::shared_ptr<const SessionContext> context, std::string_view received)
    : connection_(std::move(connection)),
      context_(std::move(context)),
      deadline_(connection_->executor(), context_->options.read_timeout) {
  const auto space = input_.prepare(received.size());
  input_.commit(boost::asio::buffer_copy(space, boost::asio::buffer(received)));
}

void H1Session::start() {
  deadline_.start(weak_from_this(), [this] { return on_deadline(); });
  advance();
}

// Moves the connection on after any event: answers what can be answered, reads what is
// needed, closes when nothing is left to do.
void H1Session::advance() {
  if (closed_) {
    return;
  }
  parse_buffered();
  if (peer_closed_ && !pipeline_full()) {
    no_more_requests_ = true;  // what is left in the buffer can never become a request
  }
  do_write();
  if (closed_ || !writing_.empty()) {
    return;
  }
  if (no_more_requests_ && exchanges_.empty()) {
    close();  // the client left and everything it asked for is answered
    return;
  }
  if (!reading_ && !no_more_requests_ && !pipeline_full()) {
    do_read();
  }
}

void H1Session::parse_buffered() {
  parsing_ = true;
  while (!no_more_requests_ && !pipeline_full() && input_.size() > 0 && parse_one()) {
  }
  parsing_ = false;
}

// Feeds the buffered input to the parser; true when a request was dispatched and more may
// follow in the buffer.
bool H1Session::parse_one() {
  if (!parser_) {
    parser_.emplace(context_->options.header_limit, context_->options.body_limit);
  }
  boost::system::error_code ec;
  input_.consume(parser_->put(input_.data(), ec));
  if (ec == http::error::body_limit || (!ec && parser_->is_done())) {
    dispatch();
    return !no_more_requests_;
  }
  if (ec && ec != http::error::need_more) {
    answer_bad_request(ec);
    return false;
  }
  send_continue_if_expected();
  return false;
}

void H1Session::dispatch() {
  HttpRequest request = std::move(parser_->request());
  Exchange exchange;
  exchange.id = next_id_++;
  exchange.framing.head_request = request.method == "HEAD";
  // An overflowing body was not read to its end, so nothing after it can be parsed.
  exchange.framing.keep_alive = parser_->keep_alive() && !request.body_overflowed;
  exchange.framing.http10 = parser_->version() == 10;
  no_more_requests_ = !exchange.framing.keep_alive;
  parser_.reset();
  continue_sent_ = false;
  request.remote_address = connection_->remote_address();
  const std::uint64_t id = exchange.id;
  exchanges_.push_back(std::move(exchange));
  ++awaiting_handler_;
  deadline_.extend();
  call_handler(*context_, shared_from_this(), id, std::move(request));
}

void H1Session::complete(std::uint64_t id, HttpResponse response) {
  const auto it = std::ranges::find(exchanges_, id, &Exchange::id);
  if (closed_ || it == exchanges_.end()) {
    return;
  }
  --awaiting_handler_;
  if (response.drop_connection) {
    close();
    return;
  }
  if (response_closes_connection(response)) {
    it->framing.keep_alive = false;
    no_more_requests_ = true;
  }
  append_h1_response(it->wire, response, it->framing);
  it->ready = true;
  if (!parsing_) {
    advance();
  }
}

void H1Session::queue_ready(std::string wire, bool keep_alive) {
  Exchange exchange;
  exchange.id = next_id_++;
  exchange.ready = true;
  exchange.framing.keep_alive = keep_alive;
  exchange.wire = std::move(wire);
  exchanges_.push_back(std::move(exchange));
}

void H1Session::answer_bad_request(const boost::system::error_code& ec) {
  log::debug(kLogTarget, "Bad HTTP/1.1 request from {}: {}", connection_->remote_address(),
             ec.message());
  std::string wire;
  append_h1_response(wire, HttpResponse::with_body(400, "text/plain; charset=utf-8", "Bad Request"),
                     {.keep_alive = false});
  queue_ready(std::move(wire), false);
  no_more_requests_ = true;
  parser_.reset();
}

// Answers "Expect: 100-continue" once the head is in, in order with earlier responses.
void H1Session::send_continue_if_expected() {
  if (continue_sent_ || !parser_ || !parser_->is_header_done() || !parser_->expects_continue()) {
    return;
  }
  continue_sent_ = true;
  queue_ready("HTTP/1.1 100 Continue\r\n\r\n", true);
}

void H1Session::do_read() {
  reading_ = true;
  connection_->async_read_some(
      input_.prepare(kReadSize),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        self->on_read(ec, n);
      });
}

void H1Session::on_read(const boost::system::error_code& ec, std::size_t n) {
  reading_ = false;
  if (is_end_of_stream(ec)) {
    // Requests already buffered still get their answers; a request cut short is dropped.
    peer_closed_ = true;
  } else if (ec) {
    fail(ec, "read");
    return;
  }
  input_.commit(n);
  advance();
}

// Writes every response that is ready and next in order, in one go.
void H1Session::do_write() {
  if (closed_ || !writing_.empty()) {
    return;
  }
  while (!exchanges_.empty() && exchanges_.front().ready) {
    Exchange& exchange = exchanges_.front();
    const bool last = !exchange.framing.keep_alive;
    writing_.push_back(std::move(exchange.wire));
    exchanges_.pop_front();
    if (last) {
      close_after_write_ = true;
      exchanges_.clear();
      break;
    }
  }
  if (writing_.empty()) {
    return;
  }
  for (const std::string& wire : writing_) {
    write_buffers_.emplace_back(wire.data(), wire.size());
  }
  connection_->async_write(write_buffers_,
                           [self = shared_from_this()](const boost::system::error_code& ec,
                                                       std::size_t) { self->on_write(ec); });
}

void H1Session::on_write(const boost::system::error_code& ec) {
  writing_.clear();
  write_buffers_.clear();
  if (ec) {
    fail(ec, "write");
    return;
  }
  if (close_after_write_) {
    closed_ = true;
    deadline_.stop();
    connection_->linger_close(shared_from_this(),
                              std::min(kMaxLinger, context_->options.read_timeout));
    return;
  }
  if (!parser_ || !parser_->got_some()) {
    deadline_.extend();  // the wait for the next request starts now
  }
  advance();
}

// Spares a connection whose client waits for a handler; drops one that is idle, too slow to
// send its request, or not reading its responses.
bool H1Session::on_deadline() {
  if (closed_) {
    return false;
  }
  const bool client_owes_bytes =
      !pipeline_full() && (input_.size() > 0 || (parser_ && parser_->got_some()));
  if (awaiting_handler_ > 0 && writing_.empty() && !client_owes_bytes) {
    return true;
  }
  log::debug(kLogTarget, "Closing HTTP/1.1 connection from {} after the read time-out",
             connection_->remote_address());
  close();
  return false;
}

void H1Session::fail(const boost::system::error_code& ec, std::string_view what) {
  if (!is_harmless_connection_error(ec)) {
    log::debug(kLogTarget, "HTTP/1.1 connection from {}: {} failed: {}",
               connection_->remote_address(), what, ec.message());
  }
  close();
}

void H1Session::close() {
  closed_ = true;
  deadline_.stop();
  connection_->close();
}

}  // namespace zv::service::httpd
