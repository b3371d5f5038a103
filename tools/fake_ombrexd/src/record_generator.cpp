/*
 * Generates deterministic synthetic crash rows as dictionary codes. The constructor interns every
 * text value once into the table's dictionaries and keeps only the codes. generate() walks each
 * second of a window, asks in_second() how many base and burst records fall in it, and has
 * make_row() fill each record from the splitmix state. count() predicts generate()'s total from
 * the same floor formula without drawing anything. Every row made advances the single state_, so
 * the sequence of calls fixes the output.
 */
#include "tools/fake_ombrexd/src/record_generator.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

// Adds a fixed increment to the state and scrambles the new value by shifts and multiplies, so the
// state alone determines every later output.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t value = (state += 0x9e3779b97f4a7c15ULL);
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

std::uint64_t hash_text(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, stable across platforms
  for (const char c : text) {
    // The cast to unsigned char makes bytes above 127 hash the same whether char is signed or not.
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  return hash;
}

// A 64-digit hexadecimal fingerprint, fixed for the error type and the number.
std::string fingerprint(std::string_view error_type, std::uint32_t number) {
  // Seeding with the type's hash XOR the number gives each (type, number) pair its own sequence;
  // four draws of 16 zero-padded hex digits make the 64 digits.
  std::uint64_t state = hash_text(error_type) ^ number;
  std::string text;
  for (int part = 0; part < 4; ++part) {
    text += fmt::format("{:016x}", splitmix(state));
  }
  return text;
}

std::vector<std::uint32_t> intern_all(StringDictionary& dictionary,
                                      const std::vector<std::string>& values) {
  std::vector<std::uint32_t> codes;
  for (const std::string& value : values) {
    codes.push_back(dictionary.intern(value));
  }
  return codes;
}

}  // namespace

RecordGenerator::RecordGenerator(const GeneratorSettings& settings, std::uint64_t seed,
                                 std::uint64_t now, CrashTable& table)
    : state_(seed),
      memory_min_(settings.memory_min),
      memory_span_(settings.memory_max - settings.memory_min) {
  // type_names starts as the described types; burst types not among them are appended below, so
  // their indices come after the weighted ones and weighted_error_type() never picks them.
  std::vector<std::string> type_names = settings.error_types;
  double total = 0;
  // Type i weighs 1/(i+1): with three types the running totals are 1, 1.5 and 1.833, so the first
  // type gets about 55% of the base records.
  for (std::size_t index = 0; index < settings.error_types.size(); ++index) {
    total += 1.0 / static_cast<double>(index + 1);  // the first types are the most frequent
    cumulative_weights_.push_back(total);
  }
  for (const BurstSettings& burst : settings.bursts) {
    auto found = std::ranges::find(type_names, burst.error_type);
    if (found == type_names.end()) {
      found = type_names.insert(type_names.end(), burst.error_type);
    }
    // Relative burst starts are resolved once here against the `now` given to the constructor; the
    // end is begin plus duration.
    const std::uint64_t begin = burst.start.resolve(now);
    bursts_.push_back({static_cast<std::size_t>(found - type_names.begin()), begin,
                       begin + burst.duration, burst.rate});
  }
  // error_types_ and fingerprints_ are both built from type_names in the same sequence, so one
  // type index selects both its code and its fingerprint list.
  error_types_ = intern_all(table.dictionary(StringColumnId::ErrorType), type_names);
  for (const std::string& type : type_names) {
    std::vector<std::string> prints;
    for (std::uint32_t number = 0; number < settings.fingerprints_per_error_type; ++number) {
      prints.push_back(fingerprint(type, number));
    }
    fingerprints_.push_back(intern_all(table.dictionary(StringColumnId::Fingerprint), prints));
  }
  applications_ = intern_all(table.dictionary(StringColumnId::Application), settings.applications);
  versions_ = intern_all(table.dictionary(StringColumnId::Version), settings.versions);
  std::vector<std::string> host_names;
  for (std::uint32_t host = 1; host <= settings.hosts; ++host) {
    // Hosts are numbered from 1 and padded to two digits: host-01, host-02 and so on.
    host_names.push_back(fmt::format("host-{:02}", host));
  }
  hosts_ = intern_all(table.dictionary(StringColumnId::Hostname), host_names);
}

