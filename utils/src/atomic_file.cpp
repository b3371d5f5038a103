/*
 * Replaces a file atomically: a hidden temporary is created in the target's directory, filled
 * through an ostream over a buffered descriptor, synced, closed and renamed over the target.
 * TempFile owns the temporary's path and descriptor, and its destructor unlinks the file until
 * rename_to clears the path. FdStreamBuffer gathers writes in an 8192-byte array and records the
 * first write error. with_writer runs the steps in order: parent directory, create, chmod, write,
 * fsync, close, rename. The JSON helpers pass an nlohmann serializer to with_writer.
 */
#include "utils/src/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iomanip>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "utils/src/os_error.hpp"
#include "utils/src/unique_fd.hpp"

namespace zv::utils::atomic_file {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWriteBufferSize = 8192;

// FdStreamBuffer is the write buffer over the temporary file. It keeps the first write error
// so that the caller reports the OS message rather than a bare stream failure.
class FdStreamBuffer : public std::streambuf {
 public:
  explicit FdStreamBuffer(int fd) : fd_(fd) { reset_buffer(); }

  int error() const { return error_; }

 protected:
  // Runs when the buffer is full or when the stream asks for it: the buffer is written out first,
  // then ch goes into the now empty buffer; eof only writes out.
  int_type overflow(int_type ch) override {
    if (!drain()) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  void reset_buffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

  // Once an error is recorded, every later drain fails without writing, so the stream stays failed
  // and the first error number is the one reported; a non-zero result from write_fully is kept as
  // that error.
  bool drain() {
    if (error_ != 0) {
      return false;
    }
    error_ = write_fully(fd_, {pbase(), static_cast<std::size_t>(pptr() - pbase())});
    if (error_ != 0) {
      return false;
    }
    reset_buffer();
    return true;
  }

  int fd_;
  int error_ = 0;
  std::array<char, kWriteBufferSize> buffer_;
};

// TempFile is the uniquely named file prepared beside the target. It is removed when dropped
// unless it was renamed into place, so no failure path leaves it behind.
class TempFile {
 public:
  static Result<TempFile> create_beside(const fs::path& directory, const fs::path& target) {
    // Hidden and without the target's extension, so that readers listing the directory for
    // finished files never pick it up.
    const std::string pattern =
        (directory / ("." + target.filename().string() + ".tmpXXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp rewrites the trailing XXXXXX in place, so name holds the real path afterwards;
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      return fail(os_error(fmt::format("creating a temporary file in {}", directory.string())));
    }
    return TempFile(fs::path(name.data()), UniqueFd(fd));
  }

  // The moved-from TempFile is left with an empty path, so its destructor unlinks nothing.
  TempFile(TempFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }

  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }

  Result<void> sync_and_close() {
    if (::fsync(fd_.get()) != 0) {
      return fail(os_error(fmt::format("syncing {}", path_.string())));
    }
    if (fd_.close() != 0) {
      return fail(os_error(fmt::format("closing {}", path_.string())));
    }
    return {};
  }

  Result<void> rename_to(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return fail(os_error(fmt::format("renaming {} to {}", path_.string(), target.string())));
    }
    // An empty path marks the file as renamed into place, so the destructor does not unlink it.
    path_.clear();
    return {};
  }

 private:
  TempFile(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  fs::path path_;
  UniqueFd fd_;
};

// A path ending in a separator has no file name and is refused; a bare name such as "a.json" has
// an empty parent and maps to ".".
Result<fs::path> parent_directory(const fs::path& path) {
  if (!path.has_filename()) {
    return fail("parent");
  }
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

Result<void> write_through_buffer(TempFile& file,
                                  const std::function<Result<void>(std::ostream&)>& write) {
  FdStreamBuffer buffer(file.fd());
  std::ostream out(&buffer);
  ZV_TRY(write(out));
  // flush calls sync, which writes the last partial buffer; a write error is visible only in the
  // buffer, so it is checked before the stream state.
  out.flush();
  if (buffer.error() != 0) {
    return fail(os_error(fmt::format("writing {}", file.path().string()), buffer.error()));
  }
  if (!out) {
    return fail(fmt::format("writing {}: the output stream failed", file.path().string()));
  }
  return {};
}

template <class JsonValue>
Result<void> write_json(const fs::path& path, const JsonValue& value, int indent) {
  return with_writer(path, [&](std::ostream& out) -> Result<void> {
    try {
      // nlohmann takes a positive stream width as the indent for pretty output, and a width of 0
      // gives compact output.
      out << std::setw(indent) << value;
    } catch (const nlohmann::json::exception& e) {
      return fail(fmt::format("serializing JSON for {}: {}", path.string(), e.what()));
    }
    return {};
  });
}

}  // namespace

Result<void> with_writer(const fs::path& path,
                         const std::function<Result<void>(std::ostream&)>& write) {
  const fs::path directory = ZV_TRY(parent_directory(path));
  TempFile file = ZV_TRY(TempFile::create_beside(directory, path));
  // The renamed file keeps this 0600 mode.
  if (::fchmod(file.fd(), S_IRUSR | S_IWUSR) != 0) {
    return fail(os_error(fmt::format("setting the mode of {}", file.path().string())));
  }
  ZV_TRY(write_through_buffer(file, write));
  ZV_TRY(file.sync_and_close());
  // rename replaces the target in one step, so readers open either the old file or the complete
  // new one.
  return file.rename_to(path);
}

Result<void> write_as_json_pretty(const fs::path& path, const nlohmann::json& value) {
  return write_json(path, value, 2);
}
Result<void> write_as_json_pretty(const fs::path& path, const nlohmann::ordered_json& value) {
  return write_json(path, value, 2);
}

Result<void> write_as_json(const fs::path& path, const nlohmann::json& value) {
  return write_json(path, value, 0);
}
Result<void> write_as_json(const fs::path& path, const nlohmann::ordered_json& value) {
  return write_json(path, value, 0);
}

}  // namespace zv::utils::atomic_file
