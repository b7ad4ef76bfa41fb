#include "platform/console.h"

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/wide_windows.h"

namespace platform {
namespace {

HANDLE Handle(StdStream s) { return GetStdHandle(s == StdStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

bool IsConsoleHandle(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// How many leading bytes of `s` end on a whole UTF-8 character: a character cut between two
// writes waits for its other bytes instead of showing as two replacement marks.
size_t WholeCharacters(std::string_view s) {
  size_t end = s.size();
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) != 0x80) {
      const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (need > back) end = s.size() - back;
      break;
    }
  }
  return end;
}

// std::cout or std::cerr on a console: text gathered until a flush (std::endl, std::flush, the
// end of the program) or a line feed, then written as UTF-16.
class ConsoleBuf final : public std::streambuf {
 public:
  explicit ConsoleBuf(StdStream s) : stream_(s) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') return sync() == 0 ? c : traits_type::eof();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (pending_.find('\n') != std::string::npos && sync() != 0) return 0;
    return n;
  }
  int sync() override {
    const size_t whole = WholeCharacters(pending_);
    if (whole == 0) return 0;
    const bool ok = WriteStd(stream_, std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    return ok ? 0 : -1;
  }

 private:
  StdStream stream_;
  std::string pending_;
};

// Writes all of `text` in pieces of at most `most` units; `write` takes a piece and says how many
// units it wrote (0 on failure).
template <class Char, class Write>
bool WriteInPieces(std::basic_string_view<Char> text, size_t most, Write write) {
  while (!text.empty()) {
    const DWORD done = write(text.data(), static_cast<DWORD>(text.size() < most ? text.size() : most));
    if (done == 0) return false;
    text.remove_prefix(done);
  }
  return true;
}

bool WriteAll(HANDLE h, std::string_view bytes) {
  return WriteInPieces(bytes, 65536, [h](const char* p, DWORD n) {
    DWORD done = 0;
    return WriteFile(h, p, n, &done, nullptr) ? done : 0;
  });
}

bool WriteConsoleAll(HANDLE h, std::wstring_view text) {
  return WriteInPieces(text, 8192, [h](const wchar_t* p, DWORD n) {
    DWORD done = 0;
    return WriteConsoleW(h, p, n, &done, nullptr) ? done : 0;
  });
}

}  // namespace

bool IsConsole(StdStream s) { return IsConsoleHandle(Handle(s)); }

bool WriteStd(StdStream s, std::string_view utf8) {
  if (s == StdStream::kOut) std::fflush(stdout);
  HANDLE h = Handle(s);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  if (IsConsoleHandle(h)) return WriteConsoleAll(h, Widen(utf8));
  return WriteAll(h, utf8);
}

void UseConsoleText() {
  // Never destroyed: the streams flush through them while the program ends.
  if (IsConsole(StdStream::kOut)) {
    std::cout.flush();
    std::cout.rdbuf(new ConsoleBuf(StdStream::kOut));
  }
  if (IsConsole(StdStream::kErr)) {
    std::cerr.flush();
    std::cerr.rdbuf(new ConsoleBuf(StdStream::kErr));
  }
}

}  // namespace platform
