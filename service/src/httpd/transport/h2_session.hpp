#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/transport/connection.hpp"
#include "service/src/httpd/transport/read_deadline.hpp"
#include "service/src/httpd/transport/session_context.hpp"

#include <nghttp2/nghttp2.h>

namespace zv::service::httpd {

// H2Session: serves HTTP/2 on one connection through an nghttp2 server session, which only
// ever runs on the connection's I/O context. Bodies are bounded like on HTTP/1.1 (an overflowing
// request, or one whose content-length declares too much, is answered at once, then the rest of
// its upload refused with RST_STREAM); broken input ends the connection with GOAWAY. Kept alive by
// its pending I/O and by its responders.
class H2Session : public std::enable_shared_from_this<H2Session> {
 public:
  // `received`: bytes already read from the connection (while telling the protocol).
  H2Session(std::unique_ptr<Connection> connection, std::shared_ptr<const SessionContext> context,
            std::string_view received);
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  void start();
  const Executor& executor() const { return connection_->executor(); }
  // The response to the request on `stream_id`; on the connection's I/O context. Dropped when the
  // client already closed that stream.
  void complete(std::int32_t stream_id, HttpResponse response);

 private:
  // Stream: one request from its first header to the end of its response.
  struct Stream {
    HttpRequest request;
    std::string authority;
    std::size_t head_bytes = 0;
    bool head_request = false;
    bool dispatched = false;
    bool answered = false;
    bool refuse_rest_of_body = false;
    HttpResponse response;
    std::size_t body_sent = 0;
  };

  bool start_nghttp2();
  void feed(const std::uint8_t* data, std::size_t size);
  void do_read();
  void on_read(const boost::system::error_code& ec, std::size_t n);
  void flush();
  void on_write(const boost::system::error_code& ec);
  void dispatch(std::int32_t stream_id, Stream& stream);
  void refuse_declared_overflow(std::int32_t stream_id);
  void submit_response(std::int32_t stream_id, Stream& stream);
  bool on_deadline();
  void fail(const boost::system::error_code& ec, std::string_view what);
  void close();
  Stream* find_stream(std::int32_t stream_id);

  static const nghttp2_session_callbacks* callbacks();
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t flags, void* self);
  static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t length, void* self);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* self);
  static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                           std::size_t length, std::uint32_t* data_flags,
                           nghttp2_data_source* source, void* self);

  std::unique_ptr<Connection> connection_;
  std::shared_ptr<const SessionContext> context_;
  ReadDeadline deadline_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, Stream> streams_;  // node-based: Stream addresses are stable
  std::size_t awaiting_handler_ = 0;
  std::string received_;  // read before this session started
  std::array<std::uint8_t, 16384> read_buffer_;
  std::string output_;   // from nghttp2, waiting for the current write
  std::string writing_;  // being written
  bool reading_ = false;
  bool receiving_ = false;  // inside nghttp2_session_mem_recv: no sending from callbacks
  bool going_away_ = false;
  bool closed_ = false;
};

}  // namespace zv::service::httpd
