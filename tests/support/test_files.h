// Files and folders the tests make and always clean up, whatever the test's
// outcome, and whole-file reading and writing.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vextest {

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What OPEN_OS_HANDLE takes for a descriptor the test opened: the descriptor
// itself, or on Windows the system handle behind it.
inline intptr_t OsHandleOf(int fd) {
#ifdef _WIN32
  return ::_get_osfhandle(fd);
#else
  return fd;
#endif
}

// A file in the test's temporary folder holding the bytes; removed on
// destruction. Names differ per process and per file, so suites running side
// by side never share one; `name` ends the file name (a test may need its
// extension or its case).
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& name = "movie.vxl") {
    static int counter = 0;
    path_ = ::testing::TempDir() + "/vext_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + name;
    if (FILE* f = std::fopen(path_.c_str(), "wb")) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh folder under /tmp (the user's temporary folder on Windows), removed
// with everything in it on destruction (also what a test made unreadable or
// read-only).
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vex_test") {
#ifdef _WIN32
    static int counter = 0;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string name = ::testing::TempDir() + prefix + "_" + std::to_string(::getpid()) + "_" +
                         std::to_string(counter++);
      if (::_mkdir(name.c_str()) == 0) path_ = name;
    }
#else
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data())) path_ = name.data();
    owner_ = ::getpid();
#endif
  }
  ~TempDir() {
#ifdef _WIN32
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
#else
    // A forked child that ends normally runs this too; the folder is its parent's.
    if (!path_.empty() && owner_ == ::getpid()) std::system(("chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str());
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& file) const { return path_ + "/" + file; }
  const std::string& path() const { return path_; }
  // The names in the folder, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
#ifndef _WIN32
  pid_t owner_ = 0;
#endif
};

}  // namespace vextest
