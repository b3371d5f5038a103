/*
 * Drives an nghttp2 client session in memory mode over a RawSocket. The submit methods only queue
 * frames in the session; nothing reaches the socket until pump_until runs. pump_until flushes
 * output through send_pending and feeds received bytes to nghttp2_session_mem_recv. That call runs
 * the static callbacks, which recover the client from the user-data pointer and fill streams_ and
 * ping_acks_. Upload bodies are owned by uploads_, keyed by stream id, because the session's data
 * providers read from them.
 */
#include "service/tests/httpd/transport/h2_test_client.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zv::service::httpd::transport_testing {
namespace {

// The nv points at the caller's bytes and copies nothing; the const_cast only satisfies nghttp2's
// non-const field types. Each name and value must outlive the submit call that uses it.
nghttp2_nv field(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

H2TestClient::H2TestClient(std::uint16_t port)
    : socket_(port), authority_("127.0.0.1:" + std::to_string(port)) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
  // `this` is the user data the callbacks cast back to, so the object must stay at one address;
  // copying is deleted in the header.
  const int created = nghttp2_session_client_new(&session_, callbacks, this);
  // The callbacks object is freed before the check, so it does not leak when the constructor
  // throws.
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) {
    throw std::runtime_error("nghttp2_session_client_new failed");
  }
  // Queues an empty SETTINGS frame; it is sent on the first pump, behind the client preface.
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
}

H2TestClient::~H2TestClient() {
  nghttp2_session_del(session_);
}

std::int32_t H2TestClient::submit_get(const std::string& path) {
  const std::vector<nghttp2_nv> fields = {field(":method", "GET"), field(":scheme", "http"),
                                          field(":authority", authority_), field(":path", path)};
  // With no data provider, the request has no body. The result is the new stream id, or a negative
  // nghttp2 error code.
  return nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), nullptr, nullptr);
}

std::int32_t H2TestClient::submit_post(const std::string& path, std::string body,
                                       bool declare_length) {
  std::optional<std::string> length;
  if (declare_length) {
    // For example, a 300,000-byte body gets the field "300000". Without declare_length the server
    // sees no content-length, only DATA frames.
    length = std::to_string(body.size());
  }
  return submit_upload(path, length, std::make_unique<Upload>(Upload{std::move(body)}),
                       &read_upload);
}

std::int32_t H2TestClient::submit_declared_post(const std::string& path, std::uint64_t declared) {
  // The Upload is empty and its reader never sends, so uploaded() stays 0 for this stream.
  return submit_upload(path, std::to_string(declared), std::make_unique<Upload>(),
                       &withhold_upload);
}

std::int32_t H2TestClient::submit_upload(const std::string& path, std::optional<std::string> length,
                                         std::unique_ptr<Upload> upload,
                                         nghttp2_data_source_read_callback read) {
  std::vector<nghttp2_nv> fields = {field(":method", "POST"), field(":scheme", "http"),
                                    field(":authority", authority_), field(":path", path)};
  if (length) {
    fields.push_back(field("content-length", *length));
  }
  nghttp2_data_provider provider{};
  // The raw pointer is taken before ownership moves into uploads_. Moving the unique_ptr keeps the
  // address, and entries are never erased, so it stays valid for the client's lifetime.
  provider.source.ptr = upload.get();
  provider.read_callback = read;
  const std::int32_t stream_id =
      nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), &provider, nullptr);
  uploads_.emplace(stream_id, std::move(upload));
  return stream_id;
}

std::size_t H2TestClient::uploaded(std::int32_t stream_id) const {
  const auto it = uploads_.find(stream_id);
  // Streams with no upload, such as GETs, report 0.
  return it == uploads_.end() ? 0 : it->second->sent;
}

// Keeps the body back for good: the stream's DATA never comes.
ssize_t H2TestClient::withhold_upload(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t,
                                      std::uint32_t*, nghttp2_data_source*, void*) {
  // DEFERRED pauses this stream's data. Nothing here resumes it, so HEADERS go out without
  // END_STREAM.
  return NGHTTP2_ERR_DEFERRED;
}

ssize_t H2TestClient::read_upload(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                                  std::size_t length, std::uint32_t* data_flags,
                                  nghttp2_data_source* source, void*) {
  auto* upload = static_cast<Upload*>(source->ptr);
  // Copies at most what nghttp2 asks for, starting where the last call stopped. A 10-byte body
  // read 4 bytes at a time goes out as 4, 4 and 2, with EOF set on the third call. An empty body
  // returns 0 with EOF on the first call.
  const std::size_t n = std::min(length, upload->body.size() - upload->sent);
  std::memcpy(buffer, upload->body.data() + upload->sent, n);
  upload->sent += n;
  if (upload->sent == upload->body.size()) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
  }
  return static_cast<ssize_t>(n);
}

void H2TestClient::reset_stream(std::int32_t stream_id) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
}

void H2TestClient::ping() {
  nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
}

void H2TestClient::send_pending() {
  for (;;) {
    const std::uint8_t* data = nullptr;
    // Each call hands out the next serialized chunk. 0 means nothing is queued and a negative
    // value is an error; both end the loop.
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n <= 0) {
      return;
    }
    if (!socket_.send(
            std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)))) {
      // Marking the connection ended stops every later pump_until loop at once.
      ended_ = true;
      return;
    }
  }
}

bool H2TestClient::pump_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && !ended_ && std::chrono::steady_clock::now() < deadline) {
    // Flushing before waiting sends new submits, and replies to frames just received, before
    // blocking on the socket.
    send_pending();
    bool closed = false;
    // The 20ms wait bounds how far past the deadline one pump can run.
    const std::string received = socket_.receive(20ms, closed);
    if (closed) {
      ended_ = true;
      break;
    }
    if (!received.empty() &&
        nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(received.data()),
                                 received.size()) < 0) {
      // A negative result means the received bytes broke the protocol, so the connection is
      // treated as ended.
      ended_ = true;
    }
  }
  // Sends what the last receive produced, such as acks, even when the loop stopped on the
  // deadline.
  send_pending();
  // done() is evaluated again here, so a pump that timed out still returns true if the condition
  // now holds.
  return done();
}

int H2TestClient::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                            std::size_t name_length, const std::uint8_t* value,
                            std::size_t value_length, std::uint8_t, void* self) {
  const std::string_view key(reinterpret_cast<const char*>(name), name_length);
  // Only :status is kept; other fields are ignored. operator[] creates the stream's entry on its
  // first header.
  if (key == ":status") {
    static_cast<H2TestClient*>(self)->streams_[frame->hd.stream_id].status =
        std::stoi(std::string(reinterpret_cast<const char*>(value), value_length));
  }
  return 0;
}

int H2TestClient::on_data(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                          const std::uint8_t* data, std::size_t length, void* self) {
  static_cast<H2TestClient*>(self)->streams_[stream_id].body.append(
      reinterpret_cast<const char*>(data), length);
  return 0;
}

int H2TestClient::on_frame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  // Only PINGs carrying the ACK flag count, which are the server's replies to ping().
  if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK)) {
    static_cast<H2TestClient*>(self)->ping_acks_ += 1;
  }
  return 0;
}

int H2TestClient::on_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                           void* self) {
  StreamResult& result = static_cast<H2TestClient*>(self)->streams_[stream_id];
  // An error code of 0 is NO_ERROR, a normal end. Any other value comes from RST_STREAM or the
  // session.
  result.closed = true;
  result.error_code = error_code;
  return 0;
}

}  // namespace zv::service::httpd::transport_testing
