#ifndef FYRNPACK_INPUTS_H
#define FYRNPACK_INPUTS_H

// Turns what the user named (files and folders, or a list of paths read from
// a file) into the ordered list of files the writers take.
//
// - A file is taken as it is named, at its place among the arguments.
// - A folder is walked recursively and stands for every regular file below
//   it, sorted bytewise by path, so the same folder always gives the same
//   list. Paths are the folder's name joined with the names below it
//   ("site" or "site/" gives "site/css/style.css").
// - Below a folder, names beginning with '.' (files and folders) are
//   skipped unless `hidden` is set; a file named on the command line is
//   taken even when hidden.
// - An exclude glob (fnmatch(3), '*' matches '/' too) without a '/' is
//   matched against each file's and folder's own name; one with a '/'
//   against the path below the folder walked, or the path as given for a
//   named file. A glob ending in '/' ("drafts/") matches folders only, with
//   the '/' dropped. An excluded folder is not walked.
// - A file below a folder that is one of `outputs` (the same file, however
//   named) is left out, so an image written into the folder it packs does
//   not pack its own earlier copy.
// - Links are followed, as long as they lead to somewhere inside the folder
//   walked (every link on the way resolved). One below a folder that leads
//   outside it is left out (`outside`) unless `follow_outside` is set: a
//   site folder should not carry, say, a link to ~/.ssh into an image that is
//   then served. A broken link is taken as a file, for the check to report
//   among the other problems. A link back to a folder being walked, or anything
//   below a folder that is neither a regular file nor a folder (a FIFO, a
//   socket, a device), is an error naming it; so is an unreadable folder.
//
// Nothing is read but directory entries; the files themselves are opened
// later by the writers.

#include <string>
#include <vector>

namespace fyrnpack {

struct InputOptions {
  bool hidden = false;                // walk names beginning with '.' too
  std::vector<std::string> excludes;  // globs, see above
  std::vector<std::string> outputs;   // the run's own outputs, see above
  bool follow_outside = false;        // take links in a folder that lead outside it, see above
};

struct InputSet {
  bool ok = true;
  std::string error;                  // set when !ok: names the path and the reason
  std::vector<std::string> files;     // in argument order, each folder's files sorted
  std::vector<std::string> folders;   // every folder walked, the named ones and those below them,
                                      // in the order they were first entered
  std::vector<std::string> left_out;  // files below a folder left out as being one of the outputs
  std::vector<std::string> outside;   // symbolic links below a folder left out as leading outside it
};

// Expands `paths` (files and folders) into the files to pack. A path that
// does not exist is an error; an empty result is not (the caller decides).
InputSet collect_inputs(const std::vector<std::string> &paths, const InputOptions &options);

// Reads a list of paths from `list_file` ("-" for standard input): one per
// line (a CR before the LF is dropped, empty lines are skipped), or
// NUL-separated when `nul_separated`. Appends them to *paths.
bool read_path_list(const std::string &list_file, bool nul_separated, std::vector<std::string> *paths,
                    std::string *error);

}  // namespace fyrnpack

#endif