std::vector<EncodedRow> RecordGenerator::generate(std::uint64_t from, std::uint64_t to, double rate,
                                                  std::uint64_t origin) {
  std::vector<EncodedRow> rows;
  // Reserving count()'s total avoids regrowth; that total only matches because count() uses the
  // same floor formula as in_second().
  rows.reserve(count(from, to, rate, origin));
  for (std::uint64_t second = from; second < to; ++second) {
    for (std::uint64_t n = in_second(second, rate, origin); n > 0; --n) {
      // A second's base records come before its burst records, and bursts follow their settings
      // sequence; the rows therefore keep non-decreasing timestamps.
      rows.push_back(make_row(second, weighted_error_type()));
    }
    for (const Burst& burst : bursts_) {
      if (second >= burst.begin && second < burst.end) {
        // A burst counts from its own begin, so its first second gets floor(rate) records whatever
        // the base origin is.
        for (std::uint64_t n = in_second(second, burst.rate, burst.begin); n > 0; --n) {
          rows.push_back(make_row(second, burst.error_type));
        }
      }
    }
  }
  return rows;
}

std::uint64_t RecordGenerator::count(std::uint64_t from, std::uint64_t to, double rate,
                                     std::uint64_t origin) const {
  if (from >= to) {
    return 0;
  }
  const auto total = [](std::uint64_t begin, std::uint64_t end, double per_second,
                        std::uint64_t start) -> std::uint64_t {
    // The per-second counts telescope: the records of [begin, end) from `start`.
    const auto upto = [&](std::uint64_t second) {
      // Seconds at or before the start contribute nothing, matching in_second(), which returns 0
      // before its origin.
      return second <= start ? 0.0 : std::floor(static_cast<double>(second - start) * per_second);
    };
    // An empty or inverted range, such as a burst lying outside the window once clamped, gives 0
    // instead of a wrapped unsigned difference.
    return end <= begin ? 0 : static_cast<std::uint64_t>(upto(end) - upto(begin));
  };
  std::uint64_t rows = total(from, to, rate, origin);
  for (const Burst& burst : bursts_) {
    // Each burst is clamped to the window before its records are counted.
    rows += total(std::max(from, burst.begin), std::min(to, burst.end), burst.rate, burst.begin);
  }
  return rows;
}

std::uint64_t RecordGenerator::in_second(std::uint64_t second, double rate, std::uint64_t origin) {
  if (second < origin) {
    return 0;
  }
  const auto offset = static_cast<double>(second - origin);
  // This is a difference of floored running totals: rate 2.5 from origin 0 gives 2 in second 0
  // (floor 2.5 − 0) and 3 in second 1 (floor 5 − floor 2.5); rate 0.5 gives 0, 1, 0, 1.
  return static_cast<std::uint64_t>(std::floor((offset + 1) * rate) - std::floor(offset * rate));
}

std::uint64_t RecordGenerator::next() {
  return splitmix(state_);
}

std::size_t RecordGenerator::weighted_error_type() {
  // The top 53 bits scaled by 2^-53 give a uniform value in [0, 1), which is then stretched to the
  // sum of the weights.
  const double point = static_cast<double>(next() >> 11) * 0x1.0p-53 * cumulative_weights_.back();
  // upper_bound finds the first running total above the point: with totals 1, 1.5 and 1.833, a
  // point of 1.2 selects type 1.
  const auto found = std::ranges::upper_bound(cumulative_weights_, point);
  // The clamp keeps the index among the described types should the point reach the last total.
  return std::min<std::size_t>(found - cumulative_weights_.begin(), cumulative_weights_.size() - 1);
}

EncodedRow RecordGenerator::make_row(std::uint64_t second, std::size_t error_type) {
  EncodedRow row{.timestamp = second};
  const auto& prints = fingerprints_[error_type];
  row.codes[static_cast<std::size_t>(StringColumnId::ErrorType)] = error_types_[error_type];
  // The draws happen in a fixed sequence: fingerprint, application, version, host, memory.
  // Reordering them changes every row generated for the same seed.
  row.codes[static_cast<std::size_t>(StringColumnId::Fingerprint)] = prints[below(prints.size())];
  row.codes[static_cast<std::size_t>(StringColumnId::Application)] =
      applications_[below(applications_.size())];
  row.codes[static_cast<std::size_t>(StringColumnId::Version)] = versions_[below(versions_.size())];
  row.codes[static_cast<std::size_t>(StringColumnId::Hostname)] = hosts_[below(hosts_.size())];
  // below(span + 1) yields 0..span, so memory lies in [min, max] inclusive.
  row.memory_used = memory_min_ + below(memory_span_ + 1);  // the maximum is below kUnsetInt
  return row;
}

}  // namespace zv::fake_ombrexd
