// The shared tables of settings files (tests/data/ini_cases.txt, ini_write_cases.txt), which the
// Windows host under Wine reads as well: one case a line, TAB-separated fields, '#' comments.
//
// A file content field is <absent> for no file at all, or the file's text with C escapes
// (\r \n \t \\ \" \xNN), optionally after an encoding tag: <utf-16le> or <utf-16be> stands for a
// file that holds that byte-order mark and then the text (UTF-8 in the table) in UTF-16 of that
// byte order, as a Windows editor saves a "Unicode" file.
#ifndef TESTS_INI_CASE_TABLE_H
#define TESTS_INI_CASE_TABLE_H

#include <stdint.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// One file content of a table.
struct FileContent {
  bool absent = false;
  std::string bytes;
};

// One line of a table: its number, its fields (contents decoded), or what is wrong with it.
struct TableRow {
  int line = 0;
  std::string error;
  std::vector<std::string> fields;  // as written, contents not yet decoded
};

// Undoes the C escapes of a content field; false on a malformed escape.
inline bool unescapeContent(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'r':
        *out += '\r';
        break;
      case 'n':
        *out += '\n';
        break;
      case 't':
        *out += '\t';
        break;
      case '\\':
        *out += '\\';
        break;
      case '"':
        *out += '"';
        break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        const std::string digits = text.substr(i + 1, 2);
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        *out += static_cast<char>(std::stoul(digits, nullptr, 16));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// UTF-8 text as UTF-16 code units, the byte-order mark first; false when it is not UTF-8.
inline bool encodeUtf16(const std::string& text, bool bigEndian, std::string* out) {
  std::vector<unsigned> units = {0xFEFF};
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    if (length == 0 || i + length > text.size()) return false;
    unsigned point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    if (point >= 0x10000) {
      units.push_back(0xD800 + ((point - 0x10000) >> 10));
      units.push_back(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      units.push_back(point);
    }
    i += length;
  }
  out->clear();
  for (unsigned unit : units) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    *out += bigEndian ? high : low;
    *out += bigEndian ? low : high;
  }
  return true;
}

// Decodes a content field; false (with `error` set) when it is malformed.
inline bool decodeContent(const std::string& field, FileContent* content, std::string* error) {
  *content = FileContent();
  if (field == "<absent>") {
    content->absent = true;
    return true;
  }
  static const std::string kLittle = "<utf-16le>", kBig = "<utf-16be>";
  const bool little = field.compare(0, kLittle.size(), kLittle) == 0;
  const bool big = field.compare(0, kBig.size(), kBig) == 0;
  std::string text;
  if (!unescapeContent(field.substr(little || big ? kLittle.size() : 0), &text)) {
    *error = "bad escape in a content";
    return false;
  }
  if (!little && !big) {
    content->bytes = text;
    return true;
  }
  if (!encodeUtf16(text, big, &content->bytes)) {
    *error = "a UTF-16 content that is not UTF-8 in the table";
    return false;
  }
  return true;
}

// The rows of the table `name` in tests/data, each split at its TABs. A table that cannot be
// read gives one row with the error.
inline std::vector<TableRow> loadTable(const std::string& name) {
  std::vector<TableRow> rows;
  std::ifstream in(std::string(PELCOD_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in) {
    TableRow missing;
    missing.error = "cannot open " + name;
    rows.push_back(missing);
    return rows;
  }
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    if (text.empty() || text[0] == '#') continue;
    TableRow row;
    row.line = n;
    for (size_t start = 0;;) {
      const size_t tab = text.find('\t', start);
      row.fields.push_back(text.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

// A case of ini_cases.txt: the speed of camera 7 read from the file content.
struct ReadCase {
  int line = 0;
  std::string error;
  uint32_t expected = 0;
  FileContent file;
};

inline void PrintTo(const ReadCase& c, std::ostream* os) { *os << "ini_cases.txt line " << c.line; }

inline std::vector<ReadCase> loadReadCases() {
  std::vector<ReadCase> cases;
  for (const TableRow& row : loadTable("ini_cases.txt")) {
    ReadCase c;
    c.line = row.line;
    c.error = row.error;
    if (c.error.empty() && (row.fields.size() != 2 || row.fields[0].empty() ||
                            row.fields[0].find_first_not_of("0123456789") != std::string::npos)) {
      c.error = "expected a decimal speed, a TAB and a content";
    }
    if (c.error.empty() && decodeContent(row.fields[1], &c.file, &c.error)) {
      c.expected = static_cast<uint32_t>(std::stoul(row.fields[0]));
    }
    cases.push_back(c);
  }
  return cases;
}

// A case of ini_write_cases.txt: the file before and after camera 7's speed is set to 900.
struct WriteCase {
  int line = 0;
  std::string error;
  FileContent before;
  FileContent after;
};

inline void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << "ini_write_cases.txt line " << c.line;
}

inline std::vector<WriteCase> loadWriteCases() {
  std::vector<WriteCase> cases;
  for (const TableRow& row : loadTable("ini_write_cases.txt")) {
    WriteCase c;
    c.line = row.line;
    c.error = row.error;
    if (c.error.empty() && row.fields.size() != 2) c.error = "expected two contents";
    if (c.error.empty() && decodeContent(row.fields[0], &c.before, &c.error)) {
      decodeContent(row.fields[1], &c.after, &c.error);
    }
    cases.push_back(c);
  }
  return cases;
}

}  // namespace testing_support

#endif
