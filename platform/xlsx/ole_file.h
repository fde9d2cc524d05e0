// Recognises OLE compound files (legacy spreadsheets and password-protected workbooks, which are
// an encrypted package inside such a file). Reads the file's directory from a buffer the caller
// keeps; a damaged directory counts as holding no encrypted workbook.
#pragma once

#include <string_view>

namespace platform::xlsx {

// Whether `bytes` starts with the compound file signature D0 CF 11 E0 A1 B1 1A E1.
bool IsOleFile(std::string_view bytes);

// Whether the compound file holds an "EncryptionInfo" or "EncryptedPackage" stream.
bool HoldsEncryptedWorkbook(std::string_view bytes);

}  // namespace platform::xlsx
