/*
 * Converts strings between UTF-8 and UTF-16 with two calls to the Windows conversion functions,
 * one to size the result and one to fill it; co_task_string builds on wide.
 */
#pragma once
// UTF-8 <-> UTF-16 for the stand-ins, and the allocators COM callers free.

#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <string>
#include <string_view>

namespace stand_in {

inline std::string utf8(const wchar_t* w, int length = -1) {
  if (!w || length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, length, s.data(), n, nullptr, nullptr);
  // With length -1 the API also counts and writes the terminating null, so L"ab" gives n = 3 and
  // the pop leaves "ab". An explicit length adds no such extra character.
  if (length == -1) s.pop_back();  // the terminator
  return s;
}

inline std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// A string the caller frees with CoTaskMemFree.
inline LPWSTR co_task_string(std::string_view s) {
  const std::wstring w = wide(s);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (out) std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return out;
}

}  // namespace stand_in
