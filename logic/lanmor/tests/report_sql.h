// Rows of the report tests written as SQL text, the form of the stand-in
// driver's data: statements "INSERT INTO <table> (<columns>) VALUES
// (<values>);" with text in single quotes (a doubled quote is one), integers
// and X'<hex>' for packed bytes; an array column is named <column>_<n>. Lines
// starting with "--" are comments. Columns not named keep the table's default.
#pragma once
#include <ctype.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fake/fake_tdb.h"

namespace report_sql {

struct value {
  bool number = false;
  long n = 0;
  std::string text;
  bool bytes = false;
};

inline void skip_space(const std::string& s, size_t& i) {
  while (i < s.size()) {
    if (isspace(static_cast<unsigned char>(s[i]))) {
      i++;
    } else if (s.compare(i, 2, "--") == 0) {
      while (i < s.size() && s[i] != '\n') i++;
    } else {
      break;
    }
  }
}

inline std::string word(const std::string& s, size_t& i) {
  skip_space(s, i);
  size_t b = i;
  while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '"')) i++;
  std::string w = s.substr(b, i - b);
  if (w.size() > 1 && w.front() == '"') w = w.substr(1, w.size() - 2);
  return w;
}

inline void expect(const std::string& s, size_t& i, char c) {
  skip_space(s, i);
  if (i >= s.size() || s[i] != c) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(i));
  i++;
}

inline value literal(const std::string& s, size_t& i) {
  skip_space(s, i);
  value v;
  if (s[i] == '\'') {
    for (i++; i < s.size(); i++) {
      if (s[i] == '\'') {
        if (i + 1 < s.size() && s[i + 1] == '\'') {
          v.text += '\'';
          i++;
          continue;
        }
        i++;
        return v;
      }
      v.text += s[i];
    }
    throw std::runtime_error("unterminated text");
  }
  if ((s[i] == 'X' || s[i] == 'x') && s[i + 1] == '\'') {
    v.bytes = true;
    for (i += 2; s[i] != '\''; i += 2) v.text += char(std::stoi(s.substr(i, 2), nullptr, 16));
    i++;
    return v;
  }
  size_t b = i;
  if (s[i] == '-') i++;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) i++;
  v.number = true;
  v.n = std::stol(s.substr(b, i - b));
  return v;
}

// Adds every row of the text to the in-memory client.
inline void load(const std::string& sql) {
  size_t i = 0;
  for (;;) {
    skip_space(sql, i);
    if (i >= sql.size()) return;
    if (word(sql, i) != "INSERT" || word(sql, i) != "INTO") throw std::runtime_error("INSERT INTO expected");
    fake_tdb::Row row(word(sql, i));
    std::vector<std::string> columns;
    expect(sql, i, '(');
    for (;;) {
      columns.push_back(word(sql, i));
      skip_space(sql, i);
      if (sql[i] == ')') break;
      expect(sql, i, ',');
    }
    i++;
    if (word(sql, i) != "VALUES") throw std::runtime_error("VALUES expected");
    expect(sql, i, '(');
    for (size_t k = 0; k < columns.size(); k++) {
      if (k) expect(sql, i, ',');
      value v = literal(sql, i);
      std::string col = columns[k];
      int index = 1;
      if (size_t u = col.rfind('_'); u != std::string::npos && u > 0 && isdigit(static_cast<unsigned char>(col[u + 1]))) {
        index = std::stoi(col.substr(u + 1));
        col = col.substr(0, u);
      }
      if (v.number)
        row.n(col, v.n, index);
      else if (v.bytes)
        row.raw(col, v.text);
      else
        row.s(col, v.text, index);
    }
    expect(sql, i, ')');
    expect(sql, i, ';');
    fake_tdb::add(row);
  }
}

}  // namespace report_sql
