/*
 * Converts fold arrays between their element form and JSON. `try_from` dispatches on the first
 * element: distribution and bin take integer parameters through `get_element_as_u64`, and every
 * other kind must stand alone and is looked up by wire name. `read_fold` first reads the JSON
 * array into elemental values, then turns a `FoldTryFromError` into the JSON reader's own error
 * kind through `to_read_error`. `to_json` writes the wire name followed by whatever parameters are
 * set; for bin, only a prefix of them.
 */
#include "crdb/src/request/fold.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace zv::crdb {
namespace {

using TryFromResult = std::expected<Fold, FoldTryFromError>;

// Wraps a length fault as the failed result that the try_from helpers return.
std::unexpected<FoldTryFromError> invalid_length(std::size_t length, std::string message) {
  return std::unexpected(
      FoldTryFromError{FoldTryFromError::InvalidLength{length, std::move(message)}});
}

// The fold messages start with "expected"; the reader's errors add that word themselves.
std::string_view without_expected(std::string_view message) {
  // The trailing space is part of the prefix, so "expected integer value for bin start" becomes
  // "integer value for bin start".
  constexpr std::string_view prefix = "expected ";
  return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

TryFromResult distribution_from(std::span<const ElementalValue> elements) {
  // The name plus at most one parameter is allowed; for example, `["distribution",10,20]` has size
  // 3 and is reported as "got 2", because size - 1 leaves out the name.
  if (elements.size() >= 3) {
    return invalid_length(
        elements.size(),
        fmt::format("expected no more than one fold element for type 'distribution', got {}",
                    elements.size() - 1));
  }
  // For `["distribution"]`, index 1 is past the end, so the limit is absent; text at index 1 fails
  // with InvalidTypeExpectedInt.
  return Fold(DistributionFold{ZV_TRY(get_element_as_u64(elements, 1, "distribution limit"))});
}

TryFromResult bin_from(std::span<const ElementalValue> elements) {
  // Size 5 or more means more than three parameters after the name.
  if (elements.size() >= 5) {
    return invalid_length(
        elements.size(),
        fmt::format("expected no more than three fold elements for type 'bin', got {}",
                    elements.size() - 1));
  }
  // Parameters are read in order, and the first text parameter's error is returned; for
  // `["bin",60]`, start and end come back absent.
  const auto granularity = ZV_TRY(get_element_as_u64(elements, 1, "bin granularity"));
  const auto start = ZV_TRY(get_element_as_u64(elements, 2, "bin start"));
  const auto end = ZV_TRY(get_element_as_u64(elements, 3, "bin end"));
  return Fold(BinFold{.granularity = granularity, .start = start, .end = end});
}

// Bin parameters are positional, so only a prefix of granularity, start, end can be written.
Result<void> append_bin_parameters(const BinFold& bin, nlohmann::ordered_json& out) {
  // End without start is reported before start without granularity. Arrays read by `try_from`
  // always fill a prefix, so these checks can only fail for a BinFold built directly.
  if (bin.end && !bin.start) {
    return fail("start required if end specified");
  }
  if (bin.start && !bin.granularity) {
    return fail("granularity required if start specified");
  }
  // Once both checks pass, the set parameters are a prefix, so stopping at the first absent one
  // drops nothing; for example, {60, 0, none} writes 60 and then 0.
  for (const auto& parameter : {bin.granularity, bin.start, bin.end}) {
    if (!parameter) {
      break;
    }
    out.push_back(*parameter);
  }
  return {};
}

}  // namespace

std::string_view display_name(FoldKind kind) {
  // The tables list the 15 names in enumerator order, so the enum value is the index.
  return fold_display_names[static_cast<std::size_t>(kind)];
}

std::string_view wire_name(FoldKind kind) {
  return fold_wire_names[static_cast<std::size_t>(kind)];
}

std::optional<FoldKind> fold_kind_from_wire(std::string_view name) {
  // A linear, case-sensitive search over the 15 wire names; the position found is the enum value.
  const auto it = std::ranges::find(fold_wire_names, name);
  if (it == fold_wire_names.end()) {
    return std::nullopt;
  }
  return static_cast<FoldKind>(it - fold_wire_names.begin());
}

std::string FoldTryFromError::message() const {
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        // UnknownVariant stores no message, so one is formed from the name; the other causes carry
        // their own.
        if constexpr (std::is_same_v<C, UnknownVariant>) {
          return fmt::format("unknown fold type '{}'", c.name);
        } else {
          return c.message;
        }
      },
      cause);
}

