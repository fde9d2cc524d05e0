// The remote session flow against the sandbox's sshd, with the pick list and the jobs injected.
#include "driver/session_flow.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ssh/session.h"
#include "tests/support/shell.h"
#include "tests/support/sshd_sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/text.h"

namespace driver {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in namespace
// driver beside FlowOutcome; inside the unnamed namespace below it would not be found, and a
// failed EXPECT_EQ would not show the two flags by name.
void PrintTo(const FlowOutcome& outcome, std::ostream* out) {
  *out << "{endProgram " << outcome.endProgram << ", failed " << outcome.failed << "}";
}

namespace {

namespace sandbox = test_support::sandbox;
// Being a namespace-scope constant, it is initialised before main begins, so the registration is
// done by the time GoogleTest starts the tests.
const bool kSandbox = sandbox::Register();

using platform::Result;
using platform::picklist::Choice;
using platform::picklist::Picked;
using sandbox::Current;
using test_support::LogLinePattern;
using test_support::Quote;
using test_support::Shell;
using test_support::StdoutCapture;

// The NUL is added as a counted string because a literal beginning with it would convert to an
// empty std::string. The result is nine bytes: the NUL, a blank and the seven letters of
// "sandbox".
const std::string kLabel = std::string(1, '\0') + " sandbox";

// Port and user come from the values passed in, not from Current(), so that the fatal cases can
// aim the same record at a second server. The initialiser is positional and follows the field
// order of hostConnection.
simply_ssh::hostConnection SandboxRecord(const sandbox::Values& values) {
  return {0, "sandbox", "127.0.0.1", values.Port(), values.User()};
}

// Only the key and the host file are set; the other settings keep their defaults, and a test that
// needs one more, such as pathExcel, sets it on the returned copy.
Settings SandboxSettings(const sandbox::Values& values) {
  Settings settings;
  settings.pathSsh = values.Key();
  settings.pathConfigSsh = values.Get("SANDBOX_HOST_FILE");
  return settings;
}

// The client's HOME holds the sandbox's known_hosts.
void UseSandboxHome(const sandbox::Values& values) {
  ::setenv("HOME", values.Get("SANDBOX_HOME").c_str(), 1);
}

// The server runs on this machine, so the tests prepare and inspect this folder with local shell
// commands while the flow reaches it over ssh.
std::string BackupFolder() { return Current().Get("SANDBOX_SERVER_HOME") + "/backup"; }

// The key path is expected twice, and the last line has a blank before its newline; the tests
// compare the whole output, so both matter.
std::string ConnectLines() {
  return "debut de connection\n" + Current().Key() + "\n" + Current().Key() + "\nConnection ok \n";
}

// Runs `command` on `connection`; its output, or "ERROR: text".
std::string RunOn(simply_ssh::Connection& connection, const std::string& command) {
  // Opens a new session on a connection that already exists, so a good answer shows that the
  // connection itself is still usable. Failures come back as text, which then appears in the
  // caller's failed comparison.
  Result<simply_ssh::Session> session = simply_ssh::OpenSession(connection);
  if (!session) return "ERROR: " + session.error().Text();
  std::string output;
  if (platform::Status run = session->Run(command, {}, &output); !run) {
    return "ERROR: " + run.error().Text();
  }
  return output;
}

// What the injected pick list and jobs saw.
struct Calls {
  std::vector<std::string> picks;  // prompt and entries, joined by "|"
  std::vector<std::string> jobs;   // job name, label and what a command on its connection said
};

// The hooks hold `calls` by reference, so it must outlive them; the answer and the job outcome are
// copied. The pick hook gives the same answer however often it is asked.
FlowHooks RecordingHooks(Calls& calls, Picked answer, JobOutcome jobOutcome = JobOutcome::kDone) {
  FlowHooks hooks;
  hooks.pick = [&calls, answer](std::string_view prompt, const std::vector<std::string>& entries) {
    std::string seen(prompt);
    for (const std::string& entry : entries) seen += "|" + entry;
    calls.picks.push_back(seen);
    return answer;
  };
  // Builds one recording job per name. The inner lambda copies `name`, since the parameter is gone
  // by the time the flow calls the job.
  auto job = [&calls, jobOutcome](std::string name) {
    return [&calls, name, jobOutcome](simply_ssh::Connection& connection, const Settings&) {
      // Running a command here, while the flow is still inside the job, shows that the job was
      // handed a working connection. A good run records "database connection works" and a newline
      // for the database job.
      calls.jobs.push_back(name + " " + RunOn(connection, "echo connection works"));
      return jobOutcome;
    };
  };
  hooks.databaseBackup = job("database");
  hooks.siteBackup = job("site");
  return hooks;
}

const FlowOutcome kContinue{.endProgram = false, .failed = false};

// Written in the form the pick hook records: the prompt, then each entry after a "|". The entry
// order must agree with the indexes in the Choice answers, where 0 is the database job, 1 the site
// job and 2 the apache check.
const std::string kMenu =
    std::string(kActionMenuPrompt) + "|Backup sql and download|Backup site|Check serveur apache";

TEST(SessionFlow, FirstRunCreatesTheFolderWithoutMenu) {
  UseSandboxHome(Current());
  // Without the folder the flow takes its first-run path. The injected answer should then stay
  // unused, which the empty `picks` below confirms.
  Shell("rm -rf " + Quote(BackupFolder()));
  Calls calls;
  StdoutCapture printed;
  FlowOutcome outcome = RunSessionFlowWith(SandboxSettings(Current()), SandboxRecord(Current()),
                                           kLabel, 0, RecordingHooks(calls, Choice{"", 2}));
  // Finish() comes before the other checks. The only text expected after the connection lines is
  // an empty line, with no "Dossier existe dejà".
  EXPECT_EQ(printed.Finish(), ConnectLines() + "\n");
  EXPECT_EQ(outcome, kContinue);
  EXPECT_TRUE(calls.picks.empty());
  EXPECT_TRUE(calls.jobs.empty());
  EXPECT_EQ(Shell("test -d " + Quote(BackupFolder()) + " && echo folder"), "folder\n");
}

TEST(SessionFlow, LaterRunsOfferTheMenu) {
  UseSandboxHome(Current());
  struct Case {
    const char* name;
    const char* existing;  // what stands at backup/ already: "dir" or "file"
    Picked answer;
    JobOutcome jobOutcome;
    std::string wantTail;  // after "Dossier existe dejà"
    FlowOutcome wantOutcome;
    std::vector<std::string> wantJobs;
  } cases[] = {
      {"database job",
       "dir",
       Choice{"Backup sql and download", 0},
       JobOutcome::kDone,
       "\n",
       kContinue,
       {"database connection works\n"}},
      {"site job",
       "dir",
       Choice{"Backup site", 1},
       JobOutcome::kDone,
       "\n",
       kContinue,
       {"site connection works\n"}},
      // The job has printed why; the flow goes on as after a job, and tells the failure.
      {"database job without its job sheet",
       "dir",
       Choice{"Backup sql and download", 0},
       JobOutcome::kSheetUnreadable,
       "\n",
       {.endProgram = false, .failed = true},
       {"database connection works\n"}},
      {"site job without its job sheet",
       "dir",
       Choice{"Backup site", 1},
       JobOutcome::kSheetUnreadable,
       "\n",
       {.endProgram = false, .failed = true},
       {"site connection works\n"}},
      {"check apache does nothing",
       "dir",
       Choice{"Check serveur apache", 2},
       JobOutcome::kDone,
       "\n",
       kContinue,
       {}},
      {"cancel ends the program",
       "dir",
       Picked::Cancelled(),
       JobOutcome::kDone,
       "You didn't select anything!\n",
       {.endProgram = true, .failed = false},
       {}},
      {"a menu without a terminal ends the program as failed",
       "dir",
       Picked::Failed(platform::Error(
           "failed to initialize screen: open /dev/tty: no such device or address")),
       JobOutcome::kDone,
       "You didn't select anything!\n",
       {.endProgram = true, .failed = true},
       {}},
      // Any failure of the folder command counts as "exists".
      {"a file in the way",
       "file",
       Choice{"Check serveur apache", 2},
       JobOutcome::kDone,
       "\n",
       kContinue,
       {}},
  };
  // Each case rebuilds what stands at backup/, because the cases differ in whether that is a
  // directory or a file, and mkdir would fail on a leftover.
  for (const Case& c : cases) {
    Shell("rm -rf " + Quote(BackupFolder()));
    Shell(std::string(c.existing) == "dir" ? "mkdir " + Quote(BackupFolder())
                                           : "touch " + Quote(BackupFolder()));
    Calls calls;
    StdoutCapture printed;
    FlowOutcome outcome =
        RunSessionFlowWith(SandboxSettings(Current()), SandboxRecord(Current()), kLabel, 0,
                           RecordingHooks(calls, c.answer, c.jobOutcome));
    EXPECT_EQ(printed.Finish(), ConnectLines() + "Dossier existe dejà\n" + c.wantTail) << c.name;
    EXPECT_EQ(outcome, c.wantOutcome) << c.name;
    // A list of exactly one menu text also fails if the menu is offered twice, or with entries
    // missing or in another order.
    EXPECT_EQ(calls.picks, std::vector<std::string>{kMenu}) << c.name;
    EXPECT_EQ(calls.jobs, c.wantJobs) << c.name;
  }
}

// Every connection stays open after its flow, also when the flow runs again for the same server.
TEST(SessionFlow, ConnectionsStayOpen) {
  UseSandboxHome(Current());
  Shell("rm -rf " + Quote(BackupFolder()) + " && mkdir " + Quote(BackupFolder()));
  // Flows run earlier in this process may have left connections in the list, so the test counts
  // from here and looks only at the entries added after this point.
  const std::size_t before = KeptConnectionCount();
  for (int run = 0; run < 2; ++run) {
    Calls calls;
    test_support::CaptureStdout([&] {
      RunSessionFlowWith(SandboxSettings(Current()), SandboxRecord(Current()), kLabel, 0,
                         RecordingHooks(calls, Choice{"Check serveur apache", 2}));
    });
  }
  // Stops the test on a wrong count: had nothing been kept, the loop below would have no entries
  // to visit and would pass without checking anything. Two runs for one server must give two
  // entries, so a connection is not reused.
  ASSERT_EQ(KeptConnectionCount(), before + 2);
  for (std::size_t i = before; i < KeptConnectionCount(); ++i) {
    EXPECT_EQ(RunOn(KeptConnection(i), "echo alive"), "alive\n") << "connection " << i;
  }
}

// Unattended, the job runs whatever the folder command found, also on the first run, and no
// menu is offered.
TEST(UnattendedFlow, RunsTheJobWithoutMenu) {
  UseSandboxHome(Current());
  struct Case {
    const char* name;
    const char* existing;  // what stands at backup/ before: "none", "dir" or "file"
    const char* job;       // "database" or "site"
    std::string wantPrinted;
  } cases[] = {
      {"first run: the folder is made, then the job runs", "none", "database", "\n"},
      {"first run, site job", "none", "site", "\n"},
      {"the folder exists", "dir", "database", "Dossier existe dejà\n\n"},
      {"a file in the way", "file", "site", "Dossier existe dejà\n\n"},
  };
  for (const Case& c : cases) {
    // Clears the path first, so that "none" needs no step of its own and the other two kinds start
    // from nothing.
    Shell("rm -rf " + Quote(BackupFolder()));
    if (std::string(c.existing) == "dir") Shell("mkdir " + Quote(BackupFolder()));
    if (std::string(c.existing) == "file") Shell("touch " + Quote(BackupFolder()));
    Calls calls;
    // The failing answer is only a guard: a menu offered by mistake would be recorded in `picks`
    // and fail the check below.
    FlowHooks hooks = RecordingHooks(calls, Picked::Failed(platform::Error("no menu unattended")));
    // Refers to a member of `hooks` without copying it, so `hooks` must live until the flow has
    // returned.
    const FlowJob& job = std::string(c.job) == "site" ? hooks.siteBackup : hooks.databaseBackup;
    StdoutCapture printed;
    RunUnattendedFlowWith(SandboxSettings(Current()), SandboxRecord(Current()), job);
    EXPECT_EQ(printed.Finish(), ConnectLines() + c.wantPrinted) << c.name;
    EXPECT_TRUE(calls.picks.empty()) << c.name;
    EXPECT_EQ(calls.jobs, std::vector<std::string>{std::string(c.job) + " connection works\n"})
        << c.name;
    // Tests with -e, not -d, because in the last case a plain file stands there and must still be
    // there afterwards.
    EXPECT_EQ(Shell("test -e " + Quote(BackupFolder()) + " && echo there"), "there\n") << c.name;
  }
}

// A job sheet that does not open ends the unattended run with one log line; the job has printed
// the workbook's own error.
TEST(UnattendedFlowDeathTest, JobSheetThatDoesNotOpen) {
  UseSandboxHome(Current());
  Shell("mkdir -p " + Quote(BackupFolder()));
  Settings settings = SandboxSettings(Current());
  // The injected job opens no workbook and just reports kSheetUnreadable; this name is set so that
  // the log line can be checked to quote it.
  settings.pathExcel = "missing.xlsx";
  Calls calls;
  FlowHooks hooks = RecordingHooks(calls, Picked::Failed(platform::Error("no menu unattended")),
                                   JobOutcome::kSheetUnreadable);
  for (const FlowJob* job : {&hooks.databaseBackup, &hooks.siteBackup}) {
    // The flow runs in a child process, so what the job records in `calls` there is not seen here;
    // the exit status and the standard-error line are what can be checked.
    EXPECT_EXIT(RunUnattendedFlowWith(settings, SandboxRecord(Current()), *job),
                testing::ExitedWithCode(1),
                LogLinePattern("Failed to open the job sheet: missing.xlsx"));
  }
}

TEST(SessionFlowDeathTest, Fatal) {
  // A second sshd that lets the client connect but grants no session, so the flow gets past
  // dialling and fails at its first session. It must stay alive until the loop ends, as `values`
  // refers into it.
  sandbox::Instance refusing;
  // Start() gives an empty text on success, so a server that did not start ends the test here with
  // its text shown.
  ASSERT_EQ(refusing.Start("MaxSessions 0"), "");
  const sandbox::Values& values = refusing.values;
  simply_ssh::hostConnection noPort = SandboxRecord(Current());
  noPort.Port = "";
  struct Case {
    const char* name;
    const sandbox::Values* server;
    simply_ssh::hostConnection record;
    std::string want;
  } cases[] = {
      {"server refuses sessions", &values, SandboxRecord(values),
       "Failed to create session: Channel opening failure: channel 43 error (2) open failed"},
      {"record without port", &Current(), noPort,
       "Failed to dial: dial tcp 127.0.0.1:0: connect: connection refused"},
  };
  for (const Case& c : cases) {
    Calls calls;
    // HOME is set inside the statement, so the change stays in the child process and the parent
    // keeps its own for the next case.
    EXPECT_EXIT(
        {
          UseSandboxHome(*c.server);
          RunSessionFlowWith(SandboxSettings(*c.server), c.record, kLabel, 0,
                             RecordingHooks(calls, Choice{"", 2}));
        },
        testing::ExitedWithCode(1), LogLinePattern(c.want))
        << c.name;
  }
}

}  // namespace
}  // namespace driver
