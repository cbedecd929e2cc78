// collect_inputs and read_path_list: the files the user named, with folders
// walked in a stable order.

#include "inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "file_io.h"

namespace fyrnpack {

namespace {

// A glob ending in '/' ("drafts/") matches folders only, as in a shell's
// "drafts/" or an ignore file; it is tried with `folders_only` once the name
// is known to be a folder, the others before anything is looked at.
bool excluded(const InputOptions &options, const std::string &name, const std::string &relative,
              bool folders_only = false) {
  for (const std::string &written : options.excludes) {
    const bool folder_glob = written.size() > 1 && written.back() == '/';
    if (folder_glob != folders_only) continue;
    const std::string glob = folder_glob ? written.substr(0, written.find_last_not_of('/') + 1) : written;
    const std::string &subject = glob.find('/') == std::string::npos ? name : relative;
    if (fnmatch(glob.c_str(), subject.c_str(), 0) == 0) return true;
  }
  return false;
}

std::string join(const std::string &folder, const std::string &name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

struct Walk {
  const InputOptions &options;
  InputSet &set;
  const std::vector<std::pair<dev_t, ino_t>> &outputs;
  std::vector<std::pair<dev_t, ino_t>> open_folders;  // the folders on the way down, to see a loop
  std::vector<std::string> found;                     // the files of the current top folder
  std::string top;                                    // the top folder, every link resolved

  // Whether the link `path` ends, every link on the way followed, inside the
  // top folder. A link that leads nowhere counts as inside, so the usual
  // error names it.
  bool leads_inside(const std::string &path) const {
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return true;
    const std::string r = real;
    free(real);
    return r == top ||
           (r.size() > top.size() && r.compare(0, top.size(), top) == 0 && (top.back() == '/' || r[top.size()] == '/'));
  }

  bool fail(std::string error) {
    set.ok = false;
    set.error = std::move(error);
    return false;
  }

  // `path` is a folder whose status is `st`; `relative` its path below the
  // top folder ("" for the top one).
  bool folder(const std::string &path, const std::string &relative, const struct stat &st) {
    for (const auto &open : open_folders) {
      if (open.first == st.st_dev && open.second == st.st_ino) {
        return fail(path + ": leads back to a folder it is inside of");
      }
    }
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return fail(detail::file_error(path, errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
      errno = 0;
    }
    const int read_errno = errno;
    closedir(dir);
    if (read_errno != 0) return fail(detail::file_error(path, read_errno));
    std::sort(names.begin(), names.end());

    set.folders.push_back(path);
    open_folders.emplace_back(st.st_dev, st.st_ino);
    for (const std::string &name : names) {
      if (!options.hidden && name[0] == '.') continue;
      const std::string child = join(path, name);
      const std::string child_relative = relative.empty() ? name : relative + "/" + name;
      if (excluded(options, name, child_relative)) continue;
      struct stat cst;
      if (!options.follow_outside && lstat(child.c_str(), &cst) == 0 && S_ISLNK(cst.st_mode) && !leads_inside(child)) {
        set.outside.push_back(child);
        continue;
      }
      if (stat(child.c_str(), &cst) != 0) {
        // A broken link is taken as a file, so the check reports it among
        // the other problems (as a broken link) instead of ending the walk.
        struct stat lst;
        if (errno == ENOENT && lstat(child.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
          found.push_back(child);
          continue;
        }
        return fail(detail::file_error(child, errno));
      }
      if (S_ISDIR(cst.st_mode)) {
        if (excluded(options, name, child_relative, true)) continue;
        if (!folder(child, child_relative, cst)) return false;
      } else if (S_ISREG(cst.st_mode)) {
        const bool output =
            std::find(outputs.begin(), outputs.end(), std::make_pair(cst.st_dev, cst.st_ino)) != outputs.end();
        (output ? set.left_out : found).push_back(child);
      } else {
        return fail(child + ": not a regular file");
      }
    }
    open_folders.pop_back();
    return true;
  }
};

}  // namespace

InputSet collect_inputs(const std::vector<std::string> &paths, const InputOptions &options) {
  InputSet set;
  std::vector<std::pair<dev_t, ino_t>> outputs;
  for (const std::string &output : options.outputs) {
    struct stat st;
    if (stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) outputs.emplace_back(st.st_dev, st.st_ino);
  }
  for (const std::string &path : paths) {
    if (path.empty()) {
      set.ok = false;
      set.error = "an empty path was given";
      return set;
    }
    struct stat st;
    const bool is_folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!is_folder) {
      // Named files are left to the writers to open, and to refuse when
      // missing or not regular, so the error reads the same either way.
      if (!excluded(options, path.substr(path.find_last_of('/') + 1), path)) set.files.push_back(path);
      continue;
    }
    Walk walk{options, set, outputs, {}, {}, {}};
    if (char *real = realpath(path.c_str(), nullptr)) {
      walk.top = real;
      free(real);
    }
    if (!walk.folder(path, "", st)) {
      set.files.clear();
      set.folders.clear();
      set.left_out.clear();
      set.outside.clear();
      return set;
    }
    std::sort(walk.found.begin(), walk.found.end());
    set.files.insert(set.files.end(), walk.found.begin(), walk.found.end());
  }
  return set;
}

bool read_path_list(const std::string &list_file, bool nul_separated, std::vector<std::string> *paths,
                    std::string *error) {
  std::string text;
  char buf[65536];
  // The list is a stream of names, not content to pack: a pipe, a FIFO or
  // `--files-from <(find ...)` is read like a file, to its end.
  const bool from_stdin = list_file == "-";
  const std::string shown = from_stdin ? "standard input" : list_file;
  const int fd = from_stdin ? STDIN_FILENO : ::open(list_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = detail::file_error(list_file, errno);
    return false;
  }
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = detail::file_error(shown, errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  if (!from_stdin) ::close(fd);
  if (!ok) return false;
  const char separator = nul_separated ? '\0' : '\n';
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(at, end - at);
    if (!nul_separated && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) paths->push_back(std::move(entry));
    at = end + 1;
  }
  return true;
}

}  // namespace fyrnpack
