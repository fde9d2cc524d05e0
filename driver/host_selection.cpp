/*
 * Prints the host records, offers them in a menu and runs the given flow for the chosen one.
 * RunHostSelection builds one label per record, in list order, and compares the picked index with
 * each record's Id. The result is false when the menu could not be shown or a flow failed.
 */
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

// Keeps the leading character as it is, since HostLabel puts the Id there as a code point, and
// escapes only the rest.
std::string ShownLabel(std::string_view label) {
  char32_t code = 0;
  std::size_t leading = platform::DecodeCodePoint(label, code);
  // Length 0 means nothing decoded: one raw byte then counts as the leading character, or none in
  // an empty label.
  if (leading == 0) leading = label.empty() ? 0 : 1;
  return std::string(label.substr(0, leading)) + platform::EscapeForDisplay(label.substr(leading));
}

// The Id becomes a single character, not digits: Id 65 with host "web" gives "A web".
std::string HostLabel(std::uint64_t id, std::string_view host) {
  std::string label;
  // AppendUtf8 gives U+FFFD for a surrogate; an Id past U+10FFFF must not wrap into char32_t.
  platform::AppendUtf8(label, id > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(id));
  label.push_back(' ');
  label.append(host);
  return label;
}

std::vector<simply_ssh::hostConnection> ReadHostRecords(const std::string& pathConfigSsh) {
  std::vector<simply_ssh::hostConnection> records = simply_ssh::GetHost(pathConfigSsh);
  for (const simply_ssh::hostConnection& record : records) platform::PrintLine(RecordLine(record));
  return records;
}

bool RunHostSelection(const Settings& settings, const PickFunction& pick,
                      const FlowFunction& flow) {
  std::vector<simply_ssh::hostConnection> records = ReadHostRecords(settings.pathConfigSsh);
  std::vector<std::string> labels;
  labels.reserve(records.size());
  for (const simply_ssh::hostConnection& record : records) {
    labels.push_back(HostLabel(record.Id, record.Host));
  }

  const platform::picklist::Picked picked = pick(kHostMenuPrompt, labels);
  if (picked.End() != platform::picklist::PickEnd::kChosen) {
    platform::PrintLine("You didn't select anything! " + picked.Reason());
    // A cancel and an empty list are answers; only a menu that could not be shown failed.
    return picked.End() != platform::picklist::PickEnd::kFailed;
  }
  const std::string& choice = picked.Chosen().text;
  std::size_t index = picked.Chosen().index;

  // Every record that carries the chosen Id is served, in list order.
  bool failed = false;
  for (const simply_ssh::hostConnection& record : records) {
    if (record.Id != index) continue;
    FlowOutcome outcome = flow(settings, record, choice, index);
    // One failed flow keeps the result false, even when a later record succeeds.
    failed = failed || outcome.failed;
    // Ending the program skips the remaining records and the closing line below.
    if (outcome.endProgram) return !failed;
  }
  platform::Print("You have selected: '" + ShownLabel(choice) + "', which is the index " +
                  std::to_string(index) + "\n");
  return !failed;
}

}  // namespace driver
