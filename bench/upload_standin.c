/* A receiving device for the upload benchmark: answers write transfers on a
 * loopback address as the device does (ACK 0 from a new port, then an ACK per
 * block in order, the same ACK again for a repeat) and times each transfer
 * from its write request to its last ACK. Every client is timed the same way.
 *
 * Usage: upload_standin ADDRESS PORT TRANSFERS [--work MS] [--busy BLOCK MS]
 *        [--stray-at BLOCK] [--stray-after MS] [--strays PER_SECOND]
 *        [--stray-size BYTES]
 * --work takes MS milliseconds over every DATA packet, copies too, one after
 * another, before its ACK, as a device that writes each block to flash first.
 * --busy holds the ACK of the first copy of BLOCK for MS milliseconds more, as
 * a device busy once; the copies that arrive meanwhile are acknowledged
 * after it, as servers do. --stray-at has another host (127.0.0.3) send the
 * client one datagram when BLOCK first arrives, or --stray-after MS into its
 * work; --strays has it send that many
 * a second throughout, from a process of its own. A stray is the ACK of the latest block, or BYTES bytes
 * of it (0 to 4; larger sizes are padded with zeros).
 *
 * Prints, per transfer: "blocks N seconds S pauses P in T packets D
 * duplicates U strays K", where P counts the waits of more than 1 ms between
 * an ACK and the client's next packet and T is their sum in seconds (the
 * client's stalls on the round trip), D counts the DATA packets received, U
 * those beyond one per block, and K the strays sent. Exits 1 when a transfer
 * stalls for 10 s. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int bound_socket(const char* address, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in at = { 0 };
    at.sin_family = AF_INET;
    at.sin_port = htons((unsigned short)port);
    struct timeval wait = { 10, 0 };
    if (fd < 0 || inet_pton(AF_INET, address, &at.sin_addr) != 1
        || bind(fd, (struct sockaddr*)&at, sizeof at) != 0
        || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        perror("upload_standin: bind");
        exit(2);
    }
    return fd;
}

/* Sleeps ms milliseconds, resuming after signals. */
static void work_for(int ms)
{
    if (ms <= 0)
        return;
    struct timespec left = { ms / 1000, (long)(ms % 1000) * 1000000 };
    while (nanosleep(&left, &left) != 0)
        ;
}

struct options {
    int work_ms;
    unsigned int busy_block;
    int busy_ms;
    unsigned int stray_at;
    int stray_after_ms;
    double strays_per_second;
    int stray_size;
};

static int parse_options(int argc, char** argv, struct options* o)
{
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "--work") == 0 && i + 1 < argc) {
            o->work_ms = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--stray-after") == 0 && i + 1 < argc) {
            o->stray_after_ms = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--busy") == 0 && i + 2 < argc) {
            o->busy_block = (unsigned int)atoi(argv[++i]);
            o->busy_ms = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--stray-at") == 0 && i + 1 < argc) {
            o->stray_at = (unsigned int)atoi(argv[++i]);
        } else if (strcmp(argv[i], "--strays") == 0 && i + 1 < argc) {
            o->strays_per_second = atof(argv[++i]);
        } else if (strcmp(argv[i], "--stray-size") == 0 && i + 1 < argc) {
            o->stray_size = atoi(argv[++i]);
        } else {
            return 0;
        }
    }
    return o->stray_size >= 0 && o->stray_size <= 600;
}

static void send_stray(int fd, unsigned int block, int size, const struct sockaddr_in* to, socklen_t length)
{
    unsigned char stray[600] = { 0, 4, (unsigned char)(block >> 8), (unsigned char)block };
    sendto(fd, stray, (size_t)size, 0, (const struct sockaddr*)to, length);
}

