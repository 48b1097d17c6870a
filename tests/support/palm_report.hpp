#pragma once
// What tools/palm_pdb_check.pl must report for a database file that this builder wrote: the
// fixed header values, the two dates, and record 0 with its length and SHA-256. Header-only
// because it needs OpenSSL, which only the programs that link kivanto_core carry.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace kivanto::testing {

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

inline std::string expected_palm_report(std::int64_t generated_seconds, std::string_view payload) {
  const std::string seconds = std::to_string(generated_seconds);
  return "name=Kivanto Data\n"
         "type=DATA\n"
         "creator=Kvnt\n"
         "attributes=0x0018\n"
         "version=1\n"
         "ctime=" +
         seconds +
         "\n"
         "mtime=" +
         seconds +
         "\n"
         "baktime=0\n"
         "modnum=0\n"
         "uniqueIDseed=2\n"
         "records=1\n"
         "record0.id=1\n"
         "record0.category=0\n"
         "record0.length=" +
         std::to_string(payload.size()) +
         "\n"
         "record0.sha256=" +
         sha256_hex(payload) + "\n";
}

}  // namespace kivanto::testing
