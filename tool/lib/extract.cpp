// extract_rom_image: the files of an image written back out.

#include <map>
#include <set>

#include "file_io.h"
#include "fyrnpack.h"
#include "rom_format.h"

namespace fyrnpack {

namespace {

// write_files_beneath takes each name as one component inside the open folder, so a slash, "." or
// ".." has to be refused here; "..a" passes, "a/b" does not.
bool stays_in_folder(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Outcome extract_rom_image(const std::vector<unsigned char> &image, const std::string &image_name,
                          const std::string &dir, const std::vector<std::string> &names) {
  const ImageReport report = check_rom_image(image);
  if (!report.readable()) return Outcome::failure(image_name + ": " + report.told(0));

  // The records to write: the first of each name, in directory order.
  Outcome outcome;
  std::map<std::string, std::size_t> first;
  for (std::size_t k = 0; k < report.records.size(); ++k) {
    const std::string &name = report.records[k].name;
    // emplace leaves an existing entry alone, so the map keeps the lowest index: if records 1 and
    // 3 share a name, 3 is warned about and 1 is kept.
    if (!first.emplace(name, k).second) {
      outcome.warnings.push_back("record " + std::to_string(k + 1) + " (" + name + ") is not written: record " +
                                 std::to_string(first[name] + 1) + " has the same name, and the board finds that one");
    }
  }
  // Holding indices in a set writes a name asked for twice only once, and in directory order
  // whatever the order of `names`.
  std::set<std::size_t> chosen;
  for (const std::string &name : names) {
    const auto it = first.find(name);
    if (it == first.end()) return Outcome::failure(name + ": not in " + image_name);
    chosen.insert(it->second);
  }
  if (names.empty()) {
    for (const auto &entry : first) chosen.insert(entry.second);
  }

  std::vector<detail::StagedFile> files;
  for (std::size_t k : chosen) {
    const RomRecord &r = report.records[k];
    // Only chosen records are tested, so a bad name elsewhere does not stop an extraction that
    // names other files.
    if (!stays_in_folder(r.name)) {
      return Outcome::failure(image_name + ": record " + std::to_string(k + 1) + ": the name \"" + r.name +
                              "\" would leave the folder; nothing is written");
    }
    // The entry points into `image` at the record's start.
    files.push_back({r.name, image.data() + r.start, r.len});
    outcome.content_bytes += r.len;
  }
  std::string error;
  if (!detail::write_files_beneath(dir, files, &outcome.warnings, &error)) return Outcome::failure(error);
  // "out" and "out/" both report "out/a"; an empty `dir` means the current folder and reports
  // plain "a".
  const std::string folder = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
  for (const detail::StagedFile &f : files) outcome.written.push_back(folder + f.name);
  outcome.files = files.size();
  outcome.image_bytes = image.size();
  return outcome;
}

}  // namespace fyrnpack
