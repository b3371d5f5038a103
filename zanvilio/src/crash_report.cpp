#include "zanvilio/src/crash_report.hpp"

#include "circonus/src/utf8_text.hpp"

#include <boost/stacktrace.hpp>
#include <fmt/format.h>

namespace zv::zanvilio {
namespace {

constexpr std::string_view kLang = "c++";
constexpr std::string_view kAgent = "zanvilio";
constexpr std::string_view kAgentVersion = "0.0.0";
constexpr std::string_view kMainThread = "main";

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json frame_json(const StackFrame& frame) {
  return {{"funcName", text_or_null(frame.func_name)},
          {"address", text_or_null(frame.address)},
          {"line", text_or_null(frame.line)},
          {"library", text_or_null(frame.library)}};
}

StackFrame resolve(const boost::stacktrace::frame& frame) {
  StackFrame out;
  out.func_name = frame.name();
  out.address = fmt::format("{}", fmt::ptr(frame.address()));
  if (const std::size_t line = frame.source_line(); line != 0) {
    out.line = std::to_string(line);
  }
  if (std::string file = frame.source_file(); !file.empty()) {
    out.library = !circonus::utf8_text::first_invalid_byte(file) ? std::move(file) : std::string();
  }
  return out;
}

}  // namespace

std::vector<StackFrame> capture_stack() {
  std::vector<StackFrame> stack;
  for (const boost::stacktrace::frame& frame : boost::stacktrace::stacktrace()) {
    if (!frame.name().empty()) {
      stack.push_back(resolve(frame));
    }
  }
  return stack;
}

std::string lang_version() {
#if defined(__clang__)
  return fmt::format("{}.{}", __clang_major__, __clang_minor__);
#else
  return fmt::format("{}.{}", __GNUC__, __GNUC_MINOR__);
#endif
}

nlohmann::json build_crash_report(const Attributes& attributes,
                                  const std::vector<StackFrame>& stack, const std::string& uuid,
                                  std::int64_t timestamp) {
  nlohmann::json frames = nlohmann::json::array();
  for (const StackFrame& frame : stack) {
    frames.push_back(frame_json(frame));
  }
  nlohmann::json thread = {{"name", kMainThread}, {"fault", true}, {"stack", std::move(frames)}};
  return {
      {"uuid", uuid},
      {"timestamp", timestamp},
      {"lang", kLang},
      {"langVersion", lang_version()},
      {"agent", kAgent},
      {"agentVersion", kAgentVersion},
      {"mainThread", kMainThread},
      {"annotations", nlohmann::json::object()},
      {"attributes", attributes},
      {"threads", {{kMainThread, std::move(thread)}}},
  };
}

}  // namespace zv::zanvilio
