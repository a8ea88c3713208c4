/* run_each COMMAND [; COMMAND]... -- FILE...: runs the commands, in turn, for
 * each file, with every "{}" in their words replaced by the file's name, one
 * process each and no shell, so that a loop over many small files times the
 * commands and not a shell's forks. A COMMAND is its words; one whose first
 * word is ">PATH" has its standard output go to PATH (made anew). Stops at
 * the first command that does not exit with 0, with its status, or 125 when
 * one cannot be run. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/* word with each "{}" replaced by file, in a buffer of its own. */
static char* expand(const char* word, const char* file) {
  size_t size = strlen(word) + 1;
  for (const char* at = strstr(word, "{}"); at; at = strstr(at + 2, "{}")) {
    size += strlen(file);
  }
  char* out = malloc(size);
  if (out == NULL) exit(125);
  char* end = out;
  for (;;) {
    const char* at = strstr(word, "{}");
    if (at == NULL) break;
    memcpy(end, word, (size_t)(at - word));
    end += at - word;
    strcpy(end, file);
    end += strlen(file);
    word = at + 2;
  }
  strcpy(end, word);
  return out;
}

int main(int argc, char** argv) {
  int files = 1;
  while (files < argc && strcmp(argv[files], "--") != 0) files++;
  if (files >= argc || files == 1) {
    fprintf(stderr, "usage: run_each COMMAND [; COMMAND]... -- FILE...\n");
    return 125;
  }
  char** words = malloc(sizeof(char*) * (size_t)argc);
  if (words == NULL) return 125;
  for (int file = files + 1; file < argc; file++) {
    int start = 1;
    while (start < files) {
      int stop = start;
      while (stop < files && strcmp(argv[stop], ";") != 0) stop++;
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      int first = start;
      char* output = NULL;
      if (argv[first][0] == '>') {
        output = expand(argv[first] + 1, argv[file]);
        posix_spawn_file_actions_addopen(&actions, 1, output,
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        first++;
      }
      int count = 0;
      for (int word = first; word < stop; word++) {
        words[count++] = expand(argv[word], argv[file]);
      }
      words[count] = NULL;
      if (count == 0) return 125;
      pid_t child;
      if (posix_spawnp(&child, words[0], &actions, NULL, words, environ) != 0) {
        perror(words[0]);
        return 125;
      }
      int status = 0;
      if (waitpid(child, &status, 0) != child) return 125;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(
            stderr, "run_each: %s %s: status %d\n", words[0], argv[file],
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return WIFEXITED(status) && WEXITSTATUS(status) != 0
                   ? WEXITSTATUS(status)
                   : 125;
      }
      for (int word = 0; word < count; word++) free(words[word]);
      free(output);
      posix_spawn_file_actions_destroy(&actions);
      start = stop + 1;
    }
  }
  return 0;
}
