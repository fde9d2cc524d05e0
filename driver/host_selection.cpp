#include "driver/host_selection.h"

#include "platform/output.h"
#include "platform/quote.h"
#include "platform/utf8.h"

namespace driver {

std::string RecordLine(const simply_ssh::hostConnection& record) {
  using platform::EscapeForDisplay;
  return "{" + std::to_string(record.Id) + " " + EscapeForDisplay(record.Host) + " " +
         EscapeForDisplay(record.HostName) + " " + EscapeForDisplay(record.Port) + " " +
         EscapeForDisplay(record.User) + "}";
}

std::string ShownLabel(std::string_view label) {
  char32_t code = 0;
  std::size_t leading = platform::DecodeCodePoint(label, code);
  if (leading == 0) leading = label.empty() ? 0 : 1;
  return std::string(label.substr(0, leading)) + platform::EscapeForDisplay(label.substr(leading));
}

std::string HostLabel(std::uint64_t id, std::string_view host) {
  std::string label;
  // AppendUtf8 gives U+FFFD for a surrogate; an Id past U+10FFFF must not wrap into char32_t.
  platform::AppendUtf8(label, id > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(id));
  label.push_back(' ');
  label.append(host);
  return label;
}

std::vector<simply_ssh::hostConnection> ReadHostRecords(const std::string& pathConfigSsh) {
  std::vector<simply_ssh::hostConnection> d = simply_ssh::GetHost(pathConfigSsh);
  for (const simply_ssh::hostConnection& record : d) platform::PrintLine(RecordLine(record));
  return d;
}

bool RunHostSelection(const Settings& settings, const PickFunction& pick,
                      const FlowFunction& flow) {
  std::vector<simply_ssh::hostConnection> d = ReadHostRecords(settings.pathConfigSsh);
  std::vector<std::string> s;
  s.reserve(d.size());
  for (const simply_ssh::hostConnection& record : d) s.push_back(HostLabel(record.Id, record.Host));

  platform::Result<platform::picklist::Choice> picked = pick(kHostMenuPrompt, s);
  if (!picked) {
    platform::PrintLine("You didn't select anything! " + picked.error().Text());
    return PickAnswered(picked.error());
  }
  const std::string& choice = picked->text;
  std::size_t index = picked->index;

  // Every record that carries the chosen Id is served, in list order.
  bool failed = false;
  for (const simply_ssh::hostConnection& record : d) {
    if (record.Id != index) continue;
    FlowOutcome outcome = flow(settings, record, choice, index);
    failed = failed || outcome.failed;
    if (outcome.endProgram) return !failed;
  }
  platform::Print("You have selected: '" + ShownLabel(choice) + "', which is the index " +
                  std::to_string(index) + "\n");
  return !failed;
}

}  // namespace driver
