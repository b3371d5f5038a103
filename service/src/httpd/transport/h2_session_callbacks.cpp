// The nghttp2 callbacks of H2Session: they turn frames into requests and feed response bodies.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "service/src/httpd/transport/h2_session.hpp"

namespace zv::service::httpd {
namespace {

// The view only lasts as long as nghttp2's buffer for this callback, so it must not be kept past
// the callback.
std::string_view as_text(const std::uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// True only for the HEADERS frame that opens a request, not for trailers, so streams are created
// and filled only from a request's head.
bool is_request_headers(const nghttp2_frame* frame) {
  return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
}

// HPACK's accounting: 32 bytes of overhead per field.
constexpr std::size_t kFieldOverhead = 32;

// A content-length above `limit`; nghttp2 has already refused values that are not numbers, and
// one too large for 64 bits is above any limit.
bool declares_more_than(std::string_view content_length, std::size_t limit) {
  // Example with a limit of 1024: "2048" parses to 2048 and counts as more; a 20-digit value
  // overflows 64 bits, from_chars reports result_out_of_range, and it counts as more too; any
  // other parse result counts as not more.
  std::uint64_t declared = 0;
  const auto [end, error] = std::from_chars(
      content_length.data(), content_length.data() + content_length.size(), declared);
  return error == std::errc::result_out_of_range || (error == std::errc() && declared > limit);
}

}  // namespace

const nghttp2_session_callbacks* H2Session::callbacks() {
  // Built once on first use as a function-local static and shared by every session; each callback
  // finds its session through the user-data pointer.
  static const auto* const table = [] {
    nghttp2_session_callbacks* built = nullptr;
    if (nghttp2_session_callbacks_new(&built) != 0) {
      return built;
    }
    nghttp2_session_callbacks_set_on_begin_headers_callback(built, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(built, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(built, &on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(built, &on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(built, &on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(built, &on_stream_close);
    return built;
  }();
  return table;
}

int H2Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  if (is_request_headers(frame)) {
    // try_emplace leaves an existing entry as it is, so a repeated begin on the same id does not
    // reset its Stream.
    static_cast<H2Session*>(self)->streams_.try_emplace(frame->hd.stream_id);
  }
  return 0;
}

int H2Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t, void* self) {
  auto* session = static_cast<H2Session*>(self);
  Stream* stream = session->find_stream(frame->hd.stream_id);
  if (!is_request_headers(frame) || !stream) {
    return 0;  // trailers are not kept
  }
  stream->head_bytes += name_length + value_length + kFieldOverhead;
  if (stream->head_bytes > session->context_->options.header_limit) {
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets this stream only
  }
  const std::string_view key = as_text(name, name_length);
  const std::string_view text = as_text(value, value_length);
  HttpRequest& request = stream->request;
  if (key == ":method") {
    request.method = text;
    stream->head_request = text == "HEAD";
  } else if (key == ":path") {
    // Splits at the first '?': "/a?b=1?c" gives path "/a" and query "b=1?c"; with no '?', the
    // whole text is the path and the query is empty.
    const auto question = text.find('?');
    request.path = text.substr(0, question);
    request.query = question == std::string_view::npos ? "" : text.substr(question + 1);
  } else if (key == ":authority") {
    stream->authority = text;
  } else if (!key.starts_with(':')) {
    if (key == "content-length" &&
        declares_more_than(text, session->context_->options.body_limit)) {
      // Only flagged here: the early answer comes from refuse_declared_overflow once the whole
      // head has been received, so the handler sees every header.
      stream->request.body_overflowed = true;
    }
    request.headers.emplace_back(key, text);
  }
  return 0;
}

int H2Session::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                             const std::uint8_t* data, std::size_t length, void* self) {
  auto* session = static_cast<H2Session*>(self);
  Stream* stream = session->find_stream(stream_id);
  if (!stream || stream->dispatched) {
    return 0;  // the rest of an overflowing body
  }
  std::string& body = stream->request.body;
  const std::size_t limit = session->context_->options.body_limit;
  // Takes at most limit + 1 - size bytes, which caps the body one byte past the limit; with a
  // limit of 1024, 1000 bytes held and a 100-byte chunk, 25 are taken, the body reaches 1025 and
  // the request is dispatched flagged.
  const std::size_t taken = std::min(length, limit + 1 - body.size());
  body.append(reinterpret_cast<const char*>(data), taken);
  if (body.size() > limit) {
    stream->request.body_overflowed = true;
    stream->refuse_rest_of_body = true;
    session->dispatch(stream_id, *stream);
  }
  return 0;
}

int H2Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto* session = static_cast<H2Session*>(self);
  const bool request_part = frame->hd.type == NGHTTP2_DATA || is_request_headers(frame);
  // Checked before END_STREAM, so a head declaring too much is answered even while its DATA frames
  // are still to come.
  if (is_request_headers(frame)) {
    session->refuse_declared_overflow(frame->hd.stream_id);
  }
  if (!request_part || !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    return 0;
  }
  Stream* stream = session->find_stream(frame->hd.stream_id);
  if (stream && !stream->dispatched) {
    // The request is complete, so no upload remains to refuse, and its response ends the stream
    // without RST_STREAM.
    stream->refuse_rest_of_body = false;
    session->dispatch(frame->hd.stream_id, *stream);
  } else if (stream) {
    stream->refuse_rest_of_body = false;  // the client finished its upload after all
  }
  return 0;
}

// A request whose head declares a body over the limit is answered before its body arrives; the
// rest of its upload is refused once the answer is out.
void H2Session::refuse_declared_overflow(std::int32_t stream_id) {
  Stream* stream = find_stream(stream_id);
  if (stream && !stream->dispatched && stream->request.body_overflowed) {
    stream->refuse_rest_of_body = true;
    dispatch(stream_id, *stream);
  }
}

// Once the answer to an overflowing request is out, the client is asked to stop its upload.
int H2Session::on_frame_send(nghttp2_session* nghttp2, const nghttp2_frame* frame, void* self) {
  // Only the frame that ends the server's side of the stream (final DATA, or HEADERS without a
  // body) means the whole answer is out; RST_STREAM with NO_ERROR then asks the client to stop
  // uploading without signalling a failure.
  const bool ends_stream = (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) &&
                           (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
  Stream* stream = static_cast<H2Session*>(self)->find_stream(frame->hd.stream_id);
  if (ends_stream && stream && stream->refuse_rest_of_body) {
    nghttp2_submit_rst_stream(nghttp2, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
  }
  return 0;
}

int H2Session::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                               void* self) {
  auto* session = static_cast<H2Session*>(self);
  const auto it = session->streams_.find(stream_id);
  if (it == session->streams_.end()) {
    return 0;
  }
  // awaiting_handler_ counts dispatched requests still waiting for their response; one closed
  // before its answer stops counting, and erasing the Stream means find_stream no longer finds it.
  if (it->second.dispatched && !it->second.answered) {
    --session->awaiting_handler_;  // its response, when it comes, is dropped
  }
  session->streams_.erase(it);
  return 0;
}

ssize_t H2Session::read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* data_flags,
                             nghttp2_data_source* source, void*) {
  // The data source points at the Stream itself, which works because streams_ is node-based and
  // keeps the Stream's address while its response is sent.
  auto* stream = static_cast<Stream*>(source->ptr);
  const std::string& body = stream->response.body;
  // Copies from where the previous call stopped: a 40000-byte body with 16384-byte buffers goes
  // out as 16384, 16384 and 7232 bytes, the last setting EOF; an empty body yields 0 with EOF at
  // once.
  const std::size_t n = std::min(length, body.size() - stream->body_sent);
  std::memcpy(buffer, body.data() + stream->body_sent, n);
  stream->body_sent += n;
  if (stream->body_sent == body.size()) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
  }
  return static_cast<ssize_t>(n);
}

}  // namespace zv::service::httpd
