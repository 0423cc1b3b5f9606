/* Two quick quorvi_connect_smart calls on one runtime, from a C program linked only to
 * libquorvi.so: a host runtime and a client runtime (configuration directories of their own) in
 * this process, the session over loopback. A superseded attempt's context gets no text once the
 * next call has returned, nor one after quorvi_disconnect; a second call made from the first's
 * first status callback leaves the host one session a round. Every wait has a deadline and fails
 * naming what it waited for. Exits 0 on success. */

#define _POSIX_C_SOURCE 200809L

#include "quorvi.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kRounds = 50, kLastTextSize = 512 };
static const double kWaitSeconds = 15.0;
static const char* const kPin = "246810";

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int failures = 0;

/* What the status callback of one context received. */
typedef struct Texts {
    int count;
    int connected; /* "connected to host: ..." */
    int failed;    /* "connect failed: ..." */
    int clients_in;  /* host side: "client connected: ..." */
    int clients_out; /* host side: "client disconnected..." */
    char last[kLastTextSize];
} Texts;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static int starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

static void record(Texts* texts, const char* text) {
    pthread_mutex_lock(&lock);
    ++texts->count;
    if (starts_with(text, "connected to host: ")) ++texts->connected;
    if (starts_with(text, "connect failed: ")) ++texts->failed;
    if (starts_with(text, "client connected: ")) ++texts->clients_in;
    if (starts_with(text, "client disconnected")) ++texts->clients_out;
    snprintf(texts->last, sizeof texts->last, "%s", text);
    pthread_mutex_unlock(&lock);
}

static void on_status(void* context, const char* text) { record((Texts*)context, text); }

static Texts snapshot(const Texts* texts) {
    Texts copy;
    pthread_mutex_lock(&lock);
    copy = *texts;
    pthread_mutex_unlock(&lock);
    return copy;
}

static double seconds_now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Waits until *value (written under `lock`) reaches `at_least`; 0 (and a failure naming `what`)
 * after kWaitSeconds. `last` names the last text of the context waited on, for the failure. */
static int wait_for(const int* value, const Texts* last, int at_least, const char* what) {
    const double deadline = seconds_now() + kWaitSeconds;
    const struct timespec step = {0, 2 * 1000 * 1000};
    for (;;) {
        pthread_mutex_lock(&lock);
        const int now = *value;
        pthread_mutex_unlock(&lock);
        if (now >= at_least) return 1;
        if (seconds_now() > deadline) {
            const Texts seen = snapshot(last);
            fprintf(stderr, "FAILED: waited %.0f s for %s (last text: \"%s\")\n", kWaitSeconds, what, seen.last);
            ++failures;
            return 0;
        }
        nanosleep(&step, NULL);
    }
}

#define WAIT_FOR(texts, field, at_least, what) wait_for(&(texts)->field, (texts), (at_least), (what))

static QuorviRuntime* runtime_in(const char* dir, const char* name) {
    if (setenv("QUORVI_CONFIG_DIR", dir, 1) != 0) return NULL;
    return quorvi_runtime_create(name);
}

/* One whole session into `texts`: connect, connected, disconnect, the host sees it leave. */
static void one_session(QuorviRuntime* client, const char* target, Texts* host, Texts* texts, const char* what) {
    const int before = snapshot(host).clients_out;
    check(quorvi_connect_smart(client, target, 0, kPin, NULL, NULL, on_status, texts) == 0, what);
    if (!WAIT_FOR(texts, connected, 1, what)) return;
    quorvi_disconnect(client);
    WAIT_FOR(host, clients_out, before + 1, "the host to see the session leave");
}

/* The first attempt is superseded by a second call; once that has returned, the first's context
 * gets nothing more, however its attempt ends. */
static void nothing_for_the_first_after_the_second_returned(QuorviRuntime* client, const char* target,
                                                            Texts* host, Texts* first, Texts* second, Texts* later) {
    const int left_before = snapshot(host).clients_out;
    /* A wrong access password: the first attempt would end at once with its refusal text. */
    check(quorvi_connect_smart(client, target, 0, "000000", NULL, NULL, on_status, first) == 0, "first call");
    if (!WAIT_FOR(first, count, 1, "the first attempt's first text")) return;
    check(quorvi_connect_smart(client, target, 0, kPin, NULL, NULL, on_status, second) == 0, "second call");
    const Texts frozen = snapshot(first);
    WAIT_FOR(second, connected, 1, "the second attempt to connect");
    quorvi_disconnect(client);
    WAIT_FOR(host, clients_out, left_before + 1, "the host to see the second session leave");
    /* Another whole session runs through the same runtime before the first is looked at again. */
    one_session(client, target, host, later, "a session after the superseded one");
    const Texts after = snapshot(first);
    check(after.count == frozen.count, "no text for the first attempt after the second call returned");
    check(after.connected == 0, "the first attempt never connected");
}

