// The system's trusted roots on Linux and other Unix systems: the bundle file and the folder
// that find_root_places names.
#include "os/system_roots.hpp"

#include <filesystem>
#include <system_error>

#include "os/environment.hpp"

namespace tamberlode::detail {
namespace {

bool path_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace

void add_system_roots(X509_STORE* store) {
  const root_places places =
      find_root_places(env_value(X509_get_default_cert_file_env()),
                       env_value(X509_get_default_cert_dir_env()), path_exists);
  if (!places.file.empty()) {
    X509_STORE_load_file(store, places.file.c_str());
  }
  if (!places.dir.empty()) {
    X509_STORE_load_path(store, places.dir.c_str());
  }
}

}  // namespace tamberlode::detail
