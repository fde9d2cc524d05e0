// The workbook reader over any file: the bytes go to Workbook::FromBytes as ReadExcel's file
// would, then every sheet it lists (the first four) is read. Seeds are real workbooks; this
// reaches the OLE check, libzip, the bounded inflation and the parts as they come deflated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/xlsx/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto workbook =
      platform::xlsx::Workbook::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!workbook) return 0;
  std::vector<std::string> names;
  for (const platform::xlsx::SheetEntry& sheet : workbook->Sheets()) {
    if (names.size() == 4) break;
    names.push_back(sheet.name);
  }
  for (const std::string& name : names) (void)workbook->ReadRows(name);
  (void)workbook->Close();
  return 0;
}
