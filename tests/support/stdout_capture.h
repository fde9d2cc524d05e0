// Captures what is written to file descriptor 1 (where the program's unbuffered prints go): from
// construction until Finish(), for the body of CaptureStdout, or, in a death test's child, into a
// file that the parent reads after the child has ended.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace test_support {

class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()), saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  // Standard output goes back where it went, if Finish has not done so.
  ~StdoutCapture() {
    if (saved_ >= 0) Restore();
    std::fclose(file_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Finish() {
    Restore();
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  void Restore() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// Everything `body` writes to standard output.
inline std::string CaptureStdout(const std::function<void()>& body) {
  StdoutCapture capture;
  body();
  return capture.Finish();
}

// A file that a death test's child process sends its standard output to, for the parent to read
// after the child has ended. Removed with the object.
class StdoutFile {
 public:
  StdoutFile() {
    char name[] = "/tmp/sitepull-stdout-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
  }
  StdoutFile(const StdoutFile&) = delete;
  StdoutFile& operator=(const StdoutFile&) = delete;
  ~StdoutFile() { ::unlink(path_.c_str()); }

  const std::string& Path() const { return path_; }

  // In the child: standard output goes to the file from now on.
  void Redirect() const {
    int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
    if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
  }

  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

}  // namespace test_support
