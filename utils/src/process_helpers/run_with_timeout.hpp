#pragma once

#include "utils/src/error.hpp"
#include "utils/src/process_helpers/child_process.hpp"
#include "utils/src/process_helpers/command.hpp"
#include "utils/src/process_helpers/exit_status.hpp"
#include "utils/src/time_helpers.hpp"

namespace zv::utils::process_helpers {

// Runs `command` with its standard input on the null device and waits for it at most
// `timeout`: returns its exit status, an error when it cannot be started or watched, or
// SubprocessTimeoutError once it has been killed for running too long. The child is reaped in
// every case. Blocks the calling thread; any number of threads may call it at once. The wait
// ends the moment the child does (through a process descriptor; where the kernel has none, it
// polls at a fifth of the time run so far, at least 10 ms, plus up to 200 ms of jitter).
Result<ExitStatus> run_with_timeout(const Command& command, Duration timeout);

// Ends a child that outlived its time-out: kills it (a failure is logged at error, "Error
// killing child process: " and the reason), polls it once more and returns the error of that
// poll, or else SubprocessTimeoutError. A killed child that does not end at once is reaped in
// the background.
Result<ExitStatus> end_timed_out_child(ChildProcess& child);

}  // namespace zv::utils::process_helpers
