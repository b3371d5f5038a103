#pragma once

#include <string>

namespace zv::service {

// DatabaseConnection: where the SQLite file lives.
struct DatabaseConnection {
  std::string filename;
};

// Database: the "database" settings of the configuration file.
// The connection pool built from these settings on first use is added here.
struct Database {
  std::string client;
  DatabaseConnection connection;
};

}  // namespace zv::service