int main(int argc, char** argv)
{
    struct options o = { 0, 0, 0, 0, 0, 0, 4 };
    if (argc < 4 || !parse_options(argc, argv, &o)) {
        fprintf(stderr,
            "usage: upload_standin ADDRESS PORT TRANSFERS [--work MS] [--busy BLOCK MS] [--stray-at BLOCK]"
            " [--stray-after MS] [--strays PER_SECOND] [--stray-size BYTES]\n");
        return 2;
    }
    const int requests = bound_socket(argv[1], atoi(argv[2]));
    const int strays = o.stray_at > 0 || o.strays_per_second > 0 ? bound_socket("127.0.0.3", 0) : -1;
    /* What the stray sender reads and reports, shared with it. */
    struct stray_sender {
        volatile unsigned int latest;
        volatile unsigned long sent;
    }* shared = NULL;
    if (o.strays_per_second > 0) {
        shared = mmap(NULL, sizeof *shared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            perror("upload_standin: mmap");
            return 2;
        }
    }
    printf("listening\n");
    fflush(stdout);
    for (int transfer = atoi(argv[3]); transfer > 0; --transfer) {
        unsigned char packet[600];
        struct sockaddr_in peer;
        socklen_t peer_length = sizeof peer;
        ssize_t n = recvfrom(requests, packet, sizeof packet, 0, (struct sockaddr*)&peer, &peer_length);
        if (n < 0) {
            fprintf(stderr, "upload_standin: no write request within 10 s\n");
            return 1;
        }
        if (n < 2 || packet[0] != 0 || packet[1] != 2) {
            ++transfer;
            continue;
        }
        const double start = now();
        const int data = bound_socket(argv[1], 0);
        unsigned char ack[4] = { 0, 4, 0, 0 };
        unsigned int last = 0;
        unsigned int pauses = 0;
        unsigned long packets = 0;
        unsigned long strays_sent = 0;
        int busy_done = 0;
        double paused = 0;
        /* The steady strays come from a process of their own, so the receiving
         * loop is the same in every run. */
        pid_t sender = -1;
        if (o.strays_per_second > 0) {
            shared->latest = 0;
            shared->sent = 0;
            sender = fork();
            if (sender == 0) {
                const useconds_t period = (useconds_t)(1e6 / o.strays_per_second);
                for (;;) {
                    usleep(period);
                    send_stray(strays, shared->latest, o.stray_size, &peer, peer_length);
                    ++shared->sent;
                }
            }
        }
        sendto(data, ack, 4, 0, (struct sockaddr*)&peer, peer_length);
        double acked = now();
        for (;;) {
            n = recv(data, packet, sizeof packet, 0);
            const double arrived = now();
            if (arrived - acked > 0.001) {
                ++pauses;
                paused += arrived - acked;
            }
            if (n < 0) {
                fprintf(stderr, "upload_standin: transfer stalled after block %u\n", last);
                return 1;
            }
            if (n < 4 || packet[1] != 3)
                continue;
            ++packets;
            const unsigned int block = (unsigned int)packet[2] << 8 | packet[3];
            if (block != ((last + 1) & 0xffff) && block != last)
                continue;
            const int fresh = block != last;
            last = block;
            if (shared)
                shared->latest = last;
            if (fresh && block == o.stray_at) {
                work_for(o.stray_after_ms);
                send_stray(strays, last, o.stray_size, &peer, peer_length);
                ++strays_sent;
                work_for(o.work_ms - o.stray_after_ms);
            } else {
                work_for(o.work_ms);
            }
            if (fresh && block == o.busy_block && !busy_done) {
                busy_done = 1;
                usleep((useconds_t)o.busy_ms * 1000);
            }
            ack[2] = packet[2];
            ack[3] = packet[3];
            sendto(data, ack, 4, 0, (struct sockaddr*)&peer, peer_length);
            acked = now();
            if (fresh && n < 516)
                break;
        }
        if (sender > 0) {
            kill(sender, SIGKILL);
            waitpid(sender, NULL, 0);
            strays_sent += shared->sent;
        }
        printf("blocks %u seconds %.6f pauses %u in %.3f packets %lu duplicates %lu strays %lu\n", last,
            acked - start, pauses, paused, packets, packets - last, strays_sent);
        fflush(stdout);
        close(data);
    }
    return 0;
}
