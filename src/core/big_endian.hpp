#pragma once
// Big-endian integers of the Palm formats (payload and database container alike).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivanto::big_endian {

inline void put_u8(std::string& out, std::uint32_t value) { out.push_back(static_cast<char>(value & 0xFF)); }

inline void put_u16(std::string& out, std::uint32_t value) {
  put_u8(out, value >> 8);
  put_u8(out, value);
}

inline void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value >> 16);
  put_u16(out, value);
}

// Writes over bytes that exist already (a block laid out at fixed offsets).
inline void set_u8(std::string& out, std::size_t at, std::uint32_t value) { out[at] = static_cast<char>(value & 0xFF); }

inline void set_u16(std::string& out, std::size_t at, std::uint32_t value) {
  set_u8(out, at, value >> 8);
  set_u8(out, at + 1, value);
}

inline void set_u32(std::string& out, std::size_t at, std::uint32_t value) {
  set_u16(out, at, value >> 16);
  set_u16(out, at + 2, value);
}

// The caller has checked that the bytes at `at` exist.
inline std::uint32_t get_u8(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

inline std::uint32_t get_u16(std::string_view bytes, std::size_t at) {
  return (get_u8(bytes, at) << 8) | get_u8(bytes, at + 1);
}

inline std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  return (get_u16(bytes, at) << 16) | get_u16(bytes, at + 2);
}

}  // namespace kivanto::big_endian
