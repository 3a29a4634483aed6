#pragma once
// The conversions that the menus of menu.h select. Each converts the n bytes at src into dst and
// returns the length of the result; none keeps state from one call to the next.
//
// Every text is scanned from its first byte: a lead byte and the byte after it are one
// double-byte character, a lead byte that is the last byte is copied alone, and every
// other byte is a single-byte character.
//
// dst needs room for longest_result(menu, n) bytes, which the menu table (menu.h)
// says for each menu; none of them reads or writes past that.

#include <cstddef>

namespace charconv {

using Conversion = std::size_t (*)(unsigned char* dst, const unsigned char* src, std::size_t n);

// Single-byte characters change; double-byte characters pass unchanged.
std::size_t delete_half_quotes(unsigned char* dst, const unsigned char* src, std::size_t n);               // 1
std::size_t delete_half_spaces(unsigned char* dst, const unsigned char* src, std::size_t n);               // 2
std::size_t half_spaces_to_full_underscores(unsigned char* dst, const unsigned char* src, std::size_t n);  // 3
std::size_t half_to_full(unsigned char* dst, const unsigned char* src, std::size_t n);                     // 4
std::size_t half_commas_to_full(unsigned char* dst, const unsigned char* src, std::size_t n);              // 5
std::size_t csv_to_full_delimited(unsigned char* dst, const unsigned char* src, std::size_t n);            // 6
std::size_t ascii_upper_to_lower(unsigned char* dst, const unsigned char* src, std::size_t n);             // 17
std::size_t ascii_lower_to_upper(unsigned char* dst, const unsigned char* src, std::size_t n);             // 18

// Double-byte characters change; single-byte characters pass unchanged.
std::size_t delete_full_quotes(unsigned char* dst, const unsigned char* src, std::size_t n);               // 11
std::size_t delete_full_spaces(unsigned char* dst, const unsigned char* src, std::size_t n);               // 12
std::size_t full_spaces_to_full_underscores(unsigned char* dst, const unsigned char* src, std::size_t n);  // 13
std::size_t full_commas_to_half(unsigned char* dst, const unsigned char* src, std::size_t n);              // 15
std::size_t full_underscores_to_half_commas(unsigned char* dst, const unsigned char* src, std::size_t n);  // 16

std::size_t full_to_half(unsigned char* dst, const unsigned char* src, std::size_t n);                     // 14

}  // namespace charconv
