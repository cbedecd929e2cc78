// Folder walking and path lists: which files a set of arguments stands for,
// and in what order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "inputs.h"
#include "tool_fixture.h"

namespace {

using Inputs = ScratchDir;
using Paths = std::vector<std::string>;

// Strips the scratch folder from each path, for readable expectations.
Paths relative(const std::string &base, const Paths &paths) {
  Paths out;
  for (const std::string &p : paths) out.push_back(p.rfind(base + "/", 0) == 0 ? p.substr(base.size() + 1) : p);
  return out;
}

TEST_F(Inputs, FolderWalkOrderHiddenNamesAndExcludes) {
  copy_site();
  put("loose.htm", text_bytes("x"));
  const Paths all = {"site/css/print.css", "site/css/style.css",   "site/docs/a-very-long-page-name.html",
                     "site/docs/faq.html", "site/docs/index.html", "site/docs/led.html",
                     "site/img/logo.png",  "site/index.html",      "site/js/app.js"};
  const struct {
    const char *what;
    Paths args;
    bool hidden;
    Paths excludes;
    Paths files;
  } cases[] = {
      // bytewise by whole path: "site/index.html" sorts after "site/img/..."
      {"folder", {"site"}, false, {}, all},
      {"trailing slash", {"site/"}, false, {}, all},
      {"named files keep their place",
       {"loose.htm", "site/css", "loose.htm"},
       false,
       {},
       {"loose.htm", "site/css/print.css", "site/css/style.css", "loose.htm"}},
      {"hidden names",
       {"site/css", "site/.env"},  // a hidden file named outright is taken
       false,
       {},
       {"site/css/print.css", "site/css/style.css", "site/.env"}},
      {"--hidden", {"site"}, true, {"docs", "css", "img", "js", "index.html"}, {"site/.cache/old.html", "site/.env"}},
      {"name globs match files and folders",
       {"site"},
       false,
       {"*.html", "css"},
       {"site/img/logo.png", "site/js/app.js"}},
      {"path globs match below the folder",
       {"site"},
       false,
       {"docs/*", "*/*.css"},
       {"site/img/logo.png", "site/index.html", "site/js/app.js"}},
      {"a glob ending in '/' matches folders only",
       {"site"},
       false,
       {"docs/", "css*/", "index.html/"},
       {"site/img/logo.png", "site/index.html", "site/js/app.js"}},
      {"an exclude applies to named files", {"loose.htm", "site/js"}, false, {"*.htm"}, {"site/js/app.js"}},
  };
  for (const auto &c : cases) {
    fyrnpack::InputOptions options;
    options.hidden = c.hidden;
    options.excludes = c.excludes;
    Paths args;
    for (const std::string &a : c.args) args.push_back(path(a));
    const fyrnpack::InputSet set = fyrnpack::collect_inputs(args, options);
    ASSERT_TRUE(set.ok) << c.what << ": " << set.error;
    EXPECT_EQ(relative(dir_, set.files), c.files) << c.what;
  }

  // Every folder entered, the named one first; excluded ones are not walked.
  fyrnpack::InputOptions options;
  options.excludes = {"img"};
  const fyrnpack::InputSet set = fyrnpack::collect_inputs({path("site")}, options);
  EXPECT_EQ(relative(dir_, set.folders), (Paths{"site", "site/css", "site/docs", "site/js"}));
}

TEST_F(Inputs, WalkErrorsNameThePath) {
  mkdir(path("loop").c_str(), 0755);
  put("loop/a.htm", text_bytes("a"));
  ASSERT_EQ(symlink("../loop", path("loop/back").c_str()), 0);
  mkdir(path("fifo").c_str(), 0755);
  ASSERT_EQ(mkfifo(path("fifo/pipe").c_str(), 0644), 0);
  mkdir(path("dangling").c_str(), 0755);
  ASSERT_EQ(symlink("nowhere", path("dangling/gone.htm").c_str()), 0);
  // A link to a folder outside is followed like any folder with
  // follow_outside, and left out without it.
  mkdir(path("linked").c_str(), 0755);
  ASSERT_EQ(symlink("../fifo", path("linked/other").c_str()), 0);
  put("linked/z.htm", text_bytes("z"));

  const struct {
    const char *arg, *error;
  } cases[] = {
      {"loop", "loop/back: leads back to a folder it is inside of"},
      {"fifo", "fifo/pipe: not a regular file"},
      {"linked", "linked/other/pipe: not a regular file"},
  };
  fyrnpack::InputOptions follow;
  follow.follow_outside = true;
  for (const auto &c : cases) {
    const fyrnpack::InputSet set = fyrnpack::collect_inputs({path(c.arg)}, follow);
    EXPECT_FALSE(set.ok) << c.arg;
    EXPECT_EQ(set.error, path(c.error)) << c.arg;
    EXPECT_TRUE(set.files.empty()) << c.arg;
  }
  // A broken link does not end the walk: it is taken as a file, which the
  // check then reports as a broken link.
  put("dangling/here.htm", text_bytes("here"));
  const fyrnpack::InputSet dangling = fyrnpack::collect_inputs({path("dangling")}, {});
  EXPECT_TRUE(dangling.ok) << dangling.error;
  EXPECT_EQ(dangling.files, (Paths{path("dangling/gone.htm"), path("dangling/here.htm")}));
  const fyrnpack::InputSet inside = fyrnpack::collect_inputs({path("linked")}, {});
  EXPECT_TRUE(inside.ok) << inside.error;
  EXPECT_EQ(inside.files, Paths{path("linked/z.htm")});
  EXPECT_EQ(inside.outside, Paths{path("linked/other")});
  // A named path that is missing is left for the writer to refuse.
  const fyrnpack::InputSet missing = fyrnpack::collect_inputs({path("gone.htm")}, {});
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.files, Paths{path("gone.htm")});
  EXPECT_FALSE(fyrnpack::collect_inputs({""}, {}).ok);
}

TEST_F(Inputs, PathListsByLineOrByNul) {
  put("lines", text_bytes("a.htm\r\n\nsub dir/b.htm\nlast"));
  put("nul", text_bytes(std::string("x\ny\0\0z.htm\0", 11)));
  Paths paths = {"first"};
  std::string error;
  ASSERT_TRUE(fyrnpack::read_path_list(path("lines"), false, &paths, &error)) << error;
  EXPECT_EQ(paths, (Paths{"first", "a.htm", "sub dir/b.htm", "last"}));
  paths.clear();
  ASSERT_TRUE(fyrnpack::read_path_list(path("nul"), true, &paths, &error)) << error;
  EXPECT_EQ(paths, (Paths{"x\ny", "z.htm"}));
  EXPECT_FALSE(fyrnpack::read_path_list(path("none"), false, &paths, &error));
  EXPECT_EQ(error, path("none") + ": No such file or directory");

  // A list from a pipe, as `--files-from <(find ...)` gives, is read too.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::thread writer([this] {
    const int fd = ::open(path("fifo").c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string list = "p.htm\nq.css\n";
    EXPECT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    ::close(fd);
  });
  paths.clear();
  EXPECT_TRUE(fyrnpack::read_path_list(path("fifo"), false, &paths, &error)) << error;
  writer.join();
  EXPECT_EQ(paths, (Paths{"p.htm", "q.css"}));
}

}  // namespace
