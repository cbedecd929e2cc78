// The serial console on the host: standard output, behind a FILE of our own
// so the firmware's printf and fwrite keep working unchanged.
//
// A file or a terminal gets every byte, written as the firmware's buffer
// fills or the board goes idle, as a UART would show it. A pipe or a socket
// may have a reader that stalls or goes away, which on the board cannot hold
// up the agent, so it must not here either: the firmware's bytes go into a
// bounded ring and a console thread writes them out. When the ring is full
// the oldest bytes are dropped and counted; the count goes to standard error
// once the reader has caught up (or every few seconds while it stays
// stalled). A reader that is gone is reported once and the console is
// discarded from then on; the board goes on serving.

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "host_board.h"
#include "host_program.h"
#include "host_settings.h"

namespace {

const int kFd = STDOUT_FILENO;
const size_t kRing = 256 * 1024;     // console bytes held for a slow reader
const size_t kChunk = 4096;          // one write: never blocks once poll says writable
const int kStalledReportMs = 5000;   // a stalled reader's drops are told this often
const int kDrainForMessageMs = 200;  // how long a diagnostic waits for the console

enum Mode { NONE, DIRECT, RING };
Mode g_mode = NONE;
bool g_shares_stderr;  // standard output and standard error are one file
bool g_stderr_stream;  // standard error is a pipe or socket of its own

// DIRECT: the last byte written. RING: the last byte the thread wrote.
std::atomic<bool> g_line_ended{true};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_more = PTHREAD_COND_INITIALIZER;     // bytes for the thread
pthread_cond_t g_drained = PTHREAD_COND_INITIALIZER;  // the thread has written all
char g_ring[kRing];
size_t g_head, g_used;  // oldest byte, bytes held
bool g_writing;         // the thread holds a chunk not yet written
bool g_waiting;         // the thread sleeps on g_more
bool g_gone;            // the reader has gone: nothing more is kept
uint64_t g_dropped;     // dropped and not yet told
thread_local bool t_console_thread;

bool write_all(const char *data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(kFd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= (size_t)w;
  }
  return true;
}

// Into the ring, the oldest bytes making room. Called with the lock held.
void ring_put(const char *data, size_t n) {
  if (g_gone) return;
  if (n > kRing) {
    g_dropped += g_used + (n - kRing);
    g_head = g_used = 0;
    data += n - kRing;
    n = kRing;
  }
  if (kRing - g_used < n) {
    const size_t drop = n - (kRing - g_used);
    g_dropped += drop;
    g_head = (g_head + drop) % kRing;
    g_used -= drop;
  }
  size_t tail = (g_head + g_used) % kRing;
  const size_t first = n < kRing - tail ? n : kRing - tail;
  memcpy(g_ring + tail, data, first);
  memcpy(g_ring, data + first, n - first);
  g_used += n;
}

void tell_dropped(uint64_t n) {
  if (n) hostprog_error("console: %llu bytes dropped: reader too slow", (unsigned long long)n);
}

// Waits until the descriptor takes bytes; tells the drops of a stall every
// few seconds. False when the reader is gone.
bool wait_writable() {
  for (;;) {
    struct pollfd p = {kFd, POLLOUT, 0};
    const int r = poll(&p, 1, kStalledReportMs);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) return true;  // writable, or broken: the write tells which
    if (r < 0) return false;
    pthread_mutex_lock(&g_lock);
    const uint64_t n = g_dropped;
    g_dropped = 0;
    pthread_mutex_unlock(&g_lock);
    tell_dropped(n);
  }
}

