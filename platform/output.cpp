/*
 * Writes text straight to the standard output and error descriptors, so nothing waits in a stdio
 * buffer. Everything for standard output goes through WriteOut, which shares one progress state
 * with PrintProgress and ShowProgressLines. Error and log lines bypass that state and go to
 * WriteAll as finished lines.
 */
#include "platform/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // Any other error drops the rest of the text, and the caller is not told.
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// What standard output does with progress lines; the process has one standard output.
struct ProgressLines {
  bool shown = true;
  bool endPending = false;  // a left-out progress line waits for the line feed that ends it
};

ProgressLines& Progress() {
  static ProgressLines progress;
  return progress;
}

void WriteOut(std::string_view text) {
  ProgressLines& progress = Progress();
  // After a hidden "\r50%", the text "\ndone\n" is written as "done\n". An empty text leaves the
  // flag set for the next one, while any other text clears it, line feed or not.
  if (progress.endPending && !text.empty()) {
    progress.endPending = false;
    if (text.front() == '\n') text.remove_prefix(1);
  }
  WriteAll(STDOUT_FILENO, text);
}

std::string WithLineFeed(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return line;
}

}  // namespace

void Print(std::string_view text) { WriteOut(text); }

void PrintLine(std::string_view text) { WriteOut(WithLineFeed(text)); }

void PrintErrorLine(std::string_view text) { WriteAll(STDERR_FILENO, WithLineFeed(text)); }

void PrintProgress(std::string_view text) {
  ProgressLines& progress = Progress();
  if (progress.shown) return WriteOut(text);
  progress.endPending = true;
}

void ShowProgressLines(bool shown) { Progress().shown = shown; }

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::string LogLine(std::string_view message, const std::tm& localTime) {
  char stamp[96];
  // std::tm counts years from 1900 and months from 0, so 126 and 11 print as 2026/12.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", localTime.tm_year + 1900,
                localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                localTime.tm_sec);
  std::string line = stamp;
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

void Log(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  WriteAll(STDERR_FILENO, LogLine(message, local));
}

void Fatal(std::string_view message) {
  // Log leaves nothing buffered, so the message is already written when _exit skips the stdio
  // flush.
  Log(message);
  ::_exit(1);
}

}  // namespace platform
