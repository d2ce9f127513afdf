// Temporary folders for tests.
#include "temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tamberlode::test {

// Makes a fresh folder under the system temporary directory: with mkdtemp on POSIX, and on Windows
// by trying up to 100 random names, each accepted only when create_directory reports that it made
// a new folder; in both cases it throws when no folder results. The destructor first adds owner
// rights to the root and to every subfolder it can walk, skipping symlinks, so remove_all can
// enter and empty folders a test left read-only; every error is swallowed through error_code.
// write creates missing parent folders and writes the bytes unchanged. read returns whatever the
// stream yields, which is empty for a missing file.
temp_dir::temp_dir() {
#ifdef _WIN32
  // No mkdtemp here: a random name instead, and creating the folder fails on one that exists.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const auto candidate =
        std::filesystem::temp_directory_path() / ("tamberlode-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
#else
  std::string templ = (std::filesystem::temp_directory_path() / "tamberlode-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
#endif
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give the owner its rights back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string& name, const std::string& content) const {
  const auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p.string();
}

std::string temp_dir::read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tamberlode::test
