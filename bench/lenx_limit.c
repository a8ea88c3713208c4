/* lenx_limit [--blocks] [--clone] SWITCH FILE LENGTH [FILL]: does what lenx
 * does with SWITCH (-ce, -cb, -fe, -fb), FILE, LENGTH and FILL by the shortest
 * sequence of system calls that gives the same result with the same durability,
 * so that the benchmark can hold lenx against it: what a run costs beyond this
 * is lenx's own.
 *
 *   the directory and the file opened, the file measured (fstat);
 *   a new file with no name (O_TMPFILE) in the directory;
 *   the bytes kept copied by copy_file_range, or with --blocks by pread/pwrite
 * of 1 MiB; only the data of a file with holes (SEEK_DATA/SEEK_HOLE); the fill
 * written in pwrites of 1 MiB, or with --clone written up to a block boundary,
 * one block of 1 MiB, shared over the rest by FICLONERANGE and its part block
 * at the end written; a fill of 0 is a hole (ftruncate); the old file's
 * permission bits (fchmod); fsync of the new file and of the old one; the new
 * file named (linkat through /proc/self/fd), the names exchanged
 *   (RENAME_EXCHANGE), the old file renamed to the backup, and fsync of the
 *   directory.
 *
 * Statuses: 0 done, 2 nothing to do, 3 bad operands, 255 a call failed
 * (perror says which). No check of lenx's is made: none of its refusals,
 * locks, undo or messages; this is the floor, not a replacement. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#define BLOCK (1 << 20)
/* What the benchmark's XFS and btrfs share blocks in; a file system with
 * other blocks refuses, and the fill is written instead. */
#define SHARE_UNIT 4096
#define CLONE_MOST (64LL << 20)

static char buffer[BLOCK];

static void fail(const char* what) {
  perror(what);
  exit(255);
}

static void write_all(int fd, const char* bytes, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t done = pwrite(fd, bytes, size, at);
    if (done <= 0) fail("pwrite");
    bytes += done;
    size -= (size_t)done;
    at += done;
  }
}

/* Copies count bytes from at in source to to in destination. */
static void copy_range(int source, off_t at, int destination, off_t to,
                       off_t count, int blocks) {
  while (count > 0) {
    if (blocks) {
      const size_t want = count < BLOCK ? (size_t)count : BLOCK;
      const ssize_t got = pread(source, buffer, want, at);
      if (got <= 0) fail("pread");
      write_all(destination, buffer, (size_t)got, to);
      at += got;
      to += got;
      count -= got;
    } else {
      loff_t from = at, into = to;
      const ssize_t done =
          copy_file_range(source, &from, destination, &into, (size_t)count, 0);
      if (done <= 0) fail("copy_file_range");
      at += done;
      to += done;
      count -= done;
    }
  }
}

/* The same, but only the data of a file with holes. */
static void copy_data(int source, off_t at, int destination, off_t to,
                      off_t count, int blocks, int sparse) {
  if (!sparse) {
    copy_range(source, at, destination, to, count, blocks);
    return;
  }
  const off_t end = at + count;
  while (at < end) {
    const off_t data = lseek(source, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) return;
    if (data < 0) fail("lseek");
    if (data >= end) return;
    off_t hole = lseek(source, data, SEEK_HOLE);
    if (hole < 0) fail("lseek");
    if (hole > end) hole = end;
    copy_range(source, data, destination, to + (data - at), hole - data,
               blocks);
    to += hole - at;
    at = hole;
  }
}

static void fill_written(int fd, off_t at, off_t count) {
  while (count > 0) {
    const size_t part = count < BLOCK ? (size_t)count : BLOCK;
    write_all(fd, buffer, part, at);
    at += part;
    count -= part;
  }
}

