// Writes the fixture files of the target image into a folder and packs them
// with the ROM image writer into <folder>/fixture.rom.
//   k6300-target-romfixture FOLDER

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fyrnpack.h"
#include "rom_fixture.h"

int main(int argc, char **argv) {
  // A test helper, not a program: an option such as --help is refused, not
  // taken for the folder to fill.
  if (argc != 2 || argv[1][0] == '-') {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const char *sub : {"", "/a", "/b"}) mkdir((dir + sub).c_str(), 0755);

  std::vector<std::string> paths;
  for (const RomFixtureFile &f : rom_fixture_files) {
    const std::string path = dir + "/" + f.path;
    FILE *out = fopen(path.c_str(), "wb");
    if (!out) {
      perror(path.c_str());
      return 1;
    }
    for (uint32_t i = 0; i < f.size; i++) fputc(rom_fixture_byte(f.seed, i), out);
    if (fclose(out) != 0) {
      perror(path.c_str());
      return 1;
    }
    paths.push_back(path);
  }

  const fyrnpack::Outcome outcome = fyrnpack::make_rom_image(paths, dir + "/fixture.rom", [](int) {});
  for (const std::string &w : outcome.warnings) fprintf(stderr, "warning: %s\n", w.c_str());
  if (!outcome.ok) {
    fprintf(stderr, "%s\n", outcome.error.c_str());
    return 1;
  }
  return 0;
}
