#include "circonus/src/registered_metric.hpp"

#include <algorithm>
#include <mutex>

namespace zv::circonus {
namespace {

// Constant-initialised, so registrars in other files may link themselves in during their own
// static initialisation, whatever order the files are initialised in.
constinit std::mutex list_mutex;
constinit const MetricsRegistrar* list_head = nullptr;

}  // namespace

// Links in at the front: a registrar is never written after its construction, so it may be
// declared const.
MetricsRegistrar::MetricsRegistrar(RegisteredMetric record) : record_(record) {
  std::lock_guard lock(list_mutex);
  next_ = list_head;
  list_head = this;
}

std::vector<RegisteredMetric> MetricsRegistrar::linked_records() {
  std::vector<RegisteredMetric> records;
  {
    std::lock_guard lock(list_mutex);
    for (const MetricsRegistrar* registrar = list_head; registrar != nullptr;
         registrar = registrar->next_) {
      records.push_back(registrar->record_);
    }
  }
  std::ranges::reverse(records);
  return records;
}

}  // namespace zv::circonus
