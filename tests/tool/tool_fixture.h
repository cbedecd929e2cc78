#ifndef TOOL_FIXTURE_H
#define TOOL_FIXTURE_H

// A scratch folder per test, with helpers to lay out input files and read
// outputs back.

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline Bytes pattern_bytes(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + seed) & 0xFF);
  return b;
}

inline Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/fyrnpack-test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  std::string put(const std::string &name, const Bytes &content) const {
    const std::string p = path(name);
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(f.good()) << p;
    return p;
  }

  static Bytes slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    EXPECT_TRUE(f.good()) << p;
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  static bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

#ifdef FIXTURE_SITE
  // Copies the fixture site (nested folders, hidden names, a name collision,
  // broken links, an over-long name) to `name` in the scratch folder.
  std::string copy_site(const std::string &name = "site") const {
    const std::string to = path(name);
    const std::string cmd = "cp -a '" FIXTURE_SITE "' '" + to + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return to;
  }
#endif

  // Every name in the scratch folder (to see that no temporary file is left).
  std::set<std::string> listing() const {
    std::set<std::string> names;
    DIR *d = opendir(dir_.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
  }

  std::string dir_;
};

#endif
