// The workbook's XML scanner against expat alone, which is its reference: the same text, read in
// the same steps, must give the same events (adjacent texts joined, since either may split
// character data anywhere) and the same result. The first input byte picks the step size; the
// rest is the part's text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/xlsx/xml_part.h"

namespace {

class Recorder final : public platform::xlsx::XmlHandler {
 public:
  platform::Status Start(const char* name, const char** attributes) override {
    events += "<";
    events += name;
    for (const char** at = attributes; at[0] != nullptr; at += 2) {
      events += "\n @";
      events += at[0];
      events += "=";
      events += at[1];
    }
    events += ">\n";
    inText_ = false;
    return {};
  }
  platform::Status End(const char* name) override {
    events += "</";
    events += name;
    events += ">\n";
    inText_ = false;
    return {};
  }
  platform::Status Text(std::string_view text) override {
    if (!inText_) events += "text:";
    events += text;
    inText_ = true;
    return {};
  }

  std::string events;

 private:
  bool inText_ = false;
};

std::string Outcome(std::string_view text, size_t step, bool expatOnly) {
  Recorder recorder;
  platform::Status parsed =
      platform::xlsx::ParseTextInSteps("xl/part.xml", text, step, expatOnly, recorder);
  return recorder.events + "\n=> " + (parsed ? std::string("ok") : parsed.error().Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] == 0 ? size : data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string scanned = Outcome(text, step, false);
  std::string reference = Outcome(text, step, true);
  if (scanned != reference) {
    std::fprintf(stderr, "scanner:\n%s\n\nexpat:\n%s\n", scanned.c_str(), reference.c_str());
    std::abort();
  }
  return 0;
}
