// The sign-in file: where it lives, its exact layout, reading it leniently and replacing it
// in one step.
//
// Replacing: the new bytes go to "<path>.tmp", which is then renamed over the path, so a
// reader sees the old file or the new one, never part of one. Two runs may save at the same
// moment and both use that one temporary name, so on POSIX systems a save holds an exclusive
// flock on the folder from before it touches the temporary file until after the rename; on
// Windows it holds a mutex named for the file, and the temporary file itself, unshared with
// other writers, until it has renamed that file by its handle. The temporary file is always
// created afresh (O_EXCL, O_NOFOLLOW, mode 0600; CREATE_NEW) after whatever stood at its name
// was removed: a stale file with wider permissions, or a link planted there, is never written
// through.
#include "store/store_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

#include "util/environment.hpp"
#include "util/json_text.hpp"
#include "util/quote.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "util/wide_text.hpp"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tamberlode {
namespace {

namespace fs = std::filesystem;

constexpr const char* config_variable = "TAMBERLODE_CONFIG";
constexpr std::string_view app_folder_name = "tamberlode";
constexpr std::string_view store_file_name = "tokens.json";
constexpr std::string_view temp_suffix = ".tmp";

// Where the JSON members of a sign-in go, in the order they are written.
std::array<json_field, 6> signin_fields(signin& s) {
  return {{{"domain", &s.Domain},
           {"host", &s.Host},
           {"edge_ip", &s.EdgeIP},
           {"email", &s.Email},
           {"expires", &s.Expires},
           {"token", &s.Token}}};
}

#ifdef _WIN32

constexpr std::string_view appdata_missing = "%AppData% is not defined";

error last_error(const std::string& context, DWORD code = ::GetLastError()) {
  return error::from_code(
      boost::system::error_code(static_cast<int>(code), boost::system::system_category()), context);
}

result<std::string> user_config_folder() {
  auto appdata = env_value("AppData");
  if (!appdata) return make_error(std::string(appdata_missing));
  return *appdata;
}

std::string join_store_path(const std::string& folder) {
  const fs::path p = fs::path(widen(folder)) / widen(app_folder_name) / widen(store_file_name);
  return narrow(p.lexically_normal().wstring());
}

std::string parent_folder(const std::string& path) {
  return narrow(fs::path(widen(path)).parent_path().wstring());
}

// The file's bytes, or nothing when it does not exist.
result<std::optional<std::string>> read_whole_file(const std::string& path) {
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>();
    }
    return last_error("open " + path, code);
  }
  std::string content;
  std::array<char, 16384> buf;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
      auto e = last_error("read " + path);
      ::CloseHandle(h);
      return e;
    }
    if (got == 0) break;
    content.append(buf.data(), got);
  }
  ::CloseHandle(h);
  return std::optional<std::string>(std::move(content));
}

bool is_folder(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates folder and its missing parents; folders that exist stay as they are. A file where a
// folder should be is a failure here rather than a puzzling one further down.
result<void> make_folders(const std::string& folder) {
  if (folder.empty()) return {};
  const std::wstring wide = widen(folder);
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (is_folder(wide)) return {};
    return last_error("mkdir " + folder, ERROR_DIRECTORY);
  }
  const std::string parent = parent_folder(folder);
  if (parent != folder) {
    if (auto r = make_folders(parent); !r) return r;
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    // Made meanwhile by another run: as good as made here.
    if (code == ERROR_ALREADY_EXISTS && is_folder(wide)) return {};
    return last_error("mkdir " + folder, code);
  }
  return {};
}

class file_handle {
 public:
  explicit file_handle(HANDLE h = INVALID_HANDLE_VALUE) noexcept : h_(h) {}
  ~file_handle() {
    if (*this) ::CloseHandle(h_);
  }
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;

  HANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h) noexcept {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// What another run's save looks like from here while it holds the temporary file, or while a
// reader holds the store file that a rename is to replace: a moment's wait, not a failure.
bool busy(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_FILE_EXISTS;
}

constexpr int busy_attempts = 40;
constexpr DWORD busy_wait_ms = 50;

// The path in the native form that renaming an open file takes (\??\C:\... or
// \??\UNC\server\...); a bare name there is not reliably taken as the file's own folder.
result<std::wstring> native_path(const std::string& path) {
  const std::wstring wide = widen(path);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD n = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return last_error("rename to " + path);
  full.resize(n);
  if (full.starts_with(L"\\\\?\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Keeps the saves of one store file apart for as long as it lives, the way the folder's flock
// does elsewhere: a mutex named for the file, which a second save waits for in turn. A mutex
// that could not be had leaves the temporary file's sharing alone to keep saves apart.
class save_lock {
 public:
  explicit save_lock(const std::wstring& native_path)
      : mutex_(::CreateMutexW(nullptr, FALSE, mutex_name(native_path).c_str())) {
    if (mutex_ != nullptr) {
      const DWORD waited = ::WaitForSingleObject(mutex_, INFINITE);
      // Abandoned: a run that held it ended midway, and its temporary file is removed below.
      owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~save_lock() {
    if (owned_) ::ReleaseMutex(mutex_);
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
  }
  save_lock(const save_lock&) = delete;
  save_lock& operator=(const save_lock&) = delete;

 private:
  // One name per file whatever the letter case of its path, within the user's session.
  static std::wstring mutex_name(std::wstring path) {
    ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const wchar_t c : path) {
      hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    wchar_t hex[17];
    std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return L"Local\\tamberlode-store-" + std::wstring(hex);
  }

  HANDLE mutex_;
  bool owned_ = false;
};

// Creates path.tmp afresh and holds it, shared with readers only, from the first byte until it
// has been renamed over the path, within the save lock: a second run saving at the same
// moment waits for the lock, and even without one could neither remove nor create the
// temporary file meanwhile, so it never mixes its bytes in. Whatever stood at the temporary
// name is removed first, never written through: a link there would carry the bytes elsewhere.
result<void> replace_file(const std::string& path, std::string_view bytes) {
  const std::string temp = path + std::string(temp_suffix);
  const std::wstring wide_temp = widen(temp);
  const auto target = native_path(path);
  if (!target) return target.error();
  const save_lock lock(*target);

  file_handle file;
  for (int attempt = 1;; ++attempt) {
    std::string step = "remove ";
    if (::DeleteFileW(wide_temp.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) {
      step = "open ";
      file.reset(::CreateFileW(wide_temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file) break;
    }
    if (!busy(::GetLastError()) || attempt == busy_attempts) return last_error(step + temp);
    ::Sleep(busy_wait_ms);
  }

  const auto discard = [&](error e) {
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
    return e;
  };
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD n = 0;
    if (!::WriteFile(file.get(), bytes.data(), chunk, &n, nullptr)) {
      return discard(last_error("write " + temp));
    }
    bytes.remove_prefix(n);
  }
  if (!::FlushFileBuffers(file.get())) return discard(last_error("sync " + temp));

  const std::size_t name_bytes = target->size() * sizeof(wchar_t);
  std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target->data(), name_bytes);
  for (int attempt = 1;; ++attempt) {
    if (::SetFileInformationByHandle(file.get(), FileRenameInfo, rename,
                                     static_cast<DWORD>(buffer.size()))) {
      return {};
    }
    if (!busy(::GetLastError()) || attempt == busy_attempts) {
      return discard(last_error("rename " + temp + " " + path));
    }
    ::Sleep(busy_wait_ms);
  }
}

#else  // POSIX

constexpr std::string_view home_missing = "neither $XDG_CONFIG_HOME nor $HOME are defined";

error errno_error(int code, const std::string& context) {
  return error::from_code(boost::system::error_code(code, boost::system::system_category()),
                          context);
}

result<std::string> user_config_folder() {
  // A relative $XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
  if (auto xdg = env_value("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') return *xdg;
  auto home = env_value("HOME");
  if (!home) return make_error(std::string(home_missing));
  return *home + "/.config";
}

std::string join_store_path(const std::string& folder) {
  return (fs::path(folder) / app_folder_name / store_file_name).lexically_normal().string();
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

result<void> replace_file(const std::string& path, std::string_view bytes) {
  const std::string temp = path + std::string(temp_suffix);
  folder_lock lock(parent_folder(path));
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

#endif

void append_member(std::string& out, std::string_view key, std::string_view value, bool last) {
  out += "    ";
  append_json_string(out, key);
  out += ": ";
  append_json_string(out, value);
  out += last ? "\n" : ",\n";
}

}  // namespace

result<std::string> store_path() {
  if (auto configured = env_value(config_variable)) return *configured;
  auto folder = user_config_folder();
  if (!folder) return folder.error();
  return join_store_path(*folder);
}

result<signin_store> load_store() {
  auto path = store_path();
  if (!path) return path.error();
  auto content = read_whole_file(*path);
  if (!content) return content.error();
  if (!*content) return signin_store{};
  return decode_store(**content);
}

result<void> save_store(const signin_store& store) {
  auto path = store_path();
  if (!path) return path.error();
  if (auto r = make_folders(parent_folder(*path)); !r) return r;
  return replace_file(*path, encode_store(store));
}

std::string encode_store(const signin_store& store) {
  if (store.empty()) return "{}";
  std::string out = "{\n";
  std::size_t left = store.size();
  for (const auto& [key, s] : store) {
    out += "  ";
    append_json_string(out, key);
    out += ": {\n";
    append_member(out, "domain", s.Domain, false);
    append_member(out, "host", s.Host, false);
    if (!s.EdgeIP.empty()) append_member(out, "edge_ip", s.EdgeIP, false);
    append_member(out, "email", s.Email, false);
    append_member(out, "expires", format_rfc3339(s.Expires), false);
    append_member(out, "token", s.Token, true);
    out += --left > 0 ? "  },\n" : "  }\n";
  }
  out += "}";
  return out;
}

result<signin_store> decode_store(std::string_view content) {
  auto document = parse_json(content);
  if (!document) return document.error();
  signin_store store;
  if (document->is_null()) return store;
  if (!document->is_object()) return json_kind_error(*document, "the sign-in store", "an object");
  for (const auto& [key, member] : document->get_ref<const json_value::object_t&>()) {
    // A fresh record each time: a repeated key replaces the earlier sign-in as a whole.
    signin s;
    if (!member.is_null()) {
      if (!member.is_object()) return json_kind_error(member, quote(key), "an object");
      const auto fields = signin_fields(s);
      if (auto r = decode_json_record(member, fields); !r) return r.error();
    }
    store[key] = std::move(s);
  }
  return store;
}

}  // namespace tamberlode
