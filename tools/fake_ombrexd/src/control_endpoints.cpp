/*
 * Serves the control routes, which add crash records to a project's table, report statistics and
 * read or replace the fault settings. add_records parses the body through read_records and
 * read_record into CrashRecord values and checks the limits. It then inserts the records under the
 * table's write lock and raises the shared ingestion counter. stats gathers per-table figures from
 * CrashData and the request counters from ServerState. The fault handlers pass FaultSettings
 * through its own JSON reader and to_json.
 */
#include "tools/fake_ombrexd/src/control_endpoints.hpp"

#include <string>
#include <utility>
#include <vector>

#include "tools/fake_ombrexd/src/api_error.hpp"
#include "tools/fake_ombrexd/src/endpoint_helpers.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/time_helpers.hpp"

#include <fmt/format.h>

namespace zv::fake_ombrexd {
namespace {

using client::OrderedJson;
using json::Json;
using json::ObjectReader;
using json::ReadResult;
using service::httpd::HttpResponse;
using service::httpd::RequestContext;

ReadResult<std::uint64_t> read_memory(const Json& value) {
  const std::uint64_t memory = ZV_TRY(json::read_u64(value));
  // The table uses kUnsetInt to mean an unset integer, so a memory figure equal to it would read
  // back as absent; it is refused instead.
  if (memory == kUnsetInt) {
    return std::unexpected(json::invalid_value(value, "a number below 2^64-1"));
  }
  return memory;
}

ReadResult<std::uint64_t> read_count(const Json& value) {
  const std::uint64_t count = ZV_TRY(json::read_u64(value));
  // A count of 0 would add nothing, and a count above the per-request cap could never fit. Both
  // are refused before any copy is made.
  if (count == 0 || count > ControlEndpoints::kMaxRecordsPerRequest) {
    return std::unexpected(json::invalid_value(
        value, fmt::format("a count from 1 to {}", ControlEndpoints::kMaxRecordsPerRequest)));
  }
  return count;
}

// One record object, repeated "count" times into `records`.
ReadResult<void> read_record(const Json& value, std::uint64_t now,
                             std::vector<CrashRecord>& records) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct CrashRecord"));
  CrashRecord record;
  record.timestamp = ZV_TRY(object.get_or(kTimestampColumn, json::read_u64, now));
  // Only the string columns are read by name. An absent one is stored as the empty text, which a
  // CrashRecord treats as not set.
  for (const ColumnSchema& column : kColumns) {
    if (column.kind == ColumnKind::String) {
      auto text = ZV_TRY(object.optional(column.name, json::read_string));
      record.strings[column.index] = std::move(text).value_or("");
    }
  }
  record.memory_used = ZV_TRY(object.optional("memory.used", read_memory));
  const std::uint64_t count = ZV_TRY(object.get_or("count", read_count, 1));
  // The cap includes the records of all earlier elements. For example, two elements with count
  // 600000 each: the first brings the total to 600000, and the second would make 1200000, so the
  // whole request fails.
  if (records.size() + count > ControlEndpoints::kMaxRecordsPerRequest) {
    return std::unexpected(json::ReadError(
        fmt::format("at most {} records per request", ControlEndpoints::kMaxRecordsPerRequest)));
  }
  // The record is copied count times, so the repeats share their timestamp, texts and memory
  // figure.
  records.insert(records.end(), count, record);
  return {};
}

ReadResult<std::vector<CrashRecord>> read_records(const Json& value, std::uint64_t now) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct ControlRecords"));
  const auto& list = ZV_TRY(object.required("records", [](const Json& member) {
                       return json::expect_array(member);
                     })).get();
  std::vector<CrashRecord> records;
  for (std::size_t index = 0; index < list.size(); ++index) {
    auto read = read_record(list[index], now, records);
    if (!read) {
      // The error is given the path of the failing element, such as records[3], before it reaches
      // the client. Nothing has been written yet, because records are inserted only after the
      // whole body reads.
      return std::unexpected(std::move(read).error().within_index(index).within_key("records"));
    }
  }
  return records;
}

