#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/transport/connection.hpp"
#include "service/src/httpd/transport/h1_request_parser.hpp"
#include "service/src/httpd/transport/h1_response.hpp"
#include "service/src/httpd/transport/read_deadline.hpp"
#include "service/src/httpd/transport/session_context.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace zv::service::httpd {

// H1Session: serves HTTP/1.1 on one connection: keep-alive, pipelined requests answered in
// order (at most `max_pipelined` read ahead of their responses), a deadline on every request,
// the body limit, and 400 for what cannot be parsed. Kept alive by its pending I/O and by the
// responders of its requests.
class H1Session : public std::enable_shared_from_this<H1Session> {
 public:
  // `received`: bytes already read from the connection (while telling the protocol).
  H1Session(std::unique_ptr<Connection> connection, std::shared_ptr<const SessionContext> context,
            std::string_view received);

  void start();
  const Executor& executor() const { return connection_->executor(); }
  // The response to request `id`; on the connection's I/O context.
  void complete(std::uint64_t id, HttpResponse response);

 private:
  // Exchange: one request's place in the response order and, once known, its wire response.
  struct Exchange {
    std::uint64_t id = 0;
    bool ready = false;
    H1ResponseFraming framing;
    std::string wire;
  };

  void advance();
  void parse_buffered();
  bool parse_one();
  void dispatch();
  void queue_ready(std::string wire, bool keep_alive);
  void answer_bad_request(const boost::system::error_code& ec);
  void send_continue_if_expected();
  void do_read();
  void on_read(const boost::system::error_code& ec, std::size_t n);
  void do_write();
  void on_write(const boost::system::error_code& ec);
  bool on_deadline();
  void fail(const boost::system::error_code& ec, std::string_view what);
  void close();
  bool pipeline_full() const { return exchanges_.size() >= context_->options.max_pipelined; }

  std::unique_ptr<Connection> connection_;
  std::shared_ptr<const SessionContext> context_;
  ReadDeadline deadline_;
  boost::beast::flat_buffer input_;
  std::optional<H1RequestParser> parser_;
  bool continue_sent_ = false;
  std::deque<Exchange> exchanges_;
  std::uint64_t next_id_ = 0;
  std::size_t awaiting_handler_ = 0;
  std::vector<std::string> writing_;
  std::vector<boost::asio::const_buffer> write_buffers_;
  bool reading_ = false;
  bool parsing_ = false;
  bool peer_closed_ = false;
  bool no_more_requests_ = false;  // the last request was read (or the client left)
  bool close_after_write_ = false;
  bool closed_ = false;
};

}  // namespace zv::service::httpd
