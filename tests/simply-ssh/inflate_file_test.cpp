// Writing a compressed dump out decoded: streams from the gzip and zstd tools themselves, the
// file that appears only when the decoded bytes are exactly the expected ones, the progress and
// completion lines of a download, and the difference between data to refuse (false: the caller
// downloads the file instead) and a local failure (an error).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simply-ssh/download.h"
#include "tests/support/stdout_capture.h"

namespace simply_ssh {
namespace {

namespace fs = std::filesystem;
using platform::inflate::Format;
using platform::sftp::Reader;
using platform::sftp::ReadResult;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `data` compressed by the command-line tool (`gzip -1 -c` or `zstd -q -3 -c`), by way of a file
// in `scratch`.
std::string Compressed(const std::string& data, Format format, const fs::path& scratch) {
  fs::path in = scratch / "input";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(in, std::ios::binary) << data;
  // popen with "r" gives only the tool's output, so the input comes by redirection. The single
  // quotes hold as long as the path has none itself.
  std::string command =
      (format == Format::kGzip ? "gzip -1 -c < '" : "zstd -q -3 -c < '") + in.string() + "'";
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      out.append(buffer, got);
    }
    ::pclose(pipe);
  }
  // The name is the same on each call, and removing the file leaves `scratch` as it was found.
  fs::remove(in);
  return out;
}

// Hands out a text in reads of at most `step` bytes.
class TextReader final : public Reader {
 public:
  TextReader(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
  // The end is reported together with the last bytes, not by an extra empty read. A text of 2500
  // bytes with a step of 1000 gives 1000, 1000, then 500 with the end. An empty text gives the end
  // with a count of 0 at once.
  ReadResult Read(std::span<std::byte> buffer) override {
    std::size_t count = std::min({buffer.size(), step_, text_.size() - at_});
    std::memcpy(buffer.data(), text_.data() + at_, count);
    at_ += count;
    return at_ == text_.size() ? ReadResult::EndOfFile(count) : ReadResult::More(count);
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t at_ = 0;
};

class InflateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into `pattern`, which is why the string is copied to
    // `scratch_` only afterwards.
    std::string pattern = ::testing::TempDir() + "inflate-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    // The output gets a folder of its own, so that Entries sees what InflateFile leaves there and
    // not the input file of the compression tools.
    dir_ = scratch_ / "out";
    fs::create_directories(dir_);
    // The lines add up to 1788890 bytes, and the changing numbers keep them from being one
    // repeated block.
    for (int i = 0; i < 60000; ++i) dump_ += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  }
  void TearDown() override { fs::remove_all(scratch_); }

  std::string Compressed(const std::string& data, Format format) const {
    // The member hides the free function of the same name, so the call has to be qualified.
    return simply_ssh::Compressed(data, format, scratch_);
  }

  // Runs InflateFile into dir_/copy.sql; what it printed goes to `printed`.
  platform::Result<bool> Inflate(const std::string& compressed, Format format,
                                 std::int64_t expected, std::string* printed = nullptr,
                                 std::size_t step = 100000) {
    TextReader reader(compressed, step);
    // Capture starts just before the call and ends right after it, so the messages of failed
    // checks are not swallowed.
    test_support::StdoutCapture capture;
    auto result = InflateFile(reader, format, expected, (dir_ / "copy.sql").string());
    std::string text = capture.Finish();
    if (printed != nullptr) *printed = text;
    return result;
  }

  // The order is that of the directory, unsorted. The tests expect a single name, so it does not
  // matter to them.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path scratch_;
  fs::path dir_;
  std::string dump_;
};

