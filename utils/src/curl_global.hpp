#pragma once

namespace zv::utils {

// Runs curl_global_init once per process. libcurl needs it before any other thread uses
// libcurl, so every user calls it before it starts threads or builds handles; later calls do
// nothing.
void init_curl_global();

}  // namespace zv::utils
