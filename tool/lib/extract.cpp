// extract_rom_image: the files of an image written back out.

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include "file_io.h"
#include "fyrnpack.h"
#include "rom_format.h"

namespace fyrnpack {

namespace {

bool stays_in_folder(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Outcome extract_rom_image(const std::vector<unsigned char> &image, const std::string &image_name,
                          const std::string &dir, const std::vector<std::string> &names) {
  const ImageReport report = check_rom_image(image);
  if (!report.readable()) return Outcome::failure(image_name + ": damaged image: " + report.damage.front());

  // The records to write: the first of each name, in directory order.
  Outcome outcome;
  std::map<std::string, std::size_t> first;
  for (std::size_t k = 0; k < report.records.size(); ++k) {
    const std::string &name = report.records[k].name;
    if (!first.emplace(name, k).second) {
      outcome.warnings.push_back("record " + std::to_string(k + 1) + " (" + name + ") is not written: record " +
                                 std::to_string(first[name] + 1) + " has the same name, and the board finds that one");
    }
  }
  std::set<std::size_t> chosen;
  for (const std::string &name : names) {
    const auto it = first.find(name);
    if (it == first.end()) return Outcome::failure(name + ": not in " + image_name);
    chosen.insert(it->second);
  }
  if (names.empty()) {
    for (const auto &entry : first) chosen.insert(entry.second);
  }

  const std::string folder = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
  struct stat st;
  if (!dir.empty() && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    return Outcome::failure(stat(dir.c_str(), &st) != 0 ? detail::file_error(dir, errno) : dir + ": not a folder");
  }
  for (std::size_t k : chosen) {
    const std::string &name = report.records[k].name;
    if (!stays_in_folder(name)) {
      return Outcome::failure(image_name + ": record " + std::to_string(k + 1) + ": the name \"" + name +
                              "\" would leave the folder; nothing is written");
    }
    const std::string target = folder + name;
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Outcome::failure(target + ": is a symbolic link; extracting does not write through links");
    }
  }

  // Everything is written under temporary names first, then renamed.
  std::vector<std::unique_ptr<detail::OutputFile>> outputs;
  std::string error;
  for (std::size_t k : chosen) {
    const RomRecord &r = report.records[k];
    outputs.push_back(std::make_unique<detail::OutputFile>());
    detail::OutputFile &out = *outputs.back();
    if (!out.create(folder + r.name, &error) || !out.write(image.data() + r.start, r.len, &error) ||
        !out.finish(&error)) {
      return Outcome::failure(error);
    }
    outcome.content_bytes += r.len;
  }
  for (auto &out : outputs) {
    if (!out->commit(&error)) return Outcome::failure(error);
    outcome.written.push_back(out->target());
  }
  outcome.files = outputs.size();
  outcome.image_bytes = image.size();
  return outcome;
}

}  // namespace fyrnpack
