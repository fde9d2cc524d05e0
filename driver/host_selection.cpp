#include "driver/host_selection.h"

#include "platform/output.h"

namespace driver {

std::string RecordLine(const simply_ssh::hostConnection& record) {
  return "{" + std::to_string(record.Id) + " " + record.Host + " " + record.HostName + " " +
         record.Port + " " + record.User + "}";
}

std::string HostLabel(std::uint64_t id, std::string_view host) {
  std::uint64_t code = id;
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  std::string label;
  if (code < 0x80) {
    label.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    label.push_back(static_cast<char>(0xC0 | (code >> 6)));
    label.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    label.push_back(static_cast<char>(0xE0 | (code >> 12)));
    label.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    label.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    label.push_back(static_cast<char>(0xF0 | (code >> 18)));
    label.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    label.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    label.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  label.push_back(' ');
  label.append(host);
  return label;
}

bool RunHostSelection(const Settings& settings, const PickFunction& pick,
                      const FlowFunction& flow) {
  std::vector<simply_ssh::hostConnection> d = simply_ssh::GetHost(settings.pathConfigSsh);
  std::vector<std::string> s;
  s.reserve(d.size());
  for (const simply_ssh::hostConnection& record : d) {
    platform::PrintLine(RecordLine(record));
    s.push_back(HostLabel(record.Id, record.Host));
  }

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
  platform::Print("You have selected: '" + choice + "', which is the index " +
                  std::to_string(index) + "\n");
  return !failed;
}

}  // namespace driver
