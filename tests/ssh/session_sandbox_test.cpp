// Command sessions and the sftp channel on a real connection to the sandbox's sshd.
#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "ssh/connection.h"
#include "ssh/session.h"
#include "ssh/sftp_channel.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/sshd_sandbox.h"
#include "tests/support/stdout_capture.h"

namespace simply_ssh {
namespace {

namespace sandbox = test_support::sandbox;
// Each test dials its own connection to the sshd on the loopback address, then checks exact output
// and exact error texts. The table tests open a new session per row on that one connection,
// because a session runs a single command; the sftp tests work one level lower, with raw bytes on
// a channel. Initialising kSandbox calls Register(), and the tests read the port, user, key and
// folders through Current().
const bool kSandbox = sandbox::Register();

using platform::Result;
using platform::Status;
using sandbox::Current;

Connection DialSandbox() {
  Result<ClientSettings> settings = platform::Fail("not read");
  test_support::CaptureStdout([&] { settings = sshConfig(Current().User(), Current().Key()); });
  EXPECT_TRUE(settings) << settings.error().Text();
  settings->knownHostsPath = Current().Get("SANDBOX_KNOWN_HOSTS");
  Result<Connection> connection = Dial("127.0.0.1:" + Current().Port(), *settings);
  EXPECT_TRUE(connection) << connection.error().Text();
  return std::move(*connection);
}

TEST(Session, Runs) {
  // 3 << 20 is 3 * 1,048,576 = 3,145,728 bytes, the count given to head in the row that wants big
  // back; change both together.
  const std::string big(3 << 20, 'a');
  struct Case {
    const char* name;
    std::string command;
    std::string input;
    std::string want;
  } cases[] = {
      {"output captured", "printf abc", "", "abc"},
      {"no output", "true", "", ""},
      {"standard error discarded", "echo err >&2; echo out", "", "out\n"},
      {"input then end of file", "cat", "pass'word; $x\n", "pass'word; $x\n"},
      {"no input is an empty input", "wc -c", "", "0\n"},
      {"login directory", "pwd", "", Current().Get("SANDBOX_SERVER_HOME") + "\n"},
      {"output beyond the window", "head -c 3145728 /dev/zero | tr '\\0' a", "", big},
      {"standard error beyond the window", "head -c 5000000 /dev/zero >&2; echo done", "",
       "done\n"},
      {"input beyond the window", "cat >/dev/null; echo read", big, "read\n"},
  };
  Connection connection = DialSandbox();
  for (const Case& c : cases) {
    Result<Session> session = OpenSession(connection);
    ASSERT_TRUE(session) << c.name << ": " << session.error().Text();
    std::string output;
    Status run = session->Run(c.command, c.input, &output);
    ASSERT_TRUE(run) << c.name << ": " << run.error().Text();
    // The sizes come first so that a wrong result of 3 MiB shows by how much it is off. The
    // contents are compared inside EXPECT_TRUE, as EXPECT_EQ would print both strings on a
    // mismatch.
    EXPECT_EQ(output.size(), c.want.size()) << c.name;
    EXPECT_TRUE(output == c.want) << c.name << ": got \"" << output.substr(0, 200) << "\"";
  }
}

TEST(Session, Failures) {
  // More input than the server's window takes at once: the command ends, and the server closes
  // the channel, while some of it is still to be sent.
  const std::string unread(3 << 20, 'a');
  // A shell that kills itself with TERM, signal 15, is reported as 128 + 15 = 143, with the
  // signal's name added. 127 is the shell's status for a command it cannot find.
  struct Case {
    const char* command;
    std::string input;
    const char* wantOutput;
    const char* want;
  } cases[] = {
      {"exit 3", "", "", "Process exited with status 3"},
      {"echo partial; exit 255", "", "partial\n", "Process exited with status 255"},
      {"mkdir /proc/not-here", "", "", "Process exited with status 1"},
      {"kill -TERM $$", "", "", "Process exited with status 143 from signal TERM"},
      {"no-such-command-here", "", "", "Process exited with status 127"},
      {"echo taken; exit 4", unread, "taken\n", "Process exited with status 4"},
      {"exit 5", unread, "", "Process exited with status 5"},
  };
  Connection connection = DialSandbox();
  for (const Case& c : cases) {
    Result<Session> session = OpenSession(connection);
    ASSERT_TRUE(session) << c.command << ": " << session.error().Text();
    std::string output;
    Status run = session->Run(c.command, c.input, &output);
    ASSERT_FALSE(run) << c.command;
    EXPECT_EQ(run.error().Text(), c.want) << c.command;
    // Output written before the failing exit still has to reach the caller, as in the row that
    // prints partial and then exits with 255.
    EXPECT_EQ(output, c.wantOutput) << c.command;
  }
}

// Standard error is kept apart from standard output: its tail, from the start of a line.
TEST(Session, KeepsStandardError) {
  const std::size_t limit = Session::kErrorOutputLimit;
  const std::string line(99, 'e');  // with its line feed, 100 bytes
  std::string lastLines;
  // The division rounds down, so lastLines holds just the whole lines that fit: a limit of 250,
  // say, would give 2 lines, 200 bytes, and the 50 bytes of a cut line would not count.
  for (std::size_t k = 0; k < limit / 100; ++k) lastLines += line + "\n";
  // The two rows with 20000 bytes of x need a limit below 20000. With room for 20005 bytes, for
  // instance, both x lines would be kept and the wanted texts would no longer match.
  struct Case {
    const char* name;
    std::string command;
    std::string wantOutput;
    std::string wantError;
  } cases[] = {
      {"apart from the output", "echo out; echo err >&2; echo out2; echo err2 >&2; exit 2",
       "out\nout2\n", "err\nerr2\n"},
      {"no error output", "echo out", "out\n", ""},
      {"a last line without its end", "printf 'a\\nb' >&2", "", "a\nb"},
      // 3000 lines of 100 bytes: the last `limit` bytes start with a whole line.
      {"only the tail", "i=0; while [ $i -lt 3000 ]; do echo " + line + " >&2; i=$((i+1)); done",
       "", lastLines.substr(lastLines.size() - (limit / 100) * 100)},
      // The tail starts inside a line: that line is left out.
      {"the cut line dropped", "{ head -c 20000 /dev/zero | tr '\\0' x; echo; echo end; } >&2", "",
       "end\n"},
      {"one line longer than the tail", "head -c 20000 /dev/zero | tr '\\0' x >&2", "", ""},
  };
  Connection connection = DialSandbox();
  for (const Case& c : cases) {
    Result<Session> session = OpenSession(connection);
    ASSERT_TRUE(session) << c.name << ": " << session.error().Text();
    EXPECT_EQ(session->ErrorOutput(), "") << c.name;
    // Run's status does not count here: the first row exits with 2, so Run fails, yet both streams
    // must have been filled.
    std::string output;
    (void)session->Run(c.command, {}, &output);
    EXPECT_EQ(output, c.wantOutput) << c.name;
    EXPECT_EQ(session->ErrorOutput(), c.wantError) << c.name;
  }
}

// The folder command of the session flow: created once, refused after.
TEST(Session, FolderCommandTwice) {
  Connection connection = DialSandbox();
  const std::string folder = Current().Get("SANDBOX_SERVER_HOME") + "/session-test-folder";
  // The mkdir below names the folder relative to the login directory, which is this same home. A
  // folder left by an earlier run would make the first mkdir fail, so it is removed beforehand.
  test_support::Shell("rm -rf " + test_support::Quote(folder));
  struct Case {
    const char* run;
    bool wantOk;
  } cases[] = {{"first", true}, {"second", false}};
  for (const Case& c : cases) {
    Result<Session> session = OpenSession(connection);
    ASSERT_TRUE(session) << c.run;
    std::string output;
    Status run = session->Run("mkdir session-test-folder", {}, &output);
    EXPECT_EQ(bool(run), c.wantOk) << c.run;
    if (!run) {
      EXPECT_EQ(run.error().Text(), "Process exited with status 1") << c.run;
    }
    EXPECT_EQ(output, "") << c.run;
  }
}

TEST(Session, UseAfterRunAndClose) {
  Connection connection = DialSandbox();
  Result<Session> session = OpenSession(connection);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->Run("true", {}, nullptr));
  Status again = session->Run("true", {}, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "ssh: session already started");
  // By now the session has been both started and closed, and Run reports the closed state, so that
  // one takes precedence. The second Close has to do nothing.
  session->Close();
  session->Close();
  Status closed = session->Run("true", {}, nullptr);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Text(), "ssh: session is closed");

