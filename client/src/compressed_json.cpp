/*
 * Compresses the dumped text of a JSON value into one zstd frame, and decompresses zstd data chunk
 * by chunk under a size cap. Each zstd context is held by a unique_ptr with ContextDeleter, so
 * every early return frees it. Each zstd failure becomes an error carrying zstd's error name.
 */
#include "client/src/compressed_json.hpp"

#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <zstd.h>

namespace zv::client {
namespace {

// Two overloads let one deleter type serve both encoder and decoder contexts.
struct ContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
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
  // Sized to ZSTD_compressBound, the worst case for this input, so one ZSTD_compress2 call fits;
  // the string is then cut to the real size.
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
    // nlohmann's dump throws on strings that are not valid UTF-8, and that exception becomes an
    // error here.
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

Result<std::string> decompress_zstd(std::string_view compressed, std::size_t max_bytes) {
  std::unique_ptr<ZSTD_DCtx, ContextDeleter> context(ZSTD_createDCtx());
  if (!context) {
    return fail("Unable to create a zstd decoder");
  }
  std::string out;
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer input{compressed.data(), compressed.size(), 0};
  std::size_t last_result = 0;
  // A full output buffer may leave decoded bytes inside the decoder even when all input is
  // consumed, so the loop ends only when a call leaves room to spare.
  bool output_full = true;
  while (input.pos < input.size || output_full) {
    ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
    last_result = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(last_result)) {
      return fail(fmt::format("zstd: {}", ZSTD_getErrorName(last_result)));
    }
    // Checked before appending, so the text never grows past max_bytes: with a cap of 100 and 90
    // bytes kept, a chunk of 20 fails.
    if (out.size() + output.pos > max_bytes) {
      return fail(fmt::format("zstd: decompressed data is larger than {} bytes", max_bytes));
    }
    out.append(chunk.data(), output.pos);
    output_full = output.pos == output.size;
  }
  // A non-zero hint at the end of the input means the last frame was cut short.
  if (compressed.empty() || last_result != 0) {
    // Empty input holds no frame at all, so it is refused too instead of giving empty text.
    return fail("zstd: the compressed data ends inside a frame");
  }
  return out;
}

}  // namespace zv::client
