#include "zanvilio/src/crash_report.hpp"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "circonus/src/utf8_text.hpp"

#include <backtrace.h>
#include <cxxabi.h>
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

void ignore_error(void*, const char*, int) {}

// Capture and symbolisation through GCC's libbacktrace, which reads the DWARF line tables
// (expanding inlined calls) and the ELF symbol tables of the program and its libraries.
backtrace_state* symboliser() {
  static backtrace_state* const state =
      backtrace_create_state(nullptr, /*threaded=*/1, ignore_error, nullptr);
  return state;
}

std::string demangled(const char* name) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// Symbol: what the ELF symbol table says of a code address.
struct Symbol {
  std::optional<std::string> name;
  std::optional<std::string> address;  // where the symbol starts
};

void take_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t value,
                 std::uintptr_t) {
  if (name != nullptr) {
    auto* found = static_cast<Symbol*>(data);
    found->name = demangled(name);
    found->address = fmt::format("{:#x}", value);
  }
}

Symbol elf_symbol(std::uintptr_t pc) {
  Symbol symbol;
  backtrace_syminfo(symboliser(), pc, take_symbol, ignore_error, &symbol);
  return symbol;
}

std::optional<std::string> source_file(const char* filename) {
  if (filename == nullptr) {
    return std::nullopt;
  }
  std::string file(filename);
  return !circonus::utf8_text::first_invalid_byte(file) ? std::move(file) : std::string();
}

int take_source_symbol(void* data, std::uintptr_t, const char* filename, int line,
                       const char* function) {
  if (function != nullptr) {
    static_cast<std::vector<StackFrame>*>(data)->push_back(
        {.func_name = demangled(function),
         .address = std::nullopt,
         .line = line > 0 ? std::optional(std::to_string(line)) : std::nullopt,
         .library = source_file(filename)});
  }
  return 0;
}

// Appends the entries of one captured frame: one per symbol its code address resolves to, the
// innermost inlined function first and the function that holds the code last. Only that last
// one has an address of its own (where its symbol starts), and is named by its ELF symbol,
// whose name is qualified where the debug information's may not be; inlined ones keep the
// debug information's name and have no address. A frame without either adds nothing.
void resolve(std::uintptr_t pc, std::vector<StackFrame>& stack) {
  std::vector<StackFrame> entries;
  backtrace_pcinfo(symboliser(), pc, take_source_symbol, ignore_error, &entries);
  const Symbol symbol = elf_symbol(pc);
  if (entries.empty()) {
    if (!symbol.name) {
      return;
    }
    entries.emplace_back();
  }
  if (symbol.name) {
    entries.back().func_name = symbol.name;
  }
  entries.back().address = symbol.address;
  stack.insert(stack.end(), std::make_move_iterator(entries.begin()),
               std::make_move_iterator(entries.end()));
}

int take_pc(void* data, std::uintptr_t pc) {
  static_cast<std::vector<std::uintptr_t>*>(data)->push_back(pc);
  return 0;
}

}  // namespace

std::vector<StackFrame> capture_stack() {
  // The walk only gathers code addresses (already pointing into the call, not after it);
  // symbols are looked up once it is done.
  std::vector<std::uintptr_t> pcs;
  backtrace_simple(symboliser(), 0, take_pc, ignore_error, &pcs);
  std::vector<StackFrame> stack;
  for (const std::uintptr_t pc : pcs) {
    resolve(pc, stack);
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
