/* The floor of an exchange's gap: two processes on the two ends of a
 * pseudo-terminal in raw mode, each waiting in poll as the host and the
 * simulator do. The host's end writes UP bytes and waits for DOWN bytes back,
 * then writes again at once; the board's end takes the UP bytes, sleeps
 * DELAY microseconds (the bytes' time on the line) and answers. The board's
 * end times each gap as the simulator does: from its answer's write to the
 * next request's first bytes seen. Prints the mean and the median gap in
 * nanoseconds of each "UP:DOWN:DELAY" named on the command line, one line
 * each. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kRounds = 200, kMax = 1 << 16 };

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Reads n bytes; the moment the first of them was seen goes to *seen. */
static int take(int fd, char* buf, int n, long long* seen) {
  int got = 0;
  while (got < n) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) {
      if (poll(&p, 1, 5000) <= 0) return -1;
      if (got == 0 && seen) *seen = now_ns();
    } else if (got == 0 && seen) {
      *seen = now_ns();
    }
    ssize_t r = read(fd, buf + got, n - got);
    if (r > 0) got += (int)r;
  }
  return 0;
}

static void give(int fd, const char* buf, int n) {
  int done = 0;
  while (done < n) {
    ssize_t w = write(fd, buf + done, n - done);
    if (w > 0) {
      done += (int)w;
      continue;
    }
    struct pollfd p = {fd, POLLOUT, 0};
    poll(&p, 1, 5000);
  }
}

static int cmp(const void* a, const void* b) {
  long long x = *(const long long*)a, y = *(const long long*)b;
  return x < y ? -1 : x > y;
}

static int one(int up, int down, int delay_us) {
  static char buf[kMax];
  static long long gaps[kRounds];
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) || unlockpt(master)) return 1;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return 1;
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  fcntl(master, F_SETFL, O_NONBLOCK);
  fcntl(slave, F_SETFL, O_NONBLOCK);
  int pipefd[2];
  if (pipe(pipefd)) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    /* the host's end */
    close(master);
    memset(buf, 0x5a, sizeof buf);
    for (int r = 0; r <= kRounds; ++r) {
      give(slave, buf, up);
      if (take(slave, buf, down, NULL)) _exit(1);
    }
    _exit(0);
  }
  long long answered = 0;
  int count = 0;
  for (int r = 0; r <= kRounds; ++r) {
    long long seen = 0;
    if (take(master, buf, up, &seen)) return 1;
    if (r > 0) gaps[count++] = seen - answered;
    if (delay_us > 0) {
      struct timespec d = {delay_us / 1000000, (delay_us % 1000000) * 1000L};
      nanosleep(&d, NULL);
    }
    give(master, buf, down);
    answered = now_ns();
  }
  waitpid(pid, NULL, 0);
  close(slave);
  close(master);
  long long sum = 0;
  for (int k = 0; k < count; ++k) sum += gaps[k];
  qsort(gaps, count, sizeof gaps[0], cmp);
  printf("%d:%d:%d %lld %lld\n", up, down, delay_us, sum / count, gaps[count / 2]);
  return 0;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    int up = 0, down = 0, delay = 0;
    if (sscanf(argv[i], "%d:%d:%d", &up, &down, &delay) != 3 || up <= 0 || down <= 0 || up > kMax || down > kMax ||
        delay < 0)
      return 2;
    if (one(up, down, delay)) return 1;
  }
  return 0;
}