static void fill_range(int fd, off_t at, off_t count, int clone) {
  const off_t end = at + count;
  const off_t source = (at + SHARE_UNIT - 1) / SHARE_UNIT * SHARE_UNIT;
  const off_t shared_end = end / SHARE_UNIT * SHARE_UNIT;
  if (!clone || shared_end - source < 2 * BLOCK) {
    fill_written(fd, at, count);
    return;
  }
  fill_written(fd, at, source - at);
  write_all(fd, buffer, BLOCK, source);
  off_t done = source + BLOCK;
  while (done < shared_end) {
    off_t part = done - source;
    if (part > shared_end - done) part = shared_end - done;
    if (part > CLONE_MOST) part = CLONE_MOST;
    struct file_clone_range range = {fd, (__u64)source, (__u64)part,
                                     (__u64)done};
    if (ioctl(fd, FICLONERANGE, &range) != 0) break; /* written instead */
    done += part;
  }
  fill_written(fd, done, end - done);
}

int main(int argc, char** argv) {
  int blocks = 0, clone = 0, optind = 1;
  for (; optind < argc && strncmp(argv[optind], "--", 2) == 0; optind++) {
    if (strcmp(argv[optind], "--blocks") == 0) {
      blocks = 1;
    } else if (strcmp(argv[optind], "--clone") == 0) {
      clone = 1;
    } else {
      break;
    }
  }
  if (argc - optind < 3) {
    fprintf(stderr,
            "usage: lenx_limit [--blocks] [--clone] SWITCH FILE LENGTH "
            "[FILL]\n");
    return 3;
  }
  const char* switch_text = argv[optind];
  char* path = argv[optind + 1];
  const off_t length = strtoll(argv[optind + 2], NULL, 10);
  const int fill = argc - optind > 3 ? atoi(argv[optind + 3]) & 0xFF : 0;
  if (strlen(switch_text) < 2 || length < 0) return 3;
  const int cut = switch_text[1] == 'c' || switch_text[1] == 'C';
  const int at_start = switch_text[2] == 'b';

  char* slash = strrchr(path, '/');
  const char* directory = ".";
  const char* name = path;
  if (slash != NULL) {
    *slash = '\0';
    directory = slash == path ? "/" : path;
    name = slash + 1;
  }
  char working[4096], backup[4096];
  snprintf(working, sizeof working, "%s.lenx-new", name);
  const char* dot = strrchr(name, '.');
  const int stem =
      dot != NULL && dot != name ? (int)(dot - name) : (int)strlen(name);
  snprintf(backup, sizeof backup, "%.*s.BAK", stem, name);

  const int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail("open directory");
  const int old = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (old < 0) fail("open file");
  struct stat status;
  if (fstat(old, &status) != 0) fail("fstat");
  const off_t size = status.st_size;
  if (cut ? length >= size : length <= size) return 2;
  const int sparse = (off_t)status.st_blocks * 512 < size;

  const int made = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (made < 0) fail("O_TMPFILE");
  off_t written_end = length;
  if (cut) {
    copy_data(old, at_start ? size - length : 0, made, 0, length, blocks,
              sparse);
    if (sparse) written_end = 0;
  } else {
    const off_t fill_count = length - size;
    /* Only as much of the buffer as the fill needs: each page touched is a
     * fault. */
    if (fill != 0) {
      memset(buffer, fill, fill_count < BLOCK ? (size_t)fill_count : BLOCK);
    }
    if (fill != 0) fill_range(made, at_start ? 0 : size, fill_count, clone);
    copy_data(old, 0, made, at_start ? fill_count : 0, size, blocks, sparse);
    if (fill == 0 || sparse) written_end = 0;
  }
  /* The holes left unwritten, up to the end. */
  if (written_end < length && ftruncate(made, length) != 0) fail("ftruncate");
  if (fchmod(made, status.st_mode & 07777) != 0) fail("fchmod");
  if (fsync(made) != 0) fail("fsync new file");
  if (fsync(old) != 0) fail("fsync old file");

  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", made);
  if (linkat(AT_FDCWD, self, dir, working, AT_SYMLINK_FOLLOW) != 0) {
    fail("linkat");
  }
  if (renameat2(dir, working, dir, name, RENAME_EXCHANGE) != 0) {
    fail("RENAME_EXCHANGE");
  }
  if (renameat(dir, working, dir, backup) != 0) fail("rename to backup");
  if (fsync(dir) != 0) fail("fsync directory");
  return 0;
}
