#include "client/src/compressed_json.hpp"

#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <zstd.h>

namespace zv::client {
namespace {

struct ContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

Result<std::string> compress_frame(std::string_view text) {
  std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
  if (!context) {
    return fail("Unable to create a zstd encoder");
  }
  const std::size_t level_set =
      ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kCompressedJsonLevel);
  if (ZSTD_isError(level_set)) {
    return fail(fmt::format("zstd: {}", ZSTD_getErrorName(level_set)));
  }
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(context.get(), out.data(), out.size(), text.data(), text.size());
  if (ZSTD_isError(size)) {
    return fail(fmt::format("zstd: {}", ZSTD_getErrorName(size)));
  }
  out.resize(size);
  return out;
}

template <class JsonValue>
Result<std::string> compress_json(const JsonValue& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::from_exception(e).context("serializing JSON to compress"));
  }
  return compress_frame(text);
}

}  // namespace

Result<std::string> to_compressed_json(const OrderedJson& value) {
  return compress_json(value);
}

Result<std::string> to_compressed_json(const nlohmann::json& value) {
  return compress_json(value);
}

}  // namespace zv::client
