// Entry of k6300-web: the program's manners as a host program (--help,
// --version, settings checked before anything runs), the site placed in the
// host flash at ROM_BASE (an image file as it is, or a folder packed now by
// Fyrnpack's image writer), then the firmware's own main, compiled from
// App/source/main.cpp in its web build under the name board_main.

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fyrnpack.h"
#include "host_board.h"
#include "host_flash.h"
#include "host_program.h"
#include "host_settings.h"
#include "inputs.h"
#include "k6300_host_net.h"

int board_main(void);

namespace {

const HostProgramInfo kProgram = {
    "k6300-web",
    "The web build of the K6300-EVB firmware on the simulated board: SITE (a ROM\n"
    "image file, or a folder, which is packed into one at start as fyrnpack would)\n"
    "goes into the board's flash at ROM_BASE; with --shorten a folder is packed as\n"
    "`fyrnpack image --shorten` packs it (names too long or taken twice get short\n"
    "ones, the links to them rewritten in the packed pages; an image file is served\n"
    "as it is). The board comes up as the SNMP build does, prints its console on\n"
    "standard output and serves the image over HTTP with its own web server. The\n"
    "board's port 80 is host port 80 + K6300_PORT_OFFSET (1080 by default) on\n"
    "K6300_BIND (127.0.0.1 by default).\n"
    "Once it listens, one line on standard error names the URL:\n"
    "  k6300-web: listening on http://127.0.0.1:1080/ (hardware port 80), serving ...",
    HOSTSETTING_BIT(HOSTSETTING_BIND) | HOSTSETTING_BIT(HOSTSETTING_PORT_OFFSET) |
        HOSTSETTING_BIT(HOSTSETTING_TRACE_LEDS),
    "The server answers GET and HEAD, one request per connection, on every one of\n"
    "the chip's eight sockets; .htm and .html pages may hold live tags such as\n"
    "<!--#sysUpTime--> and GET /led?on=1 (or 0) switches LED 3 (docs/board.md).\n"
    "Exit status 1 when SITE cannot be read or packed, or does not fit the flash.",
    "[--shorten] SITE",
};

std::string g_site;
size_t g_site_bytes;
bool g_shorten;  // --shorten: a folder is packed with short names

void said_listening(uint8, uint16 hw_port, uint32 addr_be, uint16 host_port) {
  char where[INET_ADDRSTRLEN];
  struct in_addr a;
  a.s_addr = addr_be;
  inet_ntop(AF_INET, &a, where, sizeof where);
  hostprog_note("listening on http://%s:%u/ (hardware port %u), serving %s (%zu bytes of image)", where, host_port,
                hw_port, g_site.c_str(), g_site_bytes);
  hostsettings_warn_exposed(addr_be, host_port);
}

// Packs the folder into an image in a private temporary folder, as
// `fyrnpack image` would, and programs it.
void program_folder(const std::string &folder) {
  const fyrnpack::InputSet inputs = fyrnpack::collect_inputs({folder}, {});
  if (!inputs.ok) hostprog_fail(HOSTPROG_EXIT_FAILURE, "%s", inputs.error.c_str());
  if (inputs.files.empty()) hostprog_fail(HOSTPROG_EXIT_FAILURE, "%s: no files to serve", folder.c_str());
  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/k6300-web-XXXXXX";
  if (!mkdtemp(&dir[0]))
    hostprog_fail(HOSTPROG_EXIT_FAILURE, "cannot make a folder for the image: %s", strerror(errno));
  const std::string image = dir + "/site.rom";
  fyrnpack::WriteOptions options;
  options.shorten = g_shorten;
  const fyrnpack::Outcome made = fyrnpack::make_rom_image(inputs.files, image, nullptr, options);
  for (const std::string &w : made.warnings) hostprog_warning("%s", w.c_str());
  std::string error = made.error;
  const bool ok = made.ok && host_flash_program_file(image, &error);
  unlink(image.c_str());
  rmdir(dir.c_str());
  if (!ok) hostprog_fail(HOSTPROG_EXIT_FAILURE, "%s: %s", folder.c_str(), error.c_str());
  g_site_bytes = made.image_bytes;
}

void program_site(const std::string &site) {
  struct stat st;
  if (stat(site.c_str(), &st) != 0) hostprog_fail(HOSTPROG_EXIT_FAILURE, "%s: %s", site.c_str(), strerror(errno));
  if (S_ISDIR(st.st_mode)) return program_folder(site);
  std::string error;
  if (!host_flash_program_file(site, &error))
    hostprog_fail(HOSTPROG_EXIT_FAILURE, "%s: %s", site.c_str(), error.c_str());
  g_site_bytes = (size_t)st.st_size;
}

}  // namespace

int main(int argc, char **argv) {
  // The one operand, SITE, and --shorten (before any "--") are taken out;
  // the rest is the host programs' own command line (--help, --version,
  // nothing else).
  std::vector<char *> args{argv[0]};
  const char *site = nullptr;
  bool options_ended = false;
  for (int i = 1; i < argc; i++) {
    const bool option = argv[i][0] == '-' && argv[i][1] != 0;
    if (option && !options_ended && strcmp(argv[i], "--shorten") == 0) {
      g_shorten = true;
      continue;
    }
    if (option && strcmp(argv[i], "--") == 0) options_ended = true;
    if (!option && !site) site = argv[i];
    else args.push_back(argv[i]);
  }
  if (site && args.size() > 1 && strcmp(args[1], "--") == 0) args.erase(args.begin() + 1);
  hostboard_start_program((int)args.size(), args.data(), &kProgram);
  if (!site) hostprog_fail(HOSTPROG_EXIT_USAGE, "name the site to serve: k6300-web SITE (an image file or a folder)");
  g_site = site;
  program_site(g_site);
  k6300host_set_stream_listen_hook(said_listening);
  return board_main();
}
