// Whole files on Linux and other POSIX systems.
//
// A save holds an exclusive flock on the folder from before it touches the temporary file
// until after the rename, so that two runs saving at the same moment, which both use that one
// temporary name, take turns; a change holds it from before it reads the file, so that no
// other save comes between its reading and its writing. The temporary file is always created
// afresh (O_EXCL, O_NOFOLLOW, mode 0600) after whatever stood at its name was removed.
#include "os/file_ops.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <boost/system/error_code.hpp>

namespace tamberlode {
namespace {

namespace fs = std::filesystem;

error errno_error(int code, const std::string& context) {
  return error::from_code(boost::system::error_code(code, boost::system::system_category()),
                          context);
}

std::string parent_folder(const std::string& path) {
  const std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

class file_descriptor {
 public:
  explicit file_descriptor(int fd = -1) noexcept : fd_(fd) {}
  ~file_descriptor() { reset(); }
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded (a late write error shows up here).
  bool reset() noexcept {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

// Creates folder and its missing parents with mode 0700; folders that exist stay as they are.
result<void> make_folders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errno_error(ENOTDIR, "mkdir " + folder);
  }
  const std::string parent = fs::path(folder).parent_path().string();
  if (!parent.empty() && parent != folder) {
    if (auto r = make_folders(parent); !r) return r;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int code = errno;
    // Made meanwhile by another run: as good as made here.
    if (code == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errno_error(code, "mkdir " + folder);
  }
  return {};
}

// Holds an exclusive flock on a folder for as long as it lives. Where the folder cannot be
// opened or its file system has no flock, the save goes on unlocked: the lock only keeps two
// saves apart, and the replacement stays in one step without it.
class folder_lock {
 public:
  explicit folder_lock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_) {
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  // Makes the rename inside the folder durable; closing the folder releases the lock.
  void sync() noexcept {
    if (fd_) ::fsync(fd_.get());
  }

 private:
  file_descriptor fd_;
};

result<void> write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno, "write " + path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

result<void> write_new_file(const std::string& temp, std::string_view bytes) {
  file_descriptor fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno_error(errno, "open " + temp);
  if (auto r = write_all(fd.get(), bytes, temp); !r) {
    ::unlink(temp.c_str());
    return r;
  }
  if (::fsync(fd.get()) != 0) {
    auto e = errno_error(errno, "sync " + temp);
    ::unlink(temp.c_str());
    return e;
  }
  if (!fd.reset()) {
    auto e = errno_error(errno, "close " + temp);
    ::unlink(temp.c_str());
    return e;
  }
  return {};
}

// The replacement itself, while the caller holds the folder's lock.
result<void> replace_locked(const std::string& path, std::string_view bytes, folder_lock& lock) {
  const std::string temp = path + std::string(temp_suffix);
  // Whatever stands at the temporary name (a stale file of an interrupted save, or a link
  // that someone planted) is removed without being followed; the new file is then created
  // by this run alone.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    return errno_error(errno, "remove " + temp);
  }
  if (auto r = write_new_file(temp, bytes); !r) return r;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto e = errno_error(errno, "rename " + temp + " " + path);
    ::unlink(temp.c_str());
    return e;
  }
  lock.sync();
  return {};
}

}  // namespace

result<std::optional<std::string>> read_whole_file(const std::string& path) {
  file_descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return errno_error(errno, "open " + path);
  }
  std::string content;
  std::array<char, 16384> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno, "read " + path);
    }
    if (n == 0) break;
    content.append(buf.data(), static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

std::string join_path(const std::string& folder, std::initializer_list<std::string_view> names) {
  fs::path p(folder);
  for (const std::string_view name : names) p /= name;
  return p.lexically_normal().string();
}

result<void> make_parent_folders(const std::string& path) {
  return make_folders(parent_folder(path));
}

result<void> replace_file(const std::string& path, std::string_view bytes) {
  folder_lock lock(parent_folder(path));
  return replace_locked(path, bytes, lock);
}

result<void> change_file(const std::string& path, const file_change& change) {
  folder_lock lock(parent_folder(path));
  const auto old_bytes = read_whole_file(path);
  if (!old_bytes) return old_bytes.error();
  const auto new_bytes = change(*old_bytes);
  if (!new_bytes) return new_bytes.error();
  return replace_locked(path, *new_bytes, lock);
}

}  // namespace tamberlode
