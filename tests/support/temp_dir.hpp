// A temporary folder that is removed with everything in it when the fixture ends.
#pragma once

#include <filesystem>
#include <string>

namespace tamberlode::test {

class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Writes content to name (relative to the folder) and returns its full path.
  std::string write(const std::string& name, const std::string& content) const;
  // Reads a whole file; "" when it does not exist.
  static std::string read(const std::string& path);

 private:
  std::filesystem::path path_;
};

}  // namespace tamberlode::test
