#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "crdb/src/request/elemental_value.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace zv::crdb {

// FoldKind: the kinds of aggregate the query server computes; the lower-case display names are
// the wire names, both in fold arrays and in the `op` of an answer's column descriptions.
enum class FoldKind : std::uint8_t {
  Distribution,
  Bin,
  Unique,
  Histogram,
  Sum,
  Range,
  Count,
  Head,
  Tail,
  Object,
  First,
  Last,
  Mean,
  Min,
  Max,
};

inline constexpr std::array<std::string_view, 15> fold_display_names = {
    "Distribution", "Bin",    "Unique", "Histogram", "Sum",  "Range", "Count", "Head",
    "Tail",         "Object", "First",  "Last",      "Mean", "Min",   "Max"};
inline constexpr std::array<std::string_view, 15> fold_wire_names = {
    "distribution", "bin",    "unique", "histogram", "sum",  "range", "count", "head",
    "tail",         "object", "first",  "last",      "mean", "min",   "max"};

std::string_view display_name(FoldKind kind);
std::string_view wire_name(FoldKind kind);
// The kind whose wire name is exactly `name` (case-sensitive).
std::optional<FoldKind> fold_kind_from_wire(std::string_view name);

// DistributionFold: the parameters of a distribution, the number of distinct values to report.
struct DistributionFold {
  std::optional<std::uint64_t> limit;
  bool operator==(const DistributionFold&) const = default;
};

// BinFold: the parameters of a bin fold; on the wire they form a prefix (granularity, start,
// end), so a start needs a granularity and an end needs a start.
struct BinFold {
  std::optional<std::uint64_t> granularity;
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  bool operator==(const BinFold&) const = default;
};

// FoldTryFromError: why an array of elements is not a valid fold.
struct FoldTryFromError {
  // InvalidTypeExpectedInt: a parameter position holds text where an integer is required.
  struct InvalidTypeExpectedInt {
    std::string found;
    std::string message;
    bool operator==(const InvalidTypeExpectedInt&) const = default;
  };
  // InvalidLength: the array has the wrong number of elements.
  struct InvalidLength {
    std::size_t length;
    std::string message;
    bool operator==(const InvalidLength&) const = default;
  };
  // UnknownVariant: the first element names no fold kind.
  struct UnknownVariant {
    std::string name;
    bool operator==(const UnknownVariant&) const = default;
  };

  std::variant<InvalidTypeExpectedInt, InvalidLength, UnknownVariant> cause;

  std::string message() const;
  // The same fault as the JSON reader's invalid-type, invalid-length or unknown-variant error.
  json::ReadError to_read_error() const;
  bool operator==(const FoldTryFromError&) const = default;
};

// Parameter `index` of a fold array: absent past the end, else it must be an integer; `what`
// names the parameter in the error.
std::expected<std::optional<std::uint64_t>, FoldTryFromError> get_element_as_u64(
    std::span<const ElementalValue> elements, std::size_t index, std::string_view what);

// Fold: one aggregate wanted for a column, such as `["count"]` or `["bin",60,0,3600]`. The kind
// and its parameters always agree: only Distribution and Bin carry parameters.
class Fold {
 public:
  explicit Fold(FoldKind kind);  // Distribution and Bin get empty parameters
  Fold(DistributionFold distribution) : kind_(FoldKind::Distribution), params_(distribution) {}
  Fold(BinFold bin) : kind_(FoldKind::Bin), params_(bin) {}

  // Checks the elements of a fold array (its first element names the kind).
  static std::expected<Fold, FoldTryFromError> try_from(std::span<const ElementalValue> elements);

  FoldKind kind() const { return kind_; }
  const DistributionFold* distribution() const { return std::get_if<DistributionFold>(&params_); }
  const BinFold* bin() const { return std::get_if<BinFold>(&params_); }
  std::string_view display_name() const { return crdb::display_name(kind_); }

  // The wire array; fails when bin parameters do not form a prefix.
  Result<nlohmann::ordered_json> to_json() const;

  bool operator==(const Fold&) const = default;

 private:
  FoldKind kind_;
  std::variant<std::monostate, DistributionFold, BinFold> params_;
};

// Reads a fold array; a fault of the fold is reported as the reader's own error kind.
json::ReadResult<Fold> read_fold(const json::Json& value);

}  // namespace zv::crdb
