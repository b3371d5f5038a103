#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace zv::service::httpd {

// PathParam: a segment captured by a route's "{name}" segment, percent-decoded.
struct PathParam {
  std::string name;
  std::string value;
};

// The segments of a path; held inline for the usual few so that matching does not allocate.
using PathSegments = boost::container::small_vector<std::string_view, 8>;

// Splits a percent-encoded path at "/", dropping empty segments ("/a//b/" is {"a", "b"}).
PathSegments split_path(std::string_view path);

// RoutePattern: the segments a route answers, such as "alerts/{id}": literal segments match
// exactly (still percent-encoded), "{name}" matches any one segment. The path must end after
// the last segment.
class RoutePattern {
 public:
  // Stops the process on a malformed pattern (a brace that does not enclose a whole segment),
  // since routes are fixed when the program is built.
  explicit RoutePattern(std::string_view pattern);

  // The captured parameters when `segments` match, else nothing. A captured segment that does
  // not decode to UTF-8 text does not match.
  std::optional<std::vector<PathParam>> match(std::span<const std::string_view> segments) const;

  const std::string& text() const { return text_; }

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool is_param = false;
  };

  std::string text_;
  std::vector<Segment> segments_;
};

}  // namespace zv::service::httpd
