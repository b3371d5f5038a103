// A stand-alone server for the HTTP benchmark: the service's HTTP server answering every request
// like the framework's status endpoint ("<html></html>", text/html). Prints its port and its
// process id, then serves until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/src/httpd/transport/http_server.hpp"
#include "service/src/httpd/transport/tls_settings.hpp"

namespace {

using zv::service::httpd::HttpResponse;
using zv::service::httpd::HttpServer;
using zv::service::httpd::HttpServerOptions;

// Reads "--name value" options; unknown ones stop the program.
bool parse_options(int argc, char** argv, HttpServerOptions& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(value));
    } else if (name == "--threads") {
      options.io_threads = static_cast<unsigned>(std::atoi(value));
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return false;
    }
  }
  return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  HttpServerOptions options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--host H] [--port P] [--threads N]\n", argv[0]);
    return 2;
  }
  auto server = HttpServer::bind(options, [](auto, auto responder) {
    responder(HttpResponse::with_body(200, "text/html; charset=utf-8", "<html></html>"));
  });
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().debug().c_str());
    return 1;
  }
  std::printf("port %u pid %d\n", (*server)->port(), static_cast<int>(getpid()));
  std::fflush(stdout);
  const auto outcome = (*server)->run();
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().debug().c_str());
    return 1;
  }
  return 0;
}
