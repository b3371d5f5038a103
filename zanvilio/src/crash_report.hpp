#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The JSON crash report the service posts about its own fatal errors.
namespace zv::zanvilio {

// StackFrame: one resolved symbol of the failing stack; members the symboliser does not know
// are absent (null in the report).
struct StackFrame {
  std::optional<std::string> func_name;
  // Where the symbol starts, "0x" and lower-case hexadecimal digits; absent for a function
  // inlined into another, which has no address of its own.
  std::optional<std::string> address;
  std::optional<std::string> line;
  std::optional<std::string> library;  // the source file; "" when it is not valid text
  bool operator==(const StackFrame&) const = default;
};

using Attributes = std::map<std::string, std::string>;

// The stack of the calling thread, innermost first: one entry per symbol of each frame (an
// inlined call adds its own, before the function it was inlined into); frames without any
// symbol are left out.
std::vector<StackFrame> capture_stack();

// The compiler's major and minor version, "12.2".
std::string lang_version();

// The whole report: members in key order, the stack labelled "main" whatever thread failed.
nlohmann::json build_crash_report(const Attributes& attributes,
                                  const std::vector<StackFrame>& stack, const std::string& uuid,
                                  std::int64_t timestamp);

}  // namespace zv::zanvilio
