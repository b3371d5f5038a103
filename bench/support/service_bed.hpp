#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/server.hpp"
#include "alerts/src/store/store.hpp"
#include "service/src/database/database_pool.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"

namespace zv::bench {

// ServiceBedOptions: what a benchmark's test bed is made of.
struct ServiceBedOptions {
  // Names the temporary directory, "zv_bench_<name>_<pid>".
  std::string name;
  // The substitute query server's description (JSON text).
  std::string description;
  // The universes the service is logged in to, each with its project "p".
  std::vector<std::string> universes;
  // Called once the query server runs and before the service starts (for a figure between).
  std::function<void()> server_started;
  // The PostgreSQL database to keep the store in (migrated at start-up); none for a SQLite file
  // in the bed's directory.
  std::optional<std::string> postgresql_url;
};

// ServiceBed: the substitute query server in this process, the alerts service (logging at warn
// level only, since the benchmarks measure the work and not the log) logged in to it, and the
// service's store in a temporary directory that goes with the bed.
class ServiceBed {
 public:
  explicit ServiceBed(ServiceBedOptions options);
  ~ServiceBed();
  ServiceBed(const ServiceBed&) = delete;
  ServiceBed& operator=(const ServiceBed&) = delete;

  const std::shared_ptr<zanvil::alerts::AlertsService>& service() const { return service_; }
  // The running pool of the service's SQLite database (stops the benchmark on PostgreSQL),
  // and the store the program opens on its database.
  const zv::service::DatabasePool& database() const;
  const zanvil::alerts::store::Store& store() const { return store_; }
  std::string url() const { return ombrexd_->url(); }
  const std::optional<std::string>& postgresql_url() const { return postgresql_url_; }
  // The service session's token at the query server.
  const std::string& token() const { return token_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The ids (in /proc/self/task) of the threads the query server started: its I/O and workers.
  const std::set<std::string>& server_threads() const { return server_threads_; }

 private:
  void start_server(std::string_view description);
  void log_in(const std::vector<std::string>& universes);

  std::filesystem::path dir_;
  std::optional<std::string> postgresql_url_;
  std::unique_ptr<zv::fake_ombrexd::FakeServer> ombrexd_;
  std::set<std::string> server_threads_;
  std::shared_ptr<zanvil::alerts::AlertsService> service_;
  std::shared_ptr<const zv::service::DatabasePool> pool_;
  zanvil::alerts::store::Store store_{zanvil::alerts::store::Store::Parts{}};
  std::string token_;
};

}  // namespace zv::bench
