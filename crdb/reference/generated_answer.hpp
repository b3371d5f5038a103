#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A synthetic aggregation answer of the shape crash data grouped by fingerprint gives: each
// group holds eleven aggregates (count, mean, max, range, bin, histogram, distribution, first,
// min, unique, sum), about 550 bytes of JSON. The same arguments give the same bytes.
namespace zv::crdb::reference {

std::string generated_answer(std::size_t group_count, std::uint64_t seed = 42);

}  // namespace zv::crdb::reference
