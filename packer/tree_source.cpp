/*
 * Lists every regular file below a folder with its '/'-separated path relative to that folder,
 * leaving out entries the exclude globs match. walkTree checks the root and starts walk, which
 * reads one folder completely, sorts it by the bytes of each name, appends its files and only then
 * recurses into its subfolders, so the output order does not depend on the order the system
 * returns entries in. An excluded folder is never entered.
 */
#include "packer/tree_source.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>

#include "packer/pack_error.h"

namespace fs = std::filesystem;

namespace {

bool excluded(const std::vector<std::string>& excludes, const std::string& relative, const std::string& name,
              bool folder) {
  // Taken by copy so a trailing '/' can be stripped; "build/" then skips only folders named build.
  for (std::string glob : excludes) {
    const bool foldersOnly = !glob.empty() && glob.back() == '/';
    if (foldersOnly) glob.pop_back();
    if (foldersOnly && !folder) continue;
    const bool whole = glob.find('/') != std::string::npos;
    if (fnmatch(glob.c_str(), (whole ? relative : name).c_str(), whole ? FNM_PATHNAME : 0) == 0) return true;
  }
  return false;
}

void walk(const fs::path& folder, const std::string& prefix, const std::vector<std::string>& excludes,
          std::vector<TreeFile>& out) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
  if (error) throw PackError("cannot read the folder " + folder.u8string() + ": " + error.message());
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  std::vector<std::pair<fs::path, std::string>> folders;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().u8string();
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    // is_directory follows links, so this check is what lets a link to a folder be refused, while
    // a link to a file still passes as a regular file.
    const bool isLink = entry.is_symlink(error);
    const bool isFolder = entry.is_directory(error);
    if (excluded(excludes, relative, name, isFolder)) continue;
    if (isFolder) {
      if (isLink) throw PackError(entry.path().u8string() + " is a symbolic link to a folder; list its files instead");
      folders.emplace_back(entry.path(), relative);
    } else if (entry.is_regular_file(error)) {
      out.push_back({entry.path().u8string(), relative});
    } else {
      throw PackError(entry.path().u8string() + " is neither a file nor a folder");
    }
  }
  for (const auto& [path, relative] : folders) walk(path, relative, excludes, out);
}

}  // namespace

std::vector<TreeFile> walkTree(const std::string& folder, const std::vector<std::string>& excludes) {
  std::error_code error;
  if (!fs::is_directory(fs::u8path(folder), error)) throw PackError(folder + " is not a folder");
  std::vector<TreeFile> out;
  walk(fs::u8path(folder), "", excludes, out);
  return out;
}
