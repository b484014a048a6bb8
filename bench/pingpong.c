/* The stop-and-wait limit: a 516-byte datagram and a 4-byte answer between two
 * processes over loopback, as fast as they go. Usage: pingpong ROUND_TRIPS
 * Prints "round_trips N seconds S". */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    /* Without an argument the count is 65535; a non-numeric argument makes atol give 0, so no
       round trip runs and the printed time is near zero. */
    const long trips = argc > 1 ? atol(argv[1]) : 65535;
    int server = socket(AF_INET, SOCK_DGRAM, 0);
    int client = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in at = { 0 };
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    struct timeval wait = { 5, 0 };
    /* Binding with port 0 lets the system choose the port, and getsockname writes it back into at,
       so connect must come after both. The 5 s receive timeouts make a lost datagram end either
       side with an error instead of a hang. */
    if (bind(server, (struct sockaddr*)&at, sizeof at) != 0
        || getsockname(server, (struct sockaddr*)&at, &length) != 0
        || connect(client, (struct sockaddr*)&at, sizeof at) != 0
        || setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0
        || setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        perror("pingpong");
        return 2;
    }
    unsigned char block[516] = { 0, 3 };
    unsigned char ack[4] = { 0, 4 };
    /* The fork comes after the sockets are ready, so the child inherits both; it answers while the
       parent times. */
    const pid_t child = fork();
    if (child == 0) {
        struct sockaddr_in peer;
        for (long i = 0; i < trips; ++i) {
            /* Reset on each pass, because recvfrom overwrites it with the sender's address length. */
            socklen_t peer_length = sizeof peer;
            if (recvfrom(server, block, sizeof block, 0, (struct sockaddr*)&peer, &peer_length) < 0)
                _exit(1);
            sendto(server, ack, sizeof ack, 0, (struct sockaddr*)&peer, peer_length);
        }
        /* _exit ends the child without running exit handlers or flushing stdio buffers copied from
           the parent. */
        _exit(0);
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (long i = 0; i < trips; ++i) {
        send(client, block, sizeof block, 0);
        /* A receive timeout returns -1, not 4, and ends the run. */
        if (recv(client, ack, sizeof ack, 0) != 4) {
            fprintf(stderr, "pingpong: no answer\n");
            return 1;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    /* The clock stopped before this wait, so reaping the child is not timed. */
    waitpid(child, NULL, 0);
    /* Seconds and nanoseconds are subtracted separately, so a borrow works out: 1.9 s to 3.1 s
       gives 2 + (-0.8) = 1.2. */
    printf("round_trips %ld seconds %.6f\n", trips,
        (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9);
    return 0;
}
