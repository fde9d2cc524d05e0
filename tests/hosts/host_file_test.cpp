/*
 * Writes small host files to a directory, reads them back with GetHost and compares the records as
 * text lines. The expected values pin down a simple line reader, not the full ssh_config syntax: a
 * final line without a line feed is dropped, keywords must match in letter case, and a value ends
 * at its first white space. Standard output is captured around each call, because a readable file
 * must print nothing and an unreadable one exactly one error line.
 */
#include "hosts/host_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/host_file_dir.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/text.h"

namespace simply_ssh {
namespace {

using test_support::kThreeHosts;
using test_support::StdoutCapture;

using test_support::Visible;

// An empty field still takes its separating blank, so the number of blanks shows which fields are
// unset: "{0 a   }" has only an Id and a Host, and "{0 a h  }" lacks Port and User.
std::vector<std::string> Shown(const std::vector<hostConnection>& records) {
  std::vector<std::string> lines;
  for (const hostConnection& r : records) {
    lines.push_back("{" + std::to_string(r.Id) + " " + r.Host + " " + r.HostName + " " + r.Port +
                    " " + r.User + "}");
  }
  return lines;
}

class GetHostTest : public test_support::HostFileDir {};

// Expects text without CR, since an existing CR LF would become CR CR LF. Both branches build a
// std::string because the conditional needs one common type.
std::string WithCrLf(std::string_view text) {
  std::string converted;
  for (char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return converted;
}

// Id is the number of User lines with a value read before the record's Host line, not the record's
// index. With "Host a, User u1, User u2, Host b" a gets 0 and b gets 2; with "Host a, Host b" both
// get 0. A User line above the first Host counts as well, and one without a value does not.
TEST_F(GetHostTest, Records) {
  using namespace std::string_literals;
  // The NUL case needs the s suffix, as a plain literal would end at the NUL. Some literals are
  // split after a \x escape because the escape would otherwise swallow a following hex digit such
  // as the "a" of "alias".
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> want;
  } cases[] = {
      {"empty file", "", {}},
      {"no Host line", "HostName a\nPort 22\nUser u\n", {}},
      {"no line feed at all", "Host a\rHostName h\rUser u\r", {}},
      {"only Host line is the last, without line feed", "User u\nHost a", {}},
      {"final User line without line feed", "Host a\nHostName h\nUser u", {"{0 a h  }"}},
      {"three blocks, one User each",
       kThreeHosts,
       {"{0 web1 192.0.2.10 22 deploy}", "{1 web2 192.0.2.11 2222 admin}",
        "{2 db db.example.org  root}"}},
      {"CR LF line ends",
       WithCrLf(kThreeHosts),
       {"{0 web1 192.0.2.10 22 deploy}", "{1 web2 192.0.2.11 2222 admin}",
        "{2 db db.example.org  root}"}},
      {"first block without User",
       "Host a\nHost b\nUser ub\nHost c\nUser uc\n",
       {"{0 a   }", "{0 b   ub}", "{1 c   uc}"}},
      {"User line above the first block",
       "User top\n" + kThreeHosts,
       {"{1 web1 192.0.2.10 22 deploy}", "{2 web2 192.0.2.11 2222 admin}",
        "{3 db db.example.org  root}"}},
      {"several User lines in one block: last wins, Ids skip",
       "Host a\nUser u1\nUser u2\nHost b\nUser u3\n",
       {"{0 a   u2}", "{2 b   u3}"}},
      {"catch-all and several patterns",
       "Host *\nUser all\nHost one two three\n",
       {"{0 *   all}", "{1 one   }"}},
      {"other letter case, tab, equals sign: ignored",
       "Host a\nHostname x\nPort\t22\nUser=u\nHostName=y\nhost b\n",
       {"{0 a   }"}},
      {"indented keywords are recognised",
       "  \tHost a\n\t  HostName h\n    Port 22\n",
       {"{0 a h 22 }"}},
      {"second HostName wins; Port under Match applies above",
       "Host a\nHostName one\nHostName two\nMatch host a\n  Port 2200\n",
       {"{0 a two 2200 }"}},
      {"comments and quotes",
       "# Host hidden\nHost a # comment\nHostName h#x y\nUser \"my user\"\n",
       {"{0 a h#x  \"my}"}},
      {"same alias twice", "Host a\nUser u\nHost a\nUser v\n", {"{0 a   u}", "{1 a   v}"}},
      {"keyword without value leaves the field and the counter",
       "Host a\nPort 1\nPort \nUser \nUser\nHost b\n",
       {"{0 a  1 }", "{0 b   }"}},
      {"Unicode white space trims and splits",
       "\xE3\x80\x80Host\x20web\xC2\xA0"
       "alias\xE2\x80\xA8\n"
       "HostName\x20\xE2\x80\x83h\xE1\x9A\x80x\xC2\x85\n"
       "Port 22\xE2\x80\xAF"
       "23\n",
       {"{0 web h 22 }"}},
      {"no-break space after the keyword is no blank", "Host\xC2\xA0web\nHost a\n", {"{0 a   }"}},
      {"invalid bytes are not white space",
       "Host \xFF"
       "a\xC2\nHostName \xE2\x80 \xC2\x20x\nUser \x85\n",
       {"{0 \xFF"
        "a\xC2 \xE2\x80  \x85}"}},
      {"a NUL byte is part of a word", "Host a\0b\n"s, {"{0 a\0b   }"s}},
  };
  for (const Case& c : cases) {
    std::string path = Write(c.content);
    StdoutCapture capture;
    std::vector<hostConnection> got = GetHost(path);
    // The capture ends before the checks, as GoogleTest writes its failure reports to standard
    // output too.
    std::string printed = capture.Finish();
    std::vector<std::string> gotLines = Shown(got);
    EXPECT_EQ(gotLines, c.want) << c.what << ": \"" << Visible(c.content) << "\"";
    EXPECT_EQ(printed, "") << c.what;
  }
}

TEST_F(GetHostTest, UnreadableFile) {
  std::filesystem::create_directory(dir_ + "/sub");
  // The content would give one record if it were read, so an empty result shows that the missing
  // permission was respected.
  std::string secret = Write("Host a\n");
  ::chmod(secret.c_str(), 0);
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {dir_ + "/missing",
       "Error reading file: open " + dir_ + "/missing: no such file or directory\n"},
      {dir_ + "/sub", "Error reading file: read " + dir_ + "/sub: is a directory\n"},
      {"", "Error reading file: open : no such file or directory\n"},
      {secret, "Error reading file: open " + secret + ": permission denied\n"},
  };
  for (const Case& c : cases) {
    if (c.path == secret && ::geteuid() == 0) continue;  // root reads it all the same
    StdoutCapture capture;
    std::vector<hostConnection> got = GetHost(c.path);
    std::string printed = capture.Finish();
    EXPECT_EQ(printed, c.want) << "GetHost(\"" << c.path << "\")";
    EXPECT_TRUE(got.empty()) << "GetHost(\"" << c.path << "\")";
  }
}

}  // namespace
}  // namespace simply_ssh
