/* A stand-in for the system's name lookup, loaded into the program with LD_PRELOAD: names
 * listed in TAMBERLODE_TEST_LOOKUPS answer after a chosen delay with chosen addresses, as a
 * slow or multi-address resolver would; every other name goes to the real lookup.
 *
 *   TAMBERLODE_TEST_LOOKUPS="slow.test=3000:127.0.0.1;two.test=0:127.0.0.2,127.0.0.1"
 *
 * Each answer is laid out as the C library lays out its own (one allocation per entry, the
 * address right behind it, no canonical name), so the library's freeaddrinfo frees it. It is
 * C so that no sanitizer flag of a C++ build reaches it: it must not need their runtimes. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

typedef int (*getaddrinfo_type)(const char*, const char*, const struct addrinfo*,
                                struct addrinfo**);

static struct addrinfo* make_entry(const char* address, unsigned short port) {
  struct sockaddr_storage storage;
  memset(&storage, 0, sizeof storage);
  struct sockaddr_in* v4 = (struct sockaddr_in*)&storage;
  struct sockaddr_in6* v6 = (struct sockaddr_in6*)&storage;
  socklen_t length = 0;
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(struct sockaddr_in);
  } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(struct sockaddr_in6);
  } else {
    return NULL;
  }
  struct addrinfo* entry = calloc(1, sizeof(struct addrinfo) + length);
  if (entry == NULL) {
    return NULL;
  }
  entry->ai_family = storage.ss_family;
  entry->ai_socktype = SOCK_STREAM;
  entry->ai_protocol = IPPROTO_TCP;
  entry->ai_addrlen = length;
  entry->ai_addr = (struct sockaddr*)(entry + 1);
  memcpy(entry->ai_addr, &storage, length);
  return entry;
}

/* The script's entry for node ("NAME=DELAY_MS:ADDR,ADDR"), copied into line; NULL if none. */
static char* find_entry(const char* node, char* line, size_t size) {
  const char* script = getenv("TAMBERLODE_TEST_LOOKUPS");
  if (script == NULL || node == NULL) {
    return NULL;
  }
  const size_t name_length = strlen(node);
  for (const char* entry = script; *entry != '\0';) {
    const char* end = strchr(entry, ';');
    const size_t length = end ? (size_t)(end - entry) : strlen(entry);
    if (length > name_length && length < size && strncmp(entry, node, name_length) == 0 &&
        entry[name_length] == '=') {
      memcpy(line, entry, length);
      line[length] = '\0';
      return line + name_length + 1;
    }
    entry += length + (end ? 1 : 0);
  }
  return NULL;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  char line[1024];
  char* answer = find_entry(node, line, sizeof line);
  if (answer == NULL) {
    getaddrinfo_type real = (getaddrinfo_type)dlsym(RTLD_NEXT, "getaddrinfo");
    return real(node, service, hints, result);
  }
  char* addresses = strchr(answer, ':');
  if (addresses == NULL) {
    return EAI_FAIL;
  }
  *addresses++ = '\0';
  const long delay_ms = atol(answer);
  struct timespec delay = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0) {
  }
  const unsigned short port = (unsigned short)(service ? atoi(service) : 0);
  struct addrinfo* first = NULL;
  struct addrinfo** tail = &first;
  for (char* address = strtok(addresses, ","); address; address = strtok(NULL, ",")) {
    struct addrinfo* entry = make_entry(address, port);
    if (entry != NULL) {
      *tail = entry;
      tail = &entry->ai_next;
    }
  }
  if (first == NULL) {
    return EAI_NONAME;
  }
  *result = first;
  return 0;
}
