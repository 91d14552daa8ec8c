/* SPDX-License-Identifier: MIT */
/*
 * Times two commands in interleaved pairs and gives the median of the
 * pair-by-pair ratios of their wall times. A machine shared with other work
 * drifts in speed over seconds; the two runs of a pair see nearly the same
 * machine, so their ratio holds where two separate series of runs would
 * compare one stretch of load with another. Each pair runs the other
 * command first from the one before, so that neither always comes after
 * the other's writes.
 *
 *   pairs PAIRS WARMUP COMMAND_A ... --vs COMMAND_B ...
 *
 * Both run in the current folder with standard input, output and error
 * on /dev/null, started with posix_spawn and timed from before the start
 * to after the reaping; no shell. Prints one line:
 *
 *   PAIRS A_STATUS B_STATUS A_MEDIAN_MS B_MEDIAN_MS RATIO_MEDIAN RATIO_MIN RATIO_MAX
 *
 * Exit status 0 when every run ended as that command's first warm-up run
 * did (the statuses are printed, for the caller to judge); 1 when one
 * ended otherwise or by a signal, or could not start; 2 wrong arguments.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

#define MAX_PAIRS 100000

static int nullFd;

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* One run: its wall time in ms; *status its exit status, or -1 when a
 * signal ended it. */
static double runOnce(char *const argv[], int *status)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; fd++)
        posix_spawn_file_actions_adddup2(&actions, nullFd, fd);
    pid_t pid;
    double start = nowMs();
    int error = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ);
    if (error != 0) {
        fprintf(stderr, "pairs: could not start %s: %s\n", argv[0], strerror(error));
        exit(1);
    }
    int wstatus;
    while (waitpid(pid, &wstatus, 0) == -1) {
        if (errno != EINTR) {
            perror("pairs: waitpid");
            exit(1);
        }
    }
    double elapsed = nowMs() - start;
    posix_spawn_file_actions_destroy(&actions);
    *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return elapsed;
}

static void runChecked(char *const argv[], int expected, double *ms)
{
    int status;
    double elapsed = runOnce(argv, &status);
    if (status != expected) {
        fprintf(stderr, "pairs: %s ended with %d, its first run with %d\n", argv[0], status,
                expected);
        exit(1);
    }
    if (ms != NULL)
        *ms = elapsed;
}

static int compare(const void *a, const void *b)
{
    double x = *(const double *)a;
    double y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *values, int count)
{
    qsort(values, (size_t)count, sizeof *values, compare);
    return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char *argv[])
{
    int split = 0;
    for (int i = 3; i < argc; i++)
        if (strcmp(argv[i], "--vs") == 0) {
            split = i;
            break;
        }
    char *end1;
    char *end2;
    long pairs = argc > 2 ? strtol(argv[1], &end1, 10) : 0;
    long warmup = argc > 2 ? strtol(argv[2], &end2, 10) : -1;
    if (split == 0 || split == 3 || split == argc - 1 || *end1 != '\0' || *end2 != '\0' ||
        pairs < 1 || pairs > MAX_PAIRS || warmup < 1 || warmup > MAX_PAIRS) {
        fputs("usage: pairs PAIRS WARMUP COMMAND_A ... --vs COMMAND_B ...\n"
              "       (1 to 100000 pairs, at least one warm-up pair)\n",
              stderr);
        return 2;
    }
    argv[split] = NULL;
    char *const *a = argv + 3;
    char *const *b = argv + split + 1;

    nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd == -1) {
        perror("pairs: /dev/null");
        return 1;
    }

    int statusA;
    int statusB;
    runOnce(a, &statusA);
    runOnce(b, &statusB);
    if (statusA == -1 || statusB == -1) {
        fputs("pairs: a signal ended a warm-up run\n", stderr);
        return 1;
    }
    for (long i = 1; i < warmup; i++) {
        runChecked(a, statusA, NULL);
        runChecked(b, statusB, NULL);
    }

    double *timesA = malloc((size_t)pairs * sizeof *timesA);
    double *timesB = malloc((size_t)pairs * sizeof *timesB);
    double *ratios = malloc((size_t)pairs * sizeof *ratios);
    if (timesA == NULL || timesB == NULL || ratios == NULL) {
        fputs("pairs: out of memory\n", stderr);
        return 1;
    }
    for (long i = 0; i < pairs; i++) {
        if (i % 2 == 0) {
            runChecked(a, statusA, &timesA[i]);
            runChecked(b, statusB, &timesB[i]);
        } else {
            runChecked(b, statusB, &timesB[i]);
            runChecked(a, statusA, &timesA[i]);
        }
        ratios[i] = timesA[i] / timesB[i];
    }
    int count = (int)pairs;
    double ratio = median(ratios, count);
    printf("%d %d %d %.3f %.3f %.3f %.3f %.3f\n", count, statusA, statusB, median(timesA, count),
           median(timesB, count), ratio, ratios[0], ratios[count - 1]);
    return 0;
}
