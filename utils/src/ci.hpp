#pragma once

namespace zv::utils::ci {

// True when _ZANVIL_CTS_ID is set, to any value (empty included): the platform's test
// harness sets it for the processes it runs.
bool is_in_cts();

}  // namespace zv::utils::ci