/* No text after quorvi_disconnect in the middle of an attempt. */
static void nothing_after_a_disconnect_mid_attempt(QuorviRuntime* client, const char* target, Texts* host,
                                                   Texts* third, Texts* later) {
    check(quorvi_connect_smart(client, target, 0, kPin, NULL, NULL, on_status, third) == 0, "third call");
    if (!WAIT_FOR(third, count, 1, "the third attempt's first text")) return;
    quorvi_disconnect(client);
    const Texts silenced = snapshot(third);
    one_session(client, target, host, later, "a session after the disconnect");
    check(snapshot(third).count == silenced.count, "no text after quorvi_disconnect");
}

/* The second call is made from the first attempt's first status callback. */
typedef struct Round {
    QuorviRuntime* client;
    const char* target;
    Texts first;
    Texts second;
    int calls;
    int second_answered; /* the second call has returned */
    int second_answer;
} Round;

static void on_first_status(void* context, const char* text) {
    Round* round = (Round*)context;
    int call = 0;
    record(&round->first, text);
    pthread_mutex_lock(&lock);
    call = round->calls++ == 0;
    pthread_mutex_unlock(&lock);
    if (call) {
        const int answer =
            quorvi_connect_smart(round->client, round->target, 0, kPin, NULL, NULL, on_status, &round->second);
        pthread_mutex_lock(&lock);
        round->second_answer = answer;
        round->second_answered = 1;
        pthread_mutex_unlock(&lock);
    }
}

static void second_call_from_the_firsts_status_callback(QuorviRuntime* client, const char* target, Texts* host,
                                                        Round* rounds) {
    for (int i = 0; i < kRounds; ++i) {
        Round* round = &rounds[i];
        char what[128];
        round->client = client;
        round->target = target;
        const Texts host_before = snapshot(host);
        snprintf(what, sizeof what, "round %d: the second attempt to connect", i);
        check(quorvi_connect_smart(client, target, 0, kPin, NULL, NULL, on_first_status, round) == 0, "first call");
        if (!WAIT_FOR(&round->second, connected, 1, what)) return;
        snprintf(what, sizeof what, "round %d: the second call to return", i);
        if (!wait_for(&round->second_answered, &round->first, 1, what)) return;
        quorvi_disconnect(client);
        snprintf(what, sizeof what, "round %d: the host to see the session leave", i);
        if (!WAIT_FOR(host, clients_out, host_before.clients_out + 1, what)) return;
        const Texts first = snapshot(&round->first);
        const int sessions = snapshot(host).clients_in - host_before.clients_in;
        pthread_mutex_lock(&lock);
        const int second_answer = round->second_answer;
        pthread_mutex_unlock(&lock);
        if (second_answer != 0 || first.connected != 0 || sessions != 1) {
            fprintf(stderr, "FAILED: round %d: second call answered %d, first connected %d times, host sessions %d\n",
                    i, second_answer, first.connected, sessions);
            ++failures;
            return;
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WORK_DIR\n", argv[0]);
        return 2;
    }
    /* Nothing leaves the machine: no STUN server, no public relay, the coordination service at a
     * closed port on loopback, no multicast DNS interface. */
    if (setenv("QUORVI_STUN_SERVERS", "", 1) != 0 || setenv("QUORVI_PUBLIC_RELAYS", "", 1) != 0 ||
        setenv("QUORVI_COORD_URL", "https://127.0.0.1:1", 1) != 0 ||
        setenv("QUORVI_MDNS_INTERFACES", "quorvi-test-none", 1) != 0) {
        return 2;
    }
    char host_dir[1024], client_dir[1024], target[64];
    snprintf(host_dir, sizeof host_dir, "%s/host", argv[1]);
    snprintf(client_dir, sizeof client_dir, "%s/client", argv[1]);

    /* Static: a stray text after a check lands in storage that outlives both runtimes. */
    static Texts host_texts, first, second, third, later[2];
    static Round rounds[kRounds];
    QuorviRuntime* host = runtime_in(host_dir, "quick-calls-host");
    QuorviRuntime* client = runtime_in(client_dir, "quick-calls-client");
    check(host != NULL && client != NULL, "two runtimes");
    if (host == NULL || client == NULL) return 1;

    uint8_t pin[32];
    snprintf((char*)pin, sizeof pin, "%s", kPin);
    const uint16_t port = quorvi_start_host(host, 0, pin, sizeof pin, NULL, NULL, on_status, &host_texts);
    check(port != 0 && strcmp((const char*)pin, kPin) == 0, "host started with the PIN");
    if (port == 0) return 1;
    snprintf(target, sizeof target, "127.0.0.1:%u", (unsigned)port);

    nothing_for_the_first_after_the_second_returned(client, target, &host_texts, &first, &second, &later[0]);
    nothing_after_a_disconnect_mid_attempt(client, target, &host_texts, &third, &later[1]);
    second_call_from_the_firsts_status_callback(client, target, &host_texts, rounds);

    quorvi_runtime_destroy(client);
    quorvi_runtime_destroy(host);
    return failures == 0 ? 0 : 1;
}
