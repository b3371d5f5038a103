#include <utility>

#include "tools/fake_ombrexd/src/description.hpp"

namespace zv::fake_ombrexd {
namespace {

// The built-in description: one demo universe with two projects and two users, a deleted
// universe (so that logins see a deleted configuration object), a day of data with a recent
// burst of out-of-memory errors, and a trickle of new records while the server runs. Its
// workflow href is this server itself, which sends the alert links on to the service's console.
constexpr std::string_view kDemoDescription = R"({
  "hostname": "fake-ombrexd.local",
  "workflow": {"href": "/"},
  "universes": [
    {"id": 1, "name": "demo", "projects": [
      {"pid": 1, "name": "backend", "owner": 1,
       "tokens": [{"id": "demo-backend-submit"}],
       "api_tokens": [{"id": "demo-backend-api", "capabilities": "query", "metadata": {"note": "demo"}}],
       "watchers": [{"name": "ops-workflow", "event_type": "alert", "action": "workflow",
                     "action_type": "workflow", "settings": {"path": "/bin/true"}}],
       "deduplication": [{"name": "default", "id": 1, "enabled": 1, "rules": "[]", "priority": 0}],
       "deduplication_settings": {"version": 1}},
      {"pid": 2, "name": "frontend", "owner": 2,
       "watchers": [{"name": "frontend-workflow", "event_type": "alert", "action": "workflow",
                     "action_type": "workflow", "settings": {"path": "/bin/true"}}]}
    ]},
    {"id": 2, "name": "archive", "deleted": true, "projects": [
      {"pid": 3, "name": "legacy", "owner": 1, "deleted": true}
    ]}
  ],
  "users": [
    {"id": 1, "name": "ada", "universe": "demo", "tokens": ["demo-token-ada"]},
    {"id": 2, "name": "bob", "universe": "demo", "tokens": ["demo-token-bob"],
     "access": {"demo": {"frontend": "member"}}}
  ],
  "data": {
    "seed": 1, "start": "now-24h", "end": "now", "rate": 2, "trickle_rate": 1,
    "bursts": [{"error_type": "OutOfMemoryError", "start": "now-30m", "duration": "10m", "rate": 5}]
  },
  "faults": {"delay": "0s", "failure_rate": 0}
}
)";

}  // namespace

std::string_view Description::demo_text() {
  return kDemoDescription;
}

Description Description::demo() {
  auto description = json::read_document(kDemoDescription, Description::read);
  if (!description) {
    fatal("the built-in description does not read: " + description.error().message());
  }
  return std::move(*description);
}

}  // namespace zv::fake_ombrexd
