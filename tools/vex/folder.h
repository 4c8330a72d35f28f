// The few folder calls `vex frames` makes, in each system's own form (on
// Windows the UTF-8 names reach the wide calls). Failures leave errno set.
#pragma once

#include <string>
#include <vector>

enum class PathKind { kMissing, kFolder, kFile, kLink, kOther };

// What `path` is (a missing one is no failure); a final link is followed when
// `follow`. False when it cannot be told.
bool KindOfPath(const std::string& path, bool follow, PathKind* kind);
bool MakeFolder(const std::string& path);
// Every name in the folder but "." and "..", in the order the system gives.
bool NamesInFolder(const std::string& dir, std::vector<std::string>* names);
bool RemoveFile(const std::string& path);
