// The program's two output channels. Plain text goes to standard output unbuffered, one write per
// call, so a progress line without a line end shows at once. Progress lines can be left out for
// the whole process (a run with nobody watching its standard output). The logger writes one dated
// line per message to standard error. Fatal logs and ends the process at once, running no
// destructors.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace platform {

// Writes `text` to standard output as one write (retried only for what a short write left).
// A failed write is ignored.
void Print(std::string_view text);

// Writes `text` and a line feed as one write.
void PrintLine(std::string_view text);

// Writes `text` and a line feed to standard error as one write, undated: a line that explains a
// failure, printed before its fatal line.
void PrintErrorLine(std::string_view text);

// Writes a progress line: `text` starts with a carriage return and has no line end, so that the
// next progress line overwrites it; the line feed that the next text starts with ends it. When
// progress lines are left out, nothing is written, and that line feed is left out with it.
void PrintProgress(std::string_view text);

// Whether PrintProgress writes from now on (it does until this is called with false).
void ShowProgressLines(bool shown);

// Whether standard output is a terminal.
bool StdoutIsTerminal();

// "2026/12/20 09:05:01 message\n": local time, no prefix, a line feed unless `message` ends in one.
std::string LogLine(std::string_view message, const std::tm& localTime);

// Writes LogLine(message, now) to standard error as one write.
void Log(std::string_view message);

// Logs `message`, then ends the process with exit status 1 without running pending closes.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace platform
