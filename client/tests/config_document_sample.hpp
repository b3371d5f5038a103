#pragma once

#include <string_view>

namespace zv::client {

// A configuration document as query servers write it, every member present and one unknown.
inline constexpr std::string_view kFullDocument = R"({
  "universes": {
    "u1": {
      "projects_ext": [
        {"role": "admin", "name": "p1", "pid": 1, "universe": 10, "owner": 3, "deleted": 0}
      ],
      "projects": ["p1"]
    }
  },
  "universe": {"name": "u1", "id": 10},
  "endpoints": {"http": [{"protocol": "http", "port": 8080}]},
  "workflow": {"href": "https://w/"},
  "storage": {"s3": {"bucket": "b", "region": "r"}},
  "hostname": "qs.example",
  "services": [{"name": "alerts", "endpoint": "/api/alerts"}, {"name": "bare"}],
  "unknown": {"ignored": [1, 2]}
})";

}  // namespace zv::client
