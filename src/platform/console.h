#pragma once
// The standard output and error as a person reads them. The programs write UTF-8; a Windows
// console shows bytes in the code page it was left in (437, 850 on a pt-BR machine), so "só" would
// read "sÃ³". When the stream is a console its text goes in as UTF-16 (WriteConsoleW), shown as
// written whatever the code page; a pipe or a file gets the bytes unchanged. On Linux a terminal
// takes UTF-8 as it is, so the stand-in writes the bytes.
//
// Thread-safety: every function may be called from any thread; lines written at once by two
// threads may interleave, as with the C library.

#include <string_view>

namespace platform {

enum class StdStream { kOut, kErr };

// Whether the stream is a console (a terminal on Linux).
bool IsConsole(StdStream s);
// Writes UTF-8 text to the stream, whole; false when it could not. Text the C library's stdout
// still buffers goes first, so the two never swap places.
bool WriteStd(StdStream s, std::string_view utf8);
// Routes std::cout and std::cerr through WriteStd where their stream is a console, so every
// message of the program (help, diagnostics, errors) is shown as written. Call once, at the start
// of the program, before any thread writes.
void UseConsoleText();

}  // namespace platform