void *console_thread(void *) {
  t_console_thread = true;
  static char chunk[kChunk];
  for (;;) {
    pthread_mutex_lock(&g_lock);
    uint64_t caught_up = 0;
    while (g_used == 0) {
      g_writing = false;
      pthread_cond_broadcast(&g_drained);
      if (g_dropped) {  // the reader has caught up: the burst is over
        caught_up = g_dropped;
        g_dropped = 0;
        break;
      }
      g_waiting = true;
      pthread_cond_wait(&g_more, &g_lock);
      g_waiting = false;
    }
    size_t n = g_used < kChunk ? g_used : kChunk;
    if (n > kRing - g_head) n = kRing - g_head;
    memcpy(chunk, g_ring + g_head, n);
    g_head = (g_head + n) % kRing;
    g_used -= n;
    g_writing = n > 0;
    pthread_mutex_unlock(&g_lock);

    tell_dropped(caught_up);
    if (n == 0) continue;
    if (wait_writable() && write_all(chunk, n)) {
      g_line_ended = chunk[n - 1] == '\n';
      continue;
    }
    // The reader is gone (EPIPE) or the descriptor broke: say so once, keep
    // nothing more, and let the board go on.
    const int err = errno;
    pthread_mutex_lock(&g_lock);
    g_gone = true;
    g_used = 0;
    g_dropped = 0;
    g_writing = false;
    pthread_cond_broadcast(&g_drained);
    pthread_mutex_unlock(&g_lock);
    hostprog_error("console: standard output %s; the board goes on without its console",
                   err == EPIPE ? "has no reader any more" : strerror(err));
    return nullptr;
  }
}

ssize_t console_write(void *, const char *data, size_t n) {
  if (n == 0) return 0;
  if (g_mode == DIRECT) {
    // A file or terminal: every byte, as before. An error here (a full disk)
    // loses the console, not the board.
    if (write_all(data, n)) g_line_ended = data[n - 1] == '\n';
    return (ssize_t)n;
  }
  pthread_mutex_lock(&g_lock);
  ring_put(data, n);
  if (g_waiting && g_used) pthread_cond_signal(&g_more);
  pthread_mutex_unlock(&g_lock);
  return (ssize_t)n;
}

// Waits (a little) until the thread has written what the ring holds.
void drain(int ms) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&g_lock);
  while ((g_used || g_writing) && !g_gone)
    if (pthread_cond_timedwait(&g_drained, &g_lock, &until) == ETIMEDOUT) break;
  pthread_mutex_unlock(&g_lock);
}

// Whether a diagnostic may begin at once (else it starts with a line end).
// When standard output and standard error are one file, or two pipes that a
// reader merges (a container's log), a diagnostic after an unfinished console
// line would stick to it: it then starts with a line end. A file or terminal
// apart from the console's gets its lines as they are.
bool line_ended_for_message() { return !(g_shares_stderr || (g_mode == RING && g_stderr_stream)) || g_line_ended; }

bool sync_for_message() {
  // The console thread's own messages neither touch the firmware's FILE nor
  // wait for themselves.
  if (t_console_thread) return line_ended_for_message();
  fflush(stdout);
  if (g_mode == RING && (g_shares_stderr || g_stderr_stream)) drain(kDrainForMessageMs);
  return line_ended_for_message();
}

void at_exit() { hostboard_flush_console(1000); }

bool same_file(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void hostboard_start_console(void) {
  if (g_mode != NONE) return;
  struct stat st;
  if (fstat(kFd, &st) != 0) return;  // no standard output: printf fails quietly as before
  const bool stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  cookie_io_functions_t io = {nullptr, console_write, nullptr, nullptr};
  FILE *console = fopencookie(nullptr, "w", io);
  if (!console) return;
  fflush(stdout);
  g_shares_stderr = same_file(STDOUT_FILENO, STDERR_FILENO);
  struct stat err;
  g_stderr_stream = fstat(STDERR_FILENO, &err) == 0 && (S_ISFIFO(err.st_mode) || S_ISSOCK(err.st_mode));
  g_mode = stream ? RING : DIRECT;
  if (stream) {
    // A write to a pipe without a reader must fail with EPIPE, not kill us.
    signal(SIGPIPE, SIG_IGN);
    // The thread takes no signals: the board's tick stays on the firmware's thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, console_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
      g_mode = DIRECT;
    } else {
      pthread_detach(thread);
    }
  }
  stdout = console;
  hostprog_set_console_sync(sync_for_message);
  atexit(at_exit);
}

void hostboard_flush_console(int ms) {
  fflush(stdout);
  if (g_mode == RING) drain(ms);
}

void hostboard_start_program(int argc, char **argv, const HostProgramInfo *info) {
  hostprog_start(argc, argv, info);
  hostsettings_check(info->settings);
  hostboard_stop_on_signals();
  hostboard_start_console();
}
