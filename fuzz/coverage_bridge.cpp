// Coverage feedback for libFuzzer from GCC's instrumentation. GCC emits a call to
// __sanitizer_cov_trace_pc in every basic block but has no inline 8-bit counters, which is what
// libFuzzer reads; this bridge hashes the calling block's address into a table of counters and
// registers that table, with a matching table of stand-in PCs, as one instrumented module.
// libFuzzer's own (weakened) __sanitizer_cov_trace_pc gives way to the definition here. The
// integer comparison hooks (-fsanitize-coverage=trace-cmp) go to libFuzzer directly; GCC's
// floating-point ones, which libFuzzer does not know, are accepted and ignored.

#include <cstddef>
#include <cstdint>

// The hooks run in every basic block and must not be instrumented themselves.
#define ZV_UNINSTRUMENTED __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined")))

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
void __sanitizer_cov_pcs_init(const std::uintptr_t* pcs_begin, const std::uintptr_t* pcs_end);
}

namespace {

constexpr std::size_t counter_bits = 16;
constexpr std::size_t counter_count = std::size_t{1} << counter_bits;

// One counter per hashed block address; collisions only merge feedback, never lose a crash.
alignas(64) std::uint8_t counters[counter_count];

// PcTableEntry: libFuzzer's per-counter record of a PC and its flags (1: function entry).
struct PcTableEntry {
  std::uintptr_t pc;
  std::uintptr_t flags;
};
PcTableEntry pc_table[counter_count];

ZV_UNINSTRUMENTED std::size_t counter_index(std::uintptr_t pc) {
  // Fibonacci hashing: the top bits of the product mix every bit of the address.
  return static_cast<std::size_t>((pc * 0x9E3779B97F4A7C15u) >> (64 - counter_bits));
}

// Registered before main(), so that libFuzzer sees the module when it starts.
ZV_UNINSTRUMENTED __attribute__((constructor)) void register_counters() {
  for (std::size_t i = 0; i < counter_count; ++i) {
    pc_table[i] = {i + 1, 0};  // distinct, non-zero stand-ins: the real PCs are hashed away
  }
  __sanitizer_cov_8bit_counters_init(counters, counters + counter_count);
  __sanitizer_cov_pcs_init(&pc_table[0].pc, &pc_table[0].pc + 2 * counter_count);
}

}  // namespace

extern "C" ZV_UNINSTRUMENTED void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint8_t& counter = counters[counter_index(pc)];
  // Saturate: a counter that wrapped to 0 would read as "not reached".
  counter += counter != 0xFF ? 1 : 0;
}

// Floating-point comparisons carry no useful guidance for the readers fuzzed here.
extern "C" ZV_UNINSTRUMENTED void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" ZV_UNINSTRUMENTED void __sanitizer_cov_trace_cmpd(double, double) {}
