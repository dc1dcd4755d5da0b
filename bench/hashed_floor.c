/* The floor under a removal from a file of hashed names: read the file a
 * line at a time, key nettle's HMAC-SHA1 with each hashed line's salt, take
 * one digest per target and compare it with the line's hash, then copy the
 * file. What no program that reads hashed names can do without.
 *
 *   hashed_floor FILE OUT TARGET...
 *
 * Prints the number of lines that name a target. */
#include <nettle/base64.h>
#include <nettle/hmac.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int decode20(const char* text, size_t length, uint8_t out[20]) {
  struct base64_decode_ctx ctx;
  size_t got = 20;
  base64_decode_init(&ctx);
  return base64_decode_update(&ctx, &got, out, length, text) && base64_decode_final(&ctx) &&
         got == 20;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fputs("usage: hashed_floor FILE OUT TARGET...\n", stderr);
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL) {
    perror(argv[1]);
    return 1;
  }
  char* line = NULL;
  size_t room = 0;
  ssize_t length;
  long named = 0;
  struct hmac_sha1_ctx ctx;
  while ((length = getline(&line, &room, in)) >= 0) {
    /* "|1|" salt(28) "|" hash(28) */
    if (length < 60 || memcmp(line, "|1|", 3) != 0 || line[31] != '|') {
      continue;
    }
    uint8_t salt[20], hash[20], digest[20];
    if (!decode20(line + 3, 28, salt) || !decode20(line + 32, 28, hash)) {
      continue;
    }
    hmac_sha1_set_key(&ctx, sizeof salt, salt);
    for (int t = 3; t < argc; ++t) {
      hmac_sha1_update(&ctx, strlen(argv[t]), (const uint8_t*)argv[t]);
      hmac_sha1_digest(&ctx, sizeof digest, digest);
      if (memcmp(digest, hash, sizeof digest) == 0) {
        ++named;
        break;
      }
    }
  }
  free(line);
  /* Then the copy, as cat makes it. */
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    return 1;
  }
  static char buffer[1 << 17];
  size_t got;
  rewind(in);
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (fwrite(buffer, 1, got, out) != got) {
      perror(argv[2]);
      return 1;
    }
  }
  if (fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  fclose(in);
  printf("%ld\n", named);
  return 0;
}
