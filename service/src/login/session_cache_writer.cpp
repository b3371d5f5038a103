#include "service/src/login/session_cache_writer.hpp"

#include "service/src/service.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::login";

void write_periodically(const std::weak_ptr<const ServiceCore>& weak_service,
                        SessionCacheConfig pacing) {
  while (true) {
    utils::sleep_jitter(pacing.write_interval, pacing.write_jitter);
    const auto service = weak_service.lock();
    if (!service) {
      return;
    }
    if (auto written = service->update_session_cache_file(); !written) {
      log::warn(kTarget, "Failed to update session cache because {}", written.error().debug());
    } else {
      log::info(kTarget, "Updated session cache");
    }
  }
}

}  // namespace

Result<void> spawn_session_cache_writer_thread(const std::shared_ptr<const ServiceCore>& service) {
  // Weak, so that the thread does not keep a service alive that everything else dropped.
  ZV_TRY(utils::spawn_guarded_thread("session cache writer",
                                     [weak_service = std::weak_ptr<const ServiceCore>(service),
                                      pacing = service->framework_config().session_cache] {
                                       write_periodically(weak_service, pacing);
                                     }));
  // Logged here rather than by the thread, so that the line is there once this returns.
  log::info(kTarget, "Session cache writer thread started");
  return {};
}

}  // namespace zv::service
