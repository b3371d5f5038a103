#pragma once

#include <functional>
#include <string_view>

namespace zv {

// What fatal() runs before it aborts; by default default_fatal_report. A crash reporter
// installs its own hook and calls the previous one first, so the standard report still comes.
using FatalHook = std::function<void(std::string_view)>;

// Replaces the hook run by fatal(); returns the previous one so that hooks can chain.
FatalHook set_fatal_hook(FatalHook hook);

// Writes "fatal: <message>" to standard error.
void default_fatal_report(std::string_view message);

}  // namespace zv
