/*
 * Reads a service descriptor file and builds the descriptor from it, stopping at the first failing
 * step; any error is wrapped with the file's path.
 */
#include "tools/fake_ombrexd/src/descriptor_reader.hpp"

#include <utility>

namespace zv::fake_ombrexd {
namespace {

// The file is returned beside the descriptor, so callers can use its own fields, such as the name.
Result<ServiceDescriptor> read_descriptor(const std::filesystem::path& path) {
  auto file = ZV_TRY(service::DescriptorFile::read_from(path));
  auto descriptor = ZV_TRY(service::Descriptor::from_file(file));
  return ServiceDescriptor{std::move(file), std::move(descriptor)};
}

}  // namespace

Result<ServiceDescriptor> read_service_descriptor(const std::filesystem::path& path) {
  return with_context(read_descriptor(path), "reading the service descriptor " + path.string());
}

}  // namespace zv::fake_ombrexd
