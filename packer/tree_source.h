#pragma once
// A folder of the author's disk walked for a [[tree]]: every regular file
// below it, in a stable order (names compared bytewise, a folder's files
// before its subfolders), minus what the exclude globs match.
#include <string>
#include <vector>

struct TreeFile {
  std::string path;      // on disk
  std::string relative;  // below the source folder, '/' separated, UTF-8
};

// Globs are matched with fnmatch: a glob with a '/' against the whole
// relative path, one without against each name on the way; a glob ending in
// '/' matches folders only. PackError for a missing folder, an unreadable
// one, or a symbolic link to a folder (which could loop).
std::vector<TreeFile> walkTree(const std::string& folder, const std::vector<std::string>& excludes);