TEST_F(InflateFileTest, BothFormatsDecodeToTheDumpWithTheLinesOfADownload) {
  for (Format format : {Format::kGzip, Format::kZstd}) {
    // The second size splits the compressed stream at many places, so a decoder that needs whole
    // blocks in one read would fail here.
    for (std::size_t step : {std::size_t{1} << 20, std::size_t{1000}}) {
      std::string printed;
      auto written = Inflate(Compressed(dump_, format), format,
                             static_cast<std::int64_t>(dump_.size()), &printed, step);
      ASSERT_TRUE(written) << written.error().Text();
      EXPECT_TRUE(*written);
      EXPECT_EQ(ReadFile(dir_ / "copy.sql"), dump_);
      // The first percent sign must be the one of a progress line. Both searches would also agree
      // if there were none at all; the check of the tail rules that out.
      EXPECT_EQ(printed.find("% téléchargé...\r"), printed.find('%')) << printed.substr(0, 40);
      const std::string tail =
          "\r100.00% téléchargé...\nTéléchargement terminé: " + (dir_ / "copy.sql").string() + "\n";
      ASSERT_GE(printed.size(), tail.size());
      EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
      // Any temporary file left beside the finished copy would show up as a second name.
      EXPECT_EQ(Entries(), std::vector<std::string>{"copy.sql"});
    }
  }
}

// Refused data leaves the earlier copy as it was and nothing else behind.
TEST_F(InflateFileTest, DataThatIsNotTheDumpIsRefused) {
  const auto size = static_cast<std::int64_t>(dump_.size());
  for (Format format : {Format::kGzip, Format::kZstd}) {
    const std::string good = Compressed(dump_, format);
    std::string flipped = good;
    // Flips one bit and keeps the length, so only the decoding or the checks of the format can
    // notice.
    flipped[flipped.size() / 2] ^= 0x10;
    std::string trailer = good;
    // The second byte from the end belongs to the length field that closes a gzip stream, and to
    // the content checksum that closes a zstd frame as the tool writes it.
    trailer[trailer.size() - 2] ^= 0x01;
    // Most cases damage the stream while `expected` stays right. The two that are off by one byte
    // use intact streams, so there only the comparison with the expected size can refuse them.
    struct Case {
      std::string name, data;
      std::int64_t expected;
    } cases[] = {
        {"a byte flipped in the middle", flipped, size},
        {"a byte flipped in the trailer", trailer, size},
        {"cut short", good.substr(0, good.size() / 3), size},
        {"cut in the trailer", good.substr(0, good.size() - 1), size},
        {"nothing", "", size},
        {"not compressed", dump_, size},
        {"a byte more than the remote file", Compressed(dump_ + "x", format), size},
        {"a byte less than the remote file", good, size + 1},
        {"the other format",
         Compressed(dump_, format == Format::kGzip ? Format::kZstd : Format::kGzip), size},
    };
    for (const Case& c : cases) {
      // Written anew for each case, so one that replaced the copy cannot affect the next.
      std::ofstream(dir_ / "copy.sql", std::ios::binary) << "earlier copy";
      auto written = Inflate(c.data, format, c.expected);
      // Refusal is a successful result that holds false. An error here would mean that bad data
      // was taken for a local failure.
      ASSERT_TRUE(written) << c.name << ": " << written.error().Text();
      EXPECT_FALSE(*written) << c.name;
      EXPECT_EQ(ReadFile(dir_ / "copy.sql"), "earlier copy") << c.name;
      EXPECT_EQ(Entries(), std::vector<std::string>{"copy.sql"}) << c.name;
    }
  }
}

TEST_F(InflateFileTest, ALocalFailureIsAnError) {
  // A folder in the place of the target makes writing impossible while the data and its size are
  // right, so nothing but the local side can fail.
  fs::create_directories(dir_ / "copy.sql");
  auto written = Inflate(Compressed(dump_, Format::kZstd), Format::kZstd,
                         static_cast<std::int64_t>(dump_.size()));
  // Tests the result itself, not the bool inside it: a refusal (false) would count as a success
  // and fail here.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "open " + (dir_ / "copy.sql").string() + ": is a directory");
}

}  // namespace
}  // namespace simply_ssh
