#ifndef FYRNPACK_SHORTEN_H
#define FYRNPACK_SHORTEN_H

// Short entry names, and the references to renamed files rewritten in the
// packed copies of pages, style sheets and scripts (`--shorten`).
//
// A file is renamed when its entry name is longer than the image's 19 bytes,
// or when an earlier file of the list, another one, already has that name.
// The short name keeps the extension (so the Content-Type stays) and is
// stable: it follows from the name and the file's path below the folder all
// the files share, so the same site gives the same names on every run and
// machine, from whatever folder it is packed.
//
// A reference is rewritten when the file it reaches on an ordinary web
// server serving the tree (resolved against the page's own folder, a folder
// by its index.html or index.htm) is packed, and the board, mapping the
// reference by its rule, would answer it with another file or none. Only the
// reference's last path component changes (a folder's reference gets the
// index's name after its '/'); query and fragment stay. A script's string
// other than an import specifier, which the browser resolves against the
// page, is also tried from the top folder when its own folder has no such
// file. The source tree is never written.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check.h"

namespace fyrnpack {

// The short form of entry name `name` for the 16-bit `code`: the start of its
// stem, '~', four hexadecimal digits and its extension (kept when it is at
// most 11 letters after the dot), 19 bytes at most. Bytes other than a-z,
// 0-9, '.', '_' and '-' become '-'.
std::string short_entry_name(const std::string &name, std::uint32_t code);

namespace detail {

// Renames, in place, the names[k] of `files` that need it (see above) and
// returns what was renamed, in list order.
std::vector<Rename> shorten_names(const std::vector<std::string> &files, std::vector<std::string> *names);

// The files as a tree (their paths) and as the board sees them (their
// entry names).
class SiteTree {
 public:
  SiteTree(const std::vector<std::string> &files, const std::vector<std::string> &names);

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // The file `reference`, standing in file `from`, reaches on an ordinary
  // web server, or npos; with from_top, as if it stood in the top folder all
  // the files share.
  std::size_t tree_target(const std::string &reference, std::size_t from, bool from_top = false) const;
  // The file the board answers `reference` with, or npos.
  std::size_t board_target(const std::string &reference) const;
  // `content` (of file `from`, of `kind`) with every reference that needs it
  // rewritten (see above) into *out; returns how many were.
  std::size_t rewrite(std::size_t from, TextKind kind, const std::string &content,
                      const std::set<std::string> &extensions, std::string *out) const;

 private:
  bool same_file(std::size_t a, std::size_t b) const;
  const std::vector<std::string> &files_;
  const std::vector<std::string> &names_;
  std::vector<std::vector<std::string>> segments_;  // each file's path, "." and ".." applied
  std::vector<bool> absolute_;
  std::size_t top_ = 0;                         // folders every file's path begins with
  std::map<std::string, std::size_t> by_path_;  // those segments joined -> first file
  std::map<std::string, std::size_t> by_name_;  // entry name -> first file
};

}  // namespace detail

}  // namespace fyrnpack

#endif
