/*
 * Maps each request method the client sends to the token written on the HTTP request line.
 */
#pragma once

#include <string_view>

namespace zv::client {

// HttpMethod: the request methods the client sends.
enum class HttpMethod { Get, Post, Put, Patch, Delete, Head, Options };

constexpr std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Patch:
      return "PATCH";
    case HttpMethod::Delete:
      return "DELETE";
    case HttpMethod::Head:
      return "HEAD";
    case HttpMethod::Options:
      return "OPTIONS";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; it is sent
  // as GET.
  return "GET";
}

}  // namespace zv::client
