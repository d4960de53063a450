/* The least a fresh process can do for the same answer: resolve the host,
 * connect, one verified TLS handshake (the CA file, the host name), one
 * HTTP/1.1 GET with the given header lines, read the answer to its end and
 * check its status. libssl only, no HTTP library.
 *   floor HOST PATH CA_FILE [HEADER_LINE...]
 * Exits 0 on a 200 answer. */
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int fail(const char* what) {
  fprintf(stderr, "floor: %s\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: floor HOST PATH CA_FILE [HEADER_LINE...]");
  const char* host = argv[1];
  const char* path = argv[2];
  const char* ca = argv[3];

  struct addrinfo hints = {0}, *addrs = NULL;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, "443", &hints, &addrs) != 0) return fail("cannot resolve the host");
  int fd = -1;
  for (struct addrinfo* a = addrs; a != NULL && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(addrs);
  if (fd < 0) return fail("cannot connect");

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == NULL || SSL_CTX_load_verify_locations(ctx, ca, NULL) != 1) return fail("CA file");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  SSL* ssl = SSL_new(ctx);
  if (ssl == NULL || SSL_set_tlsext_host_name(ssl, host) != 1 || SSL_set1_host(ssl, host) != 1 ||
      SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1) {
    return fail("TLS handshake");
  }

  char request[4096];
  int n = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s\r\n", path, host);
  for (int i = 4; i < argc && n > 0 && (size_t)n < sizeof request; ++i) {
    n += snprintf(request + n, sizeof request - (size_t)n, "%s\r\n", argv[i]);
  }
  if (n <= 0 || (size_t)n >= sizeof request - 24) return fail("request too long");
  n += snprintf(request + n, sizeof request - (size_t)n, "Connection: close\r\n\r\n");
  if (SSL_write(ssl, request, n) != n) return fail("sending the request");

  /* "Connection: close": the answer ends where the stream does. */
  char answer[1 << 16];
  size_t got = 0;
  for (;;) {
    int r = SSL_read(ssl, answer + got, (int)(sizeof answer - 1 - got));
    if (r <= 0) break;
    got += (size_t)r;
    if (got == sizeof answer - 1) got = 16; /* keep the status line, drop the rest */
  }
  answer[got] = '\0';
  if (strncmp(answer, "HTTP/1.1 200 ", 13) != 0) return fail("the answer is not 200");
  return 0;
}
