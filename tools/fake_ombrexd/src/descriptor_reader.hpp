#pragma once

#include <filesystem>

#include "service/src/descriptor/descriptor.hpp"
#include "utils/src/error.hpp"

namespace zv::fake_ombrexd {

// ServiceDescriptor: a service's descriptor file as read, and the descriptor built from it
// (which checks the "server" URL and holds the secret).
struct ServiceDescriptor {
  service::DescriptorFile file;
  service::Descriptor descriptor;
};

// Reads the descriptor file at `path`; the error names the file.
Result<ServiceDescriptor> read_service_descriptor(const std::filesystem::path& path);

}  // namespace zv::fake_ombrexd
