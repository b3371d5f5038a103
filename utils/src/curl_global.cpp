/*
 * Runs libcurl's process-wide initialisation once through std::call_once, and stops the process if
 * it fails.
 */
#include "utils/src/curl_global.hpp"

#include <mutex>

#include "utils/src/error.hpp"

#include <curl/curl.h>

namespace zv::utils {

void init_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      fatal("Unable to initialise libcurl");
    }
  });
}

}  // namespace zv::utils
