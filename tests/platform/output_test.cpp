// Standard output's progress lines: written as they come, or left out together with the line
// feed that would have ended each of them, so that the lines around them stay as they were.
#include "platform/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/stdout_capture.h"
#include "tests/support/text.h"

namespace platform {
namespace {

using test_support::Visible;

// One print: a progress line when `progress`, else Print(text).
struct Write {
  // When set, `text` goes through PrintProgress and may be left out; otherwise it goes through
  // Print.
  bool progress;
  const char* text;
};

TEST(PrintProgress, ShownOrLeftOutWithTheLineFeedThatEndsIt) {
  // The line feed that ends a progress line is the first character of the next ordinary text. That
  // is why leaving out the progress line alone would leave an empty line behind.
  const std::vector<Write> oneFile = {{true, "\r0.00% téléchargé..."},
                                      {true, "\r100.00% téléchargé..."},
                                      {false, "\nTéléchargement terminé: a\n"},
                                      {false, "Téléchargement terminé\n"}};
  // The "Ignoré" text follows a finished line and so has no line feed in front; nothing may be
  // taken from it.
  const std::vector<Write> twoFiles = {{true, "\r100.00% téléchargé..."},
                                       {false, "\nTéléchargement terminé: a\n"},
                                       {false, "Ignoré (named pipe): p\n"},
                                       {true, "\r10 bytes téléchargés..."},
                                       {false, "\nTéléchargement terminé: b\n"}};
  // A left-out progress line takes one leading line feed from the next text that is not empty, and
  // nothing more. In "other line feeds stay", "\n" is printed whole, "\r1%" is dropped,
  // "\n\nend\n" loses one line feed and "\nlast\n" none, which gives "\n\nend\n\nlast\n".
  struct Case {
    const char* what;
    bool shown;
    std::vector<Write> writes;
    std::string want;
  } cases[] = {
      {"shown", true, oneFile,
       "\r0.00% téléchargé...\r100.00% téléchargé...\nTéléchargement terminé: a\n"
       "Téléchargement terminé\n"},
      {"left out", false, oneFile, "Téléchargement terminé: a\nTéléchargement terminé\n"},
      {"left out, two files", false, twoFiles,
       "Téléchargement terminé: a\nIgnoré (named pipe): p\nTéléchargement terminé: b\n"},
      {"shown, two files", true, twoFiles,
       "\r100.00% téléchargé...\nTéléchargement terminé: a\nIgnoré (named pipe): p\n\r10 bytes "
       "téléchargés...\nTéléchargement terminé: b\n"},
      // Only the line feed right after a left-out progress line goes.
      {"other line feeds stay",
       false,
       {{false, "\n"}, {true, "\r1%"}, {false, "\n\nend\n"}, {false, "\nlast\n"}},
       "\n\nend\n\nlast\n"},
      {"a text without a line feed first keeps its own",
       false,
       {{true, "\r1%"}, {false, "backup ok\n"}, {false, "\nnext\n"}},
       "backup ok\n\nnext\n"},
      {"an empty text changes nothing",
       false,
       {{true, "\r1%"}, {false, ""}, {false, "\nend\n"}},
       "end\n"},
  };
  for (const Case& c : cases) {
    ShowProgressLines(c.shown);
    std::string printed = test_support::CaptureStdout([&] {
      for (const Write& write : c.writes) {
        if (write.progress) {
          PrintProgress(write.text);
        } else {
          Print(write.text);
        }
      }
    });
    // The setting outlives the case, so it is switched back on before anything else prints.
    ShowProgressLines(true);
    EXPECT_EQ(Visible(printed), Visible(c.want)) << c.what;
  }
}

TEST(PrintProgress, PrintLineEndsALeftOutLineToo) {
  ShowProgressLines(false);
  // "\nend" loses its first line feed and prints "end\n". For the empty line, the line feed
  // PrintLine adds is itself the one that ends the left-out "60%", so nothing is printed. "after"
  // then comes out whole.
  std::string printed = test_support::CaptureStdout([] {
    PrintProgress("\r50%");
    PrintLine("\nend");
    PrintProgress("\r60%");
    PrintLine("");
    PrintLine("after");
  });
  ShowProgressLines(true);
  EXPECT_EQ(Visible(printed), Visible("end\nafter\n"));
}

}  // namespace
}  // namespace platform
