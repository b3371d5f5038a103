#pragma once

#include <string_view>

// The fuzz targets: each takes one input and stops the process (abort) when it finds a crash or
// a broken property. fuzz_main.cpp runs the one the program is named after.
namespace zv::fuzz {

// The query model.
void fuzz_request(std::string_view input);
void fuzz_aggregation_response(std::string_view input);
void fuzz_fold(std::string_view input);

// What strangers send over HTTP.
void fuzz_http1_request(std::string_view input);
void fuzz_http2_frames(std::string_view input);
void fuzz_url(std::string_view input);
void fuzz_query_string(std::string_view input);
void fuzz_handshake_body(std::string_view input);
void fuzz_alert_body(std::string_view input);
void fuzz_target_body(std::string_view input);
void fuzz_page_token(std::string_view input);

// What peers answer.
void fuzz_ombrexd_config(std::string_view input);
void fuzz_node_config(std::string_view input);

// The files the service reads.
void fuzz_config_file(std::string_view input);
void fuzz_descriptor_file(std::string_view input);
void fuzz_session_cache_file(std::string_view input);

}  // namespace zv::fuzz