Result<HttpResponse> add_records(ServerState& state, RequestContext& context) {
  const std::string universe = ZV_TRY(endpoint::required_query(context, "universe"));
  const std::string project = ZV_TRY(endpoint::required_query(context, "project"));
  const auto table = state.data.find(universe, project);
  // Tables exist only for the projects made at start-up, so an unknown or deleted project answers
  // not-found instead of creating a table.
  if (!table) {
    return fail(ApiError::not_found(fmt::format("no data for '{}/{}'", universe, project)));
  }
  const std::string_view body = ZV_TRY(endpoint::body(context.request()));
  // The time is taken once, before parsing, so every record without a timestamp in this request
  // gets the same one.
  const auto now = static_cast<std::uint64_t>(utils::get_time());
  auto records =
      json::read_document(body, [now](const Json& value) { return read_records(value, now); });
  if (!records) {
    return fail(ApiError::invalid_request(records.error().message()));
  }
  // The insert and the size read happen under one write lock, so "records" is the table size right
  // after this insert, unaffected by later inserts.
  const std::size_t size = table->write([&](CrashTable& rows) {
    rows.insert(*records);
    return rows.size();
  });
  // The counter moves after the table write, so a concurrent stats call can briefly see the new
  // rows before tx includes them.
  state.data.count_ingested(records->size());
  return endpoint::json_answer(
      OrderedJson{{"added", records->size()}, {"records", size}, {"tx", state.data.tx()}});
}

Result<HttpResponse> stats(ServerState& state, RequestContext&) {
  OrderedJson tables = OrderedJson::array();
  for (const TableStats& table : state.data.stats()) {
    tables.push_back(OrderedJson{{"universe", table.universe},
                                 {"project", table.project},
                                 {"records", table.records},
                                 {"oldest", table.oldest},
                                 {"newest", table.newest}});
  }
  // Each counter is loaded on its own, so the figures in one answer are not a single snapshot
  // taken at one instant.
  const ServerStats& counters = state.stats;
  OrderedJson out;
  out["tx"] = state.data.tx();
  out["tables"] = std::move(tables);
  out["config_requests"] = counters.config_requests.load();
  out["logins"] = counters.logins.load();
  out["refused_logins"] = counters.refused_logins.load();
  out["mog_requests"] = counters.mog_requests.load();
  out["legacy_mog_requests"] = counters.legacy_mog_requests.load();
  out["queries"] = counters.queries.load();
  out["failed_queries"] = counters.failed_queries.load();
  out["queries_in_flight"] = counters.queries_in_flight.load();
  out["peak_queries_in_flight"] = counters.peak_queries_in_flight.load();
  out["held_queries"] = state.faults.held();
  out["injected_failures"] = state.faults.injected();
  return endpoint::json_answer(out);
}

Result<HttpResponse> get_faults(ServerState& state, RequestContext&) {
  return endpoint::json_answer(state.faults.settings().to_json());
}

Result<HttpResponse> set_faults(ServerState& state, RequestContext& context) {
  const std::string_view body = ZV_TRY(endpoint::body(context.request()));
  // The settings must read as a whole; a bad body answers invalid-request and leaves the current
  // settings in place.
  auto settings = json::read_document(body, FaultSettings::read);
  if (!settings) {
    return fail(ApiError::invalid_request(settings.error().message()));
  }
  state.faults.set(*settings);
  return endpoint::json_answer(settings->to_json());
}

}  // namespace

void ControlEndpoints::add_routes(service::httpd::Router& router,
                                  std::shared_ptr<ServerState> state) {
  endpoint::add_blocking_route(router, {"POST"}, "control/records", state, add_records);
  endpoint::add_blocking_route(router, {"GET"}, "control/stats", state, stats);
  endpoint::add_blocking_route(router, {"GET"}, "control/faults", state, get_faults);
  // Replacing the faults accepts PUT and POST alike.
  endpoint::add_blocking_route(router, {"PUT", "POST"}, "control/faults", state, set_faults);
}

}  // namespace zv::fake_ombrexd
