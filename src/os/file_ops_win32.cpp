// Whole files on Windows, through the wide API so that every path can be named.
//
// A save holds a mutex named for the file, and the temporary file itself, unshared with other
// writers, until it has renamed that file by its handle (CREATE_NEW after whatever stood at
// the name was removed); a change holds the mutex from before it reads the file. The reader shares
// the file with writers and with deletion, so that a rename over it does not have to wait for the
// reader to finish.
#include "os/file_ops.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <utility>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <boost/system/error_code.hpp>

#include "os/wide_text.hpp"

namespace tamberlode {
namespace {

namespace fs = std::filesystem;

error last_error(const std::string& context, DWORD code = ::GetLastError()) {
  return error::from_code(
      boost::system::error_code(static_cast<int>(code), boost::system::system_category()), context);
}

std::string parent_folder(const std::string& path) {
  return narrow(fs::path(widen(path)).parent_path().wstring());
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
// reader holds the file that a rename is to replace: a moment's wait, not a failure.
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

// Keeps the saves of one file apart for as long as it lives, the way the folder's flock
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
    // The name earlier versions gave it, so that an older run and a newer one still take turns.
    return L"Local\\tamberlode-store-" + std::wstring(hex);
  }

  HANDLE mutex_;
  bool owned_ = false;
};

}  // namespace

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

std::string join_path(const std::string& folder, std::initializer_list<std::string_view> names) {
  fs::path p(widen(folder));
  for (const std::string_view name : names) p /= widen(name);
  return narrow(p.lexically_normal().wstring());
}

result<void> make_parent_folders(const std::string& path) {
  return make_folders(parent_folder(path));
}

namespace {

// Creates path.tmp afresh and holds it, shared with readers only, from the first byte until it
// has been renamed over the path, within the save lock: a second run saving at the same
// moment waits for the lock, and even without one could neither remove nor create the
// temporary file meanwhile, so it never mixes its bytes in. Whatever stood at the temporary
// name is removed first, never written through: a link there would carry the bytes elsewhere.
// The caller holds the save lock; target is the path's native form.
result<void> replace_locked(const std::string& path, const std::wstring& target,
                            std::string_view bytes) {
  const std::string temp = path + std::string(temp_suffix);
  const std::wstring wide_temp = widen(temp);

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

  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.data(), name_bytes);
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

}  // namespace

result<void> replace_file(const std::string& path, std::string_view bytes) {
  const auto target = native_path(path);
  if (!target) return target.error();
  const save_lock lock(*target);
  return replace_locked(path, *target, bytes);
}

result<void> change_file(const std::string& path, const file_change& change) {
  const auto target = native_path(path);
  if (!target) return target.error();
  const save_lock lock(*target);
  const auto old_bytes = read_whole_file(path);
  if (!old_bytes) return old_bytes.error();
  const auto new_bytes = change(*old_bytes);
  if (!new_bytes) return new_bytes.error();
  return replace_locked(path, *target, *new_bytes);
}

}  // namespace tamberlode
