// Looks every file of the site up with both lookups: search_file over the
// compiled-in romfs list, search_file_rom over the image in flash at
// ROM_BASE, and checks that both give the same contents.
#include <string.h>

#include "romnode.h"
extern "C" {
#include "romfs.h"
void semihost_puts(const char *text);
}

namespace {

void put_number(unsigned v) {
  char text[12];
  int i = sizeof text - 1;
  text[i] = '\0';
  do {
    text[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && i > 0);
  semihost_puts(text + i);
}

}  // namespace

int main() {
  unsigned files = 0, found = 0;
  for (ROMNODE *node = romfs_list; node; node = node->romfs_next) {
    ++files;
    const char *name = reinterpret_cast<const char *>(node->romfs_name);
    code_area *data = 0;
    u_int len = 0;
    const bool compiled_in = search_file(node->romfs_name, &data, &len) != 0;

    // The image stores names in lower case.
    uint8 lower[20] = {0};
    for (size_t i = 0; name[i] && i < sizeof lower - 1; ++i) {
      const char c = name[i];
      lower[i] = static_cast<uint8>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    uint32 address = 0, size = 0;
    const bool in_flash = search_file_rom(lower, &address, &size) != 0;
    const bool same =
        compiled_in && in_flash && size == len && memcmp(reinterpret_cast<const void *>(address), data, len) == 0;
    semihost_puts(same ? "found " : "MISSING ");
    semihost_puts(name);
    semihost_puts(" ");
    put_number(len);
    semihost_puts(same ? " bytes by search_file and search_file_rom\n" : " bytes: the lookups disagree\n");
    if (same) ++found;
  }
  const uint8 absent[] = "absent.htm";
  uint32 address = 0, size = 0;
  const bool absent_ok = search_file_rom(absent, &address, &size) == 0;
  put_number(found);
  semihost_puts(" of ");
  put_number(files);
  semihost_puts(" files found by both lookups\n");
  return found == files && files > 0 && absent_ok ? 0 : 1;
}
