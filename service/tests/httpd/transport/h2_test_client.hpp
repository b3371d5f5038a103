#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "service/tests/httpd/transport/transport_test_support.hpp"

#include <nghttp2/nghttp2.h>

namespace zv::service::httpd::transport_testing {

// H2TestClient: an HTTP/2 client with prior knowledge over a RawSocket, driven by an nghttp2
// client session, for what libcurl will not do on purpose (cancel a stream, open many at once).
class H2TestClient {
 public:
  // StreamResult: what came back on one stream.
  struct StreamResult {
    int status = 0;
    std::string body;
    bool closed = false;
    std::uint32_t error_code = 0;
  };

  explicit H2TestClient(std::uint16_t port);
  ~H2TestClient();
  H2TestClient(const H2TestClient&) = delete;
  H2TestClient& operator=(const H2TestClient&) = delete;

  std::int32_t submit_get(const std::string& path);
  // With `declare_length`, the head carries the body's content-length.
  std::int32_t submit_post(const std::string& path, std::string body, bool declare_length = true);
  // A POST whose content-length declares `declared` bytes, of which none is ever sent.
  std::int32_t submit_declared_post(const std::string& path, std::uint64_t declared);
  // DATA bytes sent on `stream_id` so far.
  std::size_t uploaded(std::int32_t stream_id) const;
  void reset_stream(std::int32_t stream_id);
  void ping();
  // Sends what is queued and takes in what arrives until `done` holds, the connection ends or
  // `timeout` passes; returns `done()`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);

  const StreamResult& stream(std::int32_t stream_id) { return streams_[stream_id]; }
  int ping_acks() const { return ping_acks_; }
  bool connection_ended() const { return ended_; }

 private:
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* self);
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                     const std::uint8_t* data, std::size_t length, void* self);
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                      void* self);
  static ssize_t read_upload(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* data_flags,
                             nghttp2_data_source* source, void*);
  static ssize_t withhold_upload(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t,
                                 std::uint32_t*, nghttp2_data_source*, void*);
  // Upload: a request body and how much of it went out.
  struct Upload {
    std::string body;
    std::size_t sent = 0;
  };

  std::int32_t submit_upload(const std::string& path, std::optional<std::string> length,
                             std::unique_ptr<Upload> upload,
                             nghttp2_data_source_read_callback read);
  void send_pending();

  RawSocket socket_;
  nghttp2_session* session_ = nullptr;
  std::string authority_;
  std::map<std::int32_t, StreamResult> streams_;
  std::map<std::int32_t, std::unique_ptr<Upload>> uploads_;
  int ping_acks_ = 0;
  bool ended_ = false;
};

}  // namespace zv::service::httpd::transport_testing