  // The connection still serves new sessions, and closing it twice is harmless too.
  Result<Session> next = OpenSession(connection);
  ASSERT_TRUE(next);
  std::string output;
  ASSERT_TRUE(next->Run("echo still", {}, &output));
  EXPECT_EQ(output, "still\n");
  next->Close();
  connection.Close();
  connection.Close();
  Result<Session> afterClose = OpenSession(connection);
  ASSERT_FALSE(afterClose);
  EXPECT_EQ(afterClose.error().Text(), "ssh: connection is closed");
}

// A view, not a copy: the string has to outlive the span.
std::span<const std::byte> Bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// The sftp channel speaks to the server's sftp-server: an SSH_FXP_INIT gets SSH_FXP_VERSION 3.
TEST(SftpChannel, SpeaksToSftpServer) {
  Connection connection = DialSandbox();
  Result<std::unique_ptr<platform::sftp::Channel>> channel = OpenSftpChannel(connection);
  ASSERT_TRUE(channel) << channel.error().Text();
  // The length 9 is passed because the text starts with a zero byte, where a plain C string would
  // end. The packet is a 4-byte length of 5, the type 1, then the version 3 in 4 bytes, high byte
  // first.
  const std::string init("\0\0\0\x05\x01\0\0\0\x03", 9);
  ASSERT_TRUE((*channel)->Write(Bytes(init)));
  std::vector<std::byte> reply;
  std::vector<std::byte> buffer(1 << 20);
  // One read may bring just part of the reply, so reads go on until 9 bytes are there: 4 of
  // length, the type at index 4, and 4 of version with the low byte at index 8. A read of 0 means
  // the end of the stream and has to stop the loop.
  while (reply.size() < 9) {
    Result<std::size_t> got = (*channel)->Read(buffer);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_GT(*got, 0u) << "closed before the version reply";
    reply.insert(reply.end(), buffer.begin(), buffer.begin() + static_cast<long>(*got));
  }
  EXPECT_EQ(reply[4], std::byte{2}) << "SSH_FXP_VERSION";
  EXPECT_EQ(reply[8], std::byte{3}) << "version 3";
}

// When the subsystem's program ends, reads report the end of the stream.
TEST(SftpChannel, EndOfStream) {
  // The sandbox runs this file's content as the sftp subsystem, so it has to be in place before
  // the channel opens.
  const std::string override = Current().dir + "/sftp-server-command";
  test_support::WriteFile(override, "printf hello\n");
  Connection connection = DialSandbox();
  Result<std::unique_ptr<platform::sftp::Channel>> channel = OpenSftpChannel(connection);
  ASSERT_TRUE(channel) << channel.error().Text();
  std::string received;
  std::vector<std::byte> buffer(16);
  for (int reads = 0; reads < 100; ++reads) {
    Result<std::size_t> got = (*channel)->Read(buffer);
    ASSERT_TRUE(got) << got.error().Text();
    if (*got == 0) break;
    received.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  // Removed so that later channels get the usual sftp-server again.
  test_support::Shell("rm -f " + test_support::Quote(override));
  EXPECT_EQ(received, "hello");
}

}  // namespace
}  // namespace simply_ssh
