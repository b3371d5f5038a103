// Fuzzes the HTTP/1.1 server's request parser with pipelined requests as they come off the
// wire: once whole, once cut into pieces of a few bytes (chosen by the input's first two
// bytes), fed the way the server's session feeds it (what is left is given again with the next
// piece). Both must parse the same requests and end the same way, except that a malformed head
// may be refused only once it is complete when it comes in pieces (the parser then waits for
// its end, where the whole input shows the fault at once). No request holds more body than the
// limit, and a head that declares more than the limit is never left waiting for its body (which
// would have the server send 100 Continue).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "service/src/httpd/transport/h1_request_parser.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

namespace {

namespace http = boost::beast::http;
using zv::service::httpd::H1RequestParser;
using zv::service::httpd::HttpRequest;

// Small limits, so that short inputs reach them.
constexpr std::size_t kHeaderLimit = 512;
constexpr std::size_t kBodyLimit = 64;

// Parsed: what the server's session takes from one parsed request.
struct Parsed {
  HttpRequest request;
  bool keep_alive = false;
  int version = 0;

  std::string describe() const {
    std::string text = fmt::format("{} {}?{} v{} keep_alive={} overflowed={} body={:?}\n",
                                   request.method, request.path, request.query, version, keep_alive,
                                   request.body_overflowed, request.body);
    for (const auto& [name, value] : request.headers) {
      text += fmt::format("  {:?}: {:?}\n", name, value);
    }
    return text;
  }
};

// Outcome: the requests in order, then how the input ended.
struct Outcome {
  std::vector<Parsed> requests;
  std::string end;  // "closed", "complete", "incomplete" or "error: <what>"

  std::string describe() const {
    std::string text;
    for (const Parsed& parsed : requests) {
      text += parsed.describe();
    }
    return text + "end: " + end + "\n";
  }
  bool refused() const { return end.starts_with("error: "); }
  bool waiting() const { return end == "incomplete"; }
};

bool same_course(const Outcome& whole, const Outcome& pieces) {
  std::string whole_requests;
  std::string pieces_requests;
  for (const Parsed& parsed : whole.requests) {
    whole_requests += parsed.describe();
  }
  for (const Parsed& parsed : pieces.requests) {
    pieces_requests += parsed.describe();
  }
  if (whole_requests != pieces_requests) {
    return false;
  }
  const bool refused_or_waiting =
      (whole.refused() || whole.waiting()) && (pieces.refused() || pieces.waiting());
  return whole.end == pieces.end || refused_or_waiting;
}

// Feeds pieces of the wire to one parser after another, as the session does.
class Feeder {
 public:
  // False once the connection would be closed.
  bool feed(std::string_view piece) {
    buffer_.append(piece);
    while (!buffer_.empty()) {
      if (!parser_) {
        parser_.emplace(kHeaderLimit, kBodyLimit);
      }
      boost::system::error_code ec;
      const std::size_t used = parser_->put(boost::asio::buffer(buffer_), ec);
      buffer_.erase(0, used);
      if (ec == http::error::body_limit || (!ec && parser_->is_done())) {
        if (!take_request()) {
          return false;
        }
        continue;
      }
      if (ec && ec != http::error::need_more) {
        outcome_.end = "error: " + ec.message();
        return false;
      }
      check_no_continue_for_a_refused_body();
      if (ec || used == 0) {
        return true;  // waits for more input
      }
    }
    return true;
  }

  Outcome finish() {
    if (outcome_.end.empty()) {
      outcome_.end = parser_ || !buffer_.empty() ? "incomplete" : "complete";
    }
    return std::move(outcome_);
  }

 private:
  bool take_request() {
    Parsed parsed{std::move(parser_->request()), parser_->keep_alive(), parser_->version()};
    if (parsed.request.body.size() > kBodyLimit) {
      zv::fuzz::property_failed("a request holds more body than the limit", parsed.describe());
    }
    const bool keep_alive = parsed.keep_alive && !parsed.request.body_overflowed;
    outcome_.requests.push_back(std::move(parsed));
    parser_.reset();
    if (!keep_alive) {
      outcome_.end = "closed";
    }
    return keep_alive;
  }

  void check_no_continue_for_a_refused_body() const {
    if (!parser_ || !parser_->is_header_done() || !parser_->expects_continue()) {
      return;
    }
    if (const auto declared = parser_->content_length(); declared && *declared > kBodyLimit) {
      zv::fuzz::property_failed("a head declaring too long a body waits for it",
                                std::to_string(*declared));
    }
  }

  std::string buffer_;
  std::optional<H1RequestParser> parser_;
  Outcome outcome_;
};

Outcome parse_whole(std::string_view wire) {
  Feeder feeder;
  feeder.feed(wire);
  return feeder.finish();
}

// Pieces of 1 to 8 bytes, their lengths drawn from a generator seeded by `seed`.
Outcome parse_in_pieces(std::string_view wire, std::uint16_t seed) {
  std::uint32_t state = 0x9E3779B9u ^ seed;
  Feeder feeder;
  while (!wire.empty()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t length = std::min<std::size_t>(1 + state % 8, wire.size());
    if (!feeder.feed(wire.substr(0, length))) {
      break;
    }
    wire.remove_prefix(length);
  }
  return feeder.finish();
}

}  // namespace

void zv::fuzz::fuzz_http1_request(std::string_view input) {
  if (input.size() < 2) {
    return;
  }
  const auto seed = static_cast<std::uint16_t>(static_cast<unsigned char>(input[0]) << 8 |
                                               static_cast<unsigned char>(input[1]));
  const std::string_view wire = input.substr(2);
  const Outcome whole = parse_whole(wire);
  const Outcome pieces = parse_in_pieces(wire, seed);
  if (!same_course(whole, pieces)) {
    property_failed("the requests differ when the input arrives in pieces",
                    "whole:\n" + whole.describe() + "in pieces:\n" + pieces.describe());
  }
}
