#include "tools/fake_ombrexd/src/descriptor_reader.hpp"

#include <fstream>
#include <sstream>

#include "utils/src/json/json_reader.hpp"

namespace zv::fake_ombrexd {
namespace {

Result<ServiceDescriptor> read_descriptor_text(const std::string& text) {
  auto file = ZV_TRY(json::read_document(text, service::DescriptorFile::read));
  auto descriptor = ZV_TRY(service::Descriptor::from_file(file));
  return ServiceDescriptor{std::move(file), std::move(descriptor)};
}

}  // namespace

Result<ServiceDescriptor> read_service_descriptor(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return fail("cannot open the service descriptor " + path.string());
  }
  std::ostringstream text;
  text << file.rdbuf();
  return with_context(read_descriptor_text(text.str()),
                      "reading the service descriptor " + path.string());
}

}  // namespace zv::fake_ombrexd
