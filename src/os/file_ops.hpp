// Whole files as the program reads and replaces them: one reader, a replacement that a reader
// sees in one step, and a change of what the file holds that no other save can come between.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tamberlode {

// Appended to a path for the file that is to replace it.
inline constexpr std::string_view temp_suffix = ".tmp";

// The file's bytes, or nothing when it does not exist (nor the folder it would be in).
// Fails with the system's error, after "open <path>" or "read <path>".
result<std::optional<std::string>> read_whole_file(const std::string& path);

// folder/name/..., lexically normal and in the system's own form (backslashes on Windows).
std::string join_path(const std::string& folder, std::initializer_list<std::string_view> names);

// Creates the folder that holds path, and its missing parents: owner-only (0700) where the
// system has permission bits. Folders that exist stay as they are. A file where a folder
// should be is a failure here ("mkdir <folder>: ...") rather than a puzzling one further down.
result<void> make_parent_folders(const std::string& path);

// Replaces the file at path, or creates it, with bytes: the bytes go to path + temp_suffix,
// which is then renamed over path, so that a reader sees the old file or the new one, never
// part of one, and a failure leaves the old file as it was. The new file is owner-only (0600)
// where the system has permission bits. Two saves of one path at the same moment, from one
// process or two, never mix their bytes, and whatever stands at the temporary name (a stale
// file with wider permissions, a planted link) is removed, never written through.
result<void> replace_file(const std::string& path, std::string_view bytes);

// What a change makes of a file's bytes (nothing when it does not exist): the new bytes, or the
// error that leaves the file as it was.
using file_change = std::function<result<std::string>(const std::optional<std::string>& old_bytes)>;

// Reads the file, hands its bytes to change and replaces the file with the result as
// replace_file does, all under the one lock that every save of the file takes: another run
// that saves meanwhile waits, so the change meets the file as it is and no other save's change
// is lost. A failure to read is returned unchanged, before change is called. The folder that
// holds path must exist.
result<void> change_file(const std::string& path, const file_change& change);

}  // namespace tamberlode
