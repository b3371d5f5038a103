#pragma once

#include <span>
#include <string_view>

namespace zanvil::alerts::console {

// EmbeddedFile: one file of the console as the build embedded it: its name under console/, its
// bytes, and a tag that changes whenever the bytes do.
struct EmbeddedFile {
  std::string_view name;
  std::string_view body;
  std::string_view etag;
};

// Every file of the console: its pages, scripts and styles, and Chart.js. Generated at build
// time (cmake/ZvEmbedFiles.cmake).
std::span<const EmbeddedFile> console_files();

}  // namespace zanvil::alerts::console
