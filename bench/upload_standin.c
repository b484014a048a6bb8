/* A receiving device for the upload benchmark: answers write transfers on a
 * loopback address as the device does (ACK 0 from a new port, then an ACK per
 * block in order, the same ACK again for a repeat) and times each transfer
 * from its write request to its last ACK. Every client is timed the same way.
 *
 * Usage: upload_standin ADDRESS PORT TRANSFERS
 * Prints, per transfer: "blocks N seconds S pauses P in T", where P counts the
 * waits of more than 1 ms between an ACK and the client's next packet and T is
 * their sum in seconds: the client's stalls on the round trip. Exits 1 when a
 * transfer stalls for 10 s. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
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

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: upload_standin ADDRESS PORT TRANSFERS\n");
        return 2;
    }
    const int requests = bound_socket(argv[1], atoi(argv[2]));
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
        double paused = 0;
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
            const unsigned int block = (unsigned int)packet[2] << 8 | packet[3];
            if (block != ((last + 1) & 0xffff) && block != last)
                continue;
            const int fresh = block != last;
            last = block;
            ack[2] = packet[2];
            ack[3] = packet[3];
            sendto(data, ack, 4, 0, (struct sockaddr*)&peer, peer_length);
            acked = now();
            if (fresh && n < 516)
                break;
        }
        printf("blocks %u seconds %.6f pauses %u in %.3f\n", last, acked - start, pauses, paused);
        fflush(stdout);
        close(data);
    }
    return 0;
}
