#pragma once

namespace zv::circonus {

// Runs curl_global_init once per process. libcurl needs it before any other thread uses
// libcurl, so the reporter calls it before it starts its thread; later calls do nothing.
void init_curl_global();

}  // namespace zv::circonus
