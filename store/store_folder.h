// The store's folder, made or taken for its user alone before any file in
// it is opened: a folder that was ever writable by others may hold files
// left there for the store to write the user's texts into.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tarnel::store {

// Makes `folder`, and the folders above it that are missing, each readable
// by its user alone whatever the process's umask. Refuses a folder that is
// a link (a symbolic link, or a junction on Windows) or, on POSIX, belongs
// to another user; makes it the user's alone. Then any of the store's files
// in it (`file_name` and its journals) that is not a regular file of the
// user's own with no other name is removed, with the others, so that the
// store is made anew; and `file_name` is made if missing, the user's
// alone. The reason, in the user's words, when the folder cannot be used.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder,
                                                     const std::string& file_name);

// The suffixes of the files SQLite keeps beside a database.
inline constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

}  // namespace tarnel::store
