// fyrnpack-serve (run as `fyrnpack serve`): an HTTP server for a browser on
// this machine that answers from an image in the host flash through the
// board's own lookup, so a site can be seen as the board will serve it.
//
// Exit status: 0 stopped by a signal, 1 the image or the socket failed, 2 a
// usage error.

#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "preview.h"
#include "printable.h"

namespace {

constexpr int kOk = 0;
constexpr int kFileError = 1;
constexpr int kUsageError = 2;
constexpr int kDefaultPort = 8080;
constexpr int kPortsTried = 100;  // the default and the 99 after it

const char kUsage[] =
    "Usage: fyrnpack serve [--port P] [--bind ADDR] [--hidden] [--exclude GLOB]... [--files-from LIST [-0]]\n"
    "                      IMAGE|FILE|FOLDER...\n";

const char kHelp[] =
    "\n"
    "Serves a site to a browser on this machine as the K6300-EVB will serve it: the\n"
    "image sits in a model of the board's flash at its region and every request is\n"
    "looked up there by the board's own lookup, under the last part of its path\n"
    "('/' asks for index.htm, then index.html), exactly as the names are stored.\n"
    "\n"
    "  IMAGE          one *.rom file, served as it is (refused if it is damaged)\n"
    "  FILE, FOLDER   packed as `fyrnpack image` packs them; packed again when a\n"
    "                 file under them changes, before the next request is answered\n"
    "  --port P       listen on port P (0: any free port); default %d, or the\n"
    "                 next free one up to %d\n"
    "  --bind ADDR    listen on ADDR instead of 127.0.0.1 (other machines may then\n"
    "                 read the site)\n"
    "  --hidden, --exclude GLOB, --files-from LIST, -0\n"
    "                 choose the files as `fyrnpack image` does (LIST is read once)\n"
    "\n"
    "Prints the address to open on standard output and one line per request on\n"
    "standard error: method, path, entry name, status, bytes sent, and for a 404 the\n"
    "closest stored name. GET and HEAD only; the board's server-side logic is not run.\n"
    "Stops on Ctrl-C.\n";

void usage_error(const std::string &message) {
  std::fprintf(stderr, "fyrnpack: %s\n%s", message.c_str(), kUsage);
}

// Request paths, names and messages are shown escaped: nothing a client
// sends can break a log line or drive the terminal.
using fyrnpack::printable;

bool is_loopback(const std::string &host) {
  return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
}

// The address a browser on this machine opens.
std::string url_for(const std::string &host, int port) {
  std::string shown = host;
  if (host == "0.0.0.0") shown = "127.0.0.1";
  if (host == "::") shown = "::1";
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  return "http://" + shown + ":" + std::to_string(port) + "/";
}

struct Settings {
  int port = -1;  // -1: the default search from kDefaultPort
  std::string bind = "127.0.0.1";
  fyrnpack::InputOptions inputs;
  std::vector<std::string> paths;
  std::vector<std::string> lists;  // --files-from
  bool nul_separated = false;
};

// 0 to go on, else the exit status.
int parse(int argc, char **argv, Settings *s, bool *done) {
  enum { kPort = 'p', kBind = 'b', kHelpKey = 'h', kNull = '0', kHidden = 256, kExclude, kFilesFrom, kVersion };
  static const option options[] = {
      {"port", required_argument, nullptr, kPort},     {"bind", required_argument, nullptr, kBind},
      {"hidden", no_argument, nullptr, kHidden},       {"exclude", required_argument, nullptr, kExclude},
      {"files-from", required_argument, nullptr, kFilesFrom}, {"null", no_argument, nullptr, kNull},
      {"help", no_argument, nullptr, kHelpKey},        {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int key;
  while ((key = getopt_long(argc, argv, ":hp:0", options, nullptr)) != -1) {
    switch (key) {
      case kPort: {
        char *end = nullptr;
        errno = 0;
        const long port = std::strtol(optarg, &end, 10);
        if (errno != 0 || end == optarg || *end != '\0' || port < 0 || port > 65535) {
          usage_error(std::string("--port takes a number from 0 to 65535, not '") + printable(optarg) + "'");
          return kUsageError;
        }
        s->port = static_cast<int>(port);
        break;
      }
      case kBind:
        if (!*optarg) {
          usage_error("--bind takes an address");
          return kUsageError;
        }
        s->bind = optarg;
        break;
      case kHidden: s->inputs.hidden = true; break;
      case kExclude: s->inputs.excludes.push_back(optarg); break;
      case kFilesFrom: s->lists.push_back(optarg); break;
      case kNull: s->nul_separated = true; break;
      case kHelpKey:
        std::fputs(kUsage, stdout);
        std::printf(kHelp, kDefaultPort, kDefaultPort + kPortsTried - 1);
        *done = true;
        return kOk;
      case kVersion:
        std::puts("fyrnpack serve " K6300_VERSION "\nServes ROM images through the board's lookup over a model of its flash.");
        *done = true;
        return kOk;
      case ':':
        usage_error(std::string("option ") + printable(argv[optind - 1]) + " needs a value");
        return kUsageError;
      default:
        usage_error(std::string("unknown option ") + printable(argv[optind - 1]));
        return kUsageError;
    }
  }
  for (int i = optind; i < argc; ++i) s->paths.push_back(argv[i]);
  if (s->paths.empty() && s->lists.empty()) {
    usage_error("nothing to serve: give an image, files or folders");
    return kUsageError;
  }
  return kOk;
}

int bind_server(httplib::Server &server, const Settings &s, std::string *error) {
  const int first = s.port < 0 ? kDefaultPort : s.port;
  const int tries = s.port < 0 ? kPortsTried : 1;
  for (int port = first; port < first + tries; ++port) {
    errno = 0;
    if (port == 0) {
      const int got = server.bind_to_any_port(s.bind);
      if (got > 0) return got;
    } else if (server.bind_to_port(s.bind, port)) {
      return port;
    }
  }
  const std::string reason = errno != 0 ? std::strerror(errno) : "address not usable";
  if (tries > 1) {
    *error = "cannot listen on " + s.bind + ", ports " + std::to_string(first) + " to " +
             std::to_string(first + tries - 1) + ": " + reason;
  } else {
    *error = "cannot listen on " + s.bind + " port " + std::to_string(first) + ": " + reason;
  }
  return -1;
}

// What the handler found for the request this thread is answering, for its
// log line; httplib calls the logger on the same thread once the answer is
// sent, also for requests it refused itself (a malformed request line, a
// body too long).
struct Looked {
  const httplib::Request *request = nullptr;
  std::string entry, closest;
};
thread_local Looked looked;

// Answers one request from the site.
void respond(fyrnpack::preview::Site &site, const httplib::Request &req, httplib::Response &res) {
  fyrnpack::preview::Reply reply;
  std::string note;
  fyrnpack::preview::Site::Refresh refreshed;
  {
    const std::lock_guard<std::mutex> hold(site.lock());
    refreshed = site.refresh(&note);
    reply = fyrnpack::preview::answer(req.method, req.path, site.entries());
  }
  if (refreshed != fyrnpack::preview::Site::Refresh::Unchanged) {
    std::fprintf(stderr, "%s%s\n", refreshed == fyrnpack::preview::Site::Refresh::Failed ? "fyrnpack: " : "",
                 printable(note).c_str());
  }
  looked = {&req, reply.entry, reply.closest};
  // A found entry's status is left to httplib: 200, or 206 when it sends a
  // range of the body.
  if (reply.status != 200) res.status = reply.status;
  // The next reload must ask again: the image may have been re-packed.
  res.set_header("Cache-Control", "no-store");
  if (!reply.allow.empty()) res.set_header("Allow", reply.allow);
  res.set_content(std::move(reply.body), reply.content_type.c_str());
}

// One line per request: method, path, entry name, status as sent (206 for a
// range), body bytes sent, and for a 404 the closest stored name.
void log_request(const httplib::Request &req, const httplib::Response &res) {
  const bool ours = looked.request == &req;
  const std::string entry = ours && !looked.entry.empty() ? printable(looked.entry) : "-";
  const std::string length = res.get_header_value("Content-Length");
  const std::string sent = req.method == "HEAD" || length.empty() ? "0" : length;
  std::string line = printable(req.method) + " " + printable(req.path) + " " + entry + " " +
                     std::to_string(res.status) + " " + sent;
  if (ours && !looked.closest.empty()) line += " closest: " + printable(looked.closest);
  looked = {};
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  Settings settings;
  bool done = false;
  if (const int status = parse(argc, argv, &settings, &done); status != kOk || done) return status;

  // Every thread the server starts inherits this mask; one thread waits for
  // the signals and stops the server, so the private folder is cleaned up.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  std::string error;
  for (const std::string &list : settings.lists) {
    if (!fyrnpack::read_path_list(list, settings.nul_separated, &settings.paths, &error)) {
      std::fprintf(stderr, "fyrnpack: %s\n", printable(error).c_str());
      return kFileError;
    }
  }
  fyrnpack::preview::Site site;
  if (!site.open(settings.paths, settings.inputs, &error)) {
    std::fprintf(stderr, "fyrnpack: %s\n", printable(error).c_str());
    return kFileError;
  }

  httplib::Server server;
  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which would
  // let a second server share a port in use instead of moving to the next.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Nothing but GET and HEAD is served, so no request body is worth more.
  server.set_payload_max_length(64 * 1024);
  // Every request reaches this handler before httplib's own routing. A
  // refused request that carries a body goes on to the handlers below,
  // which read the body first, so the next request on the connection is
  // read from its start.
  server.set_pre_routing_handler([&site](const httplib::Request &req, httplib::Response &res) {
    const bool has_body = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    if (req.method != "GET" && req.method != "HEAD" && has_body) return httplib::Server::HandlerResponse::Unhandled;
    respond(site, req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto refuse = [&site](const httplib::Request &req, httplib::Response &res) { respond(site, req, res); };
  server.set_logger(log_request);
  server.Post(".*", refuse).Put(".*", refuse).Patch(".*", refuse).Delete(".*", refuse).Options(".*", refuse);

  const int port = bind_server(server, settings, &error);
  if (port < 0) {
    std::fprintf(stderr, "fyrnpack: %s\n", printable(error).c_str());
    return kFileError;
  }
  if (!is_loopback(settings.bind)) {
    std::fprintf(stderr,
                 "fyrnpack: warning: listening on %s: every machine that can reach it can read the whole site\n",
                 printable(settings.bind).c_str());
  }
  std::fprintf(stderr, "fyrnpack: serving %zu %s (%llu bytes) %s; Ctrl-C stops\n", site.entries().size(),
               site.entries().size() == 1 ? "entry" : "entries", static_cast<unsigned long long>(site.image_size()),
               site.is_image() ? "from the image" : "packed from the inputs, re-packed when they change");
  std::printf("%s\n", url_for(settings.bind, port).c_str());
  std::fflush(stdout);

  std::thread([&server, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // stop() does nothing before the server runs, and a signal may come
    // as soon as the address is printed.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  }).detach();

  if (!server.listen_after_bind()) {
    std::fprintf(stderr, "fyrnpack: the server stopped: %s\n", std::strerror(errno));
    return kFileError;
  }
  return kOk;
}