json::ReadError FoldTryFromError::to_read_error() const {
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, InvalidTypeExpectedInt>) {
          // The found text is turned into a JSON value so that the reader's invalid-type error can
          // show it.
          return json::invalid_type(json::Json(c.found), without_expected(c.message));
        } else if constexpr (std::is_same_v<C, InvalidLength>) {
          return json::invalid_length(c.length, without_expected(c.message));
        } else {
          // The reader's unknown-variant error lists every wire name as an accepted value.
          return json::unknown_variant(c.name, fold_wire_names);
        }
      },
      cause);
}

std::expected<std::optional<std::uint64_t>, FoldTryFromError> get_element_as_u64(
    std::span<const ElementalValue> elements, std::size_t index, std::string_view what) {
  // An index past the end means the parameter was not given, which is not an error.
  if (index >= elements.size()) {
    return std::nullopt;
  }
  // Text is the only element form rejected here; any other element is taken as the integer.
  if (const auto* text = std::get_if<std::string>(&elements[index])) {
    return std::unexpected(FoldTryFromError{FoldTryFromError::InvalidTypeExpectedInt{
        *text, fmt::format("expected integer value for {}", what)}});
  }
  return std::get<std::uint64_t>(elements[index]);
}

// Every other kind keeps the empty monostate, matching the rule that only Distribution and Bin
// carry parameters.
Fold::Fold(FoldKind kind) : kind_(kind) {
  if (kind == FoldKind::Distribution) {
    params_ = DistributionFold{};
  } else if (kind == FoldKind::Bin) {
    params_ = BinFold{};
  }
}

std::expected<Fold, FoldTryFromError> Fold::try_from(std::span<const ElementalValue> elements) {
  // An empty span and a first element that is not text both take the next branch, reported with
  // length 0.
  const std::string* name = elements.empty() ? nullptr : std::get_if<std::string>(&elements[0]);
  if (name == nullptr) {
    return invalid_length(0, "expected at least one fold element");
  }
  // Name comparisons are exact and case-sensitive.
  if (*name == "distribution") {
    return distribution_from(elements);
  }
  if (*name == "bin") {
    return bin_from(elements);
  }
  // The length is checked before the name, so an unknown name with parameters gets this message.
  if (elements.size() > 1) {
    // For example, `["count",5]` fails with length 2, and so does `["median",1]`, instead of being
    // reported as an unknown variant.
    return invalid_length(elements.size(),
                          fmt::format("expected exactly one fold element for type '{}'", *name));
  }
  // Distribution and bin were handled above, so any kind found here carries no parameters.
  const auto kind = fold_kind_from_wire(*name);
  if (!kind) {
    return std::unexpected(FoldTryFromError{FoldTryFromError::UnknownVariant{*name}});
  }
  return Fold(*kind);
}

Result<nlohmann::ordered_json> Fold::to_json() const {
  auto out = nlohmann::ordered_json::array({wire_name(kind_)});
  // The limit is written only when set, so `["distribution"]` is written back unchanged.
  if (const auto* params = distribution(); params != nullptr && params->limit) {
    out.push_back(*params->limit);
  }
  if (const auto* params = bin(); params != nullptr) {
    // A failed prefix check makes the whole `to_json` fail, so no partial array is returned.
    ZV_TRY(append_bin_parameters(*params, out));
  }
  return out;
}

json::ReadResult<Fold> read_fold(const json::Json& value) {
  // Every element is read first; an element of the wrong JSON form fails in the reader before any
  // fold rule is checked.
  const auto elements = ZV_TRY(json::read_array(value, read_elemental_value));
  auto fold = Fold::try_from(elements);
  if (!fold) {
    return std::unexpected(fold.error().to_read_error());
  }
  return std::move(*fold);
}

}  // namespace zv::crdb
