#pragma once

namespace zv::utils::random_helpers {

// A number drawn uniformly from [low, high] with the calling thread's own generator.
// `low` greater than `high` is a programming error and stops the process.
double uniform_inclusive(double low, double high);

}  // namespace zv::utils::random_helpers
