// A scratch directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

// Owns one directory made by mkdtemp; copying is deleted so that only one destructor removes it.
class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/velkXXXXXX";
    // If mkdtemp fails, path_ stays empty and the destructor runs no rm.
    if (mkdtemp(t) != nullptr) path_ = t;
  }
  ~TempDir() {
    if (!path_.empty()) (void)!system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Creates or truncates the file; a failed open writes nothing and reports nothing.
  void write(const std::string &name, const std::string &text) const {
    std::ofstream(file(name)) << text;
  }

 private:
  std::string path_;
};
