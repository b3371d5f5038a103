#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// The resume point recorded for the universe in `resume`, none when it has not handed out
// anything yet.
template <class Points>
std::optional<typename Points::mapped_type> resume_point_of(const Points& resume,
                                                            const typename Points::key_type& key) {
  if (const auto it = resume.find(key); it != resume.end()) {
    return it->second;
  }
  return std::nullopt;
}

// The first item a universe hands out after its resume point `from` that is not in flight,
// whatever the database: `probe(from)` answers (as a zv::Result) the universe's first due item
// after `from`, wrapping to its first one (from every point when `from` is absent), or none
// when nothing of it is due; `key_of(item)` is what `excluded` holds. Excluded items are stepped
// over one probe each; coming back to the first one seen means every due item of the universe
// is excluded.
template <class Point, class Probe, class KeyOf, class Excluded>
zv::Result<std::optional<Point>> next_not_excluded(std::optional<Point> from, Probe&& probe,
                                                   KeyOf&& key_of, const Excluded& excluded) {
  using Key = std::remove_cvref_t<std::invoke_result_t<KeyOf&, const Point&>>;
  std::optional<Key> first_excluded;
  while (true) {
    std::optional<Point> found = ZV_TRY(probe(from));
    if (!found) {
      return std::nullopt;
    }
    const Key& key = key_of(*found);
    if (!excluded.contains(key)) {
      return found;
    }
    if (first_excluded == key) {
      return std::nullopt;
    }
    if (!first_excluded) {
      first_excluded = key;
    }
    from = std::move(found);
  }
}

}  // namespace zanvil::alerts::store
